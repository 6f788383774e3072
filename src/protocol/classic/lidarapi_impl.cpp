/*
 * Sends numbered requests to a lidar or hub and settles each one from its answer, from a failed
 * send or from a tick that finds it overdue. A request enters the table through add_api_list;
 * msg_API_handle then picks a send rule by kind and id, and handle_package later matches the
 * answer by sequence number, answer id and link epoch and runs an acknowledgement rule. A waiting
 * caller polls the table, while others get msg_API_ack. Two socket workers and a receiver run on
 * threads of their own and reach this object through queued signals. The table is shared under
 * m_table_lock, which stays held while send and answer rules run.
 */
#include "lidarapi_impl.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QMetaMethod>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstring>
#include <fstream>

#include "base/byte_order.h"
#include "base/soft_check.h"
#include "classic_args.h"
#include "protocol/classic/classic_commands.h"
#include "classic_log.h"
#include "lidar_ctrl_interface_thread.h"
#include "lidar_pcl_interface_thread.h"
#include "lidar_protocol.h"
#include "lidar_receiver_thread.h"

namespace {

constexpr int kImplWorkerWaitMs = 3000;     // bound for a socket worker to start or stop its socket
// Applies to each of the destructor's three joins in turn. With its two socket waits of 3000 ms, a
// teardown in which nothing responds can take about 21 s.
constexpr int kImplThreadJoinMs = 5000;
// The interval each new heartbeat timer starts with; change_heart_beat_timeout replaces it for the
// running timer.
constexpr int kImplHeartbeatMs = 2000;

void implTrace(std::ofstream* s, const char* line) {
  // std::endl flushes after each line, so the trace is complete up to its last line even if the
  // process ends abruptly. A null or closed stream drops the line.
  if (s && s->is_open()) *s << line << std::endl;
}


// Copies at most capacity bytes of device data into a caller's buffer.
void implCopyOut(const ClassicReplyBuffer& to, const unsigned char* from, int n) {
  // A longer answer is cut without notice: 99 bytes into a buffer of 64 copy 64. A negative n,
  // such as length - 1 of an empty answer, copies nothing.
  if (!to.dst || !from || n <= 0 || to.size <= 0) return;
  std::memcpy(to.dst, from, size_t(qMin(n, int(to.size))));
}

// The command id an answer to a request must carry.
uint32_t implAnswerId(uint32_t kind, uint32_t id) {
  // The connect is the one command whose answer comes under a different id. The kind is tested
  // too, so the same number in another kind keeps its own id.
  return (kind == classic_cmd::kKindLidar && id == classic_cmd::kRequestConnect) ? classic_cmd::kConnectAnswer : id;
}

// The rule of a command table for `id`, or null.
template <typename Rule, size_t N>
const Rule* implRuleOf(const Rule (&table)[N], uint32_t id) {
  // The returned pointer stays valid because the callers' tables are static. The scan stops at the
  // first match, so a second entry with the same id would not be reached.
  for (const Rule& rule : table)
    if (rule.id == id) return &rule;
  return nullptr;
}

void implRegisterTypes() {
  // The exchange lets one caller through, so further instances skip the registration. Queued
  // delivery copies arguments by their metatype, and msg_API_ack carries an unsigned char*.
  static std::atomic<bool> done{false};
  if (!done.exchange(true)) {
    qRegisterMetaType<unsigned char*>("unsigned char*");
    qRegisterMetaType<ushort>("ushort");
  }
}

}  // namespace

LidarAPI_impl::LidarAPI_impl()
    : m_ctrl_thread(QStringLiteral("classic-ctrl"), lcClassic()),
      m_pcl_thread(QStringLiteral("classic-points"), lcClassic()),
      m_receiver_thread(QStringLiteral("classic-receiver"), lcClassic()) {
  // Comes before tasker_init, whose queued connections may need the types.
  implRegisterTypes();
  tasker_init();
}

// Builds the chain from the sockets upwards. The receiver takes both socket workers and the fence
// in its constructor, so it is created after them, and its thread starts once its signals are
// connected.
void LidarAPI_impl::tasker_init() {
  // The socket workers use one another: they are deleted here once the threads of all their users ended.
  m_ctrl = m_ctrl_thread.Host(new Lidar_ctrl_interface_thread());
  m_ctrl_thread.Start();

  m_pcl = m_pcl_thread.Host(new Lidar_pcl_interface_thread());
  // UDP datagrams that find the socket's receive buffer full are dropped, so the thread that reads
  // points is scheduled ahead of the others.
  m_pcl_thread.Start(QThread::HighestPriority);

  m_receiver = m_receiver_thread.Host(new Lidar_receiver_thread(m_ctrl, m_pcl, m_ack_fence));
  // Queued, so the receiver parses on the thread it lives on and the control worker is free to go
  // on reading its socket.
  connect(m_ctrl, &Lidar_ctrl_interface_thread::msg_ctrl_update, m_receiver, &Lidar_receiver_thread::data_handing_handle,
          Qt::QueuedConnection);
  connect(m_ctrl, &Lidar_ctrl_interface_thread::msg_log_update, m_receiver,
          &Lidar_receiver_thread::log_data_handing_handle, Qt::QueuedConnection);
  connect(m_ctrl, &Lidar_ctrl_interface_thread::msg_serial_update, m_receiver,
          &Lidar_receiver_thread::serial_data_handing_hanlde, Qt::QueuedConnection);
  // Packages are handled on this object's thread, the one that also runs the ticks and heartbeats.
  connect(m_receiver, &Lidar_receiver_thread::msg_get_package, this, &LidarAPI_impl::msg_receiver_handle,
          Qt::QueuedConnection);
  connect(m_pcl, &Lidar_pcl_interface_thread::msg_need_get_data, m_receiver,
          &Lidar_receiver_thread::msg_pcl_thread_handle, Qt::QueuedConnection);
  connect(m_receiver, &Lidar_receiver_thread::msg_heart_beat, this, &LidarAPI_impl::msg_heart_beat_handle,
          Qt::QueuedConnection);
  m_receiver_thread.Start();

  // The frame layer keeps using m_ctrl, so it has to be destroyed before that worker.
  m_protocol = std::make_unique<Lidar_protocol>(m_ctrl);
}

LidarAPI_impl::~LidarAPI_impl() {
  // Both timers go first, so that neither a tick nor a heartbeat can start while the workers are
  // taken down.
  if (m_tick_timer) m_tick_timer->stop();
  delete m_tick_timer;
  m_tick_timer = nullptr;
  stop_heart_beat_timer();
  // Sockets are closed on their own threads; then each thread's event loop ends and its worker is
  // deleted here.
  if (m_ctrl) {
    Lidar_ctrl_interface_thread* ctrl = m_ctrl;
    ctrl->stop_socket();
    ctrl->run_and_wait([ctrl] { ctrl->release_interfaces(); }, kImplWorkerWaitMs);
  }
  if (m_pcl) {
    Lidar_pcl_interface_thread* pcl = m_pcl;
    pcl->stop_read_udp();
    // No status object is passed because run_and_wait does the waiting here; DL_socket_disconnect
    // posts the same call with a status that it polls.
    pcl->run_and_wait([pcl] { pcl->stop_receive_udp(nullptr); }, kImplWorkerWaitMs);
  }
  // Every wait is bounded; a worker whose thread does not end in time is left alone with its thread.
  const bool rx = m_receiver_thread.Stop(kImplThreadJoinMs);
  const bool pc = m_pcl_thread.Stop(kImplThreadJoinMs);
  const bool ct = m_ctrl_thread.Stop(kImplThreadJoinMs);
  // The receiver holds pointers to both socket workers. If its thread did not end, rx is false and
  // none of the three workers is deleted, since it may still be using the other two.
  if (rx) delete m_receiver;
  m_receiver = nullptr;
  m_protocol.reset();
  if (pc && rx) delete m_pcl;
  m_pcl = nullptr;
  // Needs all three threads to have ended: if only the points thread hangs, the receiver is
  // deleted while the point and control workers are left alone.
  if (ct && pc && rx) delete m_ctrl;
  m_ctrl = nullptr;
  std::lock_guard<std::mutex> l(m_table_lock);
  m_table.clear();
  // Locks are taken in the order table, then key. The encryption send rule does the same, as it
  // runs under the table lock; taking them the other way round elsewhere could deadlock.
  std::lock_guard<std::mutex> k(m_key_lock);
  m_key.fill('\0');
  m_iv.fill('\0');
}

void LidarAPI_impl::set_debug_file(std::ofstream* stream) {
  // The stream is not owned. It must stay open and alive until it is replaced here or this object
  // is gone.
  m_trace = stream;
  if (m_ctrl) m_ctrl->set_debug_file(stream);
  post([this, stream] {
    if (m_protocol) m_protocol->set_debug_savefile(stream);
  });
}

// Holds until the next connect, which sets both values from its own socket record; a disconnect
// clears them.
void LidarAPI_impl::set_receiver_detail(unsigned char type, unsigned char index) {
  // The frame layer is only touched on the engine's thread.
  post([this, type, index] {
    if (m_protocol) m_protocol->set_receiver_detail(type, index);
  });
}

// A later connect overrides this with the command set in its socket record.
void LidarAPI_impl::set_lidar_cmd_set(unsigned char set) {
  post([this, set] {
    if (m_protocol) m_protocol->set_cmd_set(set);
  });
}

void LidarAPI_impl::set_host_address(const QString& host) {
  if (m_ctrl) m_ctrl->set_host_address(host);
}

void LidarAPI_impl::set_cipher_key(const QByteArray& key, const QByteArray& iv) {
  std::lock_guard<std::mutex> l(m_key_lock);
  // The old bytes are overwritten before the members are assigned, because assignment alone would
  // just let go of the old buffers.
  m_key.fill('\0');
  m_iv.fill('\0');
  m_key = key;
  m_iv = iv;
  // QByteArray shares its buffer on assignment. Detaching gives this object its own bytes, so a
  // later fill overwrites those rather than a new copy made on write.
  m_key.detach();
  m_iv.detach();
}

bool LidarAPI_impl::has_cipher_key() {
  std::lock_guard<std::mutex> l(m_key_lock);
  // Tests lengths and not content: a 32-byte key with a 12-byte iv gives false.
  return m_key.size() == 32 && m_iv.size() == 16;
}

// Returns false, with nothing connected, for a null argument, a string not made by SIGNAL() or
// SLOT(), an unknown member or a signature the acknowledgement does not fit.
bool LidarAPI_impl::add_cmd_callback_signal_link(QObject* receiver, const char* member) {
  if (!receiver || !member) return false;
  // member is a SIGNAL()/SLOT() string: a code digit, then the signature.
  const char code = member[0];
  // Qt's SLOT() puts a '1' before the signature and SIGNAL() a '2'. A bare signature such as
  // "onAck(int)" starts with a letter and is refused.
  if (code != '1' && code != '2') return false;
  // Puts the signature in the form the meta-object stores, so that "onAck(int, int)" with a space
  // is found as "onAck(int,int)".
  const QByteArray signature = QMetaObject::normalizedSignature(member + 1);
  const QMetaObject* meta = receiver->metaObject();
  const int index = code == '1' ? meta->indexOfSlot(signature) : meta->indexOfSignal(signature);
  // The member may take fewer arguments than the signal, such as (int,int), but those it takes
  // must match in type and order.
  if (index < 0 || !QMetaObject::checkConnectArgs("msg_API_ack(int,int,unsigned char*,int)", signature)) {
    qCWarning(lcClassic, "classic client: no member %s to link acknowledgements to", signature.constData());
    return false;
  }
  const QMetaMethod method = meta->method(index);
  // Queued to the receiver's thread as before (same order of deliveries); there the member runs
  // directly between the fence's acquire and release, so the payload's hand-over is seen in full.
  std::shared_ptr<std::atomic<uint64_t>> fence = m_ack_fence;
  // With the receiver as context, the lambda runs on the receiver's thread and the connection ends
  // when the receiver is destroyed. The fence is captured as a shared pointer, so it outlives this
  // object if a delivery is still pending.
  return bool(connect(
      this, &LidarAPI_impl::msg_API_ack, receiver,
      [receiver, method, fence](int ack_type, int status, unsigned char* buffer, int len) {
        // Pairs with the release in emit_ack: what the engine wrote before emitting, the buffer's
        // bytes included, is visible to the member.
        fence->load(std::memory_order_acquire);
        method.invoke(receiver, Qt::DirectConnection, Q_ARG(int, ack_type), Q_ARG(int, status),
                      Q_ARG(unsigned char*, buffer), Q_ARG(int, len));
        fence->fetch_add(1, std::memory_order_release);
      },
      Qt::QueuedConnection));
}

void LidarAPI_impl::add_pcl_get_data_callback_signal_link(QObject* receiver, const char* member) {
  if (m_receiver) m_receiver->add_pcl_get_data_signal_link(receiver, member);
}

void LidarAPI_impl::add_log_get_data_callback_signal_link(QObject* receiver, const char* member) {
  if (m_receiver) m_receiver->add_log_get_data_signal_link(receiver, member);
}

// Must run before msg_API_handle for the same number. A request already stored under that number
// is replaced. The bookkeeping fields are reset here, but status is taken from the record, which
// must come with 0 to count as open.
void LidarAPI_impl::add_api_list(const _msg_API_list_& record, int ticks) {
  std::lock_guard<std::mutex> l(m_table_lock);
  _msg_API_list_& r = m_table[record.seq];
  r = record;
  r.start_tick = m_tick;
  // Ticks are 100 ms, and a request expires once its deadline lies below the counter. With ticks =
  // 10 at tick 100 the deadline is 110 and expiry comes at tick 111, 1.0 to 1.1 s later.
  r.deadline_tick = m_tick + unsigned(ticks);
  // The status sent with a timeout report. The configuration-table commands later put their offset
  // here.
  r.timeout_status = 0;
  r.answer_id = implAnswerId(r.kind, r.id);
  r.done = 0;
  r.reported = 0;
}

void LidarAPI_impl::remove_api_list(unsigned short seq) {
  std::lock_guard<std::mutex> l(m_table_lock);
  // An answer that arrives after this finds no entry and is dropped by handle_package.
  m_table.remove(seq);
}

int LidarAPI_impl::get_current_status(unsigned short seq) {
  std::lock_guard<std::mutex> l(m_table_lock);
  auto it = m_table.constFind(seq);
  // An unknown number gives -1, the same as a failed request; get_current_state tells the two
  // apart by its return value.
  return it == m_table.constEnd() ? -1 : it->status;
}

bool LidarAPI_impl::get_current_state(unsigned short seq, int& status, bool& done) {
  std::lock_guard<std::mutex> l(m_table_lock);
  auto it = m_table.constFind(seq);
  if (it == m_table.constEnd()) {
    // An unknown number counts as ended, so a caller that polls until done does not loop forever
    // on a removed request.
    status = -1;
    done = true;
    return false;
  }
  // Status and done are read under one lock, so the caller gets a matching pair. Done matters on
  // its own, since a finished request can have status 0 (see start_update_ack).
  status = it->status;
  done = it->done != 0;
  return true;
}

bool LidarAPI_impl::get_current_msg(unsigned short seq, _msg_API_list_& out) {
  std::lock_guard<std::mutex> l(m_table_lock);
  auto it = m_table.constFind(seq);
  if (it == m_table.constEnd()) return false;
  // A copy made under the lock. It includes what a send rule wrote back into the arguments, such
  // as the host_port of a connect.
  out = *it;
  return true;
}

int LidarAPI_impl::DL_get_pcl_data(unsigned char* dst, int capacity) {
  if (TVK_FAIL_IF(!m_receiver, lcClassic, "no receiver thread (not connected)")) return -1;
  const int n = m_receiver->output_pcl_data(dst, capacity);
  // An empty result is turned into -1 as well, so the caller sees no difference between no data
  // and a failure.
  return n > 0 ? n : -1;
}

int LidarAPI_impl::DL_get_log_data(unsigned char* dst, int capacity) {
  if (TVK_FAIL_IF(!m_receiver, lcClassic, "no receiver thread (not connected)")) return -1;
  const int n = m_receiver->output_log_data(dst, capacity);
  return n > 0 ? n : -1;
}

// ---------------------------------------------------------------------------------------------------
// Reporting. A request that does not wait learns its end from exactly one final signal.

void LidarAPI_impl::emit_ack(int ack, int status, unsigned char* buf, int len) {
  // The release comes before the signal so that the buffer's bytes are published first. A queued
  // signal copies the pointer and not the bytes, so the buffer must stay valid until the receiver
  // has read it.
  m_ack_fence->fetch_add(1, std::memory_order_release);
  emit msg_API_ack(ack, status, buf, len);
}

void LidarAPI_impl::report(_msg_API_list_& r, int ack, int status, unsigned char* buf, int len, bool final) {
  emit_ack(ack, status, buf, len);
  // Marks the request as having had its final signal, which keeps finish_rule and the tick from
  // sending another. A busy report passes false and leaves that signal still to come.
  if (final) r.reported = 1;
}

void LidarAPI_impl::fail(_msg_API_list_& r) {
  // A waiting caller gets no signal and reads -1 from the table. In the signal a length of -1
  // marks the failure, where 0 would mean success without data.
  if (!r.wait) report(r, int(r.expected_ack), 0, nullptr, -1);
  r.status = -1;
}

// After a rule: a failed request that has not been reported yet is reported now; an ended request is done.
void LidarAPI_impl::finish_rule(_msg_API_list_& r) {
  // Serves rules that set nothing but the status, such as the one for kSetDeviceSn. Rules that
  // went through report or fail have set reported and get no second signal.
  if (r.status == -1 && !r.wait && !r.reported) report(r, int(r.expected_ack), int(r.timeout_status), nullptr, -1);
  // Status 0 is open and 2 is a hub update reported busy; both stay open for a later answer.
  if (r.status != 0 && r.status != 2) r.done = 1;
  // For a waiting caller 2 can be a value out of the answer itself, so any non-zero status ends
  // the request.
  if (r.wait && r.status != 0) r.done = 1;
}

// ---------------------------------------------------------------------------------------------------
// Dispatch

void LidarAPI_impl::msg_API_handle(ushort seq_num) {
  // Held during the whole send, including a connect that may wait up to 3 s for each of two
  // workers, so pollers wait too. std::mutex is not recursive: send rules must not call the
  // table's own accessors.
  std::lock_guard<std::mutex> l(m_table_lock);
  auto it = m_table.find(seq_num);
  if (it == m_table.end() || it->done) return;
  // The rules work on a copy, which is stored back at the end; nothing can change the entry in
  // between because the lock is held.
  _msg_API_list_ r = *it;
  // Ties the request to the current control link, so an answer that arrives under another epoch is
  // ignored.
  if (m_ctrl) r.epoch = m_ctrl->ctrl_epoch();
  switch (r.kind) {
    case classic_cmd::kKindNormal:
    case classic_cmd::kKindLidar: cmd_handle(r); break;
    case classic_cmd::kKindSpecial: special_cmd_handle(r); break;
    default: break;
  }
  // A request refused before or at sending has ended.
  if (r.status == -1) {
    // Uses timeout_status, so a configuration request that could not be sent is reported with its
    // offset.
    if (!r.wait && !r.reported) report(r, int(r.expected_ack), int(r.timeout_status), nullptr, -1);
    r.done = 1;
  } else if (r.status != 0 && r.status != 2) {
    r.done = 1;
  }
  m_table[seq_num] = r;
}

// How each command is sent (the normal commands, then the lidar commands): `acked` commands are answered under
// their own id (the request's expected acknowledgement); `send` sends it and returns a negative value when it
// could not. A command that settles its request itself (a connect, a probe, a heartbeat change) sets the status
// there.
struct LidarAPI_impl::CommandSend {
  uint32_t id;
  bool acked;
  // The lambdas capture nothing and so convert to plain function pointers, which lets the tables
  // be constexpr. Everything a rule needs has to come through its two arguments.
  int (*send)(LidarAPI_impl& api, _msg_API_list_& r);
};

const LidarAPI_impl::CommandSend* LidarAPI_impl::normal_send_of(uint32_t id) {
  using R = _msg_API_list_;
  using A = LidarAPI_impl;
  // The firmware steps; a restart is acknowledged under no id of its own.
  static constexpr auto update = [](A& a, R& r) {
    auto d = r.get<_UPDATE_FIRMWARE_DETIAL_S_>();
    // The chunk's bytes travel in the request's own argument block, at a fixed offset behind the
    // detail record.
    const unsigned char* data = r.args + kClassicArgDataOffset;
    switch (r.id) {
      case classic_cmd::kEnterUpdate:
        return a.wrap(a.m_protocol->DL_enter_firmware_update_mode(d.target, d.enter_option, d.enter_options));
      case classic_cmd::kStartUpdate:
        // Replaces the deadline given at entry, counted from when the request was entered:
        // start_tick 200 with start_timeout 300 gives 500, about 30 s at 100 ms a tick.
        r.deadline_tick = r.start_tick + d.start_timeout;
        return a.wrap(a.m_protocol->DL_requeset_start_firmware_update(d.size, d.target));
      case classic_cmd::kTransFirmware:
        return a.wrap(a.m_protocol->DL_trans_firmware_data(data, d.chunk_number, d.chunk_length, d.target));
      case classic_cmd::kFinishUpdate: return a.wrap(a.m_protocol->DL_finish_firmware_data(data, d.target));
      default:  // kRestart
        // A timeout or a failed send of a restart is therefore reported under 0, while an answer
        // is reported under the command's own id by firmware_step_ack.
        r.expected_ack = 0;
        return a.wrap(a.m_protocol->DL_restart(1, 100, d.target));
    }
  };
  static constexpr CommandSend kSends[] = {
      {classic_cmd::kReadVersion, true,
       [](A& a, R& r) {
         const auto v = r.get<ClassicArgU32x2Dst>();
         // The device gets the low byte of each value; the answer rule hands the full 32-bit
         // values back to the listener.
         return a.wrap(a.m_protocol->DL_read_version(uint8_t(v.a), uint8_t(v.b)));
       }},
      {classic_cmd::kEnterUpdate, true, update},
      {classic_cmd::kStartUpdate, true, update},
      {classic_cmd::kTransFirmware, true, update},
      {classic_cmd::kFinishUpdate, true, update},
      {classic_cmd::kRestart, false, update},
      {classic_cmd::kSetDeviceSn, false,
       [](A& a, R& r) {
         const auto sn = r.get<ClassicArgSn>();
         // Refused before anything is sent, as a longer number would overrun the 32-byte block. A
         // shorter one is padded with zeros.
         if (sn.length < 0 || sn.length > 32) return -1;
         unsigned char block[32] = {};
         std::memcpy(block, sn.bytes, size_t(sn.length));
         return a.wrap(a.m_protocol->DL_set_device_sn(char(sn.type), sn.length, block));
       }},
      {classic_cmd::kGetDeviceSn, false,
       [](A& a, R& r) { return a.wrap(a.m_protocol->DL_get_device_sn(char(r.get<ClassicArgTypeDst>().type))); }},
      {classic_cmd::kEquipStatus, false, [](A& a, R&) { return a.wrap(a.m_protocol->DL_get_equip_status()); }},
  };
  return implRuleOf(kSends, id);
}

const LidarAPI_impl::CommandSend* LidarAPI_impl::lidar_send_of(uint32_t id) {
  using R = _msg_API_list_;
  using A = LidarAPI_impl;
  // A configuration-table read or write; the timeout report names the offset.
  static constexpr auto config = [](A& a, R& r) {
    const auto c = r.get<ClassicArgConfig>();
    // Set before sending, so a send that fails reports the offset too.
    r.timeout_status = c.offset;
    if (r.id == classic_cmd::kReadConfig) return a.wrap(a.m_protocol->DL_read_config_table(c.offset, c.length));
    return a.wrap(a.m_protocol->DL_write_config_table(c.offset, r.args + kClassicArgDataOffset, c.length));
  };
  // The hub's per-lidar parameter requests.
  static constexpr auto cb_param = [](A& a, R& r) {
    const auto c = r.get<_CB_LIDAR_PARAM_DETAIL>();
    switch (r.id) {
      case classic_cmd::kCbReadMotorConfig: return a.wrap(a.m_protocol->DL_cb_read_lidar_motor_config(c.code));
      case classic_cmd::kCbWriteMotorConfig:
        a.m_protocol->DL_cb_write_lidar_motor_config(c.code, int(c.config[0]), int(c.config[1]));
        return 1;
      case classic_cmd::kCbRead3to1Param: return a.wrap(a.m_protocol->DL_cb_read_lidar_3to1_param(c.code));
      case classic_cmd::kCbReadExternalParam: return a.wrap(a.m_protocol->DL_cb_read_lidar_external_param(c.code));
      case classic_cmd::kCbWriteExternalParam:
        return a.wrap(a.m_protocol->DL_cb_write_lidar_external_param(c.code, c.roll, c.pitch, c.yaw, c.x, c.y, c.z));
      default: return a.wrap(a.m_protocol->DL_cb_read_lidar_status(c.code));  // kCbReadLidarStatus
    }
  };
  // The hub's firmware steps towards one of its lidars.
  static constexpr auto cb_update = [](A& a, R& r) {
    const auto d = r.get<_UPDATE_FIRMWARE_DETIAL_S_>();
    const unsigned char* data = r.args + kClassicArgDataOffset;
    if (r.id == classic_cmd::kCbStartUpdate) {
      r.deadline_tick = r.start_tick + d.start_timeout;
      return a.wrap(a.m_protocol->DL_cb_requeset_start_firmware_update(d.size, d.target));
    }
    if (r.id == classic_cmd::kCbTransFirmware)
      return a.wrap(a.m_protocol->DL_cb_trans_firmware_data(data, d.chunk_number, d.chunk_length, d.target));
    return a.wrap(a.m_protocol->DL_cb_finish_firmware_data(data, d.target));  // kCbFinishUpdate
  };
  static constexpr CommandSend kSends[] = {
      {classic_cmd::kRequestConnect, false,
       [](A& a, R& r) {
         auto d = r.get<_SOCKET_DETAIL_S_>();
         const int res = a.DL_socket_connect(&d, r.seq);
         // The connect fills in host_port, and writing the record back makes it readable through
         // get_current_msg.
         r.put(d);
         // The epoch taken before the send may belong to the former socket. Read again after the
         // connect, it matches the one the device's answer arrives with.
         if (a.m_ctrl) r.epoch = a.m_ctrl->ctrl_epoch();
         return res;
       }},
      {classic_cmd::kReadConfig, true, config},
      {classic_cmd::kWriteConfig, true, config},
      {classic_cmd::kSampleStatus, false,
       [](A& a, R& r) { return a.wrap(a.m_protocol->DL_set_sample_status(r.get<uint8_t>())); }},
      {classic_cmd::kApdSample, true,
       [](A& a, R& r) {
         const auto s = r.get<_APD_CALIBRATION_DETAIL_>();
         return a.wrap(a.m_protocol->DL_APDCali_read_sample(&s));
       }},
      {classic_cmd::kResetLidar, false,
       [](A& a, R& r) { return a.wrap(a.m_protocol->DL_reset_lidar(r.get<uint8_t>())); }},
      {classic_cmd::kApdTemperature, true,
       [](A& a, R& r) { return a.wrap(a.m_protocol->DL_APDCali_set_temperature(r.get<uint16_t>())); }},
      {classic_cmd::kApdHighVolt, true,
       [](A& a, R& r) { return a.wrap(a.m_protocol->DL_APDCali_set_hv(r.get<uint16_t>())); }},
      {classic_cmd::kTlsBrightness, true,
       [](A& a, R& r) { return a.wrap(a.m_protocol->DL_APDCali_set_brightness(r.get<uint16_t>())); }},
      {classic_cmd::kLaserVoltage, true,
       [](A& a, R& r) { return a.wrap(a.m_protocol->DL_set_laser_output_volt(r.get<uint16_t>())); }},
      {classic_cmd::kWorkMode, false,
       [](A& a, R& r) {
         // Any other mode: nothing is sent and the request expires.
         const uint8_t mode = r.get<uint8_t>();
         return (mode == 0 || mode == 1) ? a.wrap(a.m_protocol->DL_set_workmode(mode)) : 1;
       }},
      {classic_cmd::kLogSampleStatus, false,
       [](A& a, R& r) { return a.wrap(a.m_protocol->DL_set_log_sample_status(r.get<uint8_t>())); }},
      {classic_cmd::kRequestProbe, false,
       [](A& a, R& r) {
         // The arguments hold a pointer to the caller's own vector, which must stay alive until
         // this request has ended. With a null pointer the results go into a local vector and are
         // dropped.
         auto* out = r.get<QVector<_ORQ_LASER_PROBE_RES_s_>*>();
         QVector<_ORQ_LASER_PROBE_RES_s_> local;
         const int res = a.DL_probe_lidar(1500, out ? *out : local);
         // The probe has its results when the call returns, so the request is settled here and
         // waits for no package.
         r.status = res < 0 ? -1 : 1;
         return res;
       }},
      {classic_cmd::kRequestDisconnect, false,
       [](A& a, R& r) {
         r.status = a.DL_socket_disconnect(r.seq) < 0 ? -1 : 1;
         return r.status;
       }},
      {classic_cmd::kRequestHeartbeatInterval, false,
       [](A& a, R& r) {
         a.change_heart_beat_timeout(int(r.get<uint32_t>()));
         r.status = 1;
         return 1;
       }},
      {classic_cmd::kSignalConfig, true,
       [](A& a, R& r) { return a.wrap(a.m_protocol->DL_set_signal_config(r.args)); }},
      {classic_cmd::kGetFirmware, true, [](A& a, R&) { return a.wrap(a.m_protocol->DL_get_firmware()); }},
      {classic_cmd::kMultiLaserEnable, true,
       [](A& a, R& r) { return a.wrap(a.m_protocol->DL_set_multi_laser_enable(r.get<int32_t>())); }},
      {classic_cmd::kMultiApdEnable, true,
       [](A& a, R& r) { return a.wrap(a.m_protocol->DL_set_multi_apd_enable(r.get<int32_t>())); }},
      {classic_cmd::kMotorSpeed, true,
       [](A& a, R& r) {
         const auto m = r.get<ClassicArgMotor>();
         return a.wrap(a.m_protocol->DL_set_motor_speed_in_ram(m.a, m.b));
       }},
      {classic_cmd::kFanSpeed, true,
       [](A& a, R& r) { return a.wrap(a.m_protocol->DL_set_fan_speed(r.get<int32_t>())); }},
      {classic_cmd::kEncType, true,
       [](A& a, R& r) {
         auto e = r.get<ClassicArgEnc>();
         {
           // Locked just while the key is handed over, and not during the send. The table lock is
           // already held at this point.
           std::lock_guard<std::mutex> k(a.m_key_lock);
           a.m_protocol->set_cipher_key(a.m_key, a.m_iv);
         }
         const int res = a.wrap(a.m_protocol->DL_set_enc_type(int(e.type), e.block, 16));
         // The frame layer has the key for this one send; it is cleared whether or not the send
         // worked.
         a.m_protocol->set_cipher_key(QByteArray(), QByteArray());
         std::memset(e.block, 0, sizeof e.block);
         // r is stored back into the table after the send, so clearing the arguments here also
         // clears the table's copy of the block.
         std::memset(r.args, 0, sizeof(ClassicArgEnc));
         return res;
       }},
      {classic_cmd::kCbStatus, false,
       [](A& a, R& r) {
         const int res = a.wrap(a.m_protocol->DL_cb_obtain_status());
         // handle_package turns the answer to this command into msg_cb_status_changed before it
         // looks at the table, so no answer could settle the request; the successful send does.
         if (res > 0) r.status = 1;
         return res;
       }},
      {classic_cmd::kCbWorkMode, false,
       [](A& a, R& r) { return a.wrap(a.m_protocol->DL_cb_set_workmode(r.get<uint8_t>())); }},
      {classic_cmd::kCbPclEnable, false,
       [](A& a, R& r) { return a.wrap(a.m_protocol->DL_cb_set_lidar_pcl_enble(r.args[0], r.args[1])); }},
      {classic_cmd::kCbReadMotorConfig, true, cb_param},
      {classic_cmd::kCbWriteMotorConfig, true, cb_param},
      {classic_cmd::kCbRead3to1Param, true, cb_param},
      {classic_cmd::kCbReadExternalParam, true, cb_param},
      {classic_cmd::kCbWriteExternalParam, true, cb_param},
      {classic_cmd::kCbReadLidarStatus, true, cb_param},
      {classic_cmd::kCbInterfacePower, true,
       [](A& a, R& r) {
         return a.wrap(a.m_protocol->DL_cb_set_interface_power(_ORQ_CB_POWER_STATUS(r.get<int32_t>())));
       }},
      {classic_cmd::kCbSyncSigStatus, true,
       [](A& a, R&) { return a.wrap(a.m_protocol->DL_cb_get_lidar_sycn_sig_status()); }},
      {classic_cmd::kCbWriteAllConfig, true,
       [](A& a, R& r) { return a.wrap(a.m_protocol->DL_cb_write_all_lidar_config(r.get<CB_LIDAR_CONFIG_DETAIL_t>())); }},
      {classic_cmd::kCbEnterRoot, true,
       [](A& a, R&) { return a.wrap(a.m_protocol->DL_cb_set_child_lidar_enter_root()); }},
      {classic_cmd::kCbEnterUpdate, true,
       [](A& a, R& r) {
         // The last 4 bytes of the argument block hold the length of the data before them. A
         // length beyond that space is refused, since it would take in the length field and what
         // lies behind the block.
         const uint32_t n = r.get<uint32_t>(R::kArgSize - 4);
         return n > uint32_t(R::kArgSize - 4) ? -1 : a.wrap(a.m_protocol->DL_cb_enter_firmware_update_mode(r.args, int(n)));
       }},
      {classic_cmd::kCbStartUpdate, true, cb_update},
      {classic_cmd::kCbTransFirmware, true, cb_update},
      {classic_cmd::kCbFinishUpdate, true, cb_update},
      {classic_cmd::kCbUpdateStatus, true,
       [](A& a, R&) { return a.wrap(a.m_protocol->DL_cb_get_update_firwmare_to_lidar_status()); }},
  };
  return implRuleOf(kSends, id);
}

void LidarAPI_impl::cmd_handle(_msg_API_list_& r) {
  if (!m_ctrl) {
    r.status = -1;
    return;
  }
  // The frame goes out under the request's sequence number, by which handle_package finds the
  // entry again. Heartbeats overwrite this value, so it is set for each command.
  m_protocol->seq_num = r.seq;
  const CommandSend* rule = r.kind == classic_cmd::kKindNormal ? normal_send_of(r.id) : lidar_send_of(r.id);
  // An id without a rule sends nothing and leaves status 0, so the request runs into its deadline.
  if (!rule) return;
  // Set before sending, so that a failed send is reported under the command's id. For other
  // commands the value from the caller's record stays.
  if (rule->acked) r.expected_ack = r.id;
  // Zero or more leaves the status alone: it stays 0 until the answer, unless the rule has settled
  // the request itself.
  if (rule->send(*this, r) < 0) r.status = -1;
}

void LidarAPI_impl::special_cmd_handle(_msg_API_list_& r) {
  if (r.id == classic_cmd::kRequestSerialOpen) {
    // One byte longer than the 256 copied, so a name that fills them all still ends in a zero.
    char name[257] = {};
    std::memcpy(name, r.args, 256);
    // The port is open or has failed when the call returns, so serial requests end here and no
    // package answers them.
    r.status = DL_serial_open(QString::fromLatin1(name)) < 0 ? -1 : 1;
  } else if (r.id == classic_cmd::kRequestSerialClose) {
    r.status = DL_serial_close() < 0 ? -1 : 1;
  }
}

// ---------------------------------------------------------------------------------------------------
// Packages

void LidarAPI_impl::msg_receiver_handle() {
  if (!m_receiver) return;
  _GET_PACKAGE_MSG_DETAIL_ p;
  // Each signal takes at most one package; a negative result means there was none to take.
  if (m_receiver->get_one_package_detail(p) < 0) return;
  handle_package(p);
  // The engine is done with the package's slot.
  m_ack_fence->fetch_add(1, std::memory_order_release);
}

void LidarAPI_impl::handle_package(const _GET_PACKAGE_MSG_DETAIL_& p) {
  // Comes before the table lookup, so hub status reaches listeners whatever its sequence number
  // and without an open request.
  if (p.cmd_id == classic_cmd::kCbStatus) {
    emit msg_cb_status_changed(p.data, p.length);
    return;
  }
  // Answers and ticks change entries in place, so the lock is held until the rule has finished and
  // r is no longer used.
  std::lock_guard<std::mutex> l(m_table_lock);
  auto it = m_table.find(p.seq);
  // Reached when the request has expired or was removed; the late answer is dropped.
  if (it == m_table.end()) return;
  _msg_API_list_& r = *it;
  // An answer must carry the request's answer id, arrive over the request's link, and find it open.
  if (r.done || p.cmd_id != r.answer_id || p.epoch != r.epoch) return;
  if (r.kind == classic_cmd::kKindNormal || r.kind == classic_cmd::kKindLidar) cmd_ack_handle(r, p);
}

// An answer to a command as its rule reads it.
struct LidarAPI_impl::CommandAnswer {
  bool waiting;           // a caller waits for the request (no signal is emitted)
  int rc;                 // the device's return code
  uint32_t id;            // the answer's command id
  unsigned char* data;    // the answer's data after the return code
  unsigned char* payload; // the data with the return code before it
  int len;
};

// How each command's answer settles its request (the normal commands, then the lidar commands).
struct LidarAPI_impl::AckRule {
  uint32_t id;
  // Sets the request's status and may report; cmd_ack_handle then runs finish_rule, which decides
  // whether the request is done.
  void (*settle)(LidarAPI_impl& api, _msg_API_list_& r, const CommandAnswer& p);
};

// A firmware chunk, the end of the firmware or a restart (directly or through the hub): a refused step is a
// failure, waiting or not.
void LidarAPI_impl::firmware_step_ack(_msg_API_list_& r, const CommandAnswer& p) {
  if (p.rc != 0) {
    if (!p.waiting) report(r, int(p.id), 0, nullptr, -1);
    r.status = -1;
  } else {
    // The payload starts one byte before the data, at the return code, hence the length plus one:
    // 4 data bytes are reported as 5.
    if (!p.waiting) report(r, int(p.id), 1, p.payload, p.len + 1);
    r.status = 1;
  }
}

// The answer to entering firmware-update mode (directly or through the hub); 167: the device is already waiting
// for an update.
void LidarAPI_impl::enter_update_mode_ack(_msg_API_list_& r, const CommandAnswer& p) {
  if (p.waiting) {
    r.status = (p.rc == 0 || p.rc == 167) ? 1 : -1;
  } else if (p.rc == 0) {
    report(r, int(p.id), 1, p.payload, p.len + 1);
    r.status = 1;
  } else if (p.rc == 167) {
    // The listener gets 167 in place of 1 and no data, so it can tell this case from a fresh
    // entry; the request still ends as a success.
    report(r, int(p.id), 167, nullptr, 0);
    r.status = 1;
  } else {
    report(r, int(p.id), 0, nullptr, -1);
    r.status = -1;
  }
}

// The answer to a request to start a firmware update (directly or, `through_hub`, to a lidar behind the hub). A
// waiting caller gets the answer's first u16 as the status; 253 (busy) is reported without ending the request:
// a direct request is re-armed for five ticks, one through the hub stays in the table (status 2) until a later
// answer.
void LidarAPI_impl::start_update_ack(_msg_API_list_& r, const CommandAnswer& p, bool through_hub) {
  if (p.waiting) {
    // The u16 is little-endian: bytes 2C 01 give status 300. An answer with fewer than 2 data
    // bytes counts as failed.
    r.status = (p.rc == 0 && p.len >= 2) ? int(le::ReadU16(p.data)) : -1;
    // Set here because the answer's value can be 0, which finish_rule would take for a request
    // still open.
    r.done = 1;
  } else if (p.rc == 0) {
    report(r, int(p.id), 1, p.payload, p.len + 1);
    r.status = 1;
  } else if (p.rc == 253) {
    // Not final, so the later answer or the timeout still gets its own signal.
    report(r, int(p.id), 2, p.payload, p.len + 1, false);
    if (through_hub) {
      // The tick leaves status 2 alone, so this request has no deadline any more and stays until
      // an answer settles it or it is removed.
      r.status = 2;
    } else {
      r.status = 0;
      // Five ticks from now, with expiry on the sixth, so the device has 0.5 to 0.6 s to answer
      // again before the timeout is reported.
      r.deadline_tick = m_tick + 5;
    }
  }
}

const LidarAPI_impl::AckRule* LidarAPI_impl::normal_ack_rule_of(uint32_t id) {
  using R = _msg_API_list_;
  using A = LidarAPI_impl;
  using P = CommandAnswer;
  static constexpr auto firmware_step = [](A& a, R& r, const P& p) { a.firmware_step_ack(r, p); };
  static constexpr AckRule kRules[] = {
      {classic_cmd::kReadVersion,
       [](A& a, R& r, const P& p) {
         if (p.rc != 0) return a.fail(r);
         if (p.waiting) {
           implCopyOut(r.get<ClassicArgU32x2Dst>().dst, p.data, p.len - 1);
         } else {
           const auto v = r.get<ClassicArgU32x2Dst>();
           // The answer's last byte is overwritten by the first of two 4-byte values, so the
           // reported length is len - 1 + 8 = len + 7. With len 10 they fill bytes 9 to 16 and 17
           // are reported. The package's buffer must have 7 bytes of room behind the answer.
           unsigned char* at = p.data + (p.len > 0 ? p.len - 1 : -1);
           std::memcpy(at, &v.a, 4);
           std::memcpy(at + 4, &v.b, 4);
           a.report(r, int(r.expected_ack), 1, p.data, p.len + 7);
         }
         r.status = 1;
       }},
      {classic_cmd::kEnterUpdate, [](A& a, R& r, const P& p) { a.enter_update_mode_ack(r, p); }},
      {classic_cmd::kStartUpdate, [](A& a, R& r, const P& p) { a.start_update_ack(r, p, false); }},
      {classic_cmd::kTransFirmware, firmware_step},
      {classic_cmd::kFinishUpdate, firmware_step},
      {classic_cmd::kRestart, firmware_step},
      {classic_cmd::kSetDeviceSn, [](A&, R& r, const P& p) { r.status = p.rc == 0 ? 1 : -1; }},
      {classic_cmd::kGetDeviceSn,
       [](A&, R& r, const P& p) {
         // Failure is the default, and the checks below turn it into success.
         r.status = -1;
         if (p.rc != 0 || p.len < 2) return;
         const int n = le::ReadU16(p.data);
         const auto t = r.get<ClassicArgTypeDst>();
         // The u16 length must be at most 16, lie within the answer and fit the caller's buffer: n
         // = 14 needs an answer of 16 bytes or more. A number that does not fit is a failure and
         // is not cut short.
         if (n <= 16 && n + 2 <= p.len && n <= t.dst.size) {
           implCopyOut(t.dst, p.data + 2, n);
           r.status = 1;
         }
       }},
      {classic_cmd::kEquipStatus,
       [](A&, R& r, const P& p) {
         if (p.rc != 0) {
           r.status = -1;
           return;
         }
         // At most 99 bytes are copied, even into a larger buffer.
         implCopyOut(r.get<ClassicReplyBuffer>(), p.data, qMin(p.len, 99));
         r.status = 1;
       }},
  };
  return implRuleOf(kRules, id);
}

const LidarAPI_impl::AckRule* LidarAPI_impl::lidar_ack_rule_of(uint32_t id) {
  using R = _msg_API_list_;
  using A = LidarAPI_impl;
  using P = CommandAnswer;
  // Settings confirmed by the device: the expected acknowledgement with no data, or the failure.
  static constexpr auto confirmed = [](A& a, R& r, const P& p) {
    if (p.rc != 0) return a.fail(r);
    if (!p.waiting) a.report(r, int(r.expected_ack), 1, nullptr, 0);
    r.status = 1;
  };
  // Settings whose acknowledgement carries 1 (or 0 with a failure) in the status.
  static constexpr auto confirmed_or_not = [](A& a, R& r, const P& p) {
    // Reported under the answer's id, because the two hub commands that use this rule are not
    // marked as acked and get no expected_ack from cmd_handle.
    if (!p.waiting) a.report(r, int(p.id), p.rc == 0 ? 1 : 0, nullptr, p.rc == 0 ? 0 : -1);
    r.status = p.rc == 0 ? 1 : -1;
  };
  // Readings copied to a waiting caller or reported whole.
  static constexpr auto reading = [](A& a, R& r, const P& p) {
    if (p.rc != 0) return a.fail(r);
    if (p.waiting)
      implCopyOut(r.get<ClassicReplyBuffer>(), p.data, p.len);
    else
      a.report(r, int(r.expected_ack), 1, p.data, p.len);
    r.status = 1;
  };
  // Settings whose acknowledgement carries a length of 1.
  static constexpr auto set_one = [](A& a, R& r, const P& p) {
    if (p.rc != 0) return a.fail(r);
    if (!p.waiting) a.report(r, int(r.expected_ack), 1, nullptr, 1);
    r.status = 1;
  };
  // The hub's per-lidar parameters.
  static constexpr auto cb_param = [](A& a, R& r, const P& p) {
    if (p.rc == 0) {
      if (p.waiting) {
        const auto c = r.get<_CB_LIDAR_PARAM_DETAIL>();
        implCopyOut({c.reply, c.reply_size}, p.data, p.len);
      } else {
        a.report(r, int(r.expected_ack), 1, p.data, p.len);
      }
      r.status = 1;
    } else if (p.id == classic_cmd::kCbRead3to1Param || p.id == classic_cmd::kCbReadExternalParam) {
      a.fail(r);
    } else {
      // These requests pass the device's return code on: code 5 arrives as status 5 with length
      // -1, whereas the two reads above report 0.
      if (!p.waiting) a.report(r, int(r.expected_ack), p.rc, nullptr, -1);
      r.status = -1;
    }
  };
  // The hub's settings that report the answer's data.
  static constexpr auto cb_setting = [](A& a, R& r, const P& p) {
    if (p.rc != 0) return a.fail(r);
    if (!p.waiting) a.report(r, int(r.expected_ack), 1, p.data, p.len);
    r.status = 1;
  };
  // A firmware chunk or the end of the firmware, sent through the hub.
  static constexpr auto cb_firmware_step = [](A& a, R& r, const P& p) { a.firmware_step_ack(r, p); };
  static constexpr AckRule kRules[] = {
      {classic_cmd::kReadConfig,
       [](A& a, R& r, const P& p) {
         implTrace(a.m_trace, "read status receive");
         // All three codes deliver data. A listener gets the code as the status and can tell them
         // apart; a waiting caller gets 1 for each.
         if (p.rc == 0 || p.rc == 16 || p.rc == 17) {
           if (p.waiting) {
             if (p.len <= 7) {
               r.status = -1;
             } else {
               // The first 8 bytes come before the table's content and are skipped: an answer of
               // 72 bytes gives 64. A listener gets the whole answer, those 8 bytes included.
               implCopyOut(r.get<ClassicArgConfig>().dst, p.data + 8, p.len - 8);
               r.status = 1;
             }
           } else {
             a.report(r, classic_cmd::kReadConfig, p.rc, p.data, p.len);
             r.status = 1;
           }
         } else {
           // timeout_status was set to the offset when the request was sent, so the listener
           // learns which part of the table failed.
           if (!p.waiting) a.report(r, classic_cmd::kReadConfig, int(r.timeout_status), nullptr, -1);
           r.status = -1;
         }
       }},
      {classic_cmd::kWriteConfig,
       [](A& a, R& r, const P& p) {
         // The status is the offset in both cases, so success shows in the length alone: 0 when
         // written, -1 when refused.
         if (!p.waiting) a.report(r, classic_cmd::kWriteConfig, int(r.timeout_status), nullptr, p.rc == 0 ? 0 : -1);
         r.status = p.rc == 0 ? 1 : -1;
       }},
      {classic_cmd::kSampleStatus,
       [](A& a, R& r, const P&) {
         const uint8_t state = r.get<uint8_t>();
         if (state == 0) {
           if (a.m_pcl) a.m_pcl->set_receiving_enabled(false);
           r.status = 1;
         } else if (state == 1) {
           // Cleared before receiving is enabled, so points left from an earlier run do not come
           // out ahead of the new ones.
           if (a.m_receiver) a.m_receiver->clear_pcl_buffer();
           if (a.m_pcl) a.m_pcl->set_receiving_enabled(true);
           r.status = 1;
         }
       }},
      {classic_cmd::kApdSample,
       [](A& a, R& r, const P& p) {
         if (p.rc != 0 || p.len < 1) return a.fail(r);
         if (p.waiting) {
           const auto s = r.get<_APD_CALIBRATION_DETAIL_>();
           // The first data byte is not part of the samples and is skipped, hence the check above
           // for at least one byte.
           implCopyOut({s.dst, s.dst_size}, p.data + 1, p.len - 1);
         } else {
           a.report(r, int(r.expected_ack), 1, p.data + 1, p.len - 1);
         }
         r.status = 1;
       }},
      {classic_cmd::kResetLidar, [](A&, R& r, const P& p) { r.status = p.rc == 0 ? 1 : -1; }},
      {classic_cmd::kApdTemperature, confirmed},
      {classic_cmd::kApdHighVolt, confirmed},
      {classic_cmd::kTlsBrightness, confirmed},
      {classic_cmd::kSignalConfig, confirmed},
      {classic_cmd::kWorkMode,
       [](A& a, R& r, const P&) {
         const uint8_t mode = r.get<uint8_t>();
         if (mode == 0 || mode == 1) {
           // Points buffered before the change of mode are dropped, so they are not read as points
           // of the new mode.
           if (a.m_pcl) a.m_pcl->clear_buffer();
           r.status = 1;
         }
       }},
      {classic_cmd::kLaserVoltage, confirmed_or_not},
      {classic_cmd::kCbWorkMode, confirmed_or_not},
      {classic_cmd::kCbPclEnable, confirmed_or_not},
      {classic_cmd::kLogSampleStatus,
       [](A& a, R& r, const P&) {
         const uint8_t state = r.get<uint8_t>();
         if (state <= 1) {
           if (a.m_ctrl) a.m_ctrl->set_log_enabled(state == 1);
           r.status = 1;
         }
       }},
      {classic_cmd::kConnectAnswer,
       [](A& a, R& r, const P& p) {
         // The device confirms the connect; only a return code of 0 opens the link.
         implTrace(a.m_trace, "finish send connect data");
         if (p.rc == 0) {
           a.start_heart_beat();
           r.status = 1;
         } else {
           // A refusal settles the request and nothing more: no heartbeat starts, and the sockets
           // opened for the connect are left to a disconnect.
           r.status = -1;
         }
       }},
      {classic_cmd::kGetFirmware, reading},
      {classic_cmd::kCbSyncSigStatus, reading},
      {classic_cmd::kCbUpdateStatus, reading},
      {classic_cmd::kMultiLaserEnable, set_one},
      {classic_cmd::kMultiApdEnable, set_one},
      {classic_cmd::kMotorSpeed, set_one},
      {classic_cmd::kFanSpeed, set_one},
      {classic_cmd::kEncType, set_one},
      {classic_cmd::kCbReadMotorConfig, cb_param},
      {classic_cmd::kCbWriteMotorConfig, cb_param},
      {classic_cmd::kCbReadLidarStatus, cb_param},
      {classic_cmd::kCbRead3to1Param, cb_param},
      {classic_cmd::kCbReadExternalParam, cb_param},
      {classic_cmd::kCbWriteExternalParam, cb_setting},
      {classic_cmd::kCbInterfacePower, cb_setting},
      {classic_cmd::kCbWriteAllConfig, cb_setting},
      {classic_cmd::kCbEnterRoot, cb_setting},
      {classic_cmd::kCbEnterUpdate, [](A& a, R& r, const P& p) { a.enter_update_mode_ack(r, p); }},
      {classic_cmd::kCbStartUpdate, [](A& a, R& r, const P& p) { a.start_update_ack(r, p, true); }},
      {classic_cmd::kCbTransFirmware, cb_firmware_step},
      {classic_cmd::kCbFinishUpdate, cb_firmware_step},
  };
  return implRuleOf(kRules, id);
}

void LidarAPI_impl::cmd_ack_handle(_msg_API_list_& r, const _GET_PACKAGE_MSG_DETAIL_& p) {
  // The request's kind picks the table, because ids are looked up separately for normal and lidar
  // commands.
  const AckRule* rule = r.kind == classic_cmd::kKindNormal ? normal_ack_rule_of(p.cmd_id) : lidar_ack_rule_of(p.cmd_id);
  // Without a rule the request stays open until its deadline.
  if (!rule) return;
  // data - 1 relies on the return code lying directly before the data in the package's buffer.
  rule->settle(*this, r, CommandAnswer{r.wait != 0, int(p.ret_code), p.cmd_id, p.data, p.data - 1, p.length});
  finish_rule(r);
}

// ---------------------------------------------------------------------------------------------------
// Tick

void LidarAPI_impl::msg_init_tick_timer_handle() {
  // Created here and not in the constructor, since a QTimer has to be started on the thread it
  // belongs to. Deleting the old one first means a repeated call never leaves two timers advancing
  // the tick.
  delete m_tick_timer;
  m_tick_timer = new QTimer(this);
  // Qt's default coarse timers may be off by 5 percent, which would stretch or shorten each
  // deadline counted in ticks.
  m_tick_timer->setTimerType(Qt::PreciseTimer);
  // The unit of every tick count in the table: 10 ticks are one second.
  m_tick_timer->setInterval(100);
  connect(m_tick_timer, &QTimer::timeout, this, &LidarAPI_impl::lidar_tick_timeout_handle);
  m_tick_timer->start();
}

void LidarAPI_impl::lidar_tick_timeout_handle() {
  std::lock_guard<std::mutex> l(m_table_lock);
  ++m_tick;
  for (auto it = m_table.begin(); it != m_table.end();) {
    _msg_API_list_& r = *it;
    // Strictly less, so a request still has its full last tick.
    if (!(r.deadline_tick < m_tick)) {
      ++it;
      continue;
    }
    // A waiting request is marked as ended but not erased, because its caller still has to read
    // the status and then takes it out with remove_api_list.
    if (r.wait) {
      if (!r.done) {
        r.status = -1;
        r.done = 1;
      }
      ++it;
    } else if (r.reported || r.status == 1) {
      // erase returns the next entry, which is why the loop header does not advance the iterator.
      it = m_table.erase(it);
    } else if (r.status == 0 || r.status == -1) {
      // Status 0 means that no answer came. The length of -1 marks the failure, and the status
      // argument is the request's timeout_status.
      emit_ack(int(r.expected_ack), int(r.timeout_status), nullptr, -1);
      it = m_table.erase(it);
    } else {
      // Keeps hub updates that were reported busy (status 2).
      ++it;
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Link

bool LidarAPI_impl::wait_worker(const std::shared_ptr<std::atomic<int>>& status, int sleep_ms) {
  // Blocks the calling thread until the worker stores a result: 0 is pending, 1 success, anything
  // else a failure. No package or tick is handled on this thread meanwhile.
  QElapsedTimer t;
  t.start();
  while (status->load() == 0) {
    // After a timeout the posted task can still store its result, because it holds a share of the
    // status object.
    if (t.elapsed() > kImplWorkerWaitMs) return false;
    if (sleep_ms > 0)
      QThread::msleep(unsigned(sleep_ms));
    else
      QThread::yieldCurrentThread();
  }
  return status->load() == 1;
}

int LidarAPI_impl::DL_socket_connect(_SOCKET_DETAIL_S_* detail, unsigned short seq) {
  if (TVK_FAIL_IF(!m_ctrl || !m_pcl || !detail, lcClassic,
                  "no control or point channel (not connected), or no record"))
    return -1;
  unsigned short p = 0;
  // The control socket is given this port and the point socket the next one: with 50000 for
  // control, points are asked for on 50001.
  m_ctrl->get_useful_udp_port(p);
  m_protocol->set_receiver_detail(detail->receiver_type, detail->receiver_index);
  m_protocol->set_cmd_set(detail->cmd_set);
  m_ctrl->set_socket_param(QHostAddress(detail->device_ip), detail->device_port, p);

  auto st = classic_make_status();
  Lidar_ctrl_interface_thread* ctrl = m_ctrl;
  ctrl->post([ctrl, st] { ctrl->create_control_udp_socket(st); });
  // The control socket must be up before the point socket is set up and the connect frame is sent
  // through it.
  if (TVK_FAIL_IF(!wait_worker(st, 10), lcClassic, "the worker did not answer in time")) return -1;
  implTrace(m_trace, "finish start ctrl thread");

  const QString host = m_ctrl->output_host_address();
  m_pcl->set_socket_param(host, static_cast<unsigned short>(p + 1));
  m_pcl->set_device_address(QHostAddress(detail->device_ip));
  auto st2 = classic_make_status();
  Lidar_pcl_interface_thread* pcl = m_pcl;
  pcl->post([pcl, st2] { pcl->start_receive_udp(st2); });
  if (TVK_FAIL_IF(!wait_worker(st2, 10), lcClassic, "the worker did not answer in time")) return -1;
  implTrace(m_trace, "finish start pcl thread");

  m_protocol->seq_num = seq;
  // The data port announced is the one the point socket is bound to (p + 1 unless that was taken).
  if (TVK_FAIL_IF(m_protocol->DL_socket_connect(host, m_pcl->data_port()) < 0, lcClassic,
                  "DL_socket_connect failed"))
    return -1;
  implTrace(m_trace, "finish send connect data");
  detail->host_port = m_ctrl->control_port();
  // Means that the connect was sent. The request stays at status 0 until the device's answer
  // arrives.
  return 1;
}

int LidarAPI_impl::DL_socket_disconnect(unsigned short seq) {
  if (TVK_FAIL_IF(!m_ctrl || !m_pcl, lcClassic, "no control or point channel (not connected)")) return -1;
  if (m_ctrl->control_open()) {
    m_protocol->seq_num = seq;
    // Sent while the control socket is still open. If it fails, the function leaves here with the
    // sockets and the heartbeat still running, so the disconnect can be tried again.
    if (TVK_FAIL_IF(m_protocol->DL_socket_disconnect() < 0, lcClassic, "DL_socket_disconnect failed")) return -1;
    m_ctrl->stop_socket();
    auto st = classic_make_status();
    Lidar_ctrl_interface_thread* ctrl = m_ctrl;
    ctrl->post([ctrl, st] { ctrl->delete_control_udp_socket(st); });
    // The result is ignored: a worker slow to close its socket delays the disconnect by up to 3 s
    // but does not make it fail.
    wait_worker(st, 1);
  }
  if (m_pcl->started()) {
    m_pcl->stop_read_udp();
    auto st = classic_make_status();
    Lidar_pcl_interface_thread* pcl = m_pcl;
    pcl->post([pcl, st] { pcl->stop_receive_udp(st); });
    wait_worker(st, 1);
  }
  m_protocol->clear_receiver_detail();
  stop_heart_beat_timer();
  return 1;
}

int LidarAPI_impl::DL_serial_open(const QString& port) {
  if (TVK_FAIL_IF(!m_ctrl, lcClassic, "no control channel (not connected)")) return -1;
  m_ctrl->set_com_param(port);
  auto st = classic_make_status();
  Lidar_ctrl_interface_thread* ctrl = m_ctrl;
  ctrl->post([ctrl, st] { ctrl->create_stream_serial_port(st); });
  if (TVK_FAIL_IF(!wait_worker(st, 1), lcClassic, "the worker did not answer in time")) return -1;
  // Set once the port is open, so a failed open leaves the protocol type as it was.
  m_protocol->set_protocol_type(Lidar_protocol::PROTOCOL_V1_DEFAULT);
  return 1;
}

int LidarAPI_impl::DL_serial_close() {
  if (TVK_FAIL_IF(!m_ctrl, lcClassic, "no control channel (not connected)")) return -1;
  auto st = classic_make_status();
  Lidar_ctrl_interface_thread* ctrl = m_ctrl;
  ctrl->post([ctrl, st] { ctrl->delete_stream_serial_port(st); });
  return wait_worker(st, 5) ? 1 : -1;
}

int LidarAPI_impl::DL_probe_lidar(int time_ms, QVector<_ORQ_LASER_PROBE_RES_s_>& out) {
  if (TVK_FAIL_IF(!m_ctrl, lcClassic, "no control channel (not connected)")) return -1;
  return m_protocol->DL_probe_lidar(time_ms, out);
}

int LidarAPI_impl::DL_heart_beat(int interval_ms) {
  if (TVK_FAIL_IF(!m_ctrl, lcClassic, "no control channel (not connected)")) return -1;
  // Heartbeats count in a sequence of their own and have no table entry, so they never expire as
  // requests.
  m_protocol->seq_num = m_heart_seq++;
  return wrap(m_protocol->DL_heart_beat(interval_ms));
}

void LidarAPI_impl::start_heart_beat() {
  // A timer already running is kept, so a second connect answer does not start a second heartbeat.
  if (m_heart_timer) return;
  m_heart_interval = kImplHeartbeatMs;
  m_heart_timer = new QTimer(this);
  m_heart_timer->setInterval(int(m_heart_interval));
  connect(m_heart_timer, &QTimer::timeout, this, &LidarAPI_impl::heart_beat_timeout_handle);
  // The first heartbeat goes out at once, because the timer fires only after a full interval.
  DL_heart_beat(int(m_heart_interval));
  m_heart_timer->start();
}

void LidarAPI_impl::stop_heart_beat_timer() {
  if (!m_heart_timer) return;
  m_heart_timer->stop();
  m_heart_timer->disconnect(this);
  delete m_heart_timer;
  m_heart_timer = nullptr;
}

// Runs on the same thread as the heartbeat timer, so the flag needs no lock.
void LidarAPI_impl::msg_heart_beat_handle() { m_heart_answered = 1; }

void LidarAPI_impl::heart_beat_timeout_handle() {
  if (!m_heart_timer) return;
  // The flag covers the time since the last heartbeat that followed an answer. At 2000 ms, after
  // the last answered round at 0 s, silence raises the miss count to 5 at 10 s, and at 12 s the
  // link is given up.
  if (m_heart_answered) {
    DL_heart_beat(int(m_heart_interval));
    m_heart_miss = 0;
    m_heart_answered = 0;
  } else if (m_heart_miss >= 5) {
    // The heartbeat is stopped before the signal, so the loss is announced once. The sockets are
    // not closed here.
    stop_heart_beat_timer();
    emit_ack(35, 1, nullptr, 0);
  } else {
    DL_heart_beat(int(m_heart_interval));
    ++m_heart_miss;
  }
}

void LidarAPI_impl::change_heart_beat_timeout(int interval_ms) {
  // Without a running heartbeat, or with an interval of 0 or less, nothing changes; a request that
  // asked for it still ends with status 1.
  if (!m_heart_timer || interval_ms <= 0) return;
  m_heart_timer->stop();
  m_heart_interval = unsigned(interval_ms);
  m_heart_timer->setInterval(interval_ms);
  // Tells the device the new interval straight away; the restarted timer then counts a full
  // interval from here.
  DL_heart_beat(interval_ms);
  m_heart_timer->start();
}
