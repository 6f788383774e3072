/*
 * Lets a worker thread use a device object that lives on the GUI thread. Look, ChildTable and the
 * commands built on OnDevice wrap their work in a lambda; OnGui posts it to the mailbox and polls
 * a shared GuiCall until the result is there, the time-out has passed or the update is stopped.
 * Those lambdas capture the manager pointer and the code by value, not this object, because a
 * posted call can run after its waiter has returned. The probe methods skip this path and call the
 * prober directly.
 */
#include "update_device_access.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>

#include "base/thread_mailbox.h"

#include "base/soft_check.h"
#include "device/device_base.h"
#include "device/device_lidar.h"
#include "device/device_manager.h"
#include "device/device_prober.h"
#include "firmware_log.h"

// One call handed to the GUI thread: the result and whether it ran, under a lock; `abandoned` tells a call
// that arrives late that nobody waits for it any more. (A named namespace: the lambda that captures it is
// instantiated from a template, which may not use a type of an anonymous namespace in a batched build.)
namespace update_device_access {
template <typename R>
struct GuiCall {
  std::mutex mutex;
  bool done = false;
  bool abandoned = false;
  R result{};
};
}  // namespace update_device_access

// `stop` must hold an object, since it is used without a null test; a null manager or mailbox only
// makes OnGui return false.
UpdateDeviceAccess::UpdateDeviceAccess(DeviceManager* manager, const QString& code, ThreadMailbox* mailbox,
                                       std::shared_ptr<UpdateStop> stop, int timeout_ms)
    : manager_(manager), code_(code), mailbox_(mailbox), stop_(std::move(stop)), timeout_ms_(timeout_ms) {}

template <typename R>
bool UpdateDeviceAccess::OnGui(std::function<R()> fn, R& out) {
  if (manager_ == nullptr || mailbox_ == nullptr || stop_->Stopped()) return false;
  // On the mailbox's own thread fn runs at once. Posting and waiting there would block the very
  // thread that has to deliver the call, and the wait could only time out.
  if (QThread::currentThread() == mailbox_->thread()) {
    out = fn();
    return true;
  }
  // Shared ownership keeps this state alive for whichever side ends last, the waiter or the lambda
  // still in the queue.
  auto call = std::make_shared<update_device_access::GuiCall<R>>();
  mailbox_->Post([call, fn]() {
    {
      std::lock_guard<std::mutex> lock(call->mutex);
      // Tested once, before fn. A call abandoned after this point still runs to its end and its
      // result is dropped, so false from OnGui does not prove that the device was left untouched.
      if (call->abandoned) return;
    }
    // Runs without the lock, so a slow device call does not keep the waiter from noticing its
    // deadline or a stop.
    R r = fn();
    std::lock_guard<std::mutex> lock(call->mutex);
    call->result = r;
    call->done = true;
  });
  QDeadlineTimer deadline(timeout_ms_);
  while (true) {
    {
      std::lock_guard<std::mutex> lock(call->mutex);
      // Tested before the deadline and under the same lock, so a result that is already stored
      // wins over an expired time-out.
      if (call->done) {
        out = call->result;
        return true;
      }
      if (deadline.hasExpired() || stop_->Stopped()) {
        call->abandoned = true;
        return false;
      }
    }
    stop_->Sleep(1);
  }
}

UpdateDeviceAccess::Info UpdateDeviceAccess::Look() {
  DeviceManager* manager = manager_;
  const QString code = code_;
  Info info;
  OnGui<Info>(
      [manager, code]() {
        Info i;
        DeviceBase* d = manager->GetDevicePtr(code);
        if (d == nullptr) return i;
        i.present = true;
        i.connected = d->is_connected_;
        i.kind = d->device_kind_;
        i.protocol = d->protocol_type_;
        i.model = d->lidar_type_;
        i.state = d->state_;
        // For a device that is not a DeviceLidar the three heartbeat fields keep their zero and
        // false.
        if (auto* lidar = qobject_cast<DeviceLidar*>(d)) {
          i.work_state = lidar->last_heartbeat_.work_state;
          i.status_word = lidar->last_heartbeat_.status_word;
          i.heartbeat_seen = lidar->heartbeat_seen_;
        }
        return i;
      },
      info);
  return info;
}

void UpdateDeviceAccess::SetUpgradeState(bool upgrading) {
  // The 0 only satisfies OnDevice's signature; the caller is not told whether the state was set.
  OnDevice([upgrading](DeviceBase* d) {
    d->SetUpgradeState(upgrading);
    return 0;
  });
}

// An absent device, a call that did not run and an op that itself returns -1 look the same to the
// caller.
int UpdateDeviceAccess::OnDevice(std::function<int(DeviceBase*)> op) {
  DeviceManager* manager = manager_;
  const QString code = code_;
  int r = -1;
  if (!OnGui<int>(
          [manager, code, op]() {
            DeviceBase* d = manager->GetDevicePtr(code);
            return d != nullptr ? op(d) : -1;
          },
          r))
    return -1;
  return r;
}

int UpdateDeviceAccess::Reboot() {
  return OnDevice([](DeviceBase* d) { return d->Reboot(); });
}

int UpdateDeviceAccess::Disconnect() {
  return OnDevice([](DeviceBase* d) { return d->DisconnectDevice(); });
}

int UpdateDeviceAccess::Connect(const DeviceProbeDetail& probe) {
  // The probe record is copied into the lambda, as the caller's reference may be gone when a late
  // call runs.
  return OnDevice([probe](DeviceBase* d) {
    return d->ConnectDevice(d->host_ip_, d->host_cmd_port_, probe.ip, probe.port, DeviceProtocolType(probe.protocol_type));
  });
}

int UpdateDeviceAccess::InitSettings() {
  return OnDevice([](DeviceBase* d) { return d->InitSettingsFromDevice(); });
}

QMap<QString, DeviceHub::ChildLidarStatusDetail> UpdateDeviceAccess::ChildTable() {
  using Table = QMap<QString, DeviceHub::ChildLidarStatusDetail>;
  DeviceManager* manager = manager_;
  const QString code = code_;
  Table table;
  OnGui<Table>(
      [manager, code]() {
        Table t;
        if (DeviceHub* hub = manager->GetHubPtr(code)) hub->GetChildLidarDetail(t);
        return t;
      },
      table);
  return table;
}

void UpdateDeviceAccess::ClearProbeList() {
  if (manager_ != nullptr && manager_->prober_ != nullptr) manager_->prober_->ClearProbeList();
}

int UpdateDeviceAccess::ProbeLook(DeviceProbeDetail& detail) {
  if (TVK_FAIL_IF(manager_ == nullptr || manager_->prober_ == nullptr, lcFirmware,
                  "no device registry or no prober"))
    return -1;
  QVector<QString> list{QStringLiteral("\x01")};  // stays so when the prober's lock is busy
  manager_->prober_->GetProbeDeviceList(list);
  if (TVK_FAIL_IF(list.size() == 1 && list.first() == QStringLiteral("\x01"), lcFirmware,
                  "the probe answered with the failure marker"))
    return -1;
  if (!list.contains(code_)) return 0;
  // List and detail come from two separate calls, so a code found in the list still gives -1 when
  // the second call does not answer 1.
  return manager_->prober_->GetProbeDeviceDetail(code_, detail) == 1 ? 1 : -1;
}
