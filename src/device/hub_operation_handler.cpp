/*
 * Sends a hub's requests through its protocol client and turns the answers into updates of the
 * owning DeviceHub. Requests without waiting return at once; their answers arrive later in
 * MsgSdkAckHandle, which checks them, runs the matching decoder and passes the result to the
 * owner. Two timers repeat the sensor status and sensor list requests while the hub is connected.
 * Some blocking operations let the client wait, while others deliver old answers, clear a result
 * flag, send, and wait for a signal from MsgSdkAckHandle. That handler must therefore set the flag
 * and reply_ before it emits the signal.
 */
#include "hub_operation_handler.h"

#include <QPointer>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/byte_order.h"
#include "base/soft_check.h"
#include "device_hub.h"
#include "device_log.h"
#include "protocol/classic/classic_commands.h"
#include "protocol/sdk/sdk_commands.h"
#include "protocol/sdk/sdk_lidar.h"

namespace {
bool HubMetresToMm(float metres, int32_t& mm) {
  if (!std::isfinite(metres)) return false;
  const double v = std::trunc(double(metres) * 1000.0);
  if (v < double(std::numeric_limits<int32_t>::min()) || v > double(std::numeric_limits<int32_t>::max()))
    return false;
  mm = int32_t(v);
  return true;
}
// Entries that are wholly inside n bytes after a `header` of bytes, at most `count` of them.
int WholeEntries(int count, int n, int header, int entry) {
  // Without this test a length below the header would give a negative size to divide. Example: 50
  // bytes with a header of 1 and entries of 20 hold (50 - 1) / 20 = 2 whole entries, so a count of
  // 3 is cut to 2.
  if (n <= header) return 0;
  const int fit = (n - header) / entry;
  return count < fit ? count : fit;
}
// A decoded list with an unsupported count is reported once per shape and applied only in part.
void WarnShort(const char* what, int count, int whole) {
  if (count != whole) qCWarning(lcDeviceHub, "HubOperationHandler: %s answer lists %d entries but holds %d whole; %d applied", what,
                               count, whole, whole);
}
}  // namespace

HubOperationHandler::HubOperationHandler(SdkLidar* client, QObject* owner)
    : OperationHandlerBase(client, owner) {
  Constructor();
}

void HubOperationHandler::Constructor() {
  // Lets Qt carry this pointer type, an argument of MsgApiAck, by name in queued signals.
  qRegisterMetaType<unsigned char*>("unsigned char*");
  if (client_ != nullptr) connect(client_, &SdkLidar::MsgCmdAck, this, &HubOperationHandler::MsgSdkAckHandle);
  // Direct, so the handler runs inside the emit, on the emitting thread.
  connect(this, &HubOperationHandler::MsgApiAck, this, &HubOperationHandler::MsgApiAckHandle, Qt::DirectConnection);
  // Has no parent, so the destructor must delete it. Both timers run from here on, but their ticks
  // do nothing until ConnectDevice connects the poll slots.
  status_timer_ = new QTimer();
  status_timer_->setInterval(kPollIntervalMs);
  info_timer_.setInterval(kPollIntervalMs);
  status_timer_->start();
  info_timer_.start();
}

HubOperationHandler::~HubOperationHandler() {
  status_timer_->stop();
  delete status_timer_;
  status_timer_ = nullptr;
  info_timer_.stop();
}

// Null when owner_ is null or is not a DeviceHub, so the result has to be tested before it is
// used.
DeviceHub* HubOperationHandler::Owner() const { return qobject_cast<DeviceHub*>(owner_); }

// ---- connection ----

int HubOperationHandler::ConnectDevice(unsigned int device_ip, unsigned int device_port, unsigned int host_ip,
                                       unsigned int host_port) {
  if (TVK_FAIL_IF(client_ == nullptr, lcDevice, "no protocol client (not connected)")) return -1;
  if (TVK_FAIL_IF(client_->ConnectLidar(device_ip, device_port, host_ip, host_port, true) < 0, lcDevice,
                  "ConnectLidar failed"))
    return -1;
  // Connecting twice without a disconnect between must not connect the slots twice, or each tick
  // would send its request two times.
  if (!polls_connected_) {
    connect(status_timer_, &QTimer::timeout, this, &HubOperationHandler::ChildLidarStatusTimeoutHandle);
    connect(&info_timer_, &QTimer::timeout, this, &HubOperationHandler::ChildLidarInfoTimeoutHandle);
    polls_connected_ = true;
  }
  return 1;
}

int HubOperationHandler::DisconnectDevice() {
  // The polls end before the client is tested, so they stay off even if there is no client or its
  // disconnect fails. Clearing the flag lets the next ConnectDevice connect them again; the timers
  // themselves keep running.
  disconnect(status_timer_, &QTimer::timeout, this, &HubOperationHandler::ChildLidarStatusTimeoutHandle);
  disconnect(&info_timer_, &QTimer::timeout, this, &HubOperationHandler::ChildLidarInfoTimeoutHandle);
  polls_connected_ = false;
  if (TVK_FAIL_IF(client_ == nullptr, lcDevice, "no protocol client (not connected)")) return -1;
  return client_->DisconnectLidar() < 0 ? -1 : 1;
}

// ---- requests without waiting ----

int HubOperationHandler::GerVersion() { return client_ ? client_->GetDeviceInfo() : -1; }
// With no reply buffer and a last argument of false, this and the similar requests below do not
// collect the answer here; MsgSdkAckHandle receives it. The result tells only how the sending
// went, and is -1 without a client.
int HubOperationHandler::GetExternal() { return client_ ? client_->GetChildLidarExternal(nullptr, 0, false) : -1; }
int HubOperationHandler::GetSlotPowerState() { return client_ ? client_->GetHubSlotPowerState(nullptr, 0, false) : -1; }
int HubOperationHandler::GetChildLidarInfo() { return client_ ? client_->GetAllLidarInfo() : -1; }
int HubOperationHandler::GetIpDetail() { return client_ ? client_->ReadIpdetail(nullptr, 0, false) : -1; }
int HubOperationHandler::GetSubLidarConfig(const QVector<SdkHubLidarConfig>& configs) {
  return client_ ? client_->GetHubLidarConfigPairs(configs) : -1;
}
int HubOperationHandler::GetSubLidarFanCtrl(QStringList codes) {
  return client_ ? client_->GetHubLidarFanCtrlState(codes, nullptr, 0, false) : -1;
}
int HubOperationHandler::GetSubLidarEchoType(QStringList codes) {
  return client_ ? client_->GetHubLidarEchoType(codes, nullptr, 0, false) : -1;
}
int HubOperationHandler::GetSubLidarImuFreqType(QStringList codes) {
  return client_ ? client_->GetHubLidarImuFreq(codes, nullptr, 0, false) : -1;
}

void HubOperationHandler::ChildLidarStatusTimeoutHandle() {
  if (client_ != nullptr) client_->GetAllLidarStatus();
}
void HubOperationHandler::ChildLidarInfoTimeoutHandle() { GetChildLidarInfo(); }

// ---- blocking operations ----

bool HubOperationHandler::DeliverQueuedAcks() {
  // Answers already queued (for instance the immediate report of a stop) must not end the coming wait.
  return DeliverQueuedAcksOf(true) && Owner() != nullptr;
}

int HubOperationHandler::SetPclType(int type) {
  DeviceHub* owner = Owner();
  if (TVK_FAIL_IF(owner == nullptr || client_ == nullptr, lcDevice,
                  "the device object is gone or no protocol client (not connected)"))
    return -1;
  if (TVK_FAIL_IF(client_->SetPclType(type, true) < 0, lcDevice, "SetPclType failed")) return -1;
  // Changed only after the client reports success, so a failed request leaves the owner's value as
  // it was.
  owner->coordinate_type_ = type;
  return 1;
}

int HubOperationHandler::SetIpDetail(LidarIpDetail d) { return SendIpDetail(d); }

int HubOperationHandler::SetHubExternalEnable(bool enable) {
  // The client's own result is passed on as it is, not reduced to 1 or -1 as in
  // SetHubSlotPowerEnable.
  return client_ ? client_->SetHubExternalParamEnable(enable ? 1 : 0, true) : -1;
}

int HubOperationHandler::SetHubSlotPowerEnable(unsigned char slot, unsigned char enable) {
  if (TVK_FAIL_IF(client_ == nullptr, lcDevice, "no protocol client (not connected)")) return -1;
  return client_->SetHubSlotPowerEnable(slot, enable) < 0 ? -1 : 1;
}

int HubOperationHandler::SetSubLidarConfig(const QVector<SdkHubLidarConfig>& configs) {
  if (TVK_FAIL_IF(client_ == nullptr, lcDevice, "no protocol client (not connected)")) return -1;
  // `ret` starts as a failure, so a call that succeeds but leaves it untouched is still reported
  // as -1. Success needs both a positive result of the call and a return code of 0 from the hub.
  int ret = -1, key = -1, code = -1;
  if (TVK_FAIL_IF(client_->SetHubLidarConfigPairs(configs, &ret, &key, &code, true) <= 0, lcDevice,
                  "SetHubLidarConfigPairs failed"))
    return -1;
  return ret == 0 ? 1 : -1;
}

// Lays out one count byte, then for each code its code field and the same state byte. The count
// has a single byte, so one request can carry at most 255 codes.
QByteArray HubOperationHandler::BuildRainRequest(int state, const QList<QString>& codes) {
  QByteArray out;
  out.append(char(codes.size() & 0xFF));
  for (const QString& c : codes) {
    out.append(SdkLidar::CodeField(c));
    out.append(char(state & 0xFF));
  }
  return out;
}

QByteArray HubOperationHandler::BuildWorkModeRequest(const QMap<QString, LidarWorkMode>& modes) {
  QByteArray out;
  out.append(char(modes.size() & 0xFF));
  // The map is walked in ascending order of code, so the entries are sorted whatever order the
  // caller filled them in. The limit of 255 entries holds here too.
  for (auto it = modes.constBegin(); it != modes.constEnd(); ++it) {
    out.append(SdkLidar::CodeField(it.key()));
    out.append(char(int(it.value()) & 0xFF));
  }
  return out;
}

// Writes the count, then for each sensor its code field, the three angles as floats and the three
// positions as int32_t millimetres, all little-endian. DecodeChildExtrinsics does the reverse
// conversion to metres.
bool HubOperationHandler::BuildExtrinsicRequest(const QMap<QString, LidarExternalParam>& params, QByteArray& out) {
  out.clear();
  out.append(char(params.size() & 0xFF));
  for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
    const LidarExternalParam& p = it.value();
    int32_t x, y, z;
    // One position that cannot be converted fails the whole request. `out` then holds only the
    // entries before it, under a count that covers all of them, so the caller must drop it.
    if (!HubMetresToMm(p.x, x) || !HubMetresToMm(p.y, y) || !HubMetresToMm(p.z, z)) return false;
    out.append(SdkLidar::CodeField(it.key()));
    le::Append<float>(out, p.roll);
    le::Append<float>(out, p.pitch);
    le::Append<float>(out, p.yaw);
    le::Append<int32_t>(out, x);
    le::Append<int32_t>(out, y);
    le::Append<int32_t>(out, z);
  }
  return true;
}

int HubOperationHandler::SetHubLidarRainSuppression(int state, QList<QString> codes) {
  if (TVK_FAIL_IF(client_ == nullptr, lcDevice, "no protocol client (not connected)")) return -1;
  const QByteArray req = BuildRainRequest(state, codes);
  return client_->SetChildLidarRainSuppression(reinterpret_cast<const uchar*>(req.constData()), req.size(), true);
}

// A result of 1 means only that the client obtained an answer. Whether a sensor took its mode
// stands in `results` under its code, with 0 for accepted. `results` is not cleared first, so
// older entries of other codes remain.
int HubOperationHandler::SetHubLidarWorkmode(QMap<QString, LidarWorkMode> modes, QMap<QString, int>& results) {
  if (TVK_FAIL_IF(client_ == nullptr, lcDevice, "no protocol client (not connected)")) return -1;
  const QByteArray req = BuildWorkModeRequest(modes);
  uchar reply[kReplyCapacity];
  int reply_len = 0;
  if (TVK_FAIL_IF(client_->SetChildLidarMode(reinterpret_cast<const uchar*>(req.constData()), req.size(), reply,
                                              kReplyCapacity, reply_len) < 0,
                  lcDevice, "the hub did not take the work modes"))
    return -1;
  QList<QPair<QString, int>> entries;
  DecodeWriteResults(reply, reply_len, entries);
  for (const auto& e : entries) results.insert(e.first, e.second);
  return 1;
}

// Common path of the three per-sensor writes: `which` is 0 for the fan, 1 for the IMU frequency
// and anything else for the echo type. The owner is updated only with the values that the hub
// accepted.
int HubOperationHandler::ValuesWrite(uint8_t which, const QMap<QString, int>& values) {
  DeviceHub* owner = Owner();
  if (TVK_FAIL_IF(client_ == nullptr, lcDevice, "no protocol client (not connected)")) return -1;
  // The owner may be deleted during the blocking call below, so it is watched here and tested
  // again before its update.
  QPointer<DeviceHub> guard(owner);
  uchar reply[kReplyCapacity];
  int reply_len = 0;
  int r = -1;
  if (which == 0)
    r = client_->SetHubLidarFanCtrlState(values, reply, kReplyCapacity, reply_len, true);
  else if (which == 1)
    r = client_->SetHubLidarImuFreq(values, reply, kReplyCapacity, reply_len, true);
  else
    r = client_->SetHubLidarEchoType(values, reply, kReplyCapacity, reply_len, true);
  if (TVK_FAIL_IF(r <= 0, lcDevice, "the hub did not answer the write")) return -1;
  QList<QPair<QString, int>> entries;
  DecodeWriteResults(reply, reply_len, entries);
  // The answer names each sensor with a return code but not the value, so the value is taken from
  // the request. Example: with {A: 1, B: 0} requested and answers A = 0 and B = 1, only A: 1 is
  // accepted.
  QMap<QString, int> accepted;
  for (const auto& e : entries)
    if (e.second == 0) accepted.insert(e.first, values.value(e.first, 0));
  // The hub has already answered the write, so it counts as done even though no owner is left to
  // update.
  if (guard.isNull()) return 1;
  if (which == 0) {
    owner->UpdateSubLidarFanCtrlState(accepted);
  } else if (which == 1) {
    QMap<QString, LidarImuFreqType> m;
    for (auto it = accepted.constBegin(); it != accepted.constEnd(); ++it) m.insert(it.key(), LidarImuFreqType(it.value()));
    owner->UpdateSubLidarImuFreqType(m);
  } else {
    QMap<QString, LidarEchoType> m;
    for (auto it = accepted.constBegin(); it != accepted.constEnd(); ++it) m.insert(it.key(), LidarEchoType(it.value()));
    owner->UpdateSubLidarEchoType(m);
  }
  return 1;
}

int HubOperationHandler::SetSubLidarFranCtrlState(QMap<QString, int> values) { return ValuesWrite(0, values); }

int HubOperationHandler::SetSubLidarImuFreqType(QMap<QString, LidarImuFreqType> values) {
  QMap<QString, int> m;
  for (auto it = values.constBegin(); it != values.constEnd(); ++it) m.insert(it.key(), int(it.value()));
  return ValuesWrite(1, m);
}

int HubOperationHandler::SetSubLidarEchoType(QMap<QString, LidarEchoType> values) {
  QMap<QString, int> m;
  for (auto it = values.constBegin(); it != values.constEnd(); ++it) m.insert(it.key(), int(it.value()));
  return ValuesWrite(2, m);
}

int HubOperationHandler::GetLidarExternalParam(QMap<QString, LidarExternalParam>& out) {
  if (TVK_FAIL_IF(client_ == nullptr, lcDevice, "no protocol client (not connected)")) return -1;
  uchar reply[kReplyCapacity];
  // Needed because the length of the answer is unknown below. If the count is larger than the
  // entries sent, the decoder then reads zeros, which give an empty code, and not leftovers of the
  // stack.
  std::memset(reply, 0, sizeof(reply));
  if (TVK_FAIL_IF(client_->GetChildLidarExternal(reply, kReplyCapacity, true) < 0, lcDevice,
                  "GetChildLidarExternal failed"))
    return -1;
  // The client copies the whole answer (set, id, return code, count, entries); its length is not handed
  // back, so the entries are bounded by the record.
  out.clear();
  // Skips the command set, command id and return code, so that the count is the first byte. With
  // `false`, a later entry replaces an earlier one of the same code.
  DecodeChildExtrinsics(reply + 3, kReplyCapacity - 3, out, false);
  out.remove(QString());  // entries past the answer's end read as zero bytes: no code
  return 1;
}

int HubOperationHandler::SetLidarExternalParam(QMap<QString, LidarExternalParam> params) {
  if (TVK_FAIL_IF(client_ == nullptr || Owner() == nullptr, lcDevice,
                  "no protocol client (not connected) or the device object is gone"))
    return -1;
  QByteArray req;
  // Built before anything is sent or waited for, so a bad position leaves the hub untouched.
  if (TVK_FAIL_IF(!BuildExtrinsicRequest(params, req), lcDevice, "BuildExtrinsicRequest failed")) return -1;
  if (TVK_FAIL_IF(!DeliverQueuedAcks(), lcDevice, "earlier acknowledgements could not be delivered")) return -1;
  // Cleared only after the old answers are delivered, since one of them could set it again. From
  // here on, only an answer that comes later can turn it true.
  external_set_ok_ = false;
  if (client_->WriteChildLidarExternal(reinterpret_cast<const uchar*>(req.constData()), req.size(), false) < 0)
    return -1;
  if (TVK_FAIL_IF(!WaitFor(&HubOperationHandler::MsgSetExternalParamFinished), lcDevice,
                  "no answer in time"))
    return -1;
  // The signal comes for a refusal as well as for a success, so the end of the wait alone proves
  // nothing; the flag tells which it was.
  return external_set_ok_ ? 1 : -1;
}

int HubOperationHandler::SetSampleStatus(int status) {
  DeviceHub* owner = Owner();
  if (TVK_FAIL_IF(owner == nullptr || client_ == nullptr, lcDevice,
                  "the device object is gone or no protocol client (not connected)"))
    return -1;
  if (status == 0) {
    // A stop is reported at once by the client (no answer is awaited for it).
    if (TVK_FAIL_IF(client_->SetSampleStatus(0, true) < 0, lcDevice, "SetSampleStatus failed")) return -1;
    owner->is_sampling_ = false;
    return 1;
  }
  // The wait runs other handlers, which may delete the owner. The pointer is therefore watched,
  // and tested before any member is read again.
  QPointer<DeviceHub> guard(owner);
  if (TVK_FAIL_IF(!DeliverQueuedAcks(), lcDevice, "earlier acknowledgements could not be delivered")) return -1;
  // The order is fixed: deliver old answers, clear the flag, send, wait. Clearing it after sending
  // could wipe out the answer to this very command.
  sample_ok_ = false;
  if (TVK_FAIL_IF(client_->SetSampleStatus(status, false) < 0, lcDevice, "SetSampleStatus failed")) return -1;
  if (TVK_FAIL_IF(!WaitFor(&HubOperationHandler::MsgLidarSampleAckRcvd) || guard.isNull(), lcDevice,
                  "no answer in time, or the handler is gone"))
    return -1;
  if (TVK_FAIL_IF(!sample_ok_, lcDevice, "the sampling command was not acknowledged")) return -1;
  // Set only once the hub has acknowledged the start, so a timeout or a refusal leaves the state
  // unchanged.
  owner->is_sampling_ = true;
  return 1;
}

int HubOperationHandler::ReadIpDetail(LidarIpDetail& out) {
  DeviceHub* owner = Owner();
  if (TVK_FAIL_IF(owner == nullptr || client_ == nullptr, lcDevice,
                  "the device object is gone or no protocol client (not connected)"))
    return -1;
  QPointer<DeviceHub> guard(owner);
  if (TVK_FAIL_IF(!DeliverQueuedAcks(), lcDevice, "earlier acknowledgements could not be delivered")) return -1;
  ip_read_ok_ = false;
  if (TVK_FAIL_IF(client_->ReadIpdetail(nullptr, 0, false) < 0, lcDevice, "ReadIpdetail failed")) return -1;
  if (TVK_FAIL_IF(!WaitFor(&HubOperationHandler::MsgReadIpDetailFinished) || guard.isNull(), lcDevice,
                  "no answer in time, or the handler is gone"))
    return -1;
  // MsgSdkAckHandle has copied the payload to reply_ before its signal ended the wait. The flag is
  // tested first, because after a refusal reply_ may still hold the payload of an earlier command.
  if (TVK_FAIL_IF(!ip_read_ok_ || !DecodeIpReply(reply_, reply_len_, out), lcDevice,
                  "ip read not acknowledged or DecodeIpReply failed"))
    return -1;
  return 1;
}

// ---- decoders ----

QString HubOperationHandler::CodeText(const uint8_t* field) {
  // A code that fills all 16 bytes has no terminating NUL, so the length is limited to the field.
  // A field that starts with NUL gives an empty string.
  return QString::fromUtf8(reinterpret_cast<const char*>(field), int(strnlen(reinterpret_cast<const char*>(field), 16)));
}

// Decodes one count byte followed by entries of 16 code bytes, type, four version bytes, slot and
// sensor id. Returns the number of whole entries, not of different codes: two entries of one code
// give 2 but a single element in `out`. -1 means that not even the count was there.
int HubOperationHandler::DecodeChildList(const uint8_t* p, int n, QMap<QString, HubLidarInfo>& out) {
  if (TVK_FAIL_IF(p == nullptr || n < 1, lcDevice, "the answer is empty")) return -1;
  const int whole = WholeEntries(p[0], n, 1, kChildInfoEntry);
  WarnShort("child list", p[0], whole);
  for (int i = 0; i < whole; ++i) {
    const uint8_t* e = p + 1 + i * kChildInfoEntry;
    HubLidarInfo info;
    info.lidar_type = e[16];
    std::memcpy(info.version, e + 17, 4);
    info.slot = e[21];
    info.sensor_id = e[22];
    out.insert(CodeText(e), info);  // a later entry of a code replaces an earlier one
  }
  return whole;
}

int HubOperationHandler::DecodeChildStatus(const uint8_t* p, int n, QMap<QString, HubLidarStatus>& out) {
  if (TVK_FAIL_IF(p == nullptr || n < 1, lcDevice, "the answer is empty")) return -1;
  const int whole = WholeEntries(p[0], n, 1, kChildStatusEntry);
  WarnShort("child status", p[0], whole);
  for (int i = 0; i < whole; ++i) {
    const uint8_t* e = p + 1 + i * kChildStatusEntry;
    const QString code = CodeText(e);
    // Here the first entry of a code wins, unlike in DecodeChildList. Codes already in `out` are
    // kept too, so the caller passes an empty map to get only this answer.
    if (out.contains(code)) continue;
    HubLidarStatus s;
    s.work_state = e[16];
    s.feature = e[17];
    s.status_word = le::ReadU32(e + 18);
    out.insert(code, s);
  }
  return whole;
}

int HubOperationHandler::DecodeChildExtrinsics(const uint8_t* p, int n, QMap<QString, LidarExternalParam>& out,
                                               bool first_wins) {
  if (TVK_FAIL_IF(p == nullptr || n < 1, lcDevice, "the answer is empty")) return -1;
  const int whole = WholeEntries(p[0], n, 1, kChildExtrinsicEntry);
  WarnShort("child extrinsics", p[0], whole);
  for (int i = 0; i < whole; ++i) {
    const uint8_t* e = p + 1 + i * kChildExtrinsicEntry;
    // The code starts at the second byte of the entry; the first byte is not used here.
    const QString code = CodeText(e + 1);
    if (first_wins && out.contains(code)) continue;
    LidarExternalParam x;
    x.roll = le::ReadF32(e + 17);
    x.pitch = le::ReadF32(e + 21);
    x.yaw = le::ReadF32(e + 25);
    // The cast to a signed type must come before the division. The bytes of 0xFFFFFF06 then mean
    // -250 mm, or -0.25 m, and not about 4294967 m.
    x.x = float(int32_t(le::ReadU32(e + 29)) / 1000.0);
    x.y = float(int32_t(le::ReadU32(e + 33)) / 1000.0);
    x.z = float(int32_t(le::ReadU32(e + 37)) / 1000.0);
    out.insert(code, x);
  }
  return whole;
}

int HubOperationHandler::DecodeSlotPower(const uint8_t* p, int n, uint16_t& mask) {
  if (TVK_FAIL_IF(p == nullptr || n < 2, lcDevice, "the answer is too short")) return -1;
  mask = le::ReadU16(p);
  return 1;
}

// Each entry holds its own return code, the sensor code and a one-byte value. Refused entries are
// left out of `accepted` but still counted in the result, and of several accepted entries for one
// code the first wins.
int HubOperationHandler::DecodeSensorValues(const uint8_t* p, int n, QMap<QString, int>& accepted) {
  if (TVK_FAIL_IF(p == nullptr || n < 1, lcDevice, "the answer is empty")) return -1;
  const int whole = WholeEntries(p[0], n, 1, kValueEntry);
  WarnShort("per-sensor value", p[0], whole);
  for (int i = 0; i < whole; ++i) {
    const uint8_t* e = p + 1 + i * kValueEntry;
    if (e[0] != 0) continue;
    const QString code = CodeText(e + 1);
    if (!accepted.contains(code)) accepted.insert(code, e[17]);
  }
  return whole;
}

// Walks blocks of varying length: a 22-byte header with the sensor code at byte 1 and the number
// of pairs at byte 20, then pairs of key, length and value. A block with one pair of length 1
// takes 22 + 4 + 1 = 27 bytes. Returns the number of complete blocks.
int HubOperationHandler::DecodeConfigBlocks(const uint8_t* p, int n, QList<ConfigValue>& out) {
  if (TVK_FAIL_IF(p == nullptr || n < 0, lcDevice, "no answer data")) return -1;
  int blocks = 0;
  int off = 0;
  while (off + 22 <= n) {
    const QString code = CodeText(p + off + 1);
    const int pairs = le::ReadU16(p + off + 20);
    off += 22;
    bool whole = true;
    for (int i = 0; i < pairs; ++i) {
      if (off + 4 > n) {
        whole = false;
        break;
      }
      const uint16_t key = le::ReadU16(p + off);
      const int length = le::ReadU16(p + off + 2);
      // A value that runs past the end stops the decoding, but pairs read before it stay in `out`.
      // Example: a block of two one-byte pairs needs 32 bytes; with n = 30 the first value is
      // kept, the second is not, and the result is 0.
      if (off + 4 + length > n) {
        whole = false;
        break;
      }
      // Only the first byte of a longer value is kept. A pair of length 0 gives no value, but its
      // four header bytes are still stepped over below.
      if (length >= 1) out.append(ConfigValue{code, key, p[off + 4]});
      off += 4 + length;
    }
    if (!whole) break;
    ++blocks;
  }
  return blocks;
}

// Takes the whole answer, including the three bytes before the count, whereas the other decoders
// get only what follows them. Entries are appended in the order of the answer, repeated codes
// included.
int HubOperationHandler::DecodeWriteResults(const uint8_t* reply, int n, QList<QPair<QString, int>>& out) {
  if (TVK_FAIL_IF(reply == nullptr || n < 4, lcDevice, "the answer is too short")) return -1;
  // The reply buffers hold kReplyCapacity bytes, so a larger reported length must not lead the
  // reads past their end.
  if (n > kReplyCapacity) n = kReplyCapacity;
  const int whole = WholeEntries(reply[3], n, 4, kWriteResultEntry);
  WarnShort("per-sensor write", reply[3], whole);
  for (int i = 0; i < whole; ++i) {
    const uint8_t* e = reply + 4 + i * kWriteResultEntry;
    out.append(qMakePair(CodeText(e + 1), int(e[0])));
  }
  return whole;
}

void HubOperationHandler::ParseFirmwareVersion(const uint8_t* p, int n) {
  DeviceHub* owner = Owner();
  // A shorter payload cannot hold the four version bytes; the version known so far stays and no
  // signal is sent.
  if (owner == nullptr || n < 4) return;
  owner->info_.firmware_version = FirmwareVersionText(p);
  emit owner->MsgFirmwareVersionUpdate();
}

void HubOperationHandler::ParseHeartbeat(const uint8_t* p, int n) {
  DeviceHub* owner = Owner();
  if (owner == nullptr) return;
  DeviceStatusDetail d;
  // A heartbeat answer without the whole six bytes carries no state: it is ignored.
  if (!DecodeDeviceStatusDetail(p, n, d)) return;
  // The update may end with the owner deleted, so it is watched across the call. While the update
  // runs, status_word_ still holds the word of the previous heartbeat.
  QPointer<DeviceHub> guard(owner);
  owner->UpdateHubStatusDetail(d);
  if (!guard.isNull()) owner->status_word_ = d.status_word;
}

void HubOperationHandler::ParseIpDetail(const uint8_t* p, int n) {
  DeviceHub* owner = Owner();
  if (owner != nullptr) ApplyIpReply(p, n, owner->ip_detail_);
}

// Reads a two-byte length and a text of key:value items separated by single spaces, and reports
// the value of FmType to the owner. From "FmType:abc Ver:2" the owner keeps both pairs and is told
// "abc".
void HubOperationHandler::ParseFirmwareInfo(const uint8_t* p, int n) {
  DeviceHub* owner = Owner();
  if (owner == nullptr) return;
  if (n == 0) {
    owner->OnFirmwareInfoReply(QString());  // no text: no application firmware
    return;
  }
  if (n < 2) return;
  int length = le::ReadU16(p);
  // A text length beyond the payload is cut to the payload.
  if (length > n - 2) length = n - 2;
  const QStringList items =
      QString::fromLatin1(reinterpret_cast<const char*>(p + 2), length).split(QLatin1Char(' '), Qt::KeepEmptyParts);
  owner->firmware_info_.clear();
  for (const QString& item : items) {
    const QStringList parts = item.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    // An item without exactly one colon makes the whole text invalid, and the empty item between
    // two spaces is such a case. The pairs stored so far are dropped, so no partial table remains,
    // and the owner gets an empty type.
    if (parts.size() != 2) {
      owner->firmware_info_.clear();
      owner->OnFirmwareInfoReply(QString());
      return;
    }
    if (!owner->firmware_info_.contains(parts[0])) owner->firmware_info_.insert(parts[0], parts[1]);
  }
  // A text without FmType gives an empty string, which the owner receives just as when there is no
  // text at all.
  owner->OnFirmwareInfoReply(owner->firmware_info_.value(QStringLiteral("FmType")));
}

void HubOperationHandler::ParseConfig(const uint8_t* p, int n) {
  DeviceHub* owner = Owner();
  if (owner == nullptr) return;
  QList<ConfigValue> values;
  // The result is not needed: if the answer is cut short, the values decoded before the cut are
  // still applied.
  DecodeConfigBlocks(p, n, values);
  for (const ConfigValue& v : values) owner->UpdateSubLidarConfigValue(v.code, v.key, v.value);
}

// Receives the client's answers: command set, command id and return code in the first three bytes,
// then the payload. General commands and hub commands are handled in separate switches, and other
// sets are ignored.
void HubOperationHandler::MsgSdkAckHandle(uchar cmd_set, uchar cmd_id, QByteArray data, int data_len) {
  // Only the bytes the array holds are ever read.
  int len = data_len;
  if (len > data.size()) len = data.size();
  const auto* d = reinterpret_cast<const uint8_t*>(data.constData());
  // An answer with fewer than three bytes has no return code and is treated as a failure with code
  // 1. The payload is then null with length 0, which the decoders turn down.
  const bool answered = data_len >= 3 && len >= 3;
  const int rc = answered ? d[2] : 1;
  const bool ok = rc == 0;
  const uint8_t* pl = answered ? d + 3 : nullptr;
  const int pn = answered ? len - 3 : 0;
  if (cmd_set == sdk_cmd::kCmdSetGeneral) {
    if (RecordLinkAck(cmd_id, ok)) return;
    switch (cmd_id) {
      case sdk_cmd::kDeviceInfo.id:
        if (ok) ParseFirmwareVersion(pl, pn);
        break;
      case sdk_cmd::kHeartbeat.id:
        // A missing answer and a refused one both land here, since `ok` is false in either case.
        if (!ok)
          emit MsgLidarLostHeartBeat();
        else
          ParseHeartbeat(pl, pn);
        break;
      case sdk_cmd::kExceptionMessage.id:
        // This message has no return code: the four-byte status word starts at byte 2, where other
        // answers carry the code. `ok` therefore means nothing here, and the exact length 2 + 4 =
        // 6 is tested instead.
        if (data_len == 6 && len == 6) {
          if (DeviceHub* owner = Owner()) {
            owner->status_word_ = le::ReadU32(d + 2);
            emit MsgExceptionReceived();
          }
        }
        break;
      case sdk_cmd::kReadIpDetail.id:
        if (ok) {
          ip_read_ok_ = true;
          reply_len_ = pn < kReplyCapacity ? pn : kReplyCapacity;
          if (reply_len_ > 0) std::memcpy(reply_, pl, size_t(reply_len_));
          ParseIpDetail(pl, pn);
        } else {
          ip_read_ok_ = false;
        }
        // Sent after a refusal too, so that ReadIpDetail stops waiting at once and does not run
        // into its timeout. The flag, reply_ and the owner's ip_detail_ are already up to date at
        // this point.
        emit MsgReadIpDetailFinished();
        break;
      case sdk_cmd::kFirmwareInfo.id:
        if (ok) ParseFirmwareInfo(pl, pn);
        break;
      default:
        break;
    }
    return;
  }
  if (cmd_set != sdk_cmd::kCmdSetHub) return;
  DeviceHub* owner = Owner();
  switch (cmd_id) {
    case sdk_cmd::kAllLidarInfo.id:
      if (ok && owner != nullptr) {
        QMap<QString, HubLidarInfo> list;
        // An answer with a count of 0 decodes to 0, so the owner still gets the empty list. Only
        // an answer without a count byte is skipped.
        if (DecodeChildList(pl, pn, list) >= 0) owner->UpdateSubLidarInfo(list);
      }
      break;
    case sdk_cmd::kWriteChildExternal.id:
      if (ok) {
        reply_len_ = pn < kReplyCapacity ? pn : kReplyCapacity;
        if (reply_len_ > 0) std::memcpy(reply_, pl, size_t(reply_len_));
      }
      // Must be set before the signal, because SetLidarExternalParam reads it as soon as its wait
      // ends.
      external_set_ok_ = ok;
      emit MsgSetExternalParamFinished();
      break;
    case sdk_cmd::kGetChildExternal.id:
      if (ok && owner != nullptr) {
        QMap<QString, LidarExternalParam> list;
        if (DecodeChildExtrinsics(pl, pn, list) >= 0) owner->UpdateSubLidarExtrinsicDetail(list);
      }
      emit MsgGetExternalParamFinished();
      break;
    case sdk_cmd::kAllLidarStatus.id:
      if (ok && owner != nullptr) {
        QMap<QString, HubLidarStatus> list;
        if (DecodeChildStatus(pl, pn, list) >= 0) owner->UpdateSubLidarStatusDetail(list);
      }
      break;
    case sdk_cmd::kSlotPowerState.id:
      if (ok && owner != nullptr) {
        uint16_t mask = 0;
        if (DecodeSlotPower(pl, pn, mask) == 1) owner->slot_power_mask_ = mask;
      }
      break;
    case sdk_cmd::kGetChildFanCtrl.id:
    case sdk_cmd::kGetChildEchoType.id:
    case sdk_cmd::kGetChildImuFreq.id:
      // Tests `answered` and not `ok`: each entry carries its own return code, so the accepted
      // ones are used even when the answer as a whole reports an error.
      if (answered && owner != nullptr) {
        QMap<QString, int> values;
        if (DecodeSensorValues(pl, pn, values) < 0) break;
        if (cmd_id == sdk_cmd::kGetChildFanCtrl.id) {
          owner->UpdateSubLidarFanCtrlState(values);
        } else if (cmd_id == sdk_cmd::kGetChildEchoType.id) {
          QMap<QString, LidarEchoType> m;
          for (auto it = values.constBegin(); it != values.constEnd(); ++it) m.insert(it.key(), LidarEchoType(it.value()));
          owner->UpdateSubLidarEchoType(m);
        } else {
          QMap<QString, LidarImuFreqType> m;
          for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            m.insert(it.key(), LidarImuFreqType(it.value()));
          owner->UpdateSubLidarImuFreqType(m);
        }
      }
      break;
    case sdk_cmd::kGetChildConfigPairs.id:
      if (answered) ParseConfig(pl, pn);
      break;
    default:
      break;
  }
}

// Acts on the heartbeat type alone and passes it on as a lost heartbeat. `buf` is not read, so
// nothing here depends on how long it stays valid.
void HubOperationHandler::MsgApiAckHandle(int type, int status, unsigned char* buf, int data_len) {
  Q_UNUSED(status);
  Q_UNUSED(buf);
  Q_UNUSED(data_len);
  if (type == classic_cmd::kHeartbeat) emit MsgLidarLostHeartBeat();
}
