/*
 * Serves the raw points, settings and state of one sensor, either straight from its DeviceLidar or
 * through the hub that carries it. Commands go through a QPointer to the device or hub, so once
 * that object is destroyed they return -1 and Property() gives its default values. Point pulls
 * take a separate path, a client pointer or shared ring guarded by source_lock_, because they run
 * on another thread than the detach. The direct proxy reads its device's fields, while the hub
 * proxy finds its row by broadcast code in a table it requests again for each lookup.
 */
#include "lidar_proxy_lidar.h"

#include <QMap>
#include <QVector>
#include <algorithm>
#include <cstring>

#include "base/ring_buffer.h"
#include "base/soft_check.h"
#include "device_hub.h"
#include "device_lidar.h"
#include "device_log.h"
#include "device_manager.h"
#include "protocol/sdk/sdk_lidar.h"

namespace {
void ProxyWriteLength(int32_t* word, int32_t value) {
  if (word != nullptr) *word = value;
}

// The hub's row for the sensor `code`; false when the hub lists no such sensor.
bool ChildRow(DeviceHub* hub, const QString& code, DeviceHub::ChildLidarStatusDetail& row) {
  // The table is local and filled on each call, so the row is a snapshot that does not follow
  // later changes in the hub. On a miss `row` stays as the caller passed it, so the result must be
  // tested before the row is read.
  QMap<QString, DeviceHub::ChildLidarStatusDetail> table;
  hub->GetChildLidarDetail(table);
  auto it = table.constFind(code);
  if (it == table.constEnd()) return false;
  row = it.value();
  return true;
}
}  // namespace

// ---- LidarProxyLidar ----

LidarProxyLidar::LidarProxyLidar(const QString& code, DeviceManager* registry)
    : LidarProxyLidar(code, registry != nullptr ? registry->GetLidarPtr(code) : nullptr) {}

LidarProxyLidar::LidarProxyLidar(const QString& code, DeviceLidar* device) {
  broadcast_code_ = code;
  Init(device);
}

void LidarProxyLidar::Init(DeviceLidar* device) {
  kind_ = kDirect;
  points_enabled_ = true;
  extrinsic_updated_ = false;
  device_ = device;
  // With no device the type stays kLidarTypeInvalid and the client pointer null, so pulls report 0
  // bytes.
  if (device == nullptr) return;
  lidar_type_ = uint32_t(device->lidar_type_);
  extrinsic_ = device->external_param_;
  std::lock_guard<std::mutex> lock(source_lock_);
  sdk_lidar_ = device->GetSdkLidar();
}

DeviceLidar* LidarProxyLidar::Device() const { return device_.data(); }

// Cuts only the pull path: device_ stays set, so commands and Property() keep working until the
// device is destroyed. It has to run before the client goes away, since sdk_lidar_ is a plain
// pointer that does not turn null by itself.
void LidarProxyLidar::DetachSource() {
  std::lock_guard<std::mutex> lock(source_lock_);
  sdk_lidar_ = nullptr;
}

void LidarProxyLidar::MsgUpdateRawDataHandle() {
  // Held for the whole copy, not just for reading the pointer; otherwise DetachSource() could
  // return and the client be destroyed while GetPclData() is still running.
  std::lock_guard<std::mutex> lock(source_lock_);
  if (consumer_buffer_ == nullptr || consumer_length_ == nullptr) return;
  // A detached source writes 0 instead of leaving the word alone, so the consumer does not take an
  // earlier pull's count for new data.
  if (sdk_lidar_ == nullptr) {
    ProxyWriteLength(consumer_length_, 0);
    return;
  }
  ProxyWriteLength(consumer_length_, sdk_lidar_->GetPclData(consumer_buffer_, consumer_capacity_));
}

// The updated flag is set even when the device is gone; extrinsic_ then keeps its last value.
void LidarProxyLidar::UpdateExtrinsicFromLidar() {
  LidarProxy::UpdateExtrinsicFromLidar();
  if (!device_.isNull()) extrinsic_ = device_->external_param_;
}

int LidarProxyLidar::SetIpDetail(const LidarIpDetail& detail) { return device_ ? device_->SetIpDetail(detail) : -1; }
int LidarProxyLidar::Reboot() { return device_ ? device_->Reboot() : -1; }
int LidarProxyLidar::SetCoordinateType(const PointCoordinateType& type) {
  return device_ ? device_->SetCoordinateType(type) : -1;
}
int LidarProxyLidar::ChangeLidarMode(const LidarWorkMode& mode, int& result) {
  return device_ ? device_->ChangedLidarMode(mode, result) : -1;
}
int LidarProxyLidar::SetEchoType(const LidarEchoType& type) { return device_ ? device_->SetEchoType(type) : -1; }
int LidarProxyLidar::SetFanCtrlState(bool on) { return device_ ? device_->SetFanCtrlState(on) : -1; }
int LidarProxyLidar::SetRainSuppressionState(int state) { return device_ ? device_->SetRainSuppression(state) : -1; }
int LidarProxyLidar::SetImuFreqType(const LidarImuFreqType& type) { return device_ ? device_->SetImuFreqType(type) : -1; }

// Sends a single key with a one-byte value, 1 for on and 0 for off. The length argument 1 has to
// match the size of `v`.
int LidarProxyLidar::SetConfigKey(uint16_t key, bool on) {
  if (TVK_FAIL_IF(!device_, lcDevice, "the device is gone")) return -1;
  const uint8_t v = on ? 1 : 0;
  QVector<SdkLidarConfigPair> pairs{SdkLidarConfigPair(key, 1, &v)};
  return device_->SetConfigs(pairs);
}
int LidarProxyLidar::SetHighSensitivityEnable(bool on) { return SetConfigKey(kConfigKeyHighSensitivity, on); }
int LidarProxyLidar::SetRepetitiveEnable(bool on) { return SetConfigKey(kConfigKeyRepetitiveScan, on); }

LidarProxyProperty LidarProxyLidar::Property() {
  LidarProxyProperty p;
  if (device_.isNull()) return p;
  const DeviceLidar* d = device_.data();
  p.device_state = d->state_;
  p.work_state = d->work_state_;
  p.status_word = d->status_word_;
  p.coordinate_type = d->coordinate_type_;
  p.fan_on = d->fan_on_;
  p.return_mode = d->echo_type_;
  p.imu_rate = d->imu_freq_;
  p.high_sensitivity = d->high_sensitivity_;
  p.repetitive_scan = d->repetitive_scan_;
  p.firmware_version = d->info_.firmware_version;
  p.ip_detail = d->ip_detail_;
  p.rain_fog_suppression = d->rain_fog_suppression_;
  return p;
}

// ---- LidarProxySubLidar ----

LidarProxySubLidar::LidarProxySubLidar(const QString& code, const QString& hub_code, DeviceManager* registry)
    : LidarProxySubLidar(code, hub_code, registry != nullptr ? registry->GetHubPtr(hub_code) : nullptr) {}

LidarProxySubLidar::LidarProxySubLidar(const QString& code, const QString& hub_code, DeviceHub* hub) {
  broadcast_code_ = code;
  hub_broadcast_code_ = hub_code;
  Init(hub);
}

// When the hub is null or does not list the code, the type is 0 and the ring stays null, so pulls
// report 0 bytes. If the hub lists the sensor later, SyncRing() can still attach its ring; it
// changes nothing but the ring.
void LidarProxySubLidar::Init(DeviceHub* hub) {
  kind_ = kHubAttached;
  points_enabled_ = true;
  extrinsic_updated_ = false;
  lidar_type_ = 0;
  hub_ = hub;
  DeviceHub::ChildLidarStatusDetail row;
  if (hub == nullptr || !ChildRow(hub, broadcast_code_, row)) return;
  lidar_type_ = uint32_t(row.lidar_type);
  extrinsic_ = row.extrinsic;
  std::lock_guard<std::mutex> lock(source_lock_);
  ring_ = hub->GetSubLidarRing(row.slot, row.sensor_id);  // null outside slot 1..9 / id 1..3
}

DeviceHub* LidarProxySubLidar::Hub() const { return hub_.data(); }

// Drops only this proxy's share of the ring; the ring itself is freed here if no other holder is
// left.
void LidarProxySubLidar::DetachSource() {
  std::lock_guard<std::mutex> lock(source_lock_);
  ring_.reset();
}

// The row and ring are looked up before the lock is taken, so a running pull is held off only for
// the pointer swap. If the hub is gone or no longer lists the sensor, the present ring is kept. A
// call after DetachSource() attaches a ring again while the hub still lists the sensor.
void LidarProxySubLidar::SyncRing() {
  DeviceHub::ChildLidarStatusDetail row;
  if (hub_.isNull() || !ChildRow(hub_, broadcast_code_, row)) return;
  std::shared_ptr<RingBuffer> ring = hub_->GetSubLidarRing(row.slot, row.sensor_id);
  std::lock_guard<std::mutex> lock(source_lock_);
  if (ring != ring_) ring_ = std::move(ring);
}

bool LidarProxySubLidar::HasRing() {
  std::lock_guard<std::mutex> lock(source_lock_);
  return ring_ != nullptr;
}

void LidarProxySubLidar::MsgUpdateRawDataHandle() {
  std::lock_guard<std::mutex> lock(source_lock_);
  if (consumer_buffer_ == nullptr || consumer_length_ == nullptr) return;
  // Without a ring there is never anything pending.
  const uint32_t room = uint32_t(std::max(consumer_capacity_, 0));
  // The room was clamped at 0 before the unsigned conversion: a capacity of -1 would otherwise
  // become 4294967295 and allow writes far past the buffer.
  ProxyWriteLength(consumer_length_, ring_ ? ring_->OutputData(consumer_buffer_, room) : 0);
}

void LidarProxySubLidar::UpdateExtrinsicFromLidar() {
  LidarProxy::UpdateExtrinsicFromLidar();
  DeviceHub::ChildLidarStatusDetail row;
  if (!hub_.isNull() && ChildRow(hub_, broadcast_code_, row)) extrinsic_ = row.extrinsic;
}

int LidarProxySubLidar::SetIpDetail(const LidarIpDetail&) { return -1; }
int LidarProxySubLidar::Reboot() { return -1; }
int LidarProxySubLidar::SetCoordinateType(const PointCoordinateType&) { return -1; }

// Sends a batch of one and picks this sensor's entry out of the answer. The return value 1 says
// only that an entry came back; what the sensor answered is in `result`, which stays untouched on
// each -1 path.
int LidarProxySubLidar::ChangeLidarMode(const LidarWorkMode& mode, int& result) {
  if (TVK_FAIL_IF(hub_.isNull(), lcDevice, "the hub is gone")) return -1;
  QMap<QString, int> results;
  if (TVK_FAIL_IF(hub_->SetHubLidarWorkmode({{broadcast_code_, mode}}, results) < 0, lcDevice,
                  "SetHubLidarWorkmode failed"))
    return -1;
  auto it = results.constFind(broadcast_code_);
  if (TVK_FAIL_IF(it == results.constEnd(), lcDevice, "the hub gave no result for this sensor")) return -1;
  result = it.value();
  return 1;
}

int LidarProxySubLidar::SetEchoType(const LidarEchoType& type) {
  return hub_ ? hub_->SetSubLidarEchoType({{broadcast_code_, type}}) : -1;
}
int LidarProxySubLidar::SetFanCtrlState(bool on) {
  return hub_ ? hub_->SetSubLidarFranCtrlState({{broadcast_code_, on ? 1 : 0}}) : -1;
}
int LidarProxySubLidar::SetRainSuppressionState(int state) {
  return hub_ ? hub_->SetHubLidarRainSuppression(state, {broadcast_code_}) : -1;
}
int LidarProxySubLidar::SetImuFreqType(const LidarImuFreqType& type) {
  return hub_ ? hub_->SetSubLidarImuFreqType({{broadcast_code_, type}}) : -1;
}

int LidarProxySubLidar::SetConfigKey(uint16_t key, bool on) {
  if (TVK_FAIL_IF(hub_.isNull(), lcDevice, "the hub is gone")) return -1;
  const uint8_t v = on ? 1 : 0;
  SdkHubLidarConfig cfg;
  // Limits the copy to 15 bytes, so a 20-byte code loses its last 5. No terminator is written
  // here: bytes of cfg.code past the copied ones keep what the construction of `cfg` gave them.
  const QByteArray code = broadcast_code_.toUtf8().left(15);
  std::memcpy(cfg.code, code.constData(), size_t(code.size()));
  cfg.pairs.append(SdkLidarConfigPair(key, 1, &v));
  return hub_->SetSubLidarConfigs({cfg});
}
int LidarProxySubLidar::SetHighSensitivityEnable(bool on) { return SetConfigKey(kConfigKeyHighSensitivity, on); }
int LidarProxySubLidar::SetRepetitiveEnable(bool on) { return SetConfigKey(kConfigKeyRepetitiveScan, on); }

// Everything but the coordinate type comes from one row lookup, so those values belong to the same
// snapshot. ip_detail is not filled and keeps its default.
LidarProxyProperty LidarProxySubLidar::Property() {
  LidarProxyProperty p;
  DeviceHub::ChildLidarStatusDetail row;
  if (hub_.isNull() || !ChildRow(hub_, broadcast_code_, row)) return p;
  p.device_state = row.state;
  p.work_state = row.work_state;
  p.status_word = row.status_word;
  // Taken from the hub, not the row, so proxies on the same hub report the same coordinate type.
  p.coordinate_type = hub_->coordinate_type_;
  p.fan_on = row.fan_on;
  p.return_mode = row.echo_type;
  p.imu_rate = row.imu_freq;
  p.high_sensitivity = row.high_sensitivity;
  p.repetitive_scan = row.repetitive_scan;
  p.firmware_version = FirmwareVersionText(row.version);
  // Any non-zero value counts as on, so a feature of 2 gives true just as 1 does.
  p.rain_fog_suppression = row.feature != 0;
  return p;
}
