/*
 * Keeps the table of devices that answered in the last probe window and hands out records from it.
 * Two listeners, one per protocol, collect on the discovery thread, and they are reached from here
 * by queued signals. A timer on the prober's own thread fetches both windows, merges them into
 * probe_map_ and then emits MsgProbeUpdate. probe_map_ is shared with callers on other threads, so
 * each access to it holds probe_mutex_. The listeners must outlive the last tick, which sets the
 * order of steps in the destructor.
 */
#include "device_prober.h"

#include <QThread>
#include <QTimer>
#include <chrono>
#include <thread>

#include "base/soft_check.h"
#include "device_broadcast_handler.h"
#include "device_log.h"

DeviceProber::DeviceProber(QObject* parent)
    : QObject(parent), probe_thread_(QStringLiteral("DeviceProber"), lcDevice()) {
  // The listeners must exist and be connected before MsgInitProbe is emitted below, or the signal
  // would reach nobody and no listener would be told to start.
  Constructor();
  probe_timer_ = new QTimer(this);
  probe_timer_->setTimerType(Qt::PreciseTimer);
  probe_timer_->setInterval(kProbeIntervalMs);
  connect(probe_timer_, &QTimer::timeout, this, &DeviceProber::ProbeTimerTimeoutHandle);
  probe_timer_->start();
  emit MsgInitProbe();
}

void DeviceProber::Constructor() {
  // Both listeners are deleted on the discovery thread as it ends, visibly ordered before the prober's own end.
  sdk_handler_ = probe_thread_.Adopt(new DeviceBroadcastHandler());
  connect(this, &DeviceProber::MsgInitProbe, sdk_handler_, &DeviceBroadcastHandler::MsgInitProbeHandle,
          Qt::QueuedConnection);
  connect(this, &DeviceProber::MsgRefreshProbe, sdk_handler_, &DeviceBroadcastHandler::MsgRefreshProbeHandle,
          Qt::QueuedConnection);

  v1_handler_ = probe_thread_.Adopt(new DeviceV1BroadcastHandler());
  connect(this, &DeviceProber::MsgInitProbe, v1_handler_, &DeviceV1BroadcastHandler::MsgInitProbeHandle,
          Qt::QueuedConnection);
  connect(this, &DeviceProber::MsgRefreshProbe, v1_handler_, &DeviceV1BroadcastHandler::MsgRefreshProbeHandle,
          Qt::QueuedConnection);
  probe_thread_.Start(QThread::InheritPriority);
}

DeviceProber::~DeviceProber() {
  if (probe_timer_) {
    // The timer goes first: a tick after the discovery thread has ended would call listeners that
    // are already deleted.
    probe_timer_->stop();
    disconnect(probe_timer_, nullptr, this, nullptr);
    delete probe_timer_;
    probe_timer_ = nullptr;
  }
  // The listeners are deleted on the discovery thread as it ends.
  probe_thread_.Stop(-1);
  sdk_handler_ = nullptr;
  v1_handler_ = nullptr;
}

bool DeviceProber::TryLockProbeMap() { return TryLockFor(probe_mutex_, kLockWaitMs); }

int DeviceProber::GetProbeDeviceDetail(const QString& code, DeviceProbeDetail& detail) {
  if (TVK_FAIL_IF(!TryLockProbeMap(), lcDevice, "busy (probe map lock not taken in time)")) return -1;
  int result = -1;
  const auto it = probe_map_.constFind(code);
  if (it != probe_map_.constEnd()) {
    detail = it.value();
    result = 1;
  }
  probe_mutex_.unlock();
  return result;
}

void DeviceProber::GetProbeDeviceList(QVector<QString>& list) {
  if (!TryLockProbeMap()) return;
  list.clear();
  for (auto it = probe_map_.constBegin(); it != probe_map_.constEnd(); ++it) list.append(it.key());
  probe_mutex_.unlock();
}

void DeviceProber::ClearProbeList() {
  if (!TryLockProbeMap()) return;
  probe_map_.clear();
  probe_mutex_.unlock();
}

void DeviceProber::RefreshHostIp() {
  // The signal is only queued here, so the map may be emptied before the listeners act on it. If
  // the lock is busy, the old records stay until the next merge.
  emit MsgRefreshProbe();
  ClearProbeList();
}

void DeviceProber::SetProbeInterval(int ms) {
  if (probe_timer_ != nullptr && ms > 0) probe_timer_->setInterval(ms);
}

// Moves a code from the probe map to the connected list. A second call for the same code gives -1
// until a later tick brings its record back.
int DeviceProber::AddDeviceToConnectedList(const QString& code) {
  if (TVK_FAIL_IF(!TryLockProbeMap(), lcDevice, "busy (probe map lock not taken in time)")) return -1;
  int result = -1;
  if (probe_map_.contains(code)) {
    connected_list_.append(code);
    probe_map_.remove(code);
    result = 1;
  }
  probe_mutex_.unlock();
  return result;
}

void DeviceProber::MergeProbeWindows(QMap<QString, DeviceProbeDetail>& probe,
                                     const QMap<QString, DeviceProbeDetail>& sdk,
                                     const QMap<QString, DeviceProbeDetail>& v1) {
  // `probe` must be neither `sdk` nor `v1`, since it is emptied before they are read. Example: sdk
  // {A, B} and v1 {B, C} give A and B from sdk and C from v1.
  probe.clear();
  for (auto it = sdk.constBegin(); it != sdk.constEnd(); ++it)
    if (!probe.contains(it.key())) probe.insert(it.key(), it.value());
  for (auto it = v1.constBegin(); it != v1.constEnd(); ++it)
    if (!probe.contains(it.key())) probe.insert(it.key(), it.value());
}

void DeviceProber::ProbeTimerTimeoutHandle() {
  if (!TryLockProbeMap()) return;  // busy: the listeners keep collecting for the next tick
  QMap<QString, DeviceProbeDetail> sdk;
  QMap<QString, DeviceProbeDetail> v1;
  if (sdk_handler_) sdk_handler_->GetProbeResult(sdk);
  if (v1_handler_) v1_handler_->GetProbeResult(v1);
  if (!fixed_records_) MergeProbeWindows(probe_map_, sdk, v1);
  // Unlocked before the signal, because a directly connected slot may call GetProbeDeviceDetail,
  // which takes this same non-recursive mutex.
  probe_mutex_.unlock();
  emit MsgProbeUpdate();
}

void DeviceProber::SetFixedProbeRecords(const QMap<QString, DeviceProbeDetail>& records) {
  // Waits for the lock without a limit, unlike the timed operations, so the records are sure to be
  // installed.
  std::lock_guard<std::mutex> lock(probe_mutex_);
  probe_map_ = records;
  fixed_records_ = true;
}
