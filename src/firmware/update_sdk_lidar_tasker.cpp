/*
 * Runs an SDK firmware upgrade of one sensor as a chain of steps on the tasker's thread. Each step
 * blocks until its work is done and ends with Next or with Fail, which leads to FinishUpdate. The
 * signal behind Next is connected within one object, so on its own thread the following step runs
 * before Next returns; code placed after that call would run only once the rest of the chain is
 * over.
 */
#include "update_sdk_lidar_tasker.h"

#include "protocol/sdk/sdk_lidar.h"

UpdateSdkLidarTasker::UpdateSdkLidarTasker(const QString& code, const UpdateContext& context)
    : UpdateTaskerBase(code, context) {
  TakeClients(kDeviceKindLidar);
}

UpdateSdkLidarTasker::~UpdateSdkLidarTasker() = default;

void UpdateSdkLidarTasker::MsgStartUpdateHandle() {
  if (!BeginRun()) return;
  SetProgress(0);
  // Stays true unless Fail is called, while accepted_ is raised only by the sensor's answer;
  // FinishUpdate decides from the two.
  success_ = true;
  accepted_ = false;
  access_.SetUpgradeState(true);
  Next(kInitFirmwareFile);
}

void UpdateSdkLidarTasker::RunStep(int step) {
  switch (step) {
    case kInitFirmwareFile: InitFirmwareFile(); break;
    case kRequestEnterUpdateMode: RequestEnterUpdateMode(); break;
    case kTransFirmware: TransFirmware(); break;
    case kFinishTransFirmware: FinishTransFirmware(); break;
    case kCheckUpdateState: CheckUpdateState(); break;
    case kFinishUpdate: FinishUpdate(); break;
  }
}

void UpdateSdkLidarTasker::Fail() {
  success_ = false;
  Next(kFinishUpdate);
}

void UpdateSdkLidarTasker::InitFirmwareFile() {
  SetProgress(0);
  file_.reset(new FirmwareFileV1(path_, LidarType(model_)));
  // Later steps use sdk_ without testing it again, so a missing client has to be caught here.
  if (file_->IsFileAvailable() && sdk_ != nullptr)
    Next(kRequestEnterUpdateMode);
  else
    Fail();
}

void UpdateSdkLidarTasker::RequestEnterUpdateMode() {
  SetProgress(1);
  const FirmwareFileV1Property p = file_->Property();
  for (int attempt = 1; attempt <= timing_.busy_tries; ++attempt) {
    // Starts as neither accepted (0) nor busy (2), so an answer left unfilled ends the attempts.
    uchar answer = 0xFF;
    if (sdk_->RequestEnterUpgrading(p.request_byte, p.format_byte, p.payload_length, p.model_code, answer) < 0) break;
    if (answer == 0) {
      accepted_ = true;
      SetProgress(5);
      Next(kTransFirmware);
      return;
    }
    // Busy: ask again a little later; a sensor still busy after the last try has not accepted.
    if (answer != 2 || !Sleep(timing_.busy_retry_ms)) break;
  }
  Fail();
}

// A read shorter than 1024 bytes ends the loop, so after two full chunks a third read is still
// made. With N = 4096 the first chunk gives 5 + 45 x 1024 / 4096 = 16.
void UpdateSdkLidarTasker::TransFirmware() {
  const qint64 n = qint64(file_->Property().payload_length);
  unsigned char buffer[kBufferSize] = {};
  int offset = 0;
  int length = 0;
  do {
    if (Stopping()) return Fail();
    length = file_->ReadFile(offset, buffer, kBufferSize);
    bool sent = false;
    for (int tries = 0; tries < 5 && !sent && !Stopping(); ++tries)
      sent = sdk_->TransFirmware(unsigned(offset), unsigned(length), file_->Property().format_byte, buffer) > 0;
    if (!sent) return Fail();
    offset += length;
    SetProgress(PhaseProgress(5, 45, offset, n));
  } while (length == kBufferSize);
  Next(kFinishTransFirmware);
}

void UpdateSdkLidarTasker::FinishTransFirmware() {
  const FirmwareFileV1Property p = file_->Property();
  if (sdk_->FinishTransFirmware(p.finish_byte_1, p.finish_byte_2, p.finish_block) < 0) return Fail();
  SetProgress(55);
  Next(kCheckUpdateState);
}

// An answer of 50 gives 55 + 20 = 75 and 100 gives 95, which stays below the final codes. Five
// unanswered tries, a value above 100 or running out of polls fails the update.
void UpdateSdkLidarTasker::CheckUpdateState() {
  for (int poll = 0; poll < timing_.progress_polls; ++poll) {
    uchar p = 0;
    bool answered = false;
    for (int tries = 0; tries < 5 && !answered && !Stopping(); ++tries) answered = sdk_->GetUpgradeProcess(p) > 0;
    if (!answered || p > 100) return Fail();
    SetProgress(55 + (40 * int(p)) / 100);
    if (p == 100) {
      Next(kFinishUpdate);
      return;
    }
    if (!Sleep(timing_.progress_poll_ms)) return Fail();
  }
  Fail();
}

void UpdateSdkLidarTasker::FinishUpdate() {
  // An accepted sensor is rebooted even when the transfer failed; if it then reconnects, the code
  // is 102 instead of 100.
  if (accepted_) {
    access_.Reboot();
    Sleep(timing_.settle_ms);
    access_.Disconnect();
    Sleep(timing_.settle_ms);
    const bool reconnected = ReconnectFromProbeList(timing_.looks, -1);
    SetProgress(FinalCode(success_, reconnected));
    if (reconnected) access_.InitSettings();
  } else {
    // The sensor never took an upgrade (no usable file, refused or unanswered request): it is neither
    // rebooted nor disconnected, and the update ends as failed with the sensor still connected.
    SetProgress(FinalCode(false, access_.Look().connected));
  }
  file_.reset();
  Sleep(timing_.settle_ms);
  access_.SetUpgradeState(false);
  // Falls last: until then BeginRun refuses a new start, though the final number can already be
  // read.
  running_.store(false);
}
