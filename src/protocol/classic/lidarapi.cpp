/*
 * Packs each client operation into a fixed-size request record and passes it to an engine object
 * that runs on its own thread. The operation methods check and store arguments, choose a command
 * id and waiting style, then end in run(). There the operation lock is taken, the record gets its
 * sequence number and is entered before the engine is told of it, and the caller either leaves at
 * once or polls the record until it ends. The setters, callback registrations and data readers
 * call the engine directly, outside that lock and numbering. The constructor starts the engine,
 * and the destructor stops it before the trace stream it was given is closed.
 */
#include "lidarapi.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QSettings>
#include <cstring>

#include "base/soft_check.h"
#include "base/timed_lock.h"
#include "classic_args.h"
#include "protocol/classic/classic_commands.h"
#include "classic_log.h"
#include "lidarapi_impl.h"

namespace {

constexpr int kApiLockWaitMs = 50;
// Applied twice in the destructor, once to the last task and once to stopping the thread, so the
// two waits can add up to about 20 s.
constexpr int kApiJoinMs = 10000;

// A waiting caller gives up at the latest this long after the request's own deadline.
constexpr int kApiWaitSlackMs = 5000;

// Accepts a value only if it has exactly two hex digits per byte, so 32 bytes need 64 characters.
// On a wrong length or a foreign character it returns before out is touched.
bool apiHexValue(const QSettings& ini, const char* key, int bytes, QByteArray& out) {
  const QString text = ini.value(QString::fromLatin1(key)).toString().trimmed();
  if (text.size() != bytes * 2) return false;
  // The check comes before decoding because QByteArray::fromHex skips characters that are not hex
  // digits instead of failing.
  for (const QChar c : text)
    if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))) return false;
  out = QByteArray::fromHex(text.toLatin1());
  // QChar::isDigit also accepts decimal digits of other scripts. These do not survive as hex
  // digits, so the decoded array comes out short and is refused here.
  return out.size() == bytes;
}

}  // namespace

LidarAPI::LidarAPI() {
  // Must come first: loading the key below goes through SetCipherKey(), which refuses while there
  // is no engine.
  API_init();
  // The default configuration installed with the viewer, when present.
  if (QCoreApplication::instance()) {
    // The application object is required because the path is built from applicationDirPath(). The
    // result of loading is ignored, so a malformed file leaves the client usable but without a key
    // from it.
    const QString path = DefaultCipherConfigPath();
    if (QFileInfo::exists(path)) LoadCipherKey(path);
  }
}

LidarAPI::~LidarAPI() {
  if (m_thread) {
    // Everything this thread did with the engine comes before its end: hand it one last (empty) task.
    if (m_impl) m_impl->run_and_wait([] {}, kApiJoinMs);
    // The engine is deleted on its own thread as that thread finishes; one still busy is left with its thread.
    m_thread->Stop(kApiJoinMs);
    m_thread.reset();
  }
  // Only the pointer is dropped here; the engine belongs to its thread and must not be deleted
  // from this one.
  m_impl = nullptr;
  // The engine was given a pointer to this stream in API_init(), so closing it has to follow the
  // stop.
  if (m_trace.is_open()) m_trace.close();
}

// Builds the engine in a fixed order: create it, hand it to the worker, connect the signals and
// set the trace stream, and only then start the thread, so nothing runs on the engine before it is
// wired up.
int LidarAPI::API_init() {
  m_thread = std::make_unique<WorkerQThread>(QStringLiteral("classic-engine"), lcClassic());
  m_impl = m_thread->Adopt(new LidarAPI_impl());
  connect(this, &LidarAPI::msg_init_tick_timer, m_impl, &LidarAPI_impl::msg_init_tick_timer_handle,
          Qt::QueuedConnection);
  // Queued delivery runs the slot on the thread this object lives in, which therefore needs an
  // event loop. Only the buffer pointer is queued, not the bytes, so they must stay valid until
  // the slot's receivers have read them.
  connect(m_impl, &LidarAPI_impl::msg_cb_status_changed, this, &LidarAPI::msg_cb_status_changed_hande,
          Qt::QueuedConnection);
  m_impl->set_debug_file(&m_trace);
  m_thread->Start();
  // The connection is queued, so this only posts an event; the slot itself runs on the engine's
  // thread.
  emit msg_init_tick_timer();
  return 1;
}

// Resolved from the executable's directory, so the current working directory has no influence.
QString LidarAPI::DefaultCipherConfigPath() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/../data/config/defaults/classic.ini");
}

// Takes exactly 32 bytes of key and 16 of IV, the sizes of an AES-256 key and one AES block. On
// false the engine's present key is left as it was.
bool LidarAPI::SetCipherKey(const QByteArray& key, const QByteArray& iv) {
  if (!m_impl || key.size() != 32 || iv.size() != 16) return false;
  m_impl->set_cipher_key(key, iv);
  return true;
}

bool LidarAPI::LoadCipherKey(const QString& ini_path) {
  // QSettings does not report a missing file but yields empty values, so existence is tested
  // first.
  if (!QFileInfo::exists(ini_path)) return false;
  QSettings ini(ini_path, QSettings::IniFormat);
  ini.beginGroup(QStringLiteral("classic"));
  QByteArray key, iv;
  // Both values must pass before either is used; a valid key with a bad IV changes nothing in the
  // engine.
  const bool ok = apiHexValue(ini, "aes_key", 32, key) && apiHexValue(ini, "aes_iv", 16, iv);
  ini.endGroup();
  if (!ok) return false;
  const bool set = SetCipherKey(key, iv);
  key.fill('\0');
  iv.fill('\0');
  return set;
}

// This and the next two setters call the engine straight from the caller's thread. They take no
// operation lock, use no sequence number and do nothing when there is no engine.
void LidarAPI::set_host_address(const QString& host_ip) {
  if (m_impl) m_impl->set_host_address(host_ip);
}

void LidarAPI::set_receiver_detail(unsigned char type, unsigned char index) {
  if (m_impl) m_impl->set_receiver_detail(type, index);
}

void LidarAPI::set_lidar_cmd_set(int set) {
  if (m_impl) m_impl->set_lidar_cmd_set(static_cast<unsigned char>(set));
}

bool LidarAPI::register_callback_signal(QObject* receiver, const char* member) {
  return m_impl && m_impl->add_cmd_callback_signal_link(receiver, member);
}

void LidarAPI::register_get_pcl_data_callback_signal(QObject* receiver, const char* member) {
  if (m_impl) m_impl->add_pcl_get_data_callback_signal_link(receiver, member);
}

void LidarAPI::register_get_log_data_callback_signal(QObject* receiver, const char* member) {
  if (m_impl) m_impl->add_log_get_data_callback_signal_link(receiver, member);
}

// Not a request: it neither waits for the operation lock nor disturbs one in progress. It returns
// -1 when there is no engine.
int LidarAPI::GetDataFromStream(unsigned char* dst, int capacity) { return m_impl ? m_impl->DL_get_pcl_data(dst, capacity) : -1; }

int LidarAPI::get_data_log(unsigned char* dst, int capacity) { return m_impl ? m_impl->DL_get_log_data(dst, capacity) : -1; }

void LidarAPI::msg_cb_status_changed_hande(unsigned char* buffer, int data_len) { emit msg_cb_status_changed(buffer, data_len); }

// At most one operation at a time; a caller that cannot take the lock within 50 ms is refused.
bool LidarAPI::take_op_lock() { return TryLockFor(m_op_lock, kApiLockWaitMs); }

// Common pattern of a request: enter it, signal the engine, then return or wait for its end.
int LidarAPI::run(const Op& op, _msg_API_list_& rec, _msg_API_list_* result) {
  // A refusal here or at the lock uses up no sequence number and enters no record, so nothing has
  // to be undone.
  if (TVK_FAIL_IF(!m_impl, lcClassic, "no client engine (not opened)")) return -1;
  if (TVK_FAIL_IF(!take_op_lock(), lcClassic, "busy (operation lock not taken in time)")) return -1;
  // The number is read and advanced only while the operation lock is held, so two callers cannot
  // get the same one.
  const unsigned short seq = m_seq;
  rec.seq = seq;
  rec.kind = op.kind;
  rec.id = op.id;
  rec.wait = op.wait ? 1 : 0;
  // Zero stands for "no result yet"; the polling loop below relies on this when it tests for a
  // non-zero status.
  rec.status = 0;
  // The record must be in the list before the handler is posted, because the handler is given only
  // the sequence number to find it by.
  m_impl->add_api_list(rec, op.ticks);
  // The task may run after this call has returned, so it captures the engine pointer and the
  // number by value and refers to nothing on this stack.
  LidarAPI_impl* impl = m_impl;
  impl->post([impl, seq] { impl->msg_API_handle(seq); });
  emit Msg_to_impl(seq);
  // Numbers run from 0 to 7999: after 7999, (7999 + 1) % 8000 gives 0. A disconnect request sets
  // the next number to 0 as soon as it is posted, whatever its outcome.
  m_seq = (op.kind == classic_cmd::kKindLidar && op.id == classic_cmd::kRequestDisconnect)
              ? 0
              : static_cast<unsigned short>((seq + 1) % 8000);
  // Two central board commands are polled even if the caller did not ask to wait. For them the
  // loop ends at the first non-zero status, without needing the record to be done.
  const bool poll = op.wait || op.looks > 0 || op.return_status || op.id == classic_cmd::kCbStatus ||
                    op.id == classic_cmd::kCbWriteAllConfig;
  // Here 1 means only that the request was entered. Its record stays in the engine's list, and any
  // buffer it points to must outlive the request.
  if (!poll) {
    m_op_lock.unlock();
    return 1;
  }
  QElapsedTimer timer;
  timer.start();
  // The floor of 30 ticks covers every value used in this code (2, 10 and 20), so the limit is (30
  // + 1) * 100 + 5000 = 8100 ms in each case.
  const qint64 limit = qint64(qMax(op.ticks, 30) + 1) * 100 + kApiWaitSlackMs;
  int status = 0;
  bool done = false;
  int looks = 0;
  int spins = 0;
  for (;;) {
    m_impl->get_current_state(seq, status, done);
    // A waiting caller needs the done flag, since a status may be set before the request has
    // ended. A caller that did not ask to wait takes the first non-zero status.
    if (done || (!op.wait && status != 0)) break;
    if (timer.elapsed() > limit) break;
    // The last look is not followed by a sleep: looks = 30 means 29 sleeps of 10 ms, so it gives
    // up after roughly 290 ms, well before the general limit.
    if (op.looks > 0) {
      if (++looks >= op.looks) break;
      QThread::msleep(10);
    } else if (++spins < 200) {
      QThread::yieldCurrentThread();
    } else {
      QThread::usleep(200);
    }
  }
  _msg_API_list_ final_rec;
  // The whole record is read again after the loop. A request that finished between the last look
  // and this call therefore still counts as finished, and its reply values can be handed back.
  const bool have = m_impl->get_current_msg(seq, final_rec);
  // A record that is no longer in the list counts as a failure.
  status = have ? final_rec.status : -1;
  if (have && !final_rec.done && op.wait) status = -1;  // gave up while still pending
  if (result && have) *result = final_rec;
  // Removal comes after the copy above and before the lock is released, so the next operation does
  // not start with this record still listed.
  m_impl->remove_api_list(seq);
  m_op_lock.unlock();
  // With return_status the caller gets the raw status, and -1 if the wait failed. Otherwise only a
  // status of exactly 1 is success; 0 and all other values become -1.
  if (op.return_status) return status;
  return status == 1 ? 1 : -1;
}

int LidarAPI::Serial_open(const QString& port) {
  _msg_API_list_ r;
  // The name is cut to 256 bytes to bound the copy into the argument area.
  const QByteArray name = port.toLatin1().left(256);
  std::memcpy(r.args, name.constData(), size_t(name.size()));
  return run({classic_cmd::kKindSpecial, classic_cmd::kRequestSerialOpen, true, 2}, r);
}

int LidarAPI::Serial_close() {
  _msg_API_list_ r;
  return run({classic_cmd::kKindSpecial, classic_cmd::kRequestSerialClose, true, 2}, r);
}

// host_port is both input and output: it carries the requested port in, receives the port from the
// finished record on success, and is set to 0 on every failure.
int LidarAPI::Socket_connect(const QString& device_ip, unsigned short device_port, unsigned short& host_port,
                             unsigned char cmd_set, unsigned char receiver_type, unsigned char receiver_index) {
  // An address that is not a usable IPv4 address is refused before anything is opened or sent.
  QHostAddress addr;
  bool ok = addr.setAddress(device_ip.trimmed()) && addr.protocol() == QAbstractSocket::IPv4Protocol;
  // The conversion runs only for an address already found to be IPv4. The test below then also
  // refuses the all-zero and the broadcast address.
  const quint32 ip = ok ? addr.toIPv4Address(&ok) : 0;
  if (TVK_FAIL_IF(!ok || ip == 0 || addr == QHostAddress(QHostAddress::Broadcast), lcClassic,
                  "not a device's IPv4 address")) {
    host_port = 0;
    return -1;
  }
  _msg_API_list_ r;
  _SOCKET_DETAIL_S_ d;
  d.device_ip = ip;
  d.device_port = device_port;
  d.host_port = host_port;
  d.cmd_set = cmd_set;
  d.receiver_type = receiver_type;
  d.receiver_index = receiver_index;
  r.put(d);
  if (m_trace.is_open()) m_trace << "finish send" << std::endl;
  _msg_API_list_ res;
  // The finished record comes back through res, because run() removes it from the engine's list
  // before returning.
  const int result = run({classic_cmd::kKindLidar, classic_cmd::kRequestConnect, true, 2}, r, &res);
  if (m_trace.is_open()) m_trace << "break" << std::endl;
  if (result == 1) {
    host_port = res.get<_SOCKET_DETAIL_S_>().host_port;
    // The link record changes only after a successful connect, so a failed attempt keeps the
    // details of the previous one.
    m_device_ip = device_ip;
    m_device_port = device_port;
    m_host_port = host_port;
    m_cmd_set = cmd_set;
    m_receiver_type = receiver_type;
    m_receiver_index = receiver_index;
    return 1;
  }
  host_port = 0;
  return -1;
}

int LidarAPI::Socket_disconnect() {
  _msg_API_list_ r;
  return run({classic_cmd::kKindLidar, classic_cmd::kRequestDisconnect, true, 2}, r);
}

int LidarAPI::read_config(unsigned char* dst, unsigned int length, unsigned int offset, bool wait) {
  _msg_API_list_ r;
  ClassicArgConfig c;
  c.offset = offset;
  c.length = length;
  // The requested length also serves as the buffer's capacity, so dst must hold that many bytes.
  // The capacity field is signed; without the cap, 0x80000000 would turn negative.
  c.dst = {dst, static_cast<int32_t>(qMin<unsigned>(length, 0x7FFFFFFF))};
  r.put(c);
  return run({classic_cmd::kKindLidar, classic_cmd::kReadConfig, wait, 2}, r);
}

int LidarAPI::write_config(const unsigned char* data, unsigned int length, unsigned int offset, bool wait) {
  // Null data is allowed only for an empty write. The upper limit is the room left in the argument
  // area behind the fixed fields, where the bytes are copied below.
  if (TVK_FAIL_IF((length > 0 && !data) || length > unsigned(_msg_API_list_::kArgSize - kClassicArgDataOffset),
                  lcClassic, "config data missing or too long for one request"))
    return -1;
  _msg_API_list_ r;
  ClassicArgConfig c;
  c.offset = offset;
  c.length = length;
  r.put(c);
  if (length) std::memcpy(r.args + kClassicArgDataOffset, data, length);
  return run({classic_cmd::kKindLidar, classic_cmd::kWriteConfig, wait, 2}, r);
}

// A waited request to the sensor whose arguments are one value.
template <typename T>
int LidarAPI::run_value(uint32_t id, T value) {
  _msg_API_list_ r;
  r.put(value);
  return run({classic_cmd::kKindLidar, id, true, 2}, r);
}

int LidarAPI::StartSample() {
  // The cast matters: it selects T in run_value() and so the type stored in the record; a plain 1
  // would be stored as an int. Starting and stopping share one command id and differ only in this
  // value.
  return run_value(classic_cmd::kSampleStatus, uint8_t(1));
}

int LidarAPI::StopSample() {
  return run_value(classic_cmd::kSampleStatus, uint8_t(0));
}

int LidarAPI::log_start_sample() {
  return run_value(classic_cmd::kLogSampleStatus, uint8_t(1));
}

int LidarAPI::log_stop_sample() {
  return run_value(classic_cmd::kLogSampleStatus, uint8_t(0));
}

int LidarAPI::SetWorkingMode(unsigned char mode) {
  return run_value(classic_cmd::kWorkMode, mode);
}

// The unnamed flag has no effect, since run_value() always waits. The same holds for ApdSample(),
// SetTemprature() and set_APD_high_volt().
int LidarAPI::SetTLSBrightness(unsigned short value, bool) {
  return run_value(classic_cmd::kTlsBrightness, value);
}

int LidarAPI::ApdSample(float value, int count, char* dst, int dst_size, bool) {
  _msg_API_list_ r;
  _APD_CALIBRATION_DETAIL_ a;
  // Sent in tenths with the rest cut off: 12.34 becomes 123. The value must lie between 0 and
  // 6553.5 to fit 16 bits.
  a.value10 = static_cast<uint16_t>(value * 10.0f);
  a.count = static_cast<uint16_t>(count);
  a.dst = reinterpret_cast<unsigned char*>(dst);
  // A null buffer gets capacity 0 whatever size was passed; the other methods with a reply buffer
  // do the same.
  a.dst_size = dst ? dst_size : 0;
  r.put(a);
  return run({classic_cmd::kKindLidar, classic_cmd::kApdSample, true, 2}, r);
}

int LidarAPI::SetTemprature(unsigned short value, bool) {
  return run_value(classic_cmd::kApdTemperature, value);
}

int LidarAPI::set_APD_high_volt(unsigned short value, bool) {
  return run_value(classic_cmd::kApdHighVolt, value);
}

// Builds its record itself instead of using run_value() because it honours the caller's wait flag.
int LidarAPI::Set_Laser_Voltage(unsigned short value, bool wait) {
  _msg_API_list_ r;
  r.put(value);
  return run({classic_cmd::kKindLidar, classic_cmd::kLaserVoltage, wait, 2}, r);
}

int LidarAPI::get_version(unsigned char* dst, int dst_size, unsigned char a, unsigned char b, bool wait) {
  _msg_API_list_ r;
  ClassicArgU32x2Dst v;
  v.a = a;
  v.b = b;
  v.dst = {dst, dst ? dst_size : 0};
  r.put(v);
  return run({classic_cmd::kKindNormal, classic_cmd::kReadVersion, wait, 2}, r);
}

int LidarAPI::SetDeviceSn(char type, short length, const unsigned char* data) {
  _msg_API_list_ r;
  ClassicArgSn sn;
  sn.type = static_cast<uint8_t>(type);
  sn.length = length;
  // Bytes are copied only for lengths 1 to 32, while the length itself is passed on unchanged. A
  // positive length with null data is marked as -1 on the next line.
  if (length > 0 && length <= 32 && data) std::memcpy(sn.bytes, data, size_t(length));
  if (length > 0 && !data) sn.length = -1;
  r.put(sn);
  return run({classic_cmd::kKindNormal, classic_cmd::kSetDeviceSn, true, 2}, r);
}

int LidarAPI::GetDeviceSn(char type, unsigned char* dst, int dst_size) {
  _msg_API_list_ r;
  ClassicArgTypeDst t;
  t.type = static_cast<uint8_t>(type);
  t.dst = {dst, dst ? dst_size : 0};
  r.put(t);
  return run({classic_cmd::kKindNormal, classic_cmd::kGetDeviceSn, true, 2}, r);
}

int LidarAPI::change_heartbeat_timeout(unsigned int ms) {
  return run_value(classic_cmd::kRequestHeartbeatInterval, uint32_t(ms));
}

int LidarAPI::read_equipment_status(unsigned char* dst, int dst_size) {
  _msg_API_list_ r;
  r.put(ClassicReplyBuffer{dst, dst ? dst_size : 0});
  Op op{classic_cmd::kKindNormal, classic_cmd::kEquipStatus, true, 2};
  // Limits the wait to about 290 ms instead of the general 8100 ms; without an answer by then the
  // record is removed and -1 returned.
  op.looks = 30;
  return run(op, r);
}

int LidarAPI::reset_lidar(int value) {
  _msg_API_list_ r;
  // Only the low byte is sent, so 256 arrives as 0.
  r.put(uint8_t(value & 0xFF));
  Op op{classic_cmd::kKindLidar, classic_cmd::kResetLidar, true, 2};
  op.looks = 30;
  return run(op, r);
}

int LidarAPI::set_signal_config(const unsigned char* data, bool wait) {
  if (TVK_FAIL_IF(!data, lcClassic, "no data given")) return -1;
  _msg_API_list_ r;
  // Exactly 4 bytes are read, so the caller must supply at least that many.
  std::memcpy(r.args, data, 4);
  Op op{classic_cmd::kKindLidar, classic_cmd::kSignalConfig, wait, 2};
  // Must be 0 when not waiting, since any positive number of looks makes run() poll. With 100
  // looks the wait lasts about 990 ms.
  op.looks = wait ? 100 : 0;
  return run(op, r);
}

int LidarAPI::get_lidar_firmware(unsigned char* dst, int dst_size, bool wait) {
  _msg_API_list_ r;
  r.put(ClassicReplyBuffer{dst, dst ? dst_size : 0});
  Op op{classic_cmd::kKindLidar, classic_cmd::kGetFirmware, wait, 2};
  op.looks = wait ? 100 : 0;
  return run(op, r);
}

int LidarAPI::set_multi_laser_enable(int value) {
  _msg_API_list_ r;
  r.put(int32_t(value));
  Op op{classic_cmd::kKindLidar, classic_cmd::kMultiLaserEnable, true, 2};
  op.looks = 20;
  return run(op, r);
}

int LidarAPI::set_multi_apd_enable(int value) {
  return run_value(classic_cmd::kMultiApdEnable, int32_t(value));
}

int LidarAPI::set_motor_speed_in_ram(int a, int b) {
  _msg_API_list_ r;
  ClassicArgMotor m;
  // The first value is reduced to its low byte, while the second keeps its full int width.
  m.a = static_cast<uint8_t>(a & 0xFF);
  m.b = b;
  r.put(m);
  return run({classic_cmd::kKindLidar, classic_cmd::kMotorSpeed, true, 2}, r);
}

int LidarAPI::set_fan_speed(int value) {
  return run_value(classic_cmd::kFanSpeed, int32_t(value));
}

int LidarAPI::set_lidar_enc_type(int type, const unsigned char* key, int length) {
  if (TVK_FAIL_IF(length != 16 || !key, lcClassic, "the key is not 16 bytes")) return -1;
  // Checked before a record is built, so a client without a key uses no sequence number.
  if (!m_impl || !m_impl->has_cipher_key()) return -1;  // no configured cipher key: nothing is sent
  _msg_API_list_ r;
  ClassicArgEnc e;
  e.type = static_cast<uint32_t>(type);
  std::memcpy(e.block, key, 16);
  r.put(e);
  std::memset(e.block, 0, sizeof e.block);
  return run({classic_cmd::kKindLidar, classic_cmd::kEncType, true, 2}, r);
}

int LidarAPI::firmware_request(uint32_t kind, uint32_t id, int ticks, const _UPDATE_FIRMWARE_DETIAL_S_& d,
                               const unsigned char* bulk, int bulk_len, bool wait, bool return_status) {
  if (TVK_FAIL_IF(
          bulk_len < 0 || bulk_len > _msg_API_list_::kArgSize - kClassicArgDataOffset || (bulk_len > 0 && !bulk),
          lcClassic, "firmware chunk missing or too long for one request"))
    return -1;
  _msg_API_list_ r;
  _UPDATE_FIRMWARE_DETIAL_S_ copy = d;
  // The caller's pointer could be stale by the time the engine handles a request that is not
  // waited for, so it is cleared and the bytes are copied behind the structure instead.
  copy.data = nullptr;  // the bytes travel in the request itself
  r.put(copy);
  if (bulk_len > 0) std::memcpy(r.args + kClassicArgDataOffset, bulk, size_t(bulk_len));
  Op op{kind, id, wait, ticks};
  // Cleared when not waiting, because return_status alone would make run() poll.
  op.return_status = return_status && wait;
  return run(op, r);
}

int LidarAPI::enter_firmware_update_mode(char target, bool wait) {
  _UPDATE_FIRMWARE_DETIAL_S_ d;
  d.target = static_cast<uint8_t>(target);
  return firmware_request(classic_cmd::kKindNormal, classic_cmd::kEnterUpdate, 2, d, nullptr, 0, wait);
}

// The firmware-update steps, alike for a sensor (kKindNormal) and for the control box (kKindLidar, its own ids);
// each step's request for the one and for the other follow.
int LidarAPI::update_start_request(uint32_t kind, uint32_t id, int ticks, int size, char target, bool wait) {
  _UPDATE_FIRMWARE_DETIAL_S_ d;
  d.target = static_cast<uint8_t>(target);
  d.size = static_cast<uint32_t>(size);
  d.start_timeout = 30;
  // Asks for the raw status, so a waiting caller must interpret the value itself rather than
  // compare it only with 1. No payload is attached.
  return firmware_request(kind, id, ticks, d, nullptr, 0, wait, true);
}

int LidarAPI::update_chunk_request(uint32_t kind, uint32_t id, const unsigned char* data, unsigned int chunk,
                                   unsigned short length, char target, bool wait) {
  _UPDATE_FIRMWARE_DETIAL_S_ d;
  d.target = static_cast<uint8_t>(target);
  d.chunk_length = length;
  // Only the low 16 bits of the chunk number are sent, so chunk 65536 is numbered 0 again.
  d.chunk_number = static_cast<uint16_t>(chunk & 0xFFFF);
  return firmware_request(kind, id, 2, d, data, length, wait);
}

int LidarAPI::update_finish_request(uint32_t kind, uint32_t id, const unsigned char* digest, char target,
                                    bool wait) {
  if (TVK_FAIL_IF(!digest, lcClassic, "no digest buffer")) return -1;
  _UPDATE_FIRMWARE_DETIAL_S_ d;
  d.target = static_cast<uint8_t>(target);
  // The digest travels as a payload of exactly 16 bytes, which the caller's buffer must provide.
  return firmware_request(kind, id, 10, d, digest, 16, wait);
}

int LidarAPI::request_start_firmware_update(int size, char target, bool wait) {
  // The sensor's start request gets 10 ticks and the control box's gets 2. This changes the
  // deadline given to the engine, not the caller's limit, which stays at 8100 ms.
  return update_start_request(classic_cmd::kKindNormal, classic_cmd::kStartUpdate, 10, size, target, wait);
}

int LidarAPI::request_cb_start_firmware_update(int size, char target, bool wait) {
  return update_start_request(classic_cmd::kKindLidar, classic_cmd::kCbStartUpdate, 2, size, target, wait);
}

int LidarAPI::trans_firmware_data(const unsigned char* data, unsigned int chunk, unsigned short length, char target,
                                  bool wait) {
  return update_chunk_request(classic_cmd::kKindNormal, classic_cmd::kTransFirmware, data, chunk, length, target,
                              wait);
}

int LidarAPI::trans_cb_firmware_data(const unsigned char* data, unsigned int chunk, unsigned short length, char target,
                                     bool wait) {
  return update_chunk_request(classic_cmd::kKindLidar, classic_cmd::kCbTransFirmware, data, chunk, length, target,
                              wait);
}

int LidarAPI::finish_firmware_update(const unsigned char* digest, char target, bool wait) {
  return update_finish_request(classic_cmd::kKindNormal, classic_cmd::kFinishUpdate, digest, target, wait);
}

int LidarAPI::finish_cb_firmware_update(const unsigned char* digest, char target, bool wait) {
  return update_finish_request(classic_cmd::kKindLidar, classic_cmd::kCbFinishUpdate, digest, target, wait);
}

// Only the target is used; the two unnamed arguments have no effect, and the call always waits.
int LidarAPI::restart(char, unsigned int, char target) {
  _UPDATE_FIRMWARE_DETIAL_S_ d;
  d.target = static_cast<uint8_t>(target);
  return firmware_request(classic_cmd::kKindNormal, classic_cmd::kRestart, 2, d, nullptr, 0, true);
}

int LidarAPI::obtain_central_board_status() {
  _msg_API_list_ r;
  // Although wait is false, run() polls for this command id, so the call can block until a status
  // arrives or the limit passes.
  return run({classic_cmd::kKindLidar, classic_cmd::kCbStatus, false, 2}, r);
}

int LidarAPI::set_cb_workmode(int mode) {
  return run_value(classic_cmd::kCbWorkMode, static_cast<uint8_t>(mode));
}

int LidarAPI::set_cb_pcl_enable(int a, int b) {
  _msg_API_list_ r;
  r.args[0] = static_cast<uint8_t>(a);
  r.args[1] = static_cast<uint8_t>(b);
  return run({classic_cmd::kKindLidar, classic_cmd::kCbPclEnable, true, 2}, r);
}

int LidarAPI::enter_cb_firmware_update_mode(const unsigned char* data, int length, bool wait) {
  // A negative length passes this test and is treated as empty below, with length 0 recorded.
  if (TVK_FAIL_IF(length > 1024 || (length > 0 && !data), lcClassic,
                  "data missing or longer than 1024 bytes"))
    return -1;
  _msg_API_list_ r;
  if (length > 0) std::memcpy(r.args, data, size_t(length));
  // The data starts at the front of the argument area and its length sits in the last 4 bytes, a
  // fixed place that does not depend on how much data there is.
  r.put(static_cast<uint32_t>(length > 0 ? length : 0), _msg_API_list_::kArgSize - 4);
  return run({classic_cmd::kKindLidar, classic_cmd::kCbEnterUpdate, wait, 2}, r);
}

int LidarAPI::get_cb_update_firmware_to_lidar_status(unsigned char* dst, int dst_size) {
  return run_value(classic_cmd::kCbUpdateStatus, ClassicReplyBuffer{dst, dst ? dst_size : 0});
}

int LidarAPI::cb_param_request(uint32_t id, unsigned char* dst, int dst_size, const char* code, int code_length,
                               const unsigned char* values, bool wait) {
  _msg_API_list_ r;
  _CB_LIDAR_PARAM_DETAIL c;
  // At most 16 bytes of the code are used; a longer one is cut, and a missing one leaves the field
  // as constructed.
  if (code && code_length > 0) std::memcpy(c.code, code, size_t(qMin(code_length, 16)));
  // Copies the whole config field, so a non-null values must point to at least that many bytes.
  // The read requests pass null and skip this.
  if (values) std::memcpy(c.config, values, sizeof c.config);
  c.reply = dst;
  c.reply_size = dst ? dst_size : 0;
  r.put(c);
  return run({13, id, wait, 2}, r);
}

int LidarAPI::read_cb_lidar_3to1_param(unsigned char* dst, int dst_size, const char* code, int code_length, bool wait) {
  return cb_param_request(classic_cmd::kCbRead3to1Param, dst, dst_size, code, code_length, nullptr, wait);
}

int LidarAPI::read_cb_lidar_external_param(unsigned char* dst, int dst_size, const char* code, int code_length,
                                           bool wait) {
  return cb_param_request(classic_cmd::kCbReadExternalParam, dst, dst_size, code, code_length, nullptr, wait);
}

int LidarAPI::read_cb_lidar_motor_config(unsigned char* dst, int dst_size, const char* code, int code_length,
                                         bool wait) {
  return cb_param_request(classic_cmd::kCbReadMotorConfig, dst, dst_size, code, code_length, nullptr, wait);
}

int LidarAPI::read_cb_lidar_status(unsigned char* dst, int dst_size, const char* code, int code_length, bool wait) {
  return cb_param_request(classic_cmd::kCbReadLidarStatus, dst, dst_size, code, code_length, nullptr, wait);
}

int LidarAPI::write_cb_lidar_motor_config(const unsigned char* values, const char* code, int code_length, bool wait) {
  // The one parameter request that sends values; it has no reply buffer, so its capacity is 0.
  return cb_param_request(classic_cmd::kCbWriteMotorConfig, nullptr, 0, code, code_length, values, wait);
}

int LidarAPI::get_cb_lidar_sync_sig_status(unsigned char* dst, int dst_size) {
  return run_value(classic_cmd::kCbSyncSigStatus, ClassicReplyBuffer{dst, dst ? dst_size : 0});
}

int LidarAPI::write_cb_all_lidar_config(const unsigned char* data, int length, int value, bool wait) {
  _msg_API_list_ r;
  CB_LIDAR_CONFIG_DETAIL_t c;
  c.value = static_cast<uint8_t>(value);
  // At most 16 bytes are taken; with fewer, the rest of the field keeps its constructed value.
  if (data && length > 0) std::memcpy(c.data, data, size_t(qMin(length, 16)));
  r.put(c);
  // Even with wait false, run() polls for this command and returns at the first non-zero status.
  return run({classic_cmd::kKindLidar, classic_cmd::kCbWriteAllConfig, wait, 2}, r);
}

int LidarAPI::set_child_lidar_enter_root() {
  _msg_API_list_ r;
  // The engine gets 20 ticks for this request, more than for any other here, yet still below the
  // floor of 30 that sets the caller's limit.
  return run({classic_cmd::kKindLidar, classic_cmd::kCbEnterRoot, true, 20}, r);
}
