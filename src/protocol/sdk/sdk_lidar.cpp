/*
 * Turns device operations into requests for an engine object that runs on its own thread. Most
 * operations build the request bytes and pass them to a small helper, which goes through Call to
 * Exec; those that need special flags, ticks or raw fields fill a Request and call Exec
 * themselves. Exec lets one request in at a time under op_lock_, which also guards seq_num_,
 * queues a record, signals the engine and, for a waiting caller, polls until the record has an
 * outcome. A call that does not wait returns 1 once the record is queued, and its outcome comes
 * later through MsgCmdAck. The two multicast commands are refused until InitResetFunction has
 * succeeded once.
 */
#include "sdk_lidar.h"

#include "base/timed_lock.h"

#include <QDeadlineTimer>
#include <QThread>
#include <cstring>

#include "base/byte_order.h"
#include "base/soft_check.h"
#include "sdk_answer.h"
#include "sdk_commands.h"
#include "sdk_log.h"
#include "protocol/classic/classic_commands.h"
#include "sdk_pcl_thread.h"

namespace {
// A pair takes 4 + length bytes. A length without a value is filled with zeros, so that the bytes
// present still match the length written and the next pair starts where it should: length 2 and a
// null value give 6 bytes, the last two zero.
void AppendPair(QByteArray& b, const SdkLidarConfigPair& p) {
  le::Append<uint16_t>(b, p.key);
  le::Append<uint16_t>(b, p.length);
  if (p.length > 0) {
    if (p.value != nullptr)
      b.append(reinterpret_cast<const char*>(p.value), p.length);
    else
      b.append(QByteArray(p.length, '\0'));
  }
}
int RetCode(const SdkLidarTask::MsgDetail_& a) { return sdk_answer::RetCode(a.data, a.data_len); }
// Upper bound for request data, command set and id not counted. The pair-writing requests use the
// tighter bound below, and Exec checks the size of the record itself.
constexpr int kMaxData = 1500;
constexpr int kMaxPairData = 1024;
}  // namespace

// Copies a fixed 16 bytes, which relies on CodeField never returning fewer. A code of 16 bytes or
// more fills the field with no zero at its end, so it must not be read as a C string.
void SdkHubLidarConfig::SetCode(const QString& text) {
  const QByteArray f = SdkLidar::CodeField(text);
  std::memcpy(code, f.constData(), 16);
}

// The limit counts bytes after the UTF-8 conversion, so a multi-byte character can be cut in two.
// "ABC" gives 3 bytes and 13 zeros. Keep max_chars at 16 or below: a larger one lets a long code
// outgrow the field, and the callers append further fields straight after it.
QByteArray SdkLidar::CodeField(const QString& code, int max_chars) {
  QByteArray f = code.toUtf8().left(max_chars);
  f.append(QByteArray(16 - f.size(), '\0'));
  return f;
}

SdkLidar::SdkLidar() : QObject(nullptr), thread_(QStringLiteral("sdk-engine"), lcSdk()) { Constructor(); }

void SdkLidar::Constructor() {
  // The engine is deleted on its thread as the thread ends, visibly ordered before this object's own end.
  task_ = thread_.Adopt(new SdkLidarTask);
  // The connections are made before the thread starts and before the first signal goes out, since
  // a signal emitted earlier would reach no slot. Being queued, the slots run on the thread the
  // engine belongs to and not on the caller's.
  connect(this, &SdkLidar::MsgInitTickTimer, task_, &SdkLidarTask::MsgInitTickTimerHandle, Qt::QueuedConnection);
  connect(this, &SdkLidar::MsgNewCmdCome, task_, &SdkLidarTask::MsgNewCmdComeHandle, Qt::QueuedConnection);
  connect(this, &SdkLidar::MsgNewV1CmdCome, task_, &SdkLidarTask::MsgNewV1CmdComeHandle, Qt::QueuedConnection);
  // Queued in the other direction: the answer is delivered on the thread this object belongs to,
  // which therefore needs a running event loop for MsgCmdAck to arrive.
  connect(task_, &SdkLidarTask::MsgCmdAck, this, &SdkLidar::MsgCmdAck, Qt::QueuedConnection);
  thread_.Start(QThread::InheritPriority);
  emit MsgInitTickTimer();
}

// Stopping in the destructor body means that the members are all still alive while the engine's
// thread comes to its end.
SdkLidar::~SdkLidar() { thread_.Stop(-1); }

// ---- pass-through services ----

int SdkLidar::HostCmdPort() const { return task_->HostCmdPort(); }
// This and the services below call the engine or its workers directly from the caller's thread.
// They are not queued behind commands, so they can run while another caller waits inside Exec.
int SdkLidar::HostPclPort() const { return task_->HostPclPort(); }
void SdkLidar::SetPointRecvEnable(bool on) { task_->SetPointRecvEnable(on); }
int SdkLidar::GetPclData(unsigned char* buffer, int capacity) { return task_->GetPclData(buffer, capacity); }
void SdkLidar::SetPointReceiveBuffer(int bytes) { task_->SetPointReceiveBuffer(bytes); }
int SdkLidar::PointReceiveBufferSize() const { return task_->PclWorker()->ReceiveBufferSize(); }

quint64 SdkLidar::ForeignDatagramsDropped() const {
  return task_->CmdWorker()->ForeignDatagramsDropped() + task_->PclWorker()->ForeignDatagramsDropped();
}

// The counters are read one after another without a common lock, so the result is not a snapshot
// of one instant; a datagram lost meanwhile may show in one field and not yet in another.
SdkLidar::Losses SdkLidar::DatagramLosses() const {
  Losses l;
  l.points_by_system = task_->PclWorker()->DatagramsDroppedBySocket();
  l.points_ring_full = task_->PclWorker()->DatagramsRingFull();
  l.answers_by_system = task_->CmdWorker()->DatagramsDroppedBySocket();
  l.points_link_lost = task_->PclWorker()->DatagramsDiscardedLinkLost();
  l.link_lost_at_ms = task_->LinkLostAtMs();
  return l;
}

int SdkLidar::InitResetFunction(uint32_t interface_ip) {
  const int r = task_->InitResetFunction(interface_ip);
  // Set only on success. This flag is what RequestBroadcastCode and ResetDevice check before they
  // send.
  if (r == 1) reset_enabled_ = true;
  return r;
}

QString SdkLidar::ResetChannelError() const { return task_->ResetChannelError(); }

// ---- common pattern ----

int SdkLidar::Exec(const Request& r, Record* answer) {
  // Both sizes are checked before the lock is taken, because the copies into the fixed-size record
  // below rely on them.
  if (TVK_FAIL_IF(r.data.size() > int(sizeof(Record::data)) || r.raw_len > int(sizeof(Record::data)), lcSdk,
                  "request data longer than one record"))
    return -1;
  // From here on each return has to unlock by hand, so a new early return must do the same or
  // later calls would all fail as busy.
  if (TVK_FAIL_IF(!TryLockFor(op_lock_, kLockTryMs), lcSdk, "busy (lock not taken in time)")) return -1;
  // Runs once the lock is held and before the record is built: seq_num_ is then already the number
  // this request will carry, and a caller refused as busy has caused no side effect.
  if (r.on_locked) r.on_locked();
  Record rec;
  // A wait_flag of -1 follows r.wait; 0 or more overrides it. SetSampleStatus with wait true
  // therefore queues a record flagged 0, although this function still waits for its outcome.
  rec.wait_flag = uint8_t(r.wait_flag >= 0 ? r.wait_flag : (r.wait ? 1 : 0));
  rec.cmd_set = r.cmd_set;
  rec.cmd_id = r.cmd_id;
  rec.seq_num = seq_num_;
  rec.status = 0;
  // Raw fields are copied into the record but its data length stays 0, so their size cannot be
  // read from data_len. Only ConnectLidar takes this path.
  if (r.raw != nullptr) {
    std::memcpy(rec.data, r.raw, size_t(r.raw_len));
    rec.data_len = 0;
  } else {
    rec.data_len = r.data.size();
    std::memcpy(rec.data, r.data.constData(), size_t(r.data.size()));
  }
  const uint16_t seq = seq_num_;
  // A refused record leaves seq_num_ as it was, and the next request uses the same number.
  if (TVK_FAIL_IF(task_->AddMsgToList(rec, r.ticks) != 1, lcSdk, "the command queue did not take the request")) {
    op_lock_.unlock();
    return -1;
  }
  // The signal carries only the sequence number, so the record has to be in the list before it is
  // emitted.
  if (r.v1)
    emit MsgNewV1CmdCome(seq);
  else
    emit MsgNewCmdCome(seq);
  // Without waiting, the record stays in the list and is not removed here. The 16-bit number wraps
  // from 65535 to 0.
  if (!r.wait) {
    ++seq_num_;
    op_lock_.unlock();
    return 1;
  }
  // The engine finishes every request by its deadline; the bound below only guards against a stalled
  // engine or socket thread, so that a caller never hangs.
  const int bound_ms = (r.ticks + 2) * SdkLidarTask::kTickMs + 2 * SdkLidarTask::kSocketWaitMs + 1000;
  QDeadlineTimer deadline(bound_ms);
  // 0 means still pending, 1 finished with an answer, and other values failed. The status is read
  // before the deadline is tested, so an outcome that arrives at the last moment still counts.
  int status = 0;
  while (true) {
    const int remaining = int(qMax<qint64>(0, deadline.remainingTime()));
    status = task_->GetMsgHanldeStatus(seq, remaining);
    if (status != 0) break;
    if (deadline.hasExpired()) {
      status = -1;
      break;
    }
    // Keeps the loop from spinning at full speed when the status call returns early with 0.
    QThread::usleep(100);
  }
  int result = -1;
  // The answer is copied out before the record is removed. A result of 1 says only that the
  // request was completed; the device's return code is left to the caller to judge.
  if (status == 1 && task_->GetMsgDetail(seq, rec) == 1) {
    if (answer != nullptr) *answer = rec;
    result = 1;
  }
  // Reached after failures and timeouts too, so that no waiting request leaves its record behind
  // in the list.
  task_->RemoveMsg(seq);
  ++seq_num_;
  op_lock_.unlock();
  return result;
}

// Without waiting, the answer record stays as the caller made it, which is why the helpers below
// return before they look at it.
int SdkLidar::Call(SdkCommand command, const QByteArray& data, bool wait, Record& answer) {
  Request r(command);
  r.data = data;
  r.wait = wait;
  return Exec(r, &answer);
}

// A waiting call gives 1 only when the device answered with return code 0. A refusal by the device
// and a missing answer both give -1, so use another helper where that difference matters.
int SdkLidar::SimpleCode(SdkCommand command, const QByteArray& data, bool wait) {
  Record a;
  const int s = Call(command, data, wait, a);
  if (s != 1 || !wait) return s;
  return RetCode(a) == 0 ? 1 : -1;
}

// The output byte is not written when the call does not wait or gets no answer.
int SdkLidar::ByteGetter(SdkCommand command, uchar& out, bool wait) {
  Record a;
  const int s = Call(command, QByteArray(), wait, a);
  if (s != 1 || !wait) return s;
  return sdk_answer::ValueByte(a.data, a.data_len, out);
}

// The number of bytes copied is dropped here; an operation whose caller needs it goes through
// CopyWithLength.
int SdkLidar::CopyAnswer(SdkCommand command, const QByteArray& data, uchar* buffer, int capacity, bool wait) {
  Record a;
  const int s = Call(command, data, wait, a);
  if (s != 1 || !wait) return s;
  int copied = 0;
  return sdk_answer::CopyOut(a.data, a.data_len, buffer, capacity, true, copied);
}

// reply_len keeps the caller's value when the call does not wait or gets no answer, so set it
// before calling.
int SdkLidar::CopyWithLength(SdkCommand command, const QByteArray& data, uchar* buffer, int capacity,
                             int& reply_len, bool wait) {
  Record a;
  const int s = Call(command, data, wait, a);
  if (s != 1 || !wait) return s;
  return sdk_answer::CopyOut(a.data, a.data_len, buffer, capacity, false, reply_len);
}

// Without waiting, the three codes are not written at all. With waiting they are always written
// when their pointers are given: if no answer comes, each becomes -1 and so does the result.
// answered_ok asks for more than the result does, namely a readable answer whose return code is 0.
int SdkLidar::ConfigPairsCall(SdkCommand command, const QByteArray& data, int* ret_code, int* error_key,
                              int* error_code, bool wait, bool* answered_ok) {
  Record a;
  const int s = Call(command, data, wait, a);
  if (answered_ok != nullptr) *answered_ok = false;
  if (!wait) return s;
  int rc = -1, key = -1, err = -1;
  const int res = s == 1 ? sdk_answer::ConfigStatus(a.data, a.data_len, rc, key, err) : -1;
  if (ret_code) *ret_code = rc;
  if (error_key) *error_key = key;
  if (error_code) *error_code = err;
  if (answered_ok != nullptr) *answered_ok = res == 1 && rc == 0;
  return res;
}

// ---- general commands ----

int SdkLidar::ConnectLidar(unsigned device_ip, unsigned device_port, unsigned host_ip, unsigned host_port,
                           bool wait) {
  // The four values go into the record as they lie in memory, 16 bytes in this order. Exec copies
  // them before it returns, so the local array is enough even when the call does not wait.
  uint32_t f[4] = {device_ip, device_port, host_ip, host_port};
  Request r(sdk_cmd::kHandshake);
  r.wait = wait;
  r.ticks = kConnectTicks;
  r.raw = reinterpret_cast<const uint8_t*>(f);
  r.raw_len = sizeof(f);
  Record a;
  const int s = Exec(r, &a);
  if (s != 1 || !wait) return s;
  return RetCode(a) == 0 ? 1 : -1;
}

int SdkLidar::GetDeviceInfo() { return SimpleCode(sdk_cmd::kDeviceInfo, QByteArray(), false); }

// Any status other than 1 is sent as 0, so 2 stops sampling just as 0 does. The result is that of
// Exec, without a look at a device return code.
int SdkLidar::SetSampleStatus(int status, bool wait) {
  Request r(sdk_cmd::kSampleStatus);
  // Noted with the number the request gets, before it is queued.
  r.on_locked = [this, status] { task_->NoteSampleRequest(status == 1, seq_num_); };
  le::Append<uint8_t>(r.data, status == 1 ? 1 : 0);
  r.wait = wait;
  r.wait_flag = 0;
  return Exec(r);
}

int SdkLidar::SetPclType(int type, bool wait) {
  QByteArray d;
  le::Append<uint8_t>(d, type);
  return SimpleCode(sdk_cmd::kPclType, d, wait);
}

int SdkLidar::DisconnectLidar() {
  Request r(sdk_cmd::kDisconnect);
  r.wait = true;
  return Exec(r);
}

// Each pointer must lead to 4 readable bytes; only null is checked. The data is 1 + 4 + 4 + 4 = 13
// bytes.
int SdkLidar::SetIpDetail(uchar ip_mode, const uchar* ip, const uchar* net_mask, const uchar* gateway) {
  if (TVK_FAIL_IF(ip == nullptr || net_mask == nullptr || gateway == nullptr, lcSdk,
                  "no ip or no net mask or no gateway"))
    return -1;
  QByteArray d;
  le::Append<uint8_t>(d, ip_mode);
  d.append(reinterpret_cast<const char*>(ip), 4);
  d.append(reinterpret_cast<const char*>(net_mask), 4);
  d.append(reinterpret_cast<const char*>(gateway), 4);
  return SimpleCode(sdk_cmd::kSetIpDetail, d, true);
}

int SdkLidar::ReadIpdetail(uchar* buffer, int capacity, bool wait) {
  return CopyAnswer(sdk_cmd::kReadIpDetail, QByteArray(), buffer, capacity, wait);
}

int SdkLidar::Reboot() {
  QByteArray d;
  le::Append<uint16_t>(d, 0);
  return SimpleCode(sdk_cmd::kReboot, d, true);
}

// Each pair costs 4 bytes plus its value, so ten pairs with 100-byte values make 1040 bytes and
// are refused. A refusal here happens before the code outputs are touched.
int SdkLidar::SetLidarConfigPairs(const QVector<SdkLidarConfigPair>& pairs, int* ret_code, int* error_key,
                                  int* error_code, bool wait) {
  if (TVK_FAIL_IF(pairs.isEmpty(), lcSdk, "no key-value pairs given")) return -1;
  QByteArray d;
  for (const auto& p : pairs) AppendPair(d, p);
  if (TVK_FAIL_IF(d.size() > kMaxPairData, lcSdk, "the key-value pairs do not fit one request")) return -1;
  return ConfigPairsCall(sdk_cmd::kSetConfigPairs, d, ret_code, error_key, error_code, wait, nullptr);
}

int SdkLidar::GetLidarConfigPairs(QVector<SdkLidarConfigPair>& pairs, int* ret_code, int* error_key,
                                  int* error_code, bool wait) {
  // The key count travels in one byte: more than 255 keys cannot be asked for in one request.
  if (TVK_FAIL_IF(pairs.isEmpty() || pairs.size() > 255, lcSdk, "no keys asked for, or more than 255")) return -1;
  QByteArray d;
  // Only the keys are sent; lengths and values in the list are ignored. 255 keys make 1 + 2 * 255
  // = 511 bytes.
  le::Append<uint8_t>(d, pairs.size());
  for (const auto& p : pairs) le::Append<uint16_t>(d, p.key);
  bool ok = false;
  const int r = ConfigPairsCall(sdk_cmd::kGetConfigPairs, d, ret_code, error_key, error_code, wait, &ok);
  // After a waiting call without a good answer the caller's list is empty, so keep a copy if the
  // keys are needed for another try. A call that does not wait leaves it alone.
  if (wait && !ok) pairs.clear();
  return r;
}

int SdkLidar::GetFirmwareInfo(QString& text, bool wait) {
  Request r(sdk_cmd::kFirmwareInfo);
  r.wait = wait;
  // The reference is valid because the function runs inside Exec. The text is cleared only once
  // the lock is held, so a busy client leaves the old text in place.
  r.on_locked = [&text] { text.clear(); };
  Record a;
  const int s = Exec(r, &a);
  if (s != 1 || !wait) return s;
  const int res = sdk_answer::FirmwareText(a.data, a.data_len, text);
  if (res < 0)
    qCWarning(lcSdk, "SDK firmware information: the text length runs past the answer (%d bytes)", a.data_len);
  return res;
}

int SdkLidar::RequestBroadcastCode() {
  if (TVK_FAIL_IF(!reset_enabled_, lcSdk, "the reset channel is not enabled")) return -1;
  return SimpleCode(sdk_cmd::kRequestBroadcastCode, QByteArray(), false);
}

int SdkLidar::ResetDevice(QString code, SdkResetDeviceInfo info) {
  if (TVK_FAIL_IF(!reset_enabled_, lcSdk, "the reset channel is not enabled")) return -1;
  // At most 15 bytes of the code are used, so the sixteenth is always zero. The selector follows
  // as byte 17.
  QByteArray d = CodeField(code, 15);
  le::Append<uint8_t>(d, info.selector);
  return SimpleCode(sdk_cmd::kResetDevice, d, false);
}

int SdkLidar::RequestEnterUpgrading(uchar a, uchar b, unsigned c, uchar d, uchar& ret_code) {
  Request r(sdk_cmd::kEnterUpgrading);
  le::Append<uint8_t>(r.data, a);
  le::Append<uint8_t>(r.data, b);
  le::Append<uint32_t>(r.data, c);
  le::Append<uint8_t>(r.data, d);
  r.wait = true;
  Record ans;
  // The answer starts with command set and id, so the return code is byte 2 and at least 3 bytes
  // are needed. The result is 1 whatever that code is; the caller has to check ret_code.
  if (TVK_FAIL_IF(Exec(r, &ans) != 1 || ans.data_len < 3, lcSdk, "no answer, or the answer is too short")) return -1;
  ret_code = ans.data[2];
  return 1;
}

// The chunk follows a 12-byte head (4 + 4 + 1 + 3 zeros), so a full chunk gives 1036 bytes. A null
// chunk is accepted only with length 0.
int SdkLidar::TransFirmware(unsigned offset, unsigned length, uchar c, const uchar* chunk) {
  if (TVK_FAIL_IF(length > 1024 || (length > 0 && chunk == nullptr), lcSdk,
                  "firmware chunk missing or longer than 1024 bytes"))
    return -1;
  QByteArray d;
  le::Append<uint32_t>(d, offset);
  le::Append<uint32_t>(d, length);
  le::Append<uint8_t>(d, c);
  d.append(QByteArray(3, '\0'));
  d.append(reinterpret_cast<const char*>(chunk), int(length));
  return SimpleCode(sdk_cmd::kTransFirmware, d, true);
}

// The check pointer must lead to 256 readable bytes, whatever the kind of check; the data is
// always 258 bytes long.
int SdkLidar::FinishTransFirmware(uchar a, uchar b, const uchar* check) {
  if (TVK_FAIL_IF(check == nullptr, lcSdk, "no check value given")) return -1;
  QByteArray d;
  le::Append<uint8_t>(d, a);
  le::Append<uint8_t>(d, b);
  d.append(reinterpret_cast<const char*>(check), 256);
  return SimpleCode(sdk_cmd::kFinishTransFirmware, d, true);
}

int SdkLidar::GetUpgradeProcess(uchar& progress) {
  Request r(sdk_cmd::kUpgradeProgress);
  r.wait = true;
  Record a;
  if (TVK_FAIL_IF(Exec(r, &a) != 1, lcSdk, "Exec failed")) return -1;
  // An answer that holds no usable value sets progress to 255 and fails, while a missing answer
  // has already returned above and left progress unchanged.
  if (sdk_answer::ValueByte(a.data, a.data_len, progress) == 1) return 1;
  progress = 255;
  return -1;
}

// ---- sensor commands ----

int SdkLidar::ChangeLidarMode(int mode, int& ret_code) {
  Request r(sdk_cmd::kChangeMode);
  le::Append<uint8_t>(r.data, mode);
  r.wait = true;
  Record a;
  // As in RequestEnterUpgrading, 1 means that an answer came; whether the mode was accepted stands
  // in ret_code.
  if (TVK_FAIL_IF(Exec(r, &a) != 1 || a.data_len < 3, lcSdk, "no answer, or the answer is too short")) return -1;
  ret_code = a.data[2];
  return 1;
}

// Three floats and three 32-bit integers, 24 bytes. The casts keep the bit pattern of negative
// offsets: -1 is sent as 0xFFFFFFFF.
int SdkLidar::SetLidarExternalParam(float roll, float pitch, float yaw, int x, int y, int z, bool wait) {
  QByteArray d;
  le::Append<float>(d, roll);
  le::Append<float>(d, pitch);
  le::Append<float>(d, yaw);
  le::Append<uint32_t>(d, uint32_t(x));
  le::Append<uint32_t>(d, uint32_t(y));
  le::Append<uint32_t>(d, uint32_t(z));
  return SimpleCode(sdk_cmd::kSetExternalParam, d, wait);
}

int SdkLidar::GetLidarExternalParam(uchar* buffer, int capacity, bool wait) {
  return CopyAnswer(sdk_cmd::kGetExternalParam, QByteArray(), buffer, capacity, wait);
}

int SdkLidar::SetRainSuppression(uchar on, bool wait) {
  return SimpleCode(sdk_cmd::kRainSuppression, QByteArray(1, char(on)), wait);
}
int SdkLidar::SetFanCtrlState(uchar on, bool wait) {
  return SimpleCode(sdk_cmd::kSetFanCtrl, QByteArray(1, char(on)), wait);
}
int SdkLidar::GetFanCtrlState(uchar& state, bool wait) { return ByteGetter(sdk_cmd::kGetFanCtrl, state, wait); }
int SdkLidar::SetEchoType(uchar type, bool wait) {
  return SimpleCode(sdk_cmd::kSetEchoType, QByteArray(1, char(type)), wait);
}
int SdkLidar::GetEchoType(uchar& type, bool wait) { return ByteGetter(sdk_cmd::kGetEchoType, type, wait); }
int SdkLidar::SetImuFreq(uchar freq, bool wait) {
  return SimpleCode(sdk_cmd::kSetImuFreq, QByteArray(1, char(freq)), wait);
}
int SdkLidar::GetImuFreq(uchar& freq, bool wait) { return ByteGetter(sdk_cmd::kGetImuFreq, freq, wait); }

// ---- classic-style commands ----

int SdkLidar::EnterUpdateDeviceFirmwareMode() {
  // The v1 flag makes Exec signal the classic-style slot, and the answer is judged by ClassicJudge
  // and not by the SDK return code. The data is a 1 and eight zeros.
  Request r(SdkCommand{classic_cmd::kCmdSetGeneral, classic_cmd::kEnterUpdate});
  le::Append<uint8_t>(r.data, 1);
  r.data.append(QByteArray(8, '\0'));
  r.wait = true;
  r.v1 = true;
  Record a;
  if (TVK_FAIL_IF(Exec(r, &a) != 1, lcSdk, "Exec failed")) return -1;
  return sdk_answer::ClassicJudge(a.data, a.data_len);
}

int SdkLidar::EnterUpdateChildDeviceFirmwareMode(const uchar* data, int length) {
  // One byte less than kMaxData, because a leading 1 is put in front of the caller's bytes: 1 +
  // 1499 = 1500.
  if (TVK_FAIL_IF(length < 0 || length > 1499 || (length > 0 && data == nullptr), lcSdk,
                  "data missing or longer than 1499 bytes"))
    return -1;
  Request r(SdkCommand{classic_cmd::kCmdSetLidar, classic_cmd::kCbEnterUpdate});
  le::Append<uint8_t>(r.data, 1);
  r.data.append(reinterpret_cast<const char*>(data), length);
  r.wait = true;
  r.v1 = true;
  Record a;
  if (TVK_FAIL_IF(Exec(r, &a) != 1, lcSdk, "Exec failed")) return -1;
  return sdk_answer::ClassicJudge(a.data, a.data_len);
}

// ---- hub commands ----

int SdkLidar::GetAllLidarInfo() { return SimpleCode(sdk_cmd::kAllLidarInfo, QByteArray(), false); }

// The caller supplies the request bytes ready-made; only their length and presence are checked
// here. The call always waits.
int SdkLidar::SetChildLidarMode(const uchar* data, int length, uchar* buffer, int capacity, int& reply_len) {
  if (TVK_FAIL_IF(length < 0 || length > kMaxData || (length > 0 && data == nullptr), lcSdk,
                  "data missing or too long for one request"))
    return -1;
  return CopyWithLength(sdk_cmd::kSetChildMode, QByteArray(reinterpret_cast<const char*>(data), length), buffer,
                        capacity, reply_len, true);
}

int SdkLidar::SetHubSlotPowerEnable(uchar slot, uchar enable) {
  if (TVK_FAIL_IF(slot < 1 || slot > 9 || enable > 1, lcSdk, "slot not 1..9 or enable not 0/1")) return -1;
  QByteArray d;
  le::Append<uint8_t>(d, slot);
  le::Append<uint8_t>(d, enable);
  return SimpleCode(sdk_cmd::kSlotPowerEnable, d, true);
}

int SdkLidar::WriteChildLidarExternal(const uchar* data, int length, bool wait) {
  if (TVK_FAIL_IF(length < 0 || length > kMaxData || (length > 0 && data == nullptr), lcSdk,
                  "data missing or too long for one request"))
    return -1;
  return SimpleCode(sdk_cmd::kWriteChildExternal, QByteArray(reinterpret_cast<const char*>(data), length), wait);
}

int SdkLidar::GetChildLidarExternal(uchar* buffer, int capacity, bool wait) {
  return CopyAnswer(sdk_cmd::kGetChildExternal, QByteArray(), buffer, capacity, wait);
}

int SdkLidar::GetAllLidarStatus() { return SimpleCode(sdk_cmd::kAllLidarStatus, QByteArray(), false); }

int SdkLidar::SetHubExternalParamEnable(uchar enable, bool wait) {
  return SimpleCode(sdk_cmd::kExternalParamEnable, QByteArray(1, char(enable)), wait);
}

int SdkLidar::SetChildLidarRainSuppression(const uchar* data, int length, bool wait) {
  if (TVK_FAIL_IF(length < 0 || length > kMaxData || (length > 0 && data == nullptr), lcSdk,
                  "data missing or too long for one request"))
    return -1;
  return SimpleCode(sdk_cmd::kChildRainSuppression, QByteArray(reinterpret_cast<const char*>(data), length), wait);
}

int SdkLidar::GetHubSlotPowerState(uchar* buffer, int capacity, bool wait) {
  return CopyAnswer(sdk_cmd::kSlotPowerState, QByteArray(), buffer, capacity, wait);
}

// A count byte is followed by 17 bytes for each sensor, a 16-byte code and its value: 88 entries
// make 1497 bytes, and 89 would pass 1500. The map yields the sensors in key order, each key once.
int SdkLidar::HubValuesSet(SdkCommand command, const QMap<QString, int>& values, uchar* buffer, int capacity,
                           int& reply_len, bool wait) {
  if (TVK_FAIL_IF(values.size() > 88, lcSdk, "more than 88 values for one request")) return -1;
  QByteArray d;
  le::Append<uint8_t>(d, values.size());
  for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
    // the value field is one byte: a value outside it is refused, not cut to its low byte
    if (TVK_FAIL_IF(it.value() < 0 || it.value() > 255, lcSdk, "a value is not 0..255")) return -1;
    d.append(CodeField(it.key()));
    le::Append<uint8_t>(d, it.value());
  }
  return CopyWithLength(command, d, buffer, capacity, reply_len, wait);
}

// A count byte and 16 bytes for each code: 93 codes make 1489 bytes, and 94 would need 1505.
int SdkLidar::HubCodesGet(SdkCommand command, const QStringList& codes, uchar* buffer, int capacity, bool wait) {
  if (TVK_FAIL_IF(codes.size() > 93, lcSdk, "more than 93 codes for one request")) return -1;
  QByteArray d;
  le::Append<uint8_t>(d, codes.size());
  for (const auto& c : codes) d.append(CodeField(c));
  return CopyAnswer(command, d, buffer, capacity, wait);
}

int SdkLidar::SetHubLidarFanCtrlState(QMap<QString, int> values, uchar* buffer, int capacity, int& reply_len,
                                      bool wait) {
  return HubValuesSet(sdk_cmd::kSetChildFanCtrl, values, buffer, capacity, reply_len, wait);
}
int SdkLidar::GetHubLidarFanCtrlState(QStringList codes, uchar* buffer, int capacity, bool wait) {
  return HubCodesGet(sdk_cmd::kGetChildFanCtrl, codes, buffer, capacity, wait);
}
int SdkLidar::SetHubLidarEchoType(QMap<QString, int> values, uchar* buffer, int capacity, int& reply_len,
                                  bool wait) {
  return HubValuesSet(sdk_cmd::kSetChildEchoType, values, buffer, capacity, reply_len, wait);
}
int SdkLidar::GetHubLidarEchoType(QStringList codes, uchar* buffer, int capacity, bool wait) {
  return HubCodesGet(sdk_cmd::kGetChildEchoType, codes, buffer, capacity, wait);
}
int SdkLidar::SetHubLidarImuFreq(QMap<QString, int> values, uchar* buffer, int capacity, int& reply_len,
                                 bool wait) {
  return HubValuesSet(sdk_cmd::kSetChildImuFreq, values, buffer, capacity, reply_len, wait);
}
int SdkLidar::GetHubLidarImuFreq(QStringList codes, uchar* buffer, int capacity, bool wait) {
  return HubCodesGet(sdk_cmd::kGetChildImuFreq, codes, buffer, capacity, wait);
}

// Each sensor takes 16 bytes of code, a 2-byte pair count and its pairs. With one 4-byte value
// each that is 26 bytes, so 39 sensors (1014 bytes) fit and 40 do not. The size is checked after
// every sensor, which ends the loop early.
int SdkLidar::SetHubLidarConfigPairs(const QVector<SdkHubLidarConfig>& configs, int* ret_code, int* error_key,
                                     int* error_code, bool wait) {
  if (TVK_FAIL_IF(configs.isEmpty(), lcSdk, "configs is empty")) return -1;
  QByteArray d;
  for (const auto& c : configs) {
    if (TVK_FAIL_IF(c.pairs.size() > 0xFFFF, lcSdk, "more than 65535 pairs for one sensor")) return -1;
    d.append(reinterpret_cast<const char*>(c.code), 16);
    le::Append<uint16_t>(d, unsigned(c.pairs.size()));
    for (const auto& p : c.pairs) AppendPair(d, p);
    if (TVK_FAIL_IF(d.size() > kMaxPairData, lcSdk, "the key-value pairs do not fit one request")) return -1;
  }
  return ConfigPairsCall(sdk_cmd::kSetChildConfigPairs, d, ret_code, error_key, error_code, wait, nullptr);
}

// Each sensor takes 17 bytes plus 2 for each key, so the frame limit in the loop is reached long
// before 510 sensors: with one key each, 78 fit (1482 bytes). The call does not wait, and the
// answer comes through MsgCmdAck.
int SdkLidar::GetHubLidarConfigPairs(const QVector<SdkHubLidarConfig>& configs) {
  if (TVK_FAIL_IF(configs.isEmpty() || configs.size() > 510, lcSdk,
                  "no sensors asked for, or more than 510"))
    return -1;
  QByteArray d;
  for (const auto& c : configs) {
    // the per-sensor key count travels in one byte
    if (TVK_FAIL_IF(c.pairs.size() > 255, lcSdk, "more than 255 keys for one sensor")) return -1;
    d.append(reinterpret_cast<const char*>(c.code), 16);
    le::Append<uint8_t>(d, c.pairs.size());
    for (const auto& p : c.pairs) le::Append<uint16_t>(d, p.key);
    if (TVK_FAIL_IF(d.size() > kMaxData, lcSdk, "the request does not fit one frame")) return -1;
  }
  return SimpleCode(sdk_cmd::kGetChildConfigPairs, d, false);
}
