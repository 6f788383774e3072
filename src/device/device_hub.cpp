/*
 * Drives one connected hub: it links up over the SDK client or the classic link, forwards settings
 * to the command layer and keeps a table of the attached sensors keyed by broadcast code. Commands
 * go out through handler_, and what the hub reports enters through the Update methods, which write
 * children_ under children_lock_. When the set of sensors changes, the point splitter is told
 * first, and its finished signal then starts the queries for the sensors' settings. Setters that
 * mirror a value in the hub object do so only after the command succeeded. Several operations hold
 * a BusyScope and test Alive before they touch members again, because the hub may be removed while
 * they wait.
 */
#include "device_hub.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <cstring>

#include "base/soft_check.h"
#include "classic_link.h"
#include "device_log.h"
#include "hub_operation_handler.h"
#include "hub_point_data_handler.h"
#include "protocol/sdk/sdk_lidar.h"

namespace {
// QHostAddress takes the number in host byte order, so the first octet of the dotted text comes
// from the top byte of `ip`.
QString HubDottedText(uint32_t ip) { return QHostAddress(ip).toString(); }
}  // namespace

DeviceHub::DeviceHub(const QString& registered_code, const QString& probe_code, LidarType type, QObject* parent)
    : DeviceBase(parent), point_thread_(QStringLiteral("hub-points"), lcDevice()) {
  info_.probe_code = probe_code;
  info_.registered_code = registered_code;
  InitDeviceDefaults(kDeviceKindHub, int32_t(type));
  Constructor();
}

void DeviceHub::Constructor() {
  sdk_lidar_ = new SdkLidar();
  // The result may be null; connecting then fails for the classic protocol only, and the SDK path
  // works without it.
  classic_link_ = CreateClassicLink();
  if (classic_link_ != nullptr) classic_link_->SetReceiverIndex(6);  // a hub's receiver index
  handler_ = new HubOperationHandler(sdk_lidar_, this);
  // The splitter is deleted on its thread as the thread ends, visibly ordered before the hub's own end.
  point_handler_ = point_thread_.Adopt(new HubPointDataHandler(this));
  // The splitter lives on point_thread_, so both signals to it are queued: the emit returns at
  // once and the slot runs later on that thread. Its finished signal is queued the other way,
  // which brings the follow-up work back to the hub's own thread.
  connect(this, &DeviceHub::MsgDataHandlerSubLidarChanged, point_handler_,
          &HubPointDataHandler::MsgSubLidarChangedHandle, Qt::QueuedConnection);
  connect(this, &DeviceHub::MsgDistributeStateChanged, point_handler_,
          &HubPointDataHandler::MsgDistributeStateChanged, Qt::QueuedConnection);
  connect(point_handler_, &HubPointDataHandler::MsgSubLidarChangeFinished, this,
          &DeviceHub::MsgDataHandlerChangeFinishedHandle, Qt::QueuedConnection);
  point_thread_.Start(QThread::InheritPriority);
  // Direct connections: the slot runs inside the handler's emit, so the hub's state is already
  // updated when that emit returns.
  connect(handler_, &HubOperationHandler::MsgLidarLostHeartBeat, this, &DeviceHub::MsgLostHeartBeatHandle,
          Qt::DirectConnection);
  connect(handler_, &HubOperationHandler::MsgExceptionReceived, this, &DeviceHub::MsgLidarExceptionRcvHandle,
          Qt::DirectConnection);
  work_state_ = 1;
  state_ = kDeviceStatusNormal;
  slot_power_mask_ = 0;
  coordinate_type_ = kPointCoordinateCartesian;
}

DeviceHub::~DeviceHub() {
  // The splitter is the only other user of the client's point ring: it ends (deleted on its thread) before the
  // client goes.
  point_thread_.Stop(-1);
  // Only the pointer is cleared, since the object was deleted as its thread ended. GetSubLidarRing
  // and Losses test it for null.
  point_handler_ = nullptr;
  // The handler was built on sdk_lidar_, so it has to go before the client does.
  delete handler_;
  handler_ = nullptr;
  delete sdk_lidar_;
  sdk_lidar_ = nullptr;
  delete classic_link_;
  classic_link_ = nullptr;
}

void DeviceHub::AbortCommandWaits() {
  if (handler_ != nullptr) handler_->AbortWaits();
}

std::shared_ptr<RingBuffer> DeviceHub::GetSubLidarRing(uint32_t slot, uint32_t sensor_id) const {
  // Slots and sensor ids count from 1 here and from 0 in the splitter: slot 2, sensor 3 becomes
  // indexes 1 and 2. Zero is rejected before the subtraction could turn it into -1.
  if (point_handler_ == nullptr || slot < 1 || slot > 9 || sensor_id < 1 || sensor_id > 3) return nullptr;
  return point_handler_->GetSubLidarRingBuffer(int(slot) - 1, int(sensor_id) - 1);
}

// ---- DeviceBase ----

int DeviceHub::ConnectDevice(uint32_t host_ip, uint16_t host_cmd_port, uint32_t device_ip, uint16_t device_port,
                             DeviceProtocolType protocol) {
  if (protocol == kDeviceProtocolSdk) {
    if (TVK_FAIL_IF(handler_->ConnectDevice(device_ip, device_port, host_ip, host_cmd_port) != 1, lcDevice,
                    "ConnectDevice failed"))
      return -1;
    // The host port stored is the one the client reports after connecting, not the `host_cmd_port`
    // that was asked for.
    RecordLinkEnds(host_ip, uint16_t(sdk_lidar_->HostCmdPort()), device_ip, device_port, kDeviceProtocolSdk);
    is_connected_ = true;
    if (OnSdkConnected().notify) emit MsgHubStateUpdate();
    return 1;
  }
  if (TVK_FAIL_IF(classic_link_ == nullptr, lcDevice, "no classic link (not connected)")) return -1;
  classic_link_->SetHostAddress(HubDottedText(host_ip));
  uint16_t port = host_cmd_port;
  if (TVK_FAIL_IF(classic_link_->SocketConnect(HubDottedText(device_ip), device_port, port) < 0, lcDevice,
                  "SocketConnect failed"))
    return -1;
  RecordLinkEnds(host_ip, port, device_ip, device_port, kDeviceProtocolClassic);
  if (OnClassicConnected().notify) emit MsgHubStateUpdate();
  is_connected_ = true;
  return 1;
}

int DeviceHub::DisconnectDevice() {
  if (protocol_type_ == kDeviceProtocolClassic) {
    if (classic_link_ != nullptr) classic_link_->SocketDisconnect();
  } else {
    handler_->DisconnectDevice();
  }
  is_connected_ = false;
  return 1;
}

int DeviceHub::Reboot() { return handler_->Reboot(); }

// Switches the hub's external enable off before it asks for sampling; if the first command fails,
// the second is not sent. The splitter is told to distribute, and is_sampling_ set, only once both
// have succeeded.
int DeviceHub::StartSample() {
  BusyScope busy(this);
  if (TVK_FAIL_IF(handler_->SetHubExternalEnable(false) < 0, lcDevice, "SetHubExternalEnable failed")) return -1;
  if (TVK_FAIL_IF(!busy.Alive(), lcDevice, "the device object is gone")) return -1;
  // Alive is tested after the command has returned, as `||` evaluates left to right. Past this
  // line members are used again, which is valid only if the hub outlived the wait.
  if (TVK_FAIL_IF(handler_->SetSampleStatus(1) < 0 || !busy.Alive(), lcDevice,
                  "SetSampleStatus failed or the device object is gone"))
    return -1;
  emit MsgDistributeStateChanged(true);
  is_sampling_ = true;
  return 1;
}

int DeviceHub::StopSample() {
  BusyScope busy(this);
  if (TVK_FAIL_IF(handler_->SetSampleStatus(0) < 0 || !busy.Alive(), lcDevice,
                  "SetSampleStatus failed or the device object is gone"))
    return -1;
  emit MsgDistributeStateChanged(false);
  is_sampling_ = false;
  return 1;
}

int DeviceHub::SetRecvPointsEnable(bool enable) {
  if (sdk_lidar_ != nullptr) sdk_lidar_->SetPointRecvEnable(enable);
  return 1;
}

int DeviceHub::SetCoordinateType(PointCoordinateType type) {
  BusyScope busy(this);
  if (TVK_FAIL_IF(handler_->SetPclType(int(type)) < 0 || !busy.Alive(), lcDevice,
                  "SetPclType failed or the device object is gone"))
    return -1;
  coordinate_type_ = type;
  return 1;
}

int DeviceHub::SetIpDetail(LidarIpDetail detail) { return handler_->SetIpDetail(detail); }

// The scope defers a requested deletion until the answer is in. No Alive test is needed, because
// no member is touched after the call.
int DeviceHub::ReadIpDetail(LidarIpDetail& detail) {
  BusyScope busy(this);
  return handler_->ReadIpDetail(detail);
}

// Overwrites every record without comparing priorities. It takes children_lock_ itself, and QMutex
// is not recursive by default, so a caller that already holds the lock would deadlock.
void DeviceHub::SetAllChildStates(int32_t state) {
  QMutexLocker lock(&children_lock_);
  for (auto& c : children_) c.state = state;
}

void DeviceHub::SetUpgradeState(bool upgrading) {
  if (upgrading) {
    ProposeState(kDeviceStatusUpgrading);
    SetAllChildStates(kDeviceStatusUpgrading);
    emit MsgHubStateUpdate();
    emit MsgSubLidarStateUpdate();
    return;
  }
  // The end of an upgrade does not bring back a hub whose heartbeat is lost: its state and those
  // of its sensors stay as they are.
  if (state_ == kDeviceStatusHeartbeatLost) return;
  // Over the classic protocol the hub goes back to the firmware exception state rather than to
  // normal. The state is assigned directly, not proposed, so that it can replace the upgrading
  // state.
  const int32_t s = protocol_type_ == kDeviceProtocolClassic ? kDeviceStatusFirmwareException : kDeviceStatusNormal;
  state_ = s;
  SetAllChildStates(s);
  emit MsgHubStateUpdate();
  emit MsgSubLidarStateUpdate();
}

DeviceLosses DeviceHub::Losses() const {
  DeviceLosses l;
  if (sdk_lidar_ != nullptr) {
    const SdkLidar::Losses d = sdk_lidar_->DatagramLosses();
    l.points_by_system = d.points_by_system;
    // Only the first share of this count: the splitter's own drops are added to it below.
    l.points_by_viewer = d.points_ring_full;
    l.answers_by_system = d.answers_by_system;
    l.points_link_lost = d.points_link_lost;
    // A time of 0 means that no link loss was recorded, so no entry is added.
    if (d.link_lost_at_ms != 0) l.links_lost.append({info_.registered_code, d.link_lost_at_ms});
  }
  // Packets the splitter had no ring for (a sensor's ring full, or a slot and sensor id no sensor has).
  if (point_handler_ != nullptr) l.points_by_viewer += point_handler_->PacketsDropped();
  return l;
}

// Only the slot power query decides the return value; the results of the four requests before it
// are not passed on.
int DeviceHub::InitSettingsFromDevice() {
  handler_->GetFirmwareInfo();
  handler_->GetIpDetail();
  handler_->GerVersion();
  handler_->GetChildLidarInfo();
  return handler_->GetSlotPowerState();
}

// ---- hub operations ----

void DeviceHub::GetChildLidarDetail(QMap<QString, ChildLidarStatusDetail>& out) const {
  QMutexLocker lock(&children_lock_);
  // QMap is implicitly shared, so this copy is cheap under the lock. The next write to children_
  // detaches the table, and the caller's snapshot stays unchanged.
  out = children_;
}

QStringList DeviceHub::ChildCodes() const {
  QMutexLocker lock(&children_lock_);
  return children_.keys();
}

int DeviceHub::SetHubSlotPowerEnable(unsigned char slot, unsigned char enable) {
  // Here 0 counts as a failure too, unlike in the setters that test for a negative result.
  if (TVK_FAIL_IF(handler_->SetHubSlotPowerEnable(slot, enable) < 1, lcDevice,
                  "SetHubSlotPowerEnable failed"))
    return -1;
  // Slot n is bit n - 1: with mask 0x0001, enabling slot 3 gives 0x0005, and disabling slot 1
  // after that leaves 0x0004. An `enable` value other than 1 clears the bit.
  if (enable == 1)
    slot_power_mask_ = uint16_t(slot_power_mask_ | (1u << (slot - 1)));
  else
    slot_power_mask_ = uint16_t(slot_power_mask_ & ~(1u << (slot - 1)));
  return 1;
}

// The table is not changed here; a record's work_state is written when a status list reaches
// UpdateSubLidarStatusDetail.
int DeviceHub::SetHubLidarWorkmode(QMap<QString, LidarWorkMode> modes, QMap<QString, int>& results) {
  return handler_->SetHubLidarWorkmode(modes, results);
}

// This setter and the two after it only forward the values. The records' fan_on, imu_freq and
// echo_type change through the matching Update methods.
int DeviceHub::SetSubLidarFranCtrlState(QMap<QString, int> values) { return handler_->SetSubLidarFranCtrlState(values); }

int DeviceHub::SetSubLidarImuFreqType(QMap<QString, LidarImuFreqType> values) {
  return handler_->SetSubLidarImuFreqType(values);
}

int DeviceHub::SetSubLidarEchoType(QMap<QString, LidarEchoType> values) { return handler_->SetSubLidarEchoType(values); }

int DeviceHub::SetHubLidarRainSuppression(int state, QList<QString> codes) {
  if (TVK_FAIL_IF(handler_->SetHubLidarRainSuppression(state, codes) < 0, lcDevice,
                  "SetHubLidarRainSuppression failed"))
    return -1;
  QMutexLocker lock(&children_lock_);
  for (const QString& c : codes) {
    auto it = children_.find(c);
    // Replaces the whole feature word, which the next status list naming this sensor overwrites
    // with the hub's own value.
    if (it != children_.end()) it->feature = uint32_t(state);
  }
  return 1;
}

int DeviceHub::SetSubLidarConfigs(const QVector<SdkHubLidarConfig>& configs) {
  if (TVK_FAIL_IF(handler_->SetSubLidarConfig(configs) <= 0, lcDevice, "SetSubLidarConfig failed")) return -1;
  QMutexLocker lock(&children_lock_);
  for (const SdkHubLidarConfig& cfg : configs) {
    const QString code = HubOperationHandler::CodeText(cfg.code);
    auto it = children_.find(code);
    if (it == children_.end()) continue;
    for (const SdkLidarConfigPair& pair : cfg.pairs) {
      // A pair may carry a key without a value, as the read requests built in InitChildConfig do,
      // so the pointer is tested before value[0] is read.
      if (pair.length < 1 || pair.value == nullptr) continue;
      if (pair.key == kConfigKeyHighSensitivity) it->high_sensitivity = pair.value[0];
      if (pair.key == kConfigKeyRepetitiveScan) it->repetitive_scan = pair.value[0];
    }
  }
  return 1;
}

int DeviceHub::GetHubLidarExternal(QMap<QString, LidarExternalParam>& out) {
  BusyScope busy(this);
  if (TVK_FAIL_IF(handler_->GetLidarExternalParam(out) < 0 || !busy.Alive(), lcDevice,
                  "GetLidarExternalParam failed or the device object is gone"))
    return -1;
  {
    // The inner block releases the lock before the signal goes out: a directly connected slot may
    // call GetChildLidarDetail or ChildCodes, which take the same lock.
    QMutexLocker lock(&children_lock_);
    for (auto it = out.constBegin(); it != out.constEnd(); ++it) {
      auto c = children_.find(it.key());
      if (c != children_.end()) c->extrinsic = it.value();
    }
  }
  emit MsgExtrinsicParamChanged();
  return 1;
}

// The records take the values that were sent, not values read back from the hub. Codes without a
// record are still sent but leave the table alone.
int DeviceHub::SetHubLidarExternal(QMap<QString, LidarExternalParam> params) {
  BusyScope busy(this);
  if (TVK_FAIL_IF(handler_->SetLidarExternalParam(params) < 0 || !busy.Alive(), lcDevice,
                  "SetLidarExternalParam failed or the device object is gone"))
    return -1;
  {
    QMutexLocker lock(&children_lock_);
    for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
      auto c = children_.find(it.key());
      if (c != children_.end()) c->extrinsic = it.value();
    }
  }
  emit MsgExtrinsicParamChanged();
  return 1;
}

// Builds the request under the lock and sends it after the lock is released, so the table is not
// blocked during the command. With no sensor of the matching type nothing is sent.
void DeviceHub::InitChildConfig() {
  QVector<SdkHubLidarConfig> configs;
  {
    QMutexLocker lock(&children_lock_);
    for (auto it = children_.constBegin(); it != children_.constEnd(); ++it) {
      if (it->lidar_type != kLidarTypeDravo) continue;
      SdkHubLidarConfig cfg;
      cfg.SetCode(it.key());
      // A null value makes this a question: the pair names the key to read and the length of its
      // value, and the answer is stored by UpdateSubLidarConfigValue.
      cfg.pairs.append(SdkLidarConfigPair(kConfigKeyHighSensitivity, 1, nullptr));
      configs.append(cfg);
    }
  }
  if (!configs.isEmpty()) handler_->GetSubLidarConfig(configs);
}

// ---- updates ----

void DeviceHub::UpdateHubStatusDetail(const DeviceStatusDetail& detail) {
  // The base decides both whether this heartbeat's values may be stored and whether listeners need
  // telling; the two answers are independent.
  const DeviceStateChange change = OnHeartbeat(detail.status_word);
  if (change.applied) {
    status_word_ = detail.status_word;
    work_state_ = detail.work_state;
  }
  if (change.notify) emit MsgHubStateUpdate();
}

// Brings the table in line with the hub's sensor list. With records A and B and a list of B and C,
// A is removed, B keeps its state and settings while its version, slot, type and sensor id are
// refreshed, and C starts from defaults.
void DeviceHub::UpdateSubLidarInfo(const QMap<QString, HubLidarInfo>& list) {
  auto fill = [](ChildLidarStatusDetail& r, const HubLidarInfo& i) {
    std::memcpy(r.version, i.version, 4);
    r.slot = i.slot;
    r.lidar_type = i.lidar_type;
    r.sensor_id = i.sensor_id;
  };
  QMutexLocker lock(&children_lock_);
  // QMap returns its keys sorted, so equal lists mean the same set of sensors. The records are
  // then refreshed in place and no signal is sent, so a repeated list does not set off the
  // settings queries again.
  if (list.keys() == children_.keys()) {
    for (auto it = list.constBegin(); it != list.constEnd(); ++it) fill(children_[it.key()], it.value());
    return;
  }
  // keys() returns a separate list, so removing entries inside the loop does not disturb the
  // iteration.
  for (const QString& code : children_.keys())
    if (!list.contains(code)) children_.remove(code);
  for (auto it = list.constBegin(); it != list.constEnd(); ++it) {
    auto c = children_.find(it.key());
    if (c == children_.end()) {
      ChildLidarStatusDetail r;
      // At most 15 bytes are copied into the zeroed 16-byte field, which leaves the last byte as
      // the terminating NUL.
      const QByteArray code = it.key().toUtf8().left(15);
      std::memcpy(r.broadcast_code, code.constData(), size_t(code.size()));
      c = children_.insert(it.key(), r);
    }
    fill(*c, it.value());
  }
  emit MsgDataHandlerSubLidarChanged();  // queued to the splitter
}

// Second half of a sensor change, run once the splitter has finished its part: it announces the
// new table, then asks for the settings of each sensor in it.
void DeviceHub::MsgDataHandlerChangeFinishedHandle() {
  QPointer<DeviceHub> self(this);
  emit MsgChildLidarChanged();
  // A slot of the signal above may have deleted the hub or asked for its deletion. The QPointer is
  // tested first, since DeletePending may be called only on a live object.
  if (self.isNull() || DeletePending()) return;
  // In other states, such as upgrading or heartbeat lost, no settings are requested.
  if (state_ != kDeviceStatusNormal && state_ != kDeviceStatusWarning) return;
  const QStringList codes = ChildCodes();
  handler_->GetExternal();
  handler_->GetSubLidarFanCtrl(codes);
  handler_->GetSubLidarEchoType(codes);
  handler_->GetSubLidarImuFreqType(codes);
  InitChildConfig();
  emit MsgSubLidarFirmwareVersionUpdate();
}

void DeviceHub::UpdateSubLidarStatusDetail(const QMap<QString, HubLidarStatus>& list) {
  {
    QMutexLocker lock(&children_lock_);
    for (auto it = list.constBegin(); it != list.constEnd(); ++it) {
      auto c = children_.find(it.key());
      if (c == children_.end()) continue;
      c->status_word = it->status_word;
      c->work_state = it->work_state;
      c->feature = it->feature;
      const int proposed = ProposedStateFromStatusWord(it->status_word);
      // A negative proposal means the status word suggests no state. Otherwise it replaces the
      // current state only at equal or higher priority, so a routine report cannot hide a more
      // serious state, while two states of equal priority can follow each other.
      if (proposed >= 0 && StatePriority(proposed) >= StatePriority(c->state)) c->state = proposed;
    }
  }
  emit MsgSubLidarStateUpdate();
}

void DeviceHub::UpdateSubLidarExtrinsicDetail(const QMap<QString, LidarExternalParam>& list) {
  {
    QMutexLocker lock(&children_lock_);
    for (auto it = list.constBegin(); it != list.constEnd(); ++it) {
      auto c = children_.find(it.key());
      if (c == children_.end()) continue;
      c->extrinsic = it.value();
      // A new record starts with false, so true means that at least one such list has named this
      // sensor.
      c->extrinsic_read = true;
    }
  }
  emit MsgExtrinsicParamChanged();
}

// Like the IMU, echo and configuration updates below, this stores the value without a signal; a
// reader sees it in its next copy of the table.
void DeviceHub::UpdateSubLidarFanCtrlState(const QMap<QString, int>& values) {
  QMutexLocker lock(&children_lock_);
  for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
    auto c = children_.find(it.key());
    if (c != children_.end()) c->fan_on = uint8_t(it.value());
  }
}

void DeviceHub::UpdateSubLidarImuFreqType(const QMap<QString, LidarImuFreqType>& values) {
  QMutexLocker lock(&children_lock_);
  for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
    auto c = children_.find(it.key());
    if (c != children_.end()) c->imu_freq = uint8_t(it.value());
  }
}

void DeviceHub::UpdateSubLidarEchoType(const QMap<QString, LidarEchoType>& values) {
  QMutexLocker lock(&children_lock_);
  for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
    auto c = children_.find(it.key());
    if (c != children_.end()) c->echo_type = uint8_t(it.value());
  }
}

void DeviceHub::UpdateSubLidarConfigValue(const QString& code, uint16_t key, uint8_t value) {
  QMutexLocker lock(&children_lock_);
  auto c = children_.find(code);
  if (c == children_.end()) return;
  if (key == kConfigKeyHighSensitivity) c->high_sensitivity = value;
  if (key == kConfigKeyRepetitiveScan) c->repetitive_scan = value;
}

// ---- state slots ----

void DeviceHub::MsgLostHeartBeatHandle() {
  OnHeartbeatLost();
  // The attached sensors are out of reach with their hub: their records take the lost state too (the status
  // poll's normal and warning states cannot replace it), so their rows do not go on showing them as normal.
  SetAllChildStates(kDeviceStatusHeartbeatLost);
  // A slot of the first signal may delete the hub, so the second one is sent only if the object
  // still exists.
  QPointer<DeviceHub> self(this);
  emit MsgHubStateUpdate();
  if (!self.isNull()) emit MsgSubLidarStateUpdate();
}

void DeviceHub::MsgLidarExceptionRcvHandle() {
  // The work state turns to error only if the base accepted the exception, but listeners are told
  // either way.
  if (OnExceptionMessage().applied) work_state_ = kWorkStateError;
  emit MsgHubStateUpdate();
}

void DeviceHub::MsgUpdateFirmwareStateChangedHandle(bool is_updating) {
  if (is_updating) {
    // Listeners are told only if the proposed state was accepted. The sensor records are left
    // alone, unlike in SetUpgradeState.
    if (ProposeState(kDeviceStatusUpgrading)) emit MsgHubStateUpdate();
    return;
  }
  if (state_ == kDeviceStatusHeartbeatLost) return;
  state_ = protocol_type_ == kDeviceProtocolClassic ? kDeviceStatusFirmwareException : kDeviceStatusNormal;
  emit MsgHubStateUpdate();
}

// Upgrade of some sensors: the hub's own state follows along, but only the records named in
// `lidar_list` change.
void DeviceHub::MsgUpdateSubLidarFirmwareStateChangedHandle(QStringList lidar_list, bool is_updating) {
  if (is_updating) {
    ProposeState(kDeviceStatusUpgrading);
    QMutexLocker lock(&children_lock_);
    for (const QString& code : lidar_list) {
      auto c = children_.find(code);
      // A record in a state of higher priority than upgrading keeps that state.
      if (c != children_.end() && StatePriority(kDeviceStatusUpgrading) >= StatePriority(c->state))
        c->state = kDeviceStatusUpgrading;
    }
  } else {
    // Returns before the records are touched, so sensors marked lost together with their hub are
    // not set back to normal.
    if (state_ == kDeviceStatusHeartbeatLost) return;
    {
      QMutexLocker lock(&children_lock_);
      for (const QString& code : lidar_list) {
        auto c = children_.find(code);
        if (c != children_.end()) c->state = kDeviceStatusNormal;
      }
    }
    state_ = protocol_type_ == kDeviceProtocolClassic ? kDeviceStatusFirmwareException : kDeviceStatusNormal;
  }
  emit MsgHubStateUpdate();
  emit MsgSubLidarStateUpdate();
}

void DeviceHub::MsgFirmwareVersionChangedHandle(QString ver) {
  info_.firmware_version = ver;
  emit MsgFirmwareVersionUpdate();
}

// Splits the version at its dots into four bytes, the third part holding two of them: "3.8.0512"
// gives 3, 8, 5 and 12. Missing parts leave their bytes as they were, text that is not a number
// gives 0, and a third part of one or two digits sets the last byte to 0.
void DeviceHub::MsgSubFirmwareVersionChangedHandle(QString sn, QString ver) {
  const QStringList parts = ver.split(QLatin1Char('.'));
  {
    QMutexLocker lock(&children_lock_);
    auto c = children_.find(sn);
    if (c == children_.end()) return;
    if (parts.size() > 0) c->version[0] = uint8_t(parts[0].toInt());
    if (parts.size() > 1) c->version[1] = uint8_t(parts[1].toInt());
    if (parts.size() > 2) {
      c->version[2] = uint8_t(parts[2].mid(0, 2).toInt());
      c->version[3] = uint8_t(parts[2].mid(2, 2).toInt());
    }
  }
  emit MsgSubLidarFirmwareVersionUpdate();
}
