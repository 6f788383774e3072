/*
 * Runs one directly connected sensor over either of two protocols: SDK commands go through a
 * handler built around the SDK client, the classic path through a link made by an installable
 * factory. ConnectDevice picks the path and records the link's ends. Connects, heartbeats,
 * exceptions and firmware updates then go through the base's state rule, whose result says what to
 * store and whether to signal. Settings cached after that change only once the sensor has accepted
 * or reported them. Operations that wait in a local event loop hold a BusyScope and check that the
 * object still lives before they touch its members.
 */
#include "device_lidar.h"

#include <QHostAddress>
#include <cmath>
#include <limits>

#include "base/soft_check.h"
#include "classic_link.h"
#include "device_log.h"
#include "lidar_operation_handler.h"
#include "protocol/sdk/sdk_lidar.h"

namespace {
// A function-local static is built on first use, so a factory can be installed during static
// initialisation of another source file. It starts empty, which is the state HasClassicLinkFactory
// reports as false.
ClassicLinkFactory& ClassicFactory() {
  static ClassicLinkFactory factory;
  return factory;
}
QString DottedText(uint32_t ip) { return QHostAddress(ip).toString(); }
}  // namespace

// Reaches only devices constructed afterwards: a DeviceLidar asks for its link once, in
// Constructor, and keeps that result.
void SetClassicLinkFactory(ClassicLinkFactory factory) { ClassicFactory() = std::move(factory); }

bool HasClassicLinkFactory() { return bool(ClassicFactory()); }

// Null without a factory. The device stores that null and can still connect over the SDK; only the
// classic branch of ConnectDevice refuses.
ClassicLink* CreateClassicLink() {
  const ClassicLinkFactory& f = ClassicFactory();
  return f ? f() : nullptr;
}

DeviceLidar::DeviceLidar(const QString& registered_code, const QString& probe_code, LidarType type, QObject* parent)
    : DeviceBase(parent) {
  info_.probe_code = probe_code;
  info_.registered_code = registered_code;
  InitDeviceDefaults(kDeviceKindLidar, int32_t(type));
  Constructor();
}

void DeviceLidar::Constructor() {
  // The client must exist before the handler, which receives the pointer in its constructor.
  sdk_lidar_ = new SdkLidar();
  classic_link_ = CreateClassicLink();
  handler_ = new LidarOperationHandler(sdk_lidar_, this);
  // Direct connections run the slots inside the handler's emit, so the state is already updated
  // when the handler carries on.
  connect(handler_, &LidarOperationHandler::MsgLidarLostHeartBeat, this, &DeviceLidar::MsgLostHeartBeatHandle,
          Qt::DirectConnection);
  connect(handler_, &LidarOperationHandler::MsgExceptionReceived, this, &DeviceLidar::MsgLidarExceptionRcvHandle,
          Qt::DirectConnection);
  work_state_ = 0;
  state_ = kDeviceStatusNormal;
  coordinate_type_ = kPointCoordinateCartesian;
  fan_on_ = 0;
  echo_type_ = 0;
  imu_freq_ = 0;
  high_sensitivity_ = 0;
  repetitive_scan_ = 0;
  external_param_ = LidarExternalParam{};
}

DeviceLidar::~DeviceLidar() {
  delete sdk_lidar_;
  sdk_lidar_ = nullptr;
  delete classic_link_;
  classic_link_ = nullptr;
  delete handler_;
  handler_ = nullptr;
}

void DeviceLidar::AbortCommandWaits() {
  if (handler_ != nullptr) handler_->AbortWaits();
}

// ---- connection ----

int DeviceLidar::ConnectDevice(uint32_t host_ip, uint16_t host_cmd_port, uint32_t device_ip, uint16_t device_port,
                               DeviceProtocolType protocol) {
  if (protocol == kDeviceProtocolSdk) {
    if (TVK_FAIL_IF(handler_->ConnectLidar(device_ip, device_port, host_ip, host_cmd_port) != 1, lcDevice,
                    "ConnectLidar failed"))
      return -1;
    // The host port is asked back from the client because the requested one need not name a port:
    // DeviceManager passes 0.
    RecordLinkEnds(host_ip, uint16_t(sdk_lidar_->HostCmdPort()), device_ip, device_port, kDeviceProtocolSdk);
    is_connected_ = true;
    const DeviceStateChange change = OnSdkConnected();
    // Values of an earlier session are cleared before the signal, so a receiver that reads the
    // fields does not take them for news of this connection.
    work_state_ = 0;
    status_word_ = 0;
    last_heartbeat_ = DeviceStatusDetail{0, 0, 0};
    heartbeat_seen_ = false;
    if (change.notify) emit MsgLidarStateUpdate();
    return 1;
  }
  // Classic protocol: only possible once the classic client has installed its link factory.
  if (TVK_FAIL_IF(classic_link_ == nullptr, lcDevice, "no classic link (not connected)")) return -1;
  classic_link_->SetHostAddress(DottedText(host_ip));
  uint16_t port = host_cmd_port;
  if (TVK_FAIL_IF(classic_link_->SocketConnect(DottedText(device_ip), device_port, port) < 0, lcDevice,
                  "SocketConnect failed"))
    return -1;
  RecordLinkEnds(host_ip, port, device_ip, device_port, protocol);
  is_connected_ = true;
  const DeviceStateChange change = OnClassicConnected();
  if (change.notify) emit MsgLidarStateUpdate();
  // Reached only after the socket has connected; a failed attempt returns earlier and never hands
  // the link to the handler.
  handler_->RegisterLidarApi(classic_link_);
  return 1;
}

// Follows the protocol in use and ignores what the calls return. The client and the link stay
// allocated, so Losses can still be read afterwards, as DeviceManager does when it removes a
// device.
int DeviceLidar::DisconnectDevice() {
  if (protocol_type_ == kDeviceProtocolSdk) {
    handler_->DisconnectLidar();
  } else if (classic_link_ != nullptr) {
    classic_link_->SocketDisconnect();
  }
  is_connected_ = false;
  return 1;
}

int DeviceLidar::Reboot() { return handler_->Reboot(); }

// ---- sampling and blocking settings ----

int DeviceLidar::StartSample() {
  // Holds off deletion while the handler waits. No member is touched after the wait, so no Alive
  // test is needed here.
  BusyScope busy(this);
  return handler_->SetSampleStatus(1) == 1 ? 1 : -1;
}

int DeviceLidar::StopSample() {
  handler_->SetSampleStatus(0);
  return 1;
}

int DeviceLidar::SetRecvPointsEnable(bool enable) {
  if (sdk_lidar_ != nullptr) sdk_lidar_->SetPointRecvEnable(enable);
  return 1;
}

int DeviceLidar::SetCoordinateType(PointCoordinateType type) {
  BusyScope busy(this);
  // Alive is asked after the wait, since the device may have been removed during it; writing
  // coordinate_type_ would then touch a deleted object.
  if (TVK_FAIL_IF(handler_->SetPclType(int(type)) != 1 || !busy.Alive(), lcDevice,
                  "SetPclType failed or the device object is gone"))
    return -1;
  coordinate_type_ = type;
  return 1;
}

int DeviceLidar::SetIpDetail(LidarIpDetail detail) { return handler_->SetIpDetail(detail); }

int DeviceLidar::ReadIpDetail(LidarIpDetail& detail) {
  BusyScope busy(this);
  // Filled locally first, so the caller's detail stays as it was on failure.
  LidarIpDetail d;
  if (TVK_FAIL_IF(handler_->ReadIpDetail(d) != 1 || !busy.Alive(), lcDevice,
                  "ReadIpDetail failed or the device object is gone"))
    return -1;
  detail = d;
  return 1;
}

bool DeviceLidar::OffsetToMillimetres(float metres, int32_t& mm) {
  if (!std::isfinite(metres)) return false;
  // Computed in double, with halves rounded away from zero: 0.0126 m is 12.6 and becomes 13,
  // -0.0126 m becomes -13. The range is tested before the cast because converting an out-of-range
  // double to an integer is undefined. The largest offset accepted is about 2147483.647 m.
  const double value = std::round(double(metres) * 1000.0);
  if (value < double(std::numeric_limits<int32_t>::min()) || value > double(std::numeric_limits<int32_t>::max()))
    return false;
  mm = int32_t(value);
  return true;
}

int DeviceLidar::SetExternalParam(const LidarExternalParam& param) {
  int32_t x, y, z;
  // All six values are checked before anything is sent, so the sensor never gets part of a bad
  // set. Past this test x, y and z are all assigned.
  if (TVK_FAIL_IF(
          !OffsetToMillimetres(param.x, x) || !OffsetToMillimetres(param.y, y) || !OffsetToMillimetres(param.z, z),
          lcDevice, "an offset is not a finite number or out of the device's range"))
    return -1;
  if (TVK_FAIL_IF(!std::isfinite(param.roll) || !std::isfinite(param.pitch) || !std::isfinite(param.yaw), lcDevice,
                  "an angle is not a finite number"))
    return -1;
  BusyScope busy(this);
  if (TVK_FAIL_IF(handler_->SetLidarExternalParam(param.roll, param.pitch, param.yaw, x, y, z) != 1 || !busy.Alive(),
                  lcDevice, "SetLidarExternalParam failed or the device object is gone"))
    return -1;
  // The cache may differ slightly from the sensor: x = 1.2346 is sent as 1235 mm but cached as
  // 1.2346, until ReadExternalParam replaces it with 1.235.
  external_param_ = param;
  emit MsgExtrinsicParamChanged();
  return 1;
}

int DeviceLidar::ReadExternalParam(LidarExternalParam& out) {
  BusyScope busy(this);
  float roll, pitch, yaw;
  int32_t x, y, z;
  if (TVK_FAIL_IF(handler_->GetLidarExternalParam(roll, pitch, yaw, x, y, z) != 1 || !busy.Alive(), lcDevice,
                  "GetLidarExternalParam failed or the device object is gone"))
    return -1;
  // Angles pass through unchanged, offsets go from millimetres to metres: 1235 becomes 1.235. The
  // signal below follows every successful read, even if the values are the same as before.
  out = LidarExternalParam{roll, pitch, yaw, float(x) / 1000.0f, float(y) / 1000.0f, float(z) / 1000.0f};
  external_param_ = out;
  emit MsgExtrinsicParamChanged();
  return 1;
}

// ---- settings waited for inside the client ----

int DeviceLidar::ChangedLidarMode(LidarWorkMode mode, int& ack) { return handler_->ChangeLidarMode(mode, ack); }

// An answer of 0 counts as failure just like a negative one, and the cache is written only after a
// positive one. The three setters below work the same way.
int DeviceLidar::SetFanCtrlState(bool on) {
  if (TVK_FAIL_IF(handler_->SetFanCtrlState(on) <= 0, lcDevice, "SetFanCtrlState failed")) return -1;
  fan_on_ = on ? 1 : 0;
  return 1;
}

int DeviceLidar::SetImuFreqType(LidarImuFreqType type) {
  if (TVK_FAIL_IF(handler_->SetImuFreqType(type) <= 0, lcDevice, "SetImuFreqType failed")) return -1;
  imu_freq_ = uint8_t(type);
  return 1;
}

int DeviceLidar::SetEchoType(LidarEchoType type) {
  if (TVK_FAIL_IF(handler_->SetEchoType(type) <= 0, lcDevice, "SetEchoType failed")) return -1;
  echo_type_ = uint8_t(type);
  return 1;
}

int DeviceLidar::SetRainSuppression(int value) {
  if (TVK_FAIL_IF(handler_->SetRainSuppression(value) <= 0, lcDevice, "SetRainSuppression failed")) return -1;
  // Only on or off is kept: values 1 and 5 both cache as true.
  rain_fog_suppression_ = value != 0;
  return 1;
}

int DeviceLidar::SetConfigs(const QVector<SdkLidarConfigPair>& pairs) {
  // A sensor that answers with a non-zero return code has refused the pairs: nothing is cached.
  if (TVK_FAIL_IF(handler_->SetLidarConfigs(pairs) < 1, lcDevice, "SetLidarConfigs failed")) return -1;
  for (const SdkLidarConfigPair& p : pairs) {
    // Pairs without data are skipped because the lines below read the first byte.
    if (p.length < 1 || p.value == nullptr) continue;
    // Only these two keys have a cache, and only their first byte is kept; other keys are sent but
    // leave no trace here. If a key occurs twice, the last pair wins.
    if (p.key == kConfigKeyHighSensitivity) high_sensitivity_ = p.value[0];
    if (p.key == kConfigKeyRepetitiveScan) repetitive_scan_ = p.value[0];
  }
  return 1;
}

// ---- state rule ----

void DeviceLidar::CheckLidarStatusDetail(const DeviceStatusDetail& detail) {
  last_heartbeat_ = detail;
  heartbeat_seen_ = true;
  const DeviceStateChange change = OnHeartbeat(detail.status_word);
  // The rule may turn a heartbeat down, and then both fields keep their old values. They are
  // stored before the signal so that receivers read the new pair.
  if (change.applied) {
    status_word_ = detail.status_word;
    work_state_ = detail.work_state;
  }
  if (change.notify) emit MsgLidarStateUpdate();
}

void DeviceLidar::SetUpgradeState(bool upgrading) {
  const DeviceStateChange change = OnUpgradeStateChanged(upgrading);
  if (change.notify) emit MsgLidarStateUpdate();
}

// Signals whatever the rule decided, so receivers must cope with an unchanged state. The exception
// slot below does the same.
void DeviceLidar::MsgLostHeartBeatHandle() {
  OnHeartbeatLost();
  emit MsgLidarStateUpdate();
}

void DeviceLidar::MsgLidarExceptionRcvHandle() {
  const DeviceStateChange change = OnExceptionMessage();
  // The error state is entered only if the rule accepted the exception.
  if (change.applied) work_state_ = kWorkStateError;
  emit MsgLidarStateUpdate();
}

void DeviceLidar::MsgUpdateFirmwareStateChangedHandle(bool upgrading) { SetUpgradeState(upgrading); }

void DeviceLidar::MsgFirmwareVersionChangedHandle(QString text) {
  info_.firmware_version = text;
  emit MsgFirmwareVersionUpdate();
}

// ---- settings read at connect ----

DeviceLosses DeviceLidar::Losses() const {
  DeviceLosses l;
  if (sdk_lidar_ == nullptr) return l;
  const SdkLidar::Losses d = sdk_lidar_->DatagramLosses();
  l.points_by_system = d.points_by_system;
  l.points_by_viewer = d.points_ring_full;
  l.answers_by_system = d.answers_by_system;
  l.points_link_lost = d.points_link_lost;
  // A time of 0 means the link has not been lost, so no entry is added.
  if (d.link_lost_at_ms != 0) l.links_lost.append({info_.registered_code, d.link_lost_at_ms});
  return l;
}

// Only sends the requests and ignores their results; over the classic protocol it asks nothing and
// still returns 1.
int DeviceLidar::InitSettingsFromDevice() {
  if (protocol_type_ != kDeviceProtocolSdk) return 1;
  handler_->GetFirmwareInfo();
  handler_->GetVersion();
  handler_->GetExternal();
  handler_->GetIpDetail();
  handler_->GetFanCtrlState();
  handler_->GetEchoType();
  handler_->GetImuFreqType();
  return 1;
}

int DeviceLidar::RequestConfigKeys(const QVector<uint16_t>& keys) {
  // Nothing to send also counts as success, so 1 does not prove that a request went out.
  if (protocol_type_ != kDeviceProtocolSdk || keys.isEmpty()) return 1;
  QVector<SdkLidarConfigPair> pairs;
  for (uint16_t k : keys) pairs.append(SdkLidarConfigPair(k, 0, nullptr));
  return handler_->GetLidarConfig(pairs);
}

DeviceEssal::DeviceEssal(const QString& registered_code, const QString& probe_code, QObject* parent)
    : DeviceLidar(registered_code, probe_code, kLidarTypeEssal, parent) {}

// The common settings are requested first, then this model's key in a request of its own. The
// result of that request is dropped, so a failed one does not make the call fail; repetitive_scan_
// then keeps its value. DeviceDravo and DeviceBeltopro differ only in type and keys.
int DeviceEssal::InitSettingsFromDevice() {
  DeviceLidar::InitSettingsFromDevice();
  RequestConfigKeys({kConfigKeyRepetitiveScan});
  return 1;
}

DeviceDravo::DeviceDravo(const QString& registered_code, const QString& probe_code, QObject* parent)
    : DeviceLidar(registered_code, probe_code, kLidarTypeDravo, parent) {}

int DeviceDravo::InitSettingsFromDevice() {
  DeviceLidar::InitSettingsFromDevice();
  RequestConfigKeys({kConfigKeyHighSensitivity});
  return 1;
}

DeviceBeltopro::DeviceBeltopro(const QString& registered_code, const QString& probe_code, QObject* parent)
    : DeviceLidar(registered_code, probe_code, kLidarTypeMyrt, parent) {}

int DeviceBeltopro::InitSettingsFromDevice() {
  DeviceLidar::InitSettingsFromDevice();
  RequestConfigKeys({kConfigKeyRepetitiveScan, kConfigKeyHighSensitivity});
  return 1;
}
