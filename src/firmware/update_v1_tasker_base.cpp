/*
 * Carries out the update steps that the hub and the sensor taskers share, from opening the
 * firmware file to the digest check. RunStep tries the shared steps first and passes other numbers
 * to the subclass, which also supplies the progress range, the retry pause and the step after the
 * digest. Requests arm an acknowledgement wait, and OnAck hands the answer to the handler of the
 * current step. Failures clear success_ and still lead to the subclass's final step, which is
 * expected to call FinishUpdate so that the device is reconnected and running_ is cleared.
 */
#include "update_v1_tasker_base.h"

#include "base/byte_order.h"
#include "firmware_enc_file.h"
#include "protocol/classic/classic_commands.h"
#include "protocol/classic/lidarapi.h"
#include "protocol/sdk/sdk_lidar.h"

UpdateV1TaskerBase::UpdateV1TaskerBase(const QString& code, const UpdateContext& context, uint32_t kind)
    : UpdateTaskerBase(code, context) {
  TakeClients(kind);
}

UpdateV1TaskerBase::~UpdateV1TaskerBase() = default;

void UpdateV1TaskerBase::MsgStartUpdateHandle() {
  if (!BeginRun()) return;
  // Cleared for each run, so every update has its own single retry of the enter request.
  enter_retried_ = false;
  SetProgress(0);
  success_ = true;
  access_.SetUpgradeState(true);
  Next(kStepInitFile);
}

void UpdateV1TaskerBase::RunStep(int step) {
  if (!RunSharedStep(step)) RunOwnStep(step);
}

bool UpdateV1TaskerBase::RunSharedStep(int step) {
  switch (step) {
    case kStepInitFile: InitFirmwareFile(); return true;
    case kStepConnect: InitDeviceConnection(); return true;
    case kStepEnter: RequestEnterUpdateMode(); return true;
    case kStepStart: RequestStartUpdate(); return true;
    case kStepTransfer: TransFirmware(); return true;
    case kStepMd5: CheckFileMd5(); return true;
    default: return false;
  }
}

void UpdateV1TaskerBase::FinishUpdate(int looks) {
  StopAckWait();
  // With the final step current, OnAck no longer matches any acknowledgement that arrives late.
  step_ = FinalStep();
  file_.reset();
  SetProgress(97);
  access_.Disconnect();
  Sleep(timing_.settle_ms);
  const bool reconnected = ReconnectFromProbeList(looks, -1, [this] { SetProgress(99); });
  SetProgress(FinalCode(success_, reconnected));
  if (reconnected) access_.InitSettings();
  Sleep(timing_.settle_ms);
  access_.SetUpgradeState(false);
  running_.store(false);
}

void UpdateV1TaskerBase::Fail() {
  StopAckWait();
  success_ = false;
  Next(FinalStep());
}

void UpdateV1TaskerBase::InitFirmwareFile() {
  step_ = kStepInitFile;
  SetProgress(0);
  if (path_.isEmpty()) return Fail();
  file_.reset(new FirmwareEncFile(path_, 1));
  slot_ = 1;
  if (file_->IsFileAvailable())
    Next(kStepEnter);
  else
    Fail();
}

// Over the SDK protocol this only sends the order and disconnects; InitDeviceConnection then
// returns here with a classic connection, and that second pass waits for the acknowledgement.
void UpdateV1TaskerBase::RequestEnterUpdateMode() {
  SetProgress(1);
  step_ = kStepEnter;
  const UpdateDeviceAccess::Info info = access_.Look();
  if (!info.present) return Fail();
  if (info.protocol == kDeviceProtocolClassic) {
    if (api_ == nullptr || api_->enter_firmware_update_mode(char(slot_), false) < 0) return Fail();
    WaitForAck(classic_cmd::kEnterUpdate);
    return;
  }
  if (sdk_ == nullptr || sdk_->EnterUpdateDeviceFirmwareMode() < 0) return Fail();
  Sleep(timing_.settle_ms);
  access_.Disconnect();
  Next(kStepConnect);
}

void UpdateV1TaskerBase::InitDeviceConnection() {
  // The device comes back announcing the classic protocol; it is connected over it and asked again.
  if (!ReconnectFromProbeList(timing_.looks, kDeviceProtocolClassic)) return Fail();
  Next(kStepEnter);
}

// Status 167 leads to one disconnect, reconnect and repeated request; a second 167 in the same run
// fails the update. Statuses not handled here leave the wait running.
void UpdateV1TaskerBase::AckEnterUpdateHandle(int status) {
  if (status == 1) {
    StopAckWait();
    Next(kStepStart);
  } else if (status == 167) {
    StopAckWait();
    if (enter_retried_) return Fail();
    enter_retried_ = true;
    access_.Disconnect();
    if (EnterRetryWaitMs() > 0) Sleep(EnterRetryWaitMs());
    Next(kStepConnect);
  } else if (status == 0) {
    Fail();
  }
}

void UpdateV1TaskerBase::RequestStartUpdate() {
  SetProgress(5);
  step_ = kStepStart;
  // Starts below zero so that a first erase report of 0 already counts as an advance and renews
  // the wait.
  erase_progress_ = -1;
  if (api_ == nullptr || api_->request_start_firmware_update(file_->Size(), char(slot_), false) < 0) return Fail();
  WaitForAck(classic_cmd::kStartUpdate);
}

void UpdateV1TaskerBase::AckStartUpdateHandle(int status, const unsigned char* buf, int len) {
  if (status == 0) return Fail();
  if (status == 1) {
    StopAckWait();
    // The device chooses the chunk size; none, or one the buffer cannot hold, cannot be sent.
    chunk_size_ = (buf != nullptr && len >= 3) ? int(le::ReadU16(buf + 1)) : 0;
    if (chunk_size_ < 1 || chunk_size_ > kBufferSize) return Fail();
    Next(kStepTransfer);
  } else if (status == 2) {
    if (buf == nullptr || len < 4) return;
    // Reports above 100 count as 100, so erasing ends at 35, where the transfer begins; a report
    // of 50 gives 5 + 15 = 20.
    const int erased = qMin(int(buf[3]), 100);
    SetProgress(5 + (erased * 30) / 100);
    // Reports of 10, 10 and 20 renew the wait at the first and the third only, so a device that
    // repeats the same value still runs into the time-out.
    if (erased > erase_progress_) RenewAckWait();  // the device is still erasing and gets further
    erase_progress_ = qMax(erase_progress_, erased);
  }
}

void UpdateV1TaskerBase::TransFirmware() {
  step_ = kStepTransfer;
  const qint64 size = file_->Size();
  int last = progress_.load();
  const int span = TransferSpan();
  const bool sent = SendChunks(
      *file_, chunk_size_,
      [this](unsigned char* buffer, unsigned index) {
        return api_->trans_firmware_data(buffer, index, ushort(chunk_size_), char(slot_), true);
      },
      [&](unsigned chunks) {
        // The ceiling is applied before the comparison, so further chunks at the ceiling cause no
        // repeated writes.
        const int p = qMin(PacketProgress(35, span, chunks, chunk_size_, size), TransferCeiling());
        if (p != last) SetProgress(last = p);
      });
  if (!sent) return Fail();
  Next(kStepMd5);
}

void UpdateV1TaskerBase::CheckFileMd5() {
  step_ = kStepMd5;
  SetProgress(DigestProgress());
  QByteArray md5;
  file_->GetMd5(md5);
  if (md5.size() != 16 || api_->finish_firmware_update(reinterpret_cast<const unsigned char*>(md5.constData()),
                                                       char(slot_), false) < 0)
    return Fail();
  WaitForAck(classic_cmd::kFinishUpdate);
}

// A refused digest or a failed restart order only clears success_. The subclass's next step
// follows in either case, and the final code then reports the failure.
void UpdateV1TaskerBase::AckCheckFileMd5Handle(int status) {
  StopAckWait();
  if (status == 1) {
    if (api_->restart(1, 100, char(slot_)) < 0) success_ = false;
  } else {
    success_ = false;
  }
  AfterDigest();
}

void UpdateV1TaskerBase::OnAck(int type, int status, const unsigned char* buf, int len) {
  if (type == classic_cmd::kEnterUpdate && step_ == kStepEnter) AckEnterUpdateHandle(status);
  if (type == classic_cmd::kStartUpdate && step_ == kStepStart) AckStartUpdateHandle(status, buf, len);
  if (type == classic_cmd::kFinishUpdate && step_ == kStepMd5) AckCheckFileMd5Handle(status);
}
