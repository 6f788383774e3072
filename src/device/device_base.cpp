#include "device_base.h"

#include <cstring>

#include "base/byte_order.h"
#include "base/soft_check.h"
#include "device_log.h"

bool DecodeDeviceStatusDetail(const uint8_t* data, int length, DeviceStatusDetail& out) {
  if (!data || length < int(sizeof(DeviceStatusDetail))) return false;
  out.work_state = data[0];
  out.feature = data[1];
  out.status_word = le::ReadU32(data + 2);
  return true;
}

int ProposedStateFromStatusWord(uint32_t status_word) {
  switch (status_word >> 30) {
    case 0:
      return kDeviceStatusNormal;
    case 1:
      return kDeviceStatusWarning;
    default:
      return -1;
  }
}

QString FirmwareVersionText(uint8_t v0, uint8_t v1, uint8_t v2, uint8_t v3) {
  const QChar zero('0');
  return QStringLiteral("%1.%2.%3%4")
      .arg(uint(v0), 2, 10, zero)
      .arg(uint(v1), 2, 10, zero)
      .arg(uint(v2), 2, 10, zero)
      .arg(uint(v3), 2, 10, zero);
}

QString FirmwareVersionText(const uint8_t version[4]) {
  return FirmwareVersionText(version[0], version[1], version[2], version[3]);
}

DeviceBase::DeviceBase(QObject* parent) : QObject(parent) {}

void DeviceBase::InitDeviceDefaults(DeviceKind kind, int32_t lidar_type) {
  device_kind_ = kind;
  lidar_type_ = lidar_type;
  std::memcpy(priority_, kDefaultPriority, sizeof(priority_));
  rain_fog_suppression_ = false;
  state_ = kDeviceStatusNormal;
  coordinate_type_ = kPointCoordinateCartesian;
}

int DeviceBase::StatePriority(int state) const {
  if (TVK_FAIL_IF(state < 0 || state >= kDeviceStatusCount, lcDevice, "unknown device state")) return -1;
  return priority_[state];
}

bool DeviceBase::ProposeState(int proposed) {
  if (proposed < 0 || proposed >= kDeviceStatusCount) return false;
  // A current state outside the table (never set by this class) gives way to any proposal.
  if (priority_[proposed] < StatePriority(state_)) return false;
  state_ = proposed;
  return true;
}

DeviceStateChange DeviceBase::OnSdkConnected() {
  const bool applied = ProposeState(kDeviceStatusNormal);
  return {applied, applied};
}

DeviceStateChange DeviceBase::OnClassicConnected() {
  const bool applied = ProposeState(kDeviceStatusFirmwareException);
  return {applied, applied};
}

DeviceStateChange DeviceBase::OnHeartbeat(uint32_t status_word) {
  const int proposed = ProposedStateFromStatusWord(status_word);
  if (proposed < 0) return {false, false};
  return {ProposeState(proposed), true};
}

DeviceStateChange DeviceBase::OnHeartbeatLost() { return {ProposeState(kDeviceStatusHeartbeatLost), true}; }

DeviceStateChange DeviceBase::OnExceptionMessage() { return {ProposeState(kDeviceStatusException), true}; }

DeviceStateChange DeviceBase::OnUpgradeStateChanged(bool upgrading) {
  if (upgrading) {
    const bool applied = ProposeState(kDeviceStatusUpgrading);
    return {applied, applied};
  }
  if (state_ == kDeviceStatusHeartbeatLost) return {false, false};
  state_ = protocol_type_ == kDeviceProtocolSdk ? kDeviceStatusNormal : kDeviceStatusFirmwareException;
  return {true, true};
}

DeviceStateChange DeviceBase::OnFirmwareInfoReply(const QString& firmware_type) {
  // A late reply must not bring a device whose heartbeat is lost back to life: that state is final. Nor may
  // it end the upgrading state, which keeps the device from being disconnected while its firmware is written;
  // the update's end sets the state.
  if (state_ == kDeviceStatusHeartbeatLost || state_ == kDeviceStatusUpgrading) return {false, false};
  state_ = firmware_type == QLatin1String("App") ? kDeviceStatusNormal : kDeviceStatusFirmwareException;
  return {true, false};
}

void DeviceBase::DeleteWhenIdle() {
  // While blocking operations run, the outermost one deletes the object as it returns.
  if (deletion_.Request()) AbortCommandWaits();
}

void DeviceBase::RecordLinkEnds(uint32_t host_ip, uint16_t host_cmd_port, uint32_t device_ip, uint16_t device_port,
                                uint32_t protocol) {
  host_ip_ = host_ip;
  host_cmd_port_ = host_cmd_port;
  ip_detail_.ip = device_ip;
  device_port_ = device_port;
  protocol_type_ = protocol;
}
