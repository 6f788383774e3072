/*
 * Holds the machinery the update machines share: taking the device's clients, guarding the start,
 * turning transfer counts into progress numbers, sending chunks, waiting for acknowledgements and
 * reconnecting. Control comes in through MsgStepChanged and MsgApiAck and goes on to the
 * subclass's RunStep and OnAck unless the shared stop is set. Chunk sending tests the same stop
 * between tries.
 */
#include "update_tasker_base.h"

#include <QTimer>
#include <cstring>

#include "device/classic_link.h"
#include "device/device_hub.h"
#include "device/device_lidar.h"
#include "device/device_manager.h"
#include "firmware_enc_file.h"
#include "protocol/classic/lidarapi.h"
#include "protocol/sdk/sdk_lidar.h"

// timing_ refers into this object's own copy of the context, and access_ is built from stop_, so
// these members must stay declared in this order. A stop object is made when the context brings
// none, because Sleep and Stopping use it without a null test.
UpdateTaskerBase::UpdateTaskerBase(const QString& code, const UpdateContext& context)
    : QObject(nullptr),
      code_(code),
      context_(context),
      timing_(context_.timing),
      stop_(context.stop ? context.stop : std::make_shared<UpdateStop>()),
      access_(context.manager, code, context.mailbox, stop_, context.timing.gui_call_timeout_ms) {
  qRegisterMetaType<unsigned char*>("unsigned char*");
  connect(this, &UpdateTaskerBase::MsgApiAck, this, &UpdateTaskerBase::MsgApiAckHandle, Qt::DirectConnection);
  connect(this, &UpdateTaskerBase::MsgStepChanged, this, &UpdateTaskerBase::StepChangedHandle);
}

UpdateTaskerBase::~UpdateTaskerBase() = default;

void UpdateTaskerBase::SetFirmwareFileName(const QMap<LidarType, QString>& firmwares) {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  if (running_.load()) return;
  path_ = firmwares.value(LidarType(model_));
}

bool UpdateTaskerBase::BeginRun() {
  // Test and set happen under one lock, so a firmware choice either lands before the run or is
  // ignored.
  std::lock_guard<std::mutex> lock(settings_mutex_);
  if (running_.load() || !HasWork() || Stopping()) return false;
  running_.store(true);
  return true;
}

void UpdateTaskerBase::StepChangedHandle(int step) {
  if (Stopping()) {
    running_.store(false);
    return;
  }
  RunStep(step);
}

void UpdateTaskerBase::TakeClients(uint32_t wanted_kind) {
  if (context_.manager == nullptr) return;
  DeviceBase* d = context_.manager->GetDevicePtr(code_);
  // A missing device or one of another kind leaves both clients null and the model at 0.
  if (d == nullptr || d->device_kind_ != wanted_kind) return;
  model_ = d->lidar_type_;
  ClassicLink* link = nullptr;
  if (auto* lidar = qobject_cast<DeviceLidar*>(d)) {
    sdk_ = lidar->GetSdkLidar();
    link = lidar->GetClassicLink();
  } else if (auto* hub = qobject_cast<DeviceHub*>(d)) {
    sdk_ = hub->GetSdkLidar();
    link = hub->GetClassicLink();
  }
  api_ = link != nullptr ? link->Api() : nullptr;
  // The signal is named as text, so this string has to match the declaration of MsgApiAck.
  if (api_ != nullptr) api_->register_callback_signal(this, SIGNAL(MsgApiAck(int, int, unsigned char*, int)));
}

int UpdateTaskerBase::PhaseProgress(int base, int span, qint64 done, qint64 total) {
  if (total <= 0) return base + span;
  if (done > total) done = total;
  if (done < 0) done = 0;
  return base + int((qint64(span) * done) / total);
}

int UpdateTaskerBase::PacketProgress(int base, int span, qint64 packets, qint64 chunk, qint64 size) {
  if (size <= 0) return base + span;  // nothing announced: the transfer is whole
  // With base 5, span 45, size 4000 and chunk 1024, the fourth packet gives 5 + 46 = 51, one past
  // the phase's end.
  const qint64 p = base + (packets * span * chunk) / size;
  return p > 99 ? 99 : int(p);
}

bool UpdateTaskerBase::ReconnectFromProbeList(int looks, int protocol, const std::function<void()>& on_listed) {
  access_.ClearProbeList();
  for (int look = 0; look < looks; ++look) {
    if (look > 0 && !Sleep(timing_.look_interval_ms)) return false;
    DeviceProbeDetail d;
    if (access_.ProbeLook(d) != 1) continue;
    if (protocol >= 0 && d.protocol_type != uint32_t(protocol)) continue;
    // Runs before the connect, so it can run again when that fails and a later look lists the
    // device once more.
    if (on_listed) on_listed();
    if (access_.Connect(d) >= 0) return true;
  }
  return false;
}

bool UpdateTaskerBase::SendChunks(FirmwareEncFile& file, int chunk,
                                  const std::function<int(unsigned char*, unsigned)>& send,
                                  const std::function<void(unsigned)>& after) {
  // The buffer below holds kBufferSize bytes; a larger chunk would be read past its end.
  if (chunk < 1 || chunk > kBufferSize) return false;
  unsigned char buffer[kBufferSize];
  std::memset(buffer, 0, sizeof buffer);
  unsigned index = 0;
  while (true) {
    if (Stopping()) return false;
    const int count = file.ReadFile(buffer, chunk);
    if (count < 0) return false;
    // Every chunk travels with the full chunk length; the bytes after a short read are zeros, never what the
    // chunk before left in the buffer.
    if (count < chunk) std::memset(buffer + count, 0, size_t(chunk - count));
    bool sent = false;
    for (int tries = 0; tries < 5 && !sent && !Stopping(); ++tries) sent = send(buffer, index) >= 0;
    if (!sent) return false;
    ++index;
    after(index);
    // A full read may have more behind it, so a file of exactly two chunks is followed by a third
    // packet of zeros when the next read returns 0.
    if (count != chunk) return true;
  }
}

void UpdateTaskerBase::WaitForAck(int type) {
  waiting_ack_ = type;
  if (ack_guard_ == nullptr) {
    ack_guard_ = new QTimer(this);
    ack_guard_->setSingleShot(true);
    connect(ack_guard_, &QTimer::timeout, this, &UpdateTaskerBase::AckGuardTimeout);
  }
  ack_guard_->start(timing_.ack_timeout_ms);
}

void UpdateTaskerBase::RenewAckWait() {
  // Only a wait still running gets its full time again; one that has ended is not revived.
  if (ack_guard_ != nullptr && ack_guard_->isActive()) ack_guard_->start(timing_.ack_timeout_ms);
}

void UpdateTaskerBase::StopAckWait() {
  // Zero means that nothing is awaited, so AckGuardTimeout ignores a timeout that still arrives.
  waiting_ack_ = 0;
  if (ack_guard_ != nullptr) ack_guard_->stop();
}

void UpdateTaskerBase::AckGuardTimeout() {
  const int type = waiting_ack_;
  if (type == 0 || Stopping()) return;
  // The data is null and the length -1, so OnAck must look at the status before it reads buf.
  OnAck(type, 0, nullptr, -1);
}

void UpdateTaskerBase::MsgApiAckHandle(int type, int status, unsigned char* buf, int len) {
  if (Stopping()) return;
  OnAck(type, status, buf, len);
}
