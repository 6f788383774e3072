#pragma once
// The device model: the base of every connected device object, its identity record and the state rule.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>
#include <cstdint>

#include "base/deferred_deletion.h"
#include "base/device_defs.h"

#pragma pack(push, 1)
// Payload of an SDK heartbeat acknowledgement (6 bytes, little-endian on the wire).
struct DeviceStatusDetail {
  uint8_t work_state;     // LidarWorkState
  uint8_t feature;        // feature flags, not used by the state rule
  uint32_t status_word;
};
#pragma pack(pop)
static_assert(sizeof(DeviceStatusDetail) == 6, "heartbeat payload is 6 bytes");

// Reads a heartbeat payload from `data`; false (out untouched) when fewer than 6 bytes are given.
bool DecodeDeviceStatusDetail(const uint8_t* data, int length, DeviceStatusDetail& out);

// The state a heartbeat's status word proposes from its system-state bits 30-31:
// 00 -> normal (0), 01 -> warning (1), 10 and 11 -> -1 (no proposal).
int ProposedStateFromStatusWord(uint32_t status_word);

// Firmware version text "aa.bb.ccdd": four version bytes, each written with at least two decimal digits.
QString FirmwareVersionText(uint8_t v0, uint8_t v1, uint8_t v2, uint8_t v3);
QString FirmwareVersionText(const uint8_t version[4]);

// Identity of a connected device.
struct DeviceInfo {
  QString probe_code;        // broadcast code taken from the probe record
  QString registered_code;   // code the registry keeps the device under
  QString firmware_version;  // empty until the device answered its device-information request
};

// Datagrams and packets of a device lost on their way into the viewer, counted where they were dropped (since
// the device connected), and whether its link is lost.
struct DeviceLosses {
  // Datagrams the system dropped on the point sockets for a full receive buffer: the devices' point datagrams, and
  // whatever else reached those sockets (the system counts them without looking at them).
  uint64_t points_by_system = 0;
  uint64_t points_by_viewer = 0;   // point datagrams and packets the viewer's point rings had no room for
  uint64_t answers_by_system = 0;  // datagrams the system dropped on the command sockets (the device's answers)
  // Point datagrams thrown away because the device's link was lost (its heartbeat went unanswered: reception is
  // off until it is connected again).
  uint64_t points_link_lost = 0;
  // The devices whose link is lost now: their code, and since when (steady clock, milliseconds).
  struct LinkLost {
    QString code;
    int64_t since_ms = 0;
  };
  QVector<LinkLost> links_lost;

  DeviceLosses& operator+=(const DeviceLosses& o) {
    points_by_system += o.points_by_system;
    points_by_viewer += o.points_by_viewer;
    answers_by_system += o.answers_by_system;
    points_link_lost += o.points_link_lost;
    links_lost += o.links_lost;
    return *this;
  }
  // What was lost after `before` (counts that went back, of a device that left, give 0); the links lost now.
  DeviceLosses Since(const DeviceLosses& before) const {
    const auto after = [](uint64_t now, uint64_t then) { return now > then ? now - then : 0; };
    DeviceLosses d;
    d.points_by_system = after(points_by_system, before.points_by_system);
    d.points_by_viewer = after(points_by_viewer, before.points_by_viewer);
    d.answers_by_system = after(answers_by_system, before.answers_by_system);
    d.points_link_lost = after(points_link_lost, before.points_link_lost);
    d.links_lost = links_lost;
    return d;
  }
  bool Any() const {
    return points_by_system + points_by_viewer + answers_by_system + points_link_lost != 0 || !links_lost.isEmpty();
  }
};

// What one event of the state rule did.
struct DeviceStateChange {
  bool applied = false;  // the state field took the proposed (or assigned) state
  bool notify = false;   // the device's state-update signal is due
};

// Base of every connected device object (lidar or hub). Lives on the GUI thread; the device panel, the
// settings pages and the firmware module read the public fields directly.
class DeviceBase : public QObject {
  Q_OBJECT
 public:
  static constexpr int kDefaultPriority[kDeviceStatusCount] = {0, 0, 1, 2, 3, 4};

  explicit DeviceBase(QObject* parent = nullptr);
  ~DeviceBase() override = default;

  // 1 connected, -1 failed. Addresses are numbers with the first octet most significant.
  virtual int ConnectDevice(uint32_t host_ip, uint16_t host_cmd_port, uint32_t device_ip, uint16_t device_port,
                            DeviceProtocolType protocol) = 0;
  virtual int DisconnectDevice() = 0;
  virtual int Reboot() = 0;
  virtual int StartSample() = 0;
  virtual int StopSample() = 0;
  virtual int SetRecvPointsEnable(bool enable) = 0;
  virtual int SetCoordinateType(PointCoordinateType type) = 0;
  virtual int SetIpDetail(LidarIpDetail detail) = 0;    // wire form
  virtual int ReadIpDetail(LidarIpDetail& detail) = 0;  // wire form
  virtual void SetUpgradeState(bool upgrading) = 0;
  virtual int InitSettingsFromDevice() = 0;
  // What the device's datagrams lost on their way in so far (GUI thread). None for a device without counts.
  virtual DeviceLosses Losses() const { return {}; }

  // State rule: a proposed state replaces the current one only when its priority is not lower.
  // Returns true when the state was replaced. Values outside 0..5 are never applied.
  bool ProposeState(int proposed);
  int StatePriority(int state) const;

  // The events of the state rule. Each returns whether the state changed and whether the state-update
  // signal is due; the subclass stores its own extra fields (work state, status word) when `applied`.
  DeviceStateChange OnSdkConnected();      // proposes 0; notify when applied
  DeviceStateChange OnClassicConnected();  // proposes 3; notify when applied
  // Proposes 0 or 1 from bits 30-31; for 10/11 nothing happens and nothing is due. Otherwise notify always;
  // on `applied` the caller stores the work state and the status word.
  DeviceStateChange OnHeartbeat(uint32_t status_word);
  DeviceStateChange OnHeartbeatLost();     // proposes 5 (always passes); notify always
  DeviceStateChange OnExceptionMessage();  // proposes 2; notify always; on `applied` the work state becomes 4
  // Upgrade start proposes 4 (notify when applied). Upgrade end assigns 3 (classic protocol) or 0 (SDK)
  // without the priority test and notifies, except while the heartbeat is lost, when nothing happens.
  DeviceStateChange OnUpgradeStateChanged(bool upgrading);
  // Firmware-information reply: assigns 0 when the firmware type is "App", else 3, without the priority
  // test; never notifies. A device whose heartbeat is lost keeps state 5, an upgrading one state 4.
  DeviceStateChange OnFirmwareInfoReply(const QString& firmware_type);

  bool is_sampling_ = false;
  bool is_connected_ = false;
  DeviceInfo info_;
  uint32_t device_kind_ = kDeviceKindLidar;
  uint32_t protocol_type_ = kDeviceProtocolSdk;
  LidarIpDetail ip_detail_{0, 0, 0, 0};  // numeric form; address = the device address given to ConnectDevice
  uint32_t host_ip_ = 0;                 // local address in the device's subnet, 0 when none
  uint16_t device_port_ = 0;
  uint16_t host_cmd_port_ = 0;
  int32_t state_ = kDeviceStatusNormal;
  int32_t coordinate_type_ = kPointCoordinateCartesian;
  int32_t lidar_type_ = kLidarTypeCorra;
  int32_t priority_[kDeviceStatusCount] = {0, 0, 1, 2, 3, 4};
  bool rain_fog_suppression_ = false;

  // ---- safe deletion: blocking operations wait in local event loops, inside which the registry may ask
  // to remove this very device ----
  bool IsBusy() const { return deletion_.Busy(); }
  // Deletes the device later at once when no blocking operation runs; otherwise ends the running waits and
  // leaves the deletion to the outermost blocking operation as it returns.
  void DeleteWhenIdle();
  bool DeletePending() const { return deletion_.Pending(); }

 protected:
  // What both subclasses' constructors set: kind, model code, priorities, suppression off, state 0,
  // coordinate type 0.
  void InitDeviceDefaults(DeviceKind kind, int32_t lidar_type);
  // Stores the two ends of a link just opened and its protocol (the connected flag is the caller's).
  void RecordLinkEnds(uint32_t host_ip, uint16_t host_cmd_port, uint32_t device_ip, uint16_t device_port,
                      uint32_t protocol);

  // Counts a blocking operation for the time it runs; the last one to end carries out a deletion asked for
  // meanwhile. Alive(): the device still exists and no deletion is pending, so results may be cached.
  class BusyScope : public DeferredDeletion::Scope {
   public:
    explicit BusyScope(DeviceBase* device) : Scope(device->deletion_) {}
  };

  // Ends the local waits of the device's command layer (nothing by default).
  virtual void AbortCommandWaits() {}

  DeferredDeletion deletion_{this};
};
