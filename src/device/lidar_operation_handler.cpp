/*
 * Sends a sensor's operations through its SDK client and decodes the acknowledgements into the
 * owning DeviceLidar. Requests sent without waiting only start an exchange; the answer reaches
 * MsgSdkAckHandle later, which checks lengths and writes the owner's fields. Several blocking
 * operations are built on that same path: they deliver queued acknowledgements, clear a result
 * flag, send, and wait for a finishing signal before reading the flag. That order keeps an older
 * answer from passing for the new one. Waiting can outlive the owner, so operations that write to
 * it afterwards watch it with a QPointer.
 */
#include "lidar_operation_handler.h"

#include <QPointer>
#include <cstring>

#include "base/byte_order.h"
#include "base/soft_check.h"
#include "classic_link.h"
#include "device_lidar.h"
#include "device_log.h"
#include "protocol/classic/classic_commands.h"
#include "protocol/sdk/sdk_commands.h"
#include "protocol/sdk/sdk_lidar.h"

namespace {
}  // namespace

LidarOperationHandler::LidarOperationHandler(SdkLidar* client, QObject* owner)
    : OperationHandlerBase(client, owner) {
  Constructor();
}

void LidarOperationHandler::Constructor() {
  // A queued emission has to copy its arguments by type name, so this pointer type must be
  // registered before MsgApiAck can cross threads.
  qRegisterMetaType<unsigned char*>("unsigned char*");
  if (client_ != nullptr) connect(client_, &SdkLidar::MsgCmdAck, this, &LidarOperationHandler::MsgSdkAckHandle);
  // Being direct, the handler runs inside the emit, on whichever thread emits MsgApiAck; keep it
  // free of work tied to one thread.
  connect(this, &LidarOperationHandler::MsgApiAck, this, &LidarOperationHandler::MsgApiAckHandle,
          Qt::DirectConnection);
}

// qobject_cast gives null both for a null owner and for one of another class, so callers test the
// result before using it.
DeviceLidar* LidarOperationHandler::Owner() const { return qobject_cast<DeviceLidar*>(owner_); }

void LidarOperationHandler::RegisterLidarApi(ClassicLink* link) {
  // The leading 2 is what SIGNAL() puts before a signature. The text must match the declaration of
  // MsgApiAck exactly, since a mismatch shows up only at run time.
  if (link != nullptr) link->RegisterCallbackSignal(this, "2MsgApiAck(int,int,unsigned char*,int)");  // SIGNAL() form
}

// ---- pass-through ----

int LidarOperationHandler::ConnectLidar(uint32_t device_ip, uint32_t device_port, uint32_t host_ip,
                                        uint32_t host_port) {
  if (TVK_FAIL_IF(client_ == nullptr, lcDevice, "no protocol client (not connected)")) return -1;
  return client_->ConnectLidar(device_ip, device_port, host_ip, host_port, true) == 1 ? 1 : -1;
}

int LidarOperationHandler::DisconnectLidar() { return client_ ? client_->DisconnectLidar() : -1; }

int LidarOperationHandler::GetVersion() { return client_ ? client_->GetDeviceInfo() : -1; }
// No buffer is passed because the answer is taken from the acknowledgement: the kGetExternalParam
// case decodes it and updates the owner.
int LidarOperationHandler::GetExternal() { return client_ ? client_->GetLidarExternalParam(nullptr, 0, false) : -1; }
int LidarOperationHandler::GetIpDetail() { return client_ ? client_->ReadIpdetail(nullptr, 0, false) : -1; }

int LidarOperationHandler::GetFanCtrlState() {
  // Only fills the reference parameter and is never read; the state itself arrives in the
  // kGetFanCtrl case and goes to the owner's fan_on_. The two getters below work the same way.
  uchar scratch = 0;
  return client_ ? client_->GetFanCtrlState(scratch, false) : -1;
}

int LidarOperationHandler::GetImuFreqType() {
  uchar scratch = 0;
  return client_ ? client_->GetImuFreq(scratch, false) : -1;
}

int LidarOperationHandler::GetEchoType() {
  uchar scratch = 0;
  return client_ ? client_->GetEchoType(scratch, false) : -1;
}

int LidarOperationHandler::GetLidarConfig(QVector<SdkLidarConfigPair>& keys) {
  return client_ ? client_->GetLidarConfigPairs(keys, nullptr, nullptr, nullptr, false) : -1;
}

// Returns 1 when the client completed the exchange, which is not yet the sensor's consent: callers
// must look at ack for that. On -1, ack keeps its former value.
int LidarOperationHandler::ChangeLidarMode(LidarWorkMode mode, int& ack) {
  if (TVK_FAIL_IF(Owner() == nullptr || client_ == nullptr, lcDevice,
                  "the device object is gone or no protocol client (not connected)"))
    return -1;
  int ret = 0;
  if (TVK_FAIL_IF(client_->ChangeLidarMode(int(mode), ret) != 1, lcDevice, "ChangeLidarMode failed")) return -1;
  ack = ret;
  return 1;
}

int LidarOperationHandler::SetIpDetail(const LidarIpDetail& d) { return SendIpDetail(d); }

int LidarOperationHandler::SetRainSuppression(int value) {
  if (TVK_FAIL_IF(client_ == nullptr, lcDevice, "no protocol client (not connected)")) return -1;
  // The cast keeps only the low byte, so 256 would be sent as 0; callers must pass 0 to 255.
  return client_->SetRainSuppression(uchar(value), true) == 1 ? 1 : -1;
}

int LidarOperationHandler::SetFanCtrlState(bool on) { return client_ ? client_->SetFanCtrlState(on ? 1 : 0, true) : -1; }
int LidarOperationHandler::SetImuFreqType(LidarImuFreqType t) { return client_ ? client_->SetImuFreq(uchar(t), true) : -1; }
int LidarOperationHandler::SetEchoType(LidarEchoType t) { return client_ ? client_->SetEchoType(uchar(t), true) : -1; }

// Has three results: 1 when the pairs were accepted, 0 when the exchange worked but the return
// code was not 0, and -1 when there is no client or the exchange failed. The rejected key and its
// error code are not passed on.
int LidarOperationHandler::SetLidarConfigs(const QVector<SdkLidarConfigPair>& pairs) {
  if (TVK_FAIL_IF(client_ == nullptr, lcDevice, "no protocol client (not connected)")) return -1;
  int ret_code = -1, error_key = -1, error_code = -1;
  if (TVK_FAIL_IF(client_->SetLidarConfigPairs(pairs, &ret_code, &error_key, &error_code, true) <= 0, lcDevice,
                  "SetLidarConfigPairs failed"))
    return -1;
  return ret_code == 0 ? 1 : 0;
}

// ---- blocking operations ----

bool LidarOperationHandler::DeliverQueuedAcks() { return DeliverQueuedAcksOf(false) && Owner() != nullptr; }

int LidarOperationHandler::SetSampleStatus(int status) {
  DeviceLidar* owner = Owner();
  if (TVK_FAIL_IF(owner == nullptr || client_ == nullptr, lcDevice,
                  "the device object is gone or no protocol client (not connected)"))
    return -1;
  // Stopping does not depend on the answer: the owner is marked as not sampling and 1 is returned
  // whatever the client reports.
  if (status == 0) {
    client_->SetSampleStatus(0, true);
    owner->is_sampling_ = false;
    return 1;
  }
  // The owner may be destroyed while events are handled during the wait. The guard is a local, so
  // it can be tested before the raw owner pointer is used again.
  QPointer<DeviceLidar> guard(owner);
  if (TVK_FAIL_IF(!DeliverQueuedAcks(), lcDevice, "earlier acknowledgements could not be delivered")) return -1;
  // Cleared after the old acknowledgements are delivered and before the request goes out. Earlier,
  // a late answer could set it again; later, the new answer could be wiped.
  sample_ok_ = false;
  if (TVK_FAIL_IF(client_->SetSampleStatus(status, false) < 0, lcDevice, "SetSampleStatus failed")) return -1;
  if (TVK_FAIL_IF(!WaitFor(&LidarOperationHandler::MsgLidarSampleAckRcvd) || guard.isNull(), lcDevice,
                  "no answer in time, or the handler is gone"))
    return -1;
  if (TVK_FAIL_IF(!sample_ok_, lcDevice, "the sampling command was not acknowledged")) return -1;
  owner->is_sampling_ = true;
  return 1;
}

int LidarOperationHandler::SetPclType(int type) {
  DeviceLidar* owner = Owner();
  if (TVK_FAIL_IF(owner == nullptr || client_ == nullptr, lcDevice,
                  "the device object is gone or no protocol client (not connected)"))
    return -1;
  QPointer<DeviceLidar> guard(owner);
  if (TVK_FAIL_IF(!DeliverQueuedAcks(), lcDevice, "earlier acknowledgements could not be delivered")) return -1;
  pcl_type_ok_ = false;
  if (TVK_FAIL_IF(client_->SetPclType(type, false) < 0, lcDevice, "SetPclType failed")) return -1;
  if (TVK_FAIL_IF(!WaitFor(&LidarOperationHandler::MsgLidarPclTypeChanged) || guard.isNull(), lcDevice,
                  "no answer in time, or the handler is gone"))
    return -1;
  if (TVK_FAIL_IF(!pcl_type_ok_, lcDevice, "pcl type not acknowledged")) return -1;
  // Recorded only after the acknowledgement, so a refused or unanswered request leaves the owner
  // with its former type.
  owner->coordinate_type_ = type;
  return 1;
}

// Takes offsets in whole millimetres. The owner is only checked for presence and not touched after
// the wait, hence no QPointer here. A refusal and a timeout both give -1.
int LidarOperationHandler::SetLidarExternalParam(float roll, float pitch, float yaw, int32_t x_mm, int32_t y_mm,
                                                 int32_t z_mm) {
  if (TVK_FAIL_IF(Owner() == nullptr || client_ == nullptr, lcDevice,
                  "the device object is gone or no protocol client (not connected)"))
    return -1;
  if (TVK_FAIL_IF(!DeliverQueuedAcks(), lcDevice, "earlier acknowledgements could not be delivered")) return -1;
  external_set_ok_ = false;
  if (TVK_FAIL_IF(client_->SetLidarExternalParam(roll, pitch, yaw, x_mm, y_mm, z_mm, false) < 0, lcDevice,
                  "SetLidarExternalParam failed"))
    return -1;
  if (TVK_FAIL_IF(!WaitFor(&LidarOperationHandler::MsgSetExternalParamFinished), lcDevice,
                  "no answer in time"))
    return -1;
  return external_set_ok_ ? 1 : -1;
}

// The outputs are written only on success; on -1 they keep what the caller had in them.
int LidarOperationHandler::GetLidarExternalParam(float& roll, float& pitch, float& yaw, int32_t& x_mm,
                                                 int32_t& y_mm, int32_t& z_mm) {
  if (TVK_FAIL_IF(Owner() == nullptr || client_ == nullptr, lcDevice,
                  "the device object is gone or no protocol client (not connected)"))
    return -1;
  if (TVK_FAIL_IF(!DeliverQueuedAcks(), lcDevice, "earlier acknowledgements could not be delivered")) return -1;
  external_get_ok_ = false;
  if (TVK_FAIL_IF(client_->GetLidarExternalParam(nullptr, 0, false) < 0, lcDevice,
                  "GetLidarExternalParam failed"))
    return -1;
  if (TVK_FAIL_IF(!WaitFor(&LidarOperationHandler::MsgGetExternalParamFinished), lcDevice,
                  "no answer in time"))
    return -1;
  if (TVK_FAIL_IF(!external_get_ok_, lcDevice, "external get not acknowledged")) return -1;
  // The ext_ members were filled by the kGetExternalParam case just before it emitted the signal
  // waited for above.
  roll = ext_roll_;
  pitch = ext_pitch_;
  yaw = ext_yaw_;
  x_mm = ext_x_;
  y_mm = ext_y_;
  z_mm = ext_z_;
  return 1;
}

int LidarOperationHandler::ReadIpDetail(LidarIpDetail& out) {
  DeviceLidar* owner = Owner();
  if (TVK_FAIL_IF(owner == nullptr || client_ == nullptr, lcDevice,
                  "the device object is gone or no protocol client (not connected)"))
    return -1;
  QPointer<DeviceLidar> guard(owner);
  if (TVK_FAIL_IF(!DeliverQueuedAcks(), lcDevice, "earlier acknowledgements could not be delivered")) return -1;
  ip_read_ok_ = false;
  if (TVK_FAIL_IF(client_->ReadIpdetail(nullptr, 0, false) < 0, lcDevice, "ReadIpdetail failed")) return -1;
  if (TVK_FAIL_IF(!WaitFor(&LidarOperationHandler::MsgReadIpDetailFinished) || guard.isNull(), lcDevice,
                  "no answer in time, or the handler is gone"))
    return -1;
  // Decodes the handler's own copy of the answer, since the acknowledgement's byte array is gone
  // once the dispatch has returned.
  if (TVK_FAIL_IF(!ip_read_ok_ || !DecodeIpReply(ip_reply_, ip_reply_len_, out), lcDevice,
                  "ip read not acknowledged or DecodeIpReply failed"))
    return -1;
  owner->ip_detail_.ip_mode = ip_reply_[0];
  return 1;
}

// ---- decoders ----

int LidarOperationHandler::DecodeExtrinsic(const uint8_t* p, int n, float& roll, float& pitch, float& yaw,
                                           int32_t& x, int32_t& y, int32_t& z) {
  // A record is 24 bytes: three 4-byte floats followed by three 4-byte integers. Extra bytes are
  // ignored.
  if (TVK_FAIL_IF(p == nullptr || n < 24, lcDevice, "the answer is shorter than an extrinsic record")) return -1;
  roll = le::ReadF32(p);
  pitch = le::ReadF32(p + 4);
  yaw = le::ReadF32(p + 8);
  // Read as unsigned and cast to get the sign back: 0xFFFFFF9C becomes -100, that is 100 mm in the
  // negative direction.
  x = int32_t(le::ReadU32(p + 12));
  y = int32_t(le::ReadU32(p + 16));
  z = int32_t(le::ReadU32(p + 20));
  return 1;
}

int LidarOperationHandler::DecodeFirmwareText(const uint8_t* p, int n, QByteArray& text) {
  if (TVK_FAIL_IF(p == nullptr || n < 2, lcDevice, "the answer is too short")) return -1;
  const int length = le::ReadU16(p);
  // The text follows a 2-byte length. With n = 10 a length of 8 fits and 9 is refused; bytes after
  // the text are ignored.
  if (TVK_FAIL_IF(length > n - 2, lcDevice, "the answer is shorter than its text length")) return -1;
  text = QByteArray(reinterpret_cast<const char*>(p + 2), length);
  return 1;
}

// Parses "key:value" items separated by single spaces, all or nothing: one bad item empties the
// map and returns false. Because empty parts are kept, an empty text, a doubled space or a
// trailing space counts as a bad item, and so does a value containing a colon.
bool LidarOperationHandler::ParseFirmwareItems(const QByteArray& text, QMap<QString, QString>& map) {
  map.clear();
  const QStringList items = QString::fromLatin1(text).split(QLatin1Char(' '), Qt::KeepEmptyParts);
  for (const QString& item : items) {
    const QStringList parts = item.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (parts.size() != 2) {
      map.clear();
      return false;
    }
    // The first occurrence of a repeated key wins.
    if (!map.contains(parts[0])) map.insert(parts[0], parts[1]);
  }
  return true;
}

void LidarOperationHandler::ParseIpDetail(const uint8_t* p, int n) {
  DeviceLidar* owner = Owner();
  if (owner != nullptr) ApplyIpReply(p, n, owner->ip_detail_);
}

void LidarOperationHandler::ParseConfigPairs(const uint8_t* p, int n) {
  DeviceLidar* owner = Owner();
  if (owner == nullptr || n <= 3) return;
  int offset = 3;  // rejected key (u16) and error code (u8) come first
  // Each pair is a u16 key, a u16 length and the value. With n = 8, one pair with a 1-byte value
  // starts at 3, has its value at 7 and moves offset to 8, which ends the loop.
  while (offset + 4 <= n) {
    const uint16_t key = le::ReadU16(p + offset);
    const int length = le::ReadU16(p + offset + 2);
    // A value that would run past the answer ends the walk; pairs already read stay applied.
    if (offset + 4 + length > n) break;
    if (length >= 1) {
      const uint8_t value = p[offset + 4];
      if (key == kConfigKeyHighSensitivity) owner->high_sensitivity_ = value;
      if (key == kConfigKeyRepetitiveScan) owner->repetitive_scan_ = value;
    }
    // Advances by at least 4 even for an empty value, so the loop cannot stall.
    offset += 4 + length;
  }
}

void LidarOperationHandler::ParseFirmwareInfo(const uint8_t* p, int n) {
  DeviceLidar* owner = Owner();
  if (owner == nullptr) return;
  if (n == 0) {
    // No text at all: the sensor runs no application firmware. A lost heartbeat stays lost.
    owner->OnFirmwareInfoReply(QString());
    return;
  }
  QByteArray text;
  if (DecodeFirmwareText(p, n, text) != 1) {
    // An inconsistent length leaves the owner untouched, whereas a text that fits but cannot be
    // parsed clears its firmware map below.
    qCWarning(lcDevice, "LidarOperationHandler: firmware information of %d bytes with an inconsistent length, ignored", n);
    return;
  }
  QMap<QString, QString> map;
  if (!ParseFirmwareItems(text, map)) {
    owner->firmware_info_.clear();
    owner->OnFirmwareInfoReply(QString());
    return;
  }
  // Stored before the call below, so code reached from OnFirmwareInfoReply already finds the new
  // map.
  owner->firmware_info_ = map;
  owner->OnFirmwareInfoReply(map.value(QStringLiteral("FmType")));
  // A map without "FmType" gives the empty type, which is not "App": firmware exception.
}

// ---- acknowledgement dispatch ----

void LidarOperationHandler::MsgSdkAckHandle(uchar cmd_set, uchar cmd_id, QByteArray data, int data_len) {
  // Only the bytes the array holds are read, whatever length the sender claims.
  const int len = data_len < 0 ? -1 : qMin(data_len, data.size());
  const auto* d = reinterpret_cast<const uint8_t*>(data.constData());
  // The third byte is the return code. A timeout or a frame too short to hold one counts as
  // failure: data_len -1 gives ret 1, a null payload and n 0, so the checks on ret and n also
  // protect payload.
  const int ret = len >= 3 ? d[2] : 1;
  const uint8_t* payload = len >= 3 ? d + 3 : nullptr;
  const int n = len >= 3 ? len - 3 : 0;
  DeviceLidar* owner = Owner();

  if (cmd_set == sdk_cmd::kCmdSetGeneral) {
    // The base sees general commands first; when it returns true the acknowledgement is finished
    // with and the cases below are skipped.
    if (RecordLinkAck(cmd_id, ret == 0)) return;
    switch (cmd_id) {
      case sdk_cmd::kDeviceInfo.id:
        if (ret == 0 && owner != nullptr && n >= 4) {
          owner->info_.firmware_version = FirmwareVersionText(payload);
          emit owner->MsgFirmwareVersionUpdate();
        }
        break;
      case sdk_cmd::kHeartbeat.id: {
        // A missing answer arrives here too, because ret is then 1, so a timeout reports a lost
        // heartbeat just as a refusal does.
        if (ret != 0) {
          emit MsgLidarLostHeartBeat();
          break;
        }
        DeviceStatusDetail detail;
        if (owner == nullptr || DecodeDeviceStatusDetail(payload, n, detail) != true) break;  // short: ignored
        QPointer<DeviceLidar> guard(owner);
        owner->CheckLidarStatusDetail(detail);
        // The status check may end with the owner deleted, hence the guard. During the check,
        // status_word_ still holds the previous word.
        if (!guard.isNull()) owner->status_word_ = detail.status_word;
        break;
      }
      case sdk_cmd::kExceptionMessage.id:
        // A message frame has no return code: set, id, u32 status word, exactly 6 bytes.
        if (len == 6 && owner != nullptr) {
          // Reads from d + 2 rather than payload: in this frame the byte taken as ret is already
          // the low byte of the status word.
          owner->status_word_ = le::ReadU32(d + 2);
          emit MsgExceptionReceived();
        }
        break;
      case sdk_cmd::kReadIpDetail.id:
        if (ret == 0) {
          ip_read_ok_ = true;
          // Cut to the buffer's capacity, so the copy below cannot overrun ip_reply_.
          ip_reply_len_ = qMin(n, kIpReplyCapacity);
          if (ip_reply_len_ > 0) std::memcpy(ip_reply_, payload, size_t(ip_reply_len_));
          ParseIpDetail(ip_reply_, ip_reply_len_);
        } else {
          ip_read_ok_ = false;
        }
        // Emitted on refusal as well, so a waiting ReadIpDetail ends at once instead of running
        // into its timeout. Answers to GetIpDetail raise it too, which is why blocking reads first
        // deliver what is queued.
        emit MsgReadIpDetailFinished();
        break;
      case sdk_cmd::kGetConfigPairs.id:
        if (ret == 0) ParseConfigPairs(payload, n);
        break;
      case sdk_cmd::kFirmwareInfo.id:
        if (ret == 0) ParseFirmwareInfo(payload, n);
        break;
      default:
        break;
    }
    return;
  }
  if (cmd_set == sdk_cmd::kCmdSetLidar) {
    switch (cmd_id) {
      case sdk_cmd::kChangeMode.id:
        // Return code 2 counts as success here, unlike in the other cases, which accept only 0.
        work_mode_ok_ = ret == 0 || ret == 2;
        break;
      case sdk_cmd::kSetExternalParam.id:
        external_set_ok_ = ret == 0;
        emit MsgSetExternalParamFinished();
        break;
      case sdk_cmd::kGetExternalParam.id: {
        float roll, pitch, yaw;
        int32_t x, y, z;
        // The locals above are uninitialised until DecodeExtrinsic returns 1, so they may be used
        // only under this flag.
        external_get_ok_ = ret == 0 && DecodeExtrinsic(payload, n, roll, pitch, yaw, x, y, z) == 1;
        if (external_get_ok_) {
          ext_roll_ = roll;
          ext_pitch_ = pitch;
          ext_yaw_ = yaw;
          ext_x_ = x;
          ext_y_ = y;
          ext_z_ = z;
          if (owner != nullptr) {
            // The owner keeps offsets in metres while the ext_ members stay in millimetres: 1500
            // becomes 1.5.
            owner->external_param_ = LidarExternalParam{roll, pitch, yaw, float(x) / 1000.0f, float(y) / 1000.0f,
                                                        float(z) / 1000.0f};
            QPointer<LidarOperationHandler> self(this);
            emit owner->MsgExtrinsicParamChanged();
            // A slot connected to the owner's signal may delete this handler; emitting the
            // finishing signal would then use a destroyed object.
            if (self.isNull()) return;
          }
        }
        emit MsgGetExternalParamFinished();
        break;
      }
      case sdk_cmd::kGetFanCtrl.id:
        // payload is null only when n is 0, so testing n also covers the pointer.
        if (ret == 0 && n >= 1 && owner != nullptr) owner->fan_on_ = payload[0];
        break;
      case sdk_cmd::kGetEchoType.id:
        if (ret == 0 && n >= 1 && owner != nullptr) owner->echo_type_ = payload[0];
        break;
      case sdk_cmd::kGetImuFreq.id:
        if (ret == 0 && n >= 1 && owner != nullptr) owner->imu_freq_ = payload[0];
        break;
      default:
        break;
    }
  }
}

void LidarOperationHandler::MsgApiAckHandle(int type, int status, unsigned char* buf, int data_len) {
  Q_UNUSED(status);
  Q_UNUSED(buf);
  Q_UNUSED(data_len);
  // A heartbeat callback from the classic link is taken as a loss whatever its status; other types
  // are ignored.
  if (type == classic_cmd::kHeartbeat) emit MsgLidarLostHeartBeat();
}
