#pragma once
// How an update state machine on its worker thread reaches the device it updates. Device objects live on
// the GUI thread and are never called from another one: each operation below is handed to the GUI thread
// and waited for, at most for the time-out and never after the update was told to stop. The device is
// looked up by its code for every operation, so a device that left the registry is simply absent.
// The probe list is read directly: the prober serves any thread.
#include <QMap>
#include <QObject>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>
#include <mutex>

#include "base/device_defs.h"
#include "device/device_hub.h"
#include "update_timing.h"

class DeviceBase;
class DeviceManager;
class ThreadMailbox;

class UpdateDeviceAccess {
 public:
  // What the state machines read of the device.
  struct Info {
    bool present = false;  // registered under the code
    bool connected = false;
    uint32_t kind = 0;      // DeviceKind
    uint32_t protocol = 0;  // DeviceProtocolType of its current link
    int32_t model = 0;      // LidarType
    int32_t state = 0;      // DeviceStatusType
    // A sensor's last heartbeat answer (work state and status word) and whether one came since the connect.
    int32_t work_state = 0;
    uint32_t status_word = 0;
    bool heartbeat_seen = false;
  };

  // `mailbox` lives on the GUI thread and outlives every call (the update handler's).
  UpdateDeviceAccess(DeviceManager* manager, const QString& code, ThreadMailbox* mailbox,
                     std::shared_ptr<UpdateStop> stop, int timeout_ms);

  Info Look();
  void SetUpgradeState(bool upgrading);
  int Reboot();       // -1 when the device is absent or the call did not run
  int Disconnect();
  // Connects the device to the probed address and port over the probed protocol, from its own host address
  // and host command port.
  int Connect(const DeviceProbeDetail& probe);
  int InitSettings();
  // A hub's table of attached sensors (empty for another device).
  QMap<QString, DeviceHub::ChildLidarStatusDetail> ChildTable();

  void ClearProbeList();
  // 1 with `detail` when the code is in the probe list, 0 when not, -1 when the list could not be read.
  int ProbeLook(DeviceProbeDetail& detail);

  const QString& Code() const { return code_; }
  bool Stopped() const { return stop_->Stopped(); }

 private:
  // Runs fn on the GUI thread and waits for its result; false when it did not run in time or the update stops.
  template <typename R>
  bool OnGui(std::function<R()> fn, R& out);
  // Runs op on the GUI thread with the device registered under the code; -1 when it is absent or the call
  // did not run.
  int OnDevice(std::function<int(DeviceBase*)> op);

  DeviceManager* manager_;
  QString code_;
  ThreadMailbox* mailbox_;
  std::shared_ptr<UpdateStop> stop_;
  int timeout_ms_;
};
