#pragma once
// What the firmware-update state machines ("taskers") share. A tasker is built on the GUI thread by its
// handler, which then moves it to the handler's worker thread; every step runs there. The progress word and
// the running flag are read by the GUI thread (atomics). Device objects are reached only through
// UpdateDeviceAccess; the protocol clients, which serve any thread, are called directly.
//
// Progress-number protocol: 0 at the start, below 100 while working, then a final code: 100 succeeded and
// reconnected, 101 succeeded but not reconnected, 102 failed but reconnected (or never disconnected), -2
// failed and not reconnected.
#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "base/device_defs.h"
#include "update_device_access.h"
#include "update_timing.h"

class DeviceManager;
class ThreadMailbox;
class QTimer;
class FirmwareEncFile;
class SdkLidar;
class LidarAPI;

// What a handler gives its taskers.
struct UpdateContext {
  DeviceManager* manager = nullptr;
  ThreadMailbox* mailbox = nullptr;  // on the GUI thread; outlives the taskers (the handler's)
  std::shared_ptr<UpdateStop> stop;
  UpdateTiming timing;
  // Called on the worker thread with every progress number written (device code, number); tests record the
  // traces with it.
  std::function<void(const QString& code, int value)> trace;
};

class UpdateTaskerBase : public QObject {
  Q_OBJECT

 public:
  static constexpr int kBufferSize = 1024;

  UpdateTaskerBase(const QString& code, const UpdateContext& context);
  ~UpdateTaskerBase() override;

  bool IsRunning() const { return running_.load(); }
  int Progress() const { return progress_.load(); }
  // GUI thread, while not running: the user's firmware choice (model code -> file). By default the tasker
  // keeps the path picked for its device's model (empty when none) in path_.
  virtual void SetFirmwareFileName(const QMap<LidarType, QString>& firmwares);

  // The final code of an update from whether it succeeded and whether the device is connected again.
  static int FinalCode(bool success, bool reconnected) {
    return reconnected ? (success ? 100 : 102) : (success ? 101 : -2);
  }
  // base + span x done / total in 64-bit, with done clamped to total, so that a transfer never reports more
  // than its phase's end (and never a final code); base + span when total is 0 or less.
  static int PhaseProgress(int base, int span, qint64 done, qint64 total);
  // The progress after `packets` packets of `chunk` bytes of a transfer of `size` bytes in the classic
  // update commands: base + packets x span x chunk / size (integer division, 64-bit). The last packet may carry
  // bytes past `size` (the 16 bytes after a classic file's announced size, or a packet after a read of nothing), so the
  // number may pass base + span; only where it would reach a final code is it held at 99. base + span when
  // size is 0 or less.
  static int PacketProgress(int base, int span, qint64 packets, qint64 chunk, qint64 size);

 signals:
  // Asks for a step of the machine (Next).
  void MsgStepChanged(int step);
  // Acknowledgements of the device's classic client (command id, status, data, length), queued to this
  // object's thread through LidarAPI::register_callback_signal.
  void MsgApiAck(int type, int status, unsigned char* buf, int len);

 public slots:
  // Starts an update on the tasker's thread (reached through a queued signal); ignored while one runs.
  virtual void MsgStartUpdateHandle() = 0;

 protected slots:
  void MsgApiAckHandle(int type, int status, unsigned char* buf, int len);

 private slots:
  // Runs a step (RunStep); once stopping, nothing runs and the running flag falls.
  void StepChangedHandle(int step);

 protected:
  // Asks for the next step of the machine.
  void Next(int step) { emit MsgStepChanged(step); }
  virtual void RunStep(int step) = 0;
  // The start of an update, on the tasker's thread: false, and nothing starts, while one runs, once stopping
  // or when there is nothing to update (HasWork); else the running flag is set.
  bool BeginRun();
  // Read under settings_mutex_ at the start.
  virtual bool HasWork() const { return true; }

  bool Sleep(int ms) { return stop_->Sleep(ms); }
  void SetProgress(int value) {
    progress_.store(value);
    if (context_.trace) context_.trace(code_, value);
  }
  bool Stopping() const { return stop_->Stopped(); }

  // ClearProbeList, then up to `looks` looks for the device's code, the first at once and the others
  // `look_interval_ms` apart, connecting the device to what is listed. A listing with another protocol than
  // `protocol` (-1: any) is looked past, and so is one whose connect fails: right after a switch or a restart
  // the probe window may still hold the device's announcement from before, while it does not answer yet.
  // `on_listed` runs when the device is listed with the protocol. True once connected.
  bool ReconnectFromProbeList(int looks, int protocol, const std::function<void()>& on_listed = {});

  // Sends `file` in chunks of `chunk` bytes through `send` (up to five tries per chunk, each try's result 0 or
  // more meaning sent) until a read is shorter than the chunk; the part of the buffer after a short read is
  // zeroed. `after(n)` runs after chunk n (from 1). False when a chunk could not be sent or the update stops.
  bool SendChunks(FirmwareEncFile& file, int chunk, const std::function<int(unsigned char*, unsigned)>& send,
                  const std::function<void(unsigned)>& after);

  // Acknowledgement waits: the step waits for acknowledgement `type`; the guard ends the wait as if the
  // client had reported "no answer" (status 0) when nothing came within ack_timeout_ms.
  void WaitForAck(int type);
  void RenewAckWait();
  void StopAckWait();
  // One acknowledgement of the classic client, dispatched by the tasker.
  virtual void OnAck(int type, int status, const unsigned char* buf, int len) { Q_UNUSED(type) Q_UNUSED(status) Q_UNUSED(buf) Q_UNUSED(len) }

  // The device's classic and SDK clients, taken on the GUI thread at construction (null when absent).
  void TakeClients(uint32_t wanted_kind);

  QString code_;
  UpdateContext context_;
  const UpdateTiming& timing_;
  std::shared_ptr<UpdateStop> stop_;
  UpdateDeviceAccess access_;
  // Guards what the GUI thread sets between updates (firmware path, lists) against the start on the worker
  // thread; the running flag is set under it, so a setter never meets a running update.
  std::mutex settings_mutex_;
  QString path_;  // the firmware file (SetFirmwareFileName's default)
  std::atomic<bool> running_{false};
  std::atomic<int> progress_{0};
  bool success_ = false;
  int step_ = 0;  // the current step: decides which acknowledgements are taken
  int32_t model_ = 0;
  SdkLidar* sdk_ = nullptr;
  LidarAPI* api_ = nullptr;

 private:
  void AckGuardTimeout();
  QTimer* ack_guard_ = nullptr;
  int waiting_ack_ = 0;
};
