/*
 * A request is stored in list_ from a caller's thread, and a queue slot on the engine thread then
 * looks it up by sequence number and sends it through the command worker. It is settled by a
 * matching answer, a failed send or the tick sweep; callers with wait_flag 1 poll its status, the
 * others get MsgCmdAck. list_lock_ guards the records, while stop_lock_ guards the flags that
 * decide when point reception may close after a stop. A handshake must open both sockets before
 * its frame is sent, and its successful answer starts the heartbeat, which later decides whether
 * the link still holds.
 */
#include "sdk_lidar_task.h"

#include "base/timed_lock.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <chrono>
#include <QThread>
#include <QTimer>
#include <cstring>

#include "base/byte_order.h"
#include "base/soft_check.h"
#include "protocol/classic/classic_commands.h"
#include "sdk_commands.h"
#include "sdk_log.h"
#include "sdk_pcl_thread.h"

// The ring takes 1024 * 1500 = 1,536,000 bytes once, here, so StoreInRing never allocates.
SdkLidarTask::SdkLidarTask()
    : ack_ring_(size_t(kAckRingSlots) * kAckSlotSize),
      cmd_thread_(QStringLiteral("sdk-cmd-socket"), lcSdk()),
      pcl_thread_(QStringLiteral("sdk-point-socket"), lcSdk()) {
  Constructor();
}

// All connections are made before the threads start. They are queued, so a request to a worker
// returns at once and its outcome has to be polled from the worker's state, which is what WaitFor
// is for.
void SdkLidarTask::Constructor() {
  // Each socket worker is deleted on its thread as the thread ends, visibly ordered before the engine's end.
  cmd_worker_ = cmd_thread_.Adopt(new SdkCmdThread);
  connect(this, &SdkLidarTask::MsgInitCmdThread, cmd_worker_, &SdkCmdThread::MsgInitSocketHandle,
          Qt::QueuedConnection);
  connect(this, &SdkLidarTask::MsgDeleteCmdSocket, cmd_worker_, &SdkCmdThread::MsgDeleteSocketHandle,
          Qt::QueuedConnection);
  connect(this, &SdkLidarTask::MsgInitResetSock, cmd_worker_, &SdkCmdThread::MsgInitResetSocketHandle,
          Qt::QueuedConnection);
  // The signal carries no frame. It only tells the engine thread to fetch one from the worker with
  // GetRcvData.
  connect(cmd_worker_, &SdkCmdThread::MsgNewDataRecv, this, &SdkLidarTask::MsgNewDataRcvHandle,
          Qt::QueuedConnection);
  connect(cmd_worker_, &SdkCmdThread::MsgNewV1DataRecv, this, &SdkLidarTask::MsgNewV1DataRcvHandle,
          Qt::QueuedConnection);
  connect(cmd_worker_, &SdkCmdThread::MsgHeartBeatAckRcv, this, &SdkLidarTask::MsgHeartBeatAckRcvHandle,
          Qt::QueuedConnection);
  cmd_thread_.Start(QThread::InheritPriority);

  pcl_worker_ = pcl_thread_.Adopt(new SdkPclThread);
  connect(this, &SdkLidarTask::MsgInitPclThread, pcl_worker_, &SdkPclThread::MsgInitSockHandle,
          Qt::QueuedConnection);
  connect(this, &SdkLidarTask::MsgDeletePclSocket, pcl_worker_, &SdkPclThread::MsgDeleteSockHandle,
          Qt::QueuedConnection);
  pcl_thread_.Start(QThread::TimeCriticalPriority);
  ring_index_ = 0;
}

// The timers go first so that no tick or heartbeat can use a worker that is about to disappear.
SdkLidarTask::~SdkLidarTask() {
  delete tick_timer_;
  tick_timer_ = nullptr;
  delete heart_timer_;
  heart_timer_ = nullptr;
  cmd_thread_.Stop(-1);
  // This has to come before Stop: the worker is deleted as its thread ends, and the pointer is
  // dead afterwards.
  pcl_worker_->SetPclRcvEnable(false);
  pcl_thread_.Stop(-1);
  std::lock_guard<std::mutex> lock(list_lock_);
  list_.clear();
}

// Polls every 200 microseconds and blocks the calling thread without running its event loop. The
// predicate must therefore depend on something another thread changes; a slot queued to this
// object cannot make it true. It is tested before the deadline, so a timeout of 0 still gives one
// look.
template <typename Pred>
bool SdkLidarTask::WaitFor(Pred pred, int timeout_ms) {
  QDeadlineTimer deadline(timeout_ms);
  while (!pred()) {
    if (deadline.hasExpired()) return false;
    QThread::usleep(200);
  }
  return true;
}

// ---- request list (any thread) ----

int SdkLidarTask::AddMsgToList(MsgDetail_ detail, int ticks) {
  // Returns 1 when the record is stored, and -1 both when the lock is not had within 50 ms and
  // when the sequence number is already in the list. An existing record is never overwritten.
  if (TVK_FAIL_IF(!TryLockFor(list_lock_, 50), lcSdk, "busy (lock not taken in time)")) return -1;
  int result = -1;
  if (!list_.contains(detail.seq_num)) {
    // The sweep expires a record only when its deadline is below the current tick. Added at tick
    // 40 with 10 ticks, it gets deadline 50 and expires at tick 51, which is 1.0 to 1.1 s later at
    // 100 ms a tick.
    detail.deadline = tick_count_.load() + uint64_t(ticks > 0 ? ticks : 0);
    list_.insert(detail.seq_num, detail);
    result = 1;
  }
  list_lock_.unlock();
  return result;
}

// A result of -1 means either that the record is absent or that the request failed; the two cannot
// be told apart here.
int SdkLidarTask::GetMsgHanldeStatus(uint16_t seq_num, int timeout_ms) {
  if (timeout_ms < 0) {
    list_lock_.lock();
  } else if (!TryLockFor(list_lock_, timeout_ms)) {
    return -2;
  }
  auto it = list_.constFind(seq_num);
  const int status = it == list_.constEnd() ? -1 : it->status;
  list_lock_.unlock();
  return status;
}

// Copies the whole record under the lock, so the caller can read it afterwards without holding
// anything. On -1 `detail` is left untouched.
int SdkLidarTask::GetMsgDetail(uint16_t seq_num, MsgDetail_& detail) {
  std::lock_guard<std::mutex> lock(list_lock_);
  auto it = list_.constFind(seq_num);
  if (TVK_FAIL_IF(it == list_.constEnd(), lcSdk, "no such command record")) return -1;
  detail = *it;
  return 1;
}

// The tick sweep erases only records with wait_flag 0. One with wait_flag 1 stays, and keeps its
// sequence number taken, until it is removed here.
void SdkLidarTask::RemoveMsg(uint16_t seq_num) {
  std::lock_guard<std::mutex> lock(list_lock_);
  list_.remove(seq_num);
}

// ---- pass-through services ----

int SdkLidarTask::GetPclData(uint8_t* dst, int capacity) {
  if (TVK_FAIL_IF(!connected_.load(), lcSdk, "not connected")) return -1;
  return pcl_worker_->GetPclData(dst, capacity);
}

// stop_lock_ covers only the decision; each branch releases it before calling the point worker.
void SdkLidarTask::SetPointRecvEnable(bool on) {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(stop_lock_);
  if (on || !stopped_since_start_) {
    close_waits_for_answer_ = false;
    lock.unlock();
    pcl_worker_->SetPclRcvEnable(on);
    return;
  }
  const auto now = Clock::now();
  const auto ms = [](Clock::duration d) { return int(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); };
  if (stop_unanswered_) {
    // The answer closes reception (NoteSampleAnswered). Without one it closes once the device has sent nothing
    // for kStopAnswerWaitMs: a device that has not taken the stop yet (a busy one) still sends, and what it
    // sends before it answers is kept.
    close_waits_for_answer_ = true;
    lock.unlock();
    pcl_worker_->HoldReception(kStopAnswerWaitMs);
    return;
  }
  // Only the rest of the grace period is still waited for: an answer 20 ms ago leaves 30 of the 50
  // ms, one 80 ms ago leaves 0.
  const int since_answer = ms(now - stop_answered_at_);
  lock.unlock();
  pcl_worker_->CloseReception(since_answer < kStopGraceMs ? kStopGraceMs - since_answer : 0);
}

// Overwriting the sequence number makes a late answer to any earlier request count for nothing,
// and a close still waiting for such an answer is dropped.
void SdkLidarTask::NoteSampleRequest(bool start, uint16_t seq) {
  std::lock_guard<std::mutex> lock(stop_lock_);
  stopped_since_start_ = !start;
  stop_unanswered_ = !start;
  stop_seq_ = seq;
  close_waits_for_answer_ = false;
}

// With all three flags false, a following switch-off in SetPointRecvEnable takes the immediate
// branch.
void SdkLidarTask::ForgetStop() {
  std::lock_guard<std::mutex> lock(stop_lock_);
  stopped_since_start_ = stop_unanswered_ = close_waits_for_answer_ = false;
}

// The first matching answer clears stop_unanswered_, so a repeated one returns early and cannot
// move the start of the grace period.
void SdkLidarTask::NoteSampleAnswered(uint16_t seq) {
  bool close = false;
  {
    std::lock_guard<std::mutex> lock(stop_lock_);
    if (!stop_unanswered_ || seq != stop_seq_) return;
    stop_unanswered_ = false;
    stop_answered_at_ = std::chrono::steady_clock::now();
    close = close_waits_for_answer_;
    close_waits_for_answer_ = false;
  }
  // The device sent its last points before this answer; they are in the socket or on their way.
  if (close) pcl_worker_->CloseReception(kStopGraceMs);
}

int SdkLidarTask::HostCmdPort() const { return cmd_worker_->HostCmdPort(); }

int SdkLidarTask::HostPclPort() const { return pcl_worker_->HostPclPort(); }

void SdkLidarTask::SetPointReceiveBuffer(int bytes) { pcl_worker_->set_receive_buffer_request(bytes); }

int SdkLidarTask::InitResetFunction(uint32_t interface_ip) {
  // A channel already open on the same adapter is reused; a different adapter address makes the
  // worker open it anew.
  if (cmd_worker_->ResetChannelState() == 1 && cmd_worker_->ResetInterface() == interface_ip) return 1;
  cmd_worker_->set_reset_interface(interface_ip);
  // The number is taken before the signal goes out so that the worker's progress can be compared
  // with it: request 5 is answered once the worker reports 5 or more, not by 4.
  const uint32_t request = cmd_worker_->MarkResetChannelOpening();
  emit MsgInitResetSock();
  // Only a pass of the worker that began after this request answers it (an earlier request's pass may end
  // meanwhile, with what it found then).
  const bool done = WaitFor([this, request] { return cmd_worker_->ResetChannelAnswered() >= request; }, kSocketWaitMs);
  return done && cmd_worker_->ResetChannelState() == 1 ? 1 : -1;
}

QString SdkLidarTask::ResetChannelError() const {
  if (cmd_worker_->ResetChannelState() == 2)  // asked, and the worker's pass has not ended yet
    return QStringLiteral("the client's command thread did not open it within %1 ms").arg(kSocketWaitMs);
  return cmd_worker_->ResetChannelError();
}

// ---- engine thread ----

void SdkLidarTask::MsgInitTickTimerHandle() {
  // Deleting the old timer first means a second call replaces it. Two running timers would advance
  // tick_count_ twice as fast and halve every deadline.
  delete tick_timer_;
  tick_timer_ = new QTimer(this);
  tick_timer_->setTimerType(Qt::PreciseTimer);
  tick_timer_->setInterval(kTickMs);
  connect(tick_timer_, &QTimer::timeout, this, &SdkLidarTask::TickTimerTimeoutHandle, Qt::DirectConnection);
  tick_timer_->start();
}

// list_lock_ is held during the whole dispatch and is not recursive. The send handlers, and any
// slot connected directly to MsgCmdAck, must not call back into the request list.
void SdkLidarTask::MsgNewCmdComeHandle(ushort seq_num) {
  std::lock_guard<std::mutex> lock(list_lock_);
  auto it = list_.find(seq_num);
  if (it == list_.end()) return;  // the caller's record was refused; nothing is pending
  MsgDetail_ d = *it;
  switch (d.cmd_set) {
    case sdk_cmd::kCmdSetGeneral:
      NormalCmdSendHandle(d);
      break;
    case sdk_cmd::kCmdSetLidar:
      LidarCmdSendHandle(d);
      break;
    case sdk_cmd::kCmdSetHub:
      HubCmdSendHandle(d);
      break;
    default:
      // A record with an unknown command set stays pending, and the tick sweep settles it at its
      // deadline.
      return;
  }
  // The handlers worked on a copy, and only the status is written back.
  it = list_.find(seq_num);
  if (it != list_.end()) it->status = d.status;
}

// The status of -1 also keeps the tick sweep from reporting the same request a second time, since
// it reports only pending ones.
void SdkLidarTask::FailRequest(MsgDetail_& d) {
  if (d.wait_flag == 0) emit MsgCmdAck(d.cmd_set, d.cmd_id, QByteArray(), -1);
  d.status = -1;
}

void SdkLidarTask::NormalCmdSendHandle(MsgDetail_& d) {
  // A sampling request whose first byte is not 1 is reported as done right after the send, with
  // length 1, without waiting for the device. The device's answer still matters to
  // NoteSampleAnswered.
  if (d.cmd_id == sdk_cmd::kSampleStatus.id && d.data[0] != 1) {
    SendMsgHandle(d);
    if (d.wait_flag == 0) emit MsgCmdAck(sdk_cmd::kSampleStatus.set, sdk_cmd::kSampleStatus.id, QByteArray(), 1);
    d.status = 1;
    return;
  }
  if (d.cmd_id == sdk_cmd::kDisconnect.id) {
    NormalDisconnectDevice(d);
    d.status = 1;
    return;
  }
  const int r = d.cmd_id == sdk_cmd::kHandshake.id ? NormalBroadcastHandshake(d) : SendMsgHandle(d);
  if (r == 1)
    d.status = 0;
  else
    FailRequest(d);
}

void SdkLidarTask::LidarCmdSendHandle(MsgDetail_& d) {
  if (SendMsgHandle(d) == 1)
    d.status = 0;
  else
    FailRequest(d);
}

void SdkLidarTask::HubCmdSendHandle(MsgDetail_& d) { LidarCmdSendHandle(d); }

// The frame body is the command set, the command id and then the data, so one data byte gives a
// body of 3. Data is cut at 1500 bytes, which makes at most 1502 and fits the buffer.
int SdkLidarTask::SendMsgHandle(const MsgDetail_& d) {
  uint8_t buf[1600] = {};
  const int n = d.data_len < 0 ? 0 : (d.data_len > 1500 ? 1500 : d.data_len);
  buf[0] = d.cmd_set;
  buf[1] = d.cmd_id;
  std::memcpy(buf + 2, d.data, size_t(n));
  int r;
  if (sdk_cmd::Is(sdk_cmd::kRequestBroadcastCode, d.cmd_set, d.cmd_id) ||
      sdk_cmd::Is(sdk_cmd::kResetDevice, d.cmd_set, d.cmd_id))
    r = cmd_worker_->SendGroupcastData(d.seq_num, buf, n + 2);
  else
    r = cmd_worker_->SendData(d.seq_num, buf, n + 2);
  return r >= 0 ? 1 : -1;
}

int SdkLidarTask::SendV1MsgHandle(const MsgDetail_& d) {
  const int n = d.data_len < 0 ? 0 : (d.data_len > 1500 ? 1500 : d.data_len);
  return cmd_worker_->SendV1Data(d.seq_num, char(d.cmd_set), char(d.cmd_id), d.data, n) >= 0 ? 1 : -1;
}

// Unlike the SDK path, this one copies the record and sends with the lock released.
void SdkLidarTask::MsgNewV1CmdComeHandle(ushort seq_num) {
  MsgDetail_ d;
  {
    std::lock_guard<std::mutex> lock(list_lock_);
    auto it = list_.constFind(seq_num);
    if (it == list_.constEnd()) return;
    d = *it;
  }
  if (d.cmd_set != classic_cmd::kCmdSetGeneral && d.cmd_set != classic_cmd::kCmdSetLidar) return;
  if (SendV1MsgHandle(d) == 1) return;
  // A failed send fails the request at once, as on the SDK path.
  if (d.wait_flag == 0) emit MsgCmdAck(d.cmd_set, d.cmd_id, QByteArray(), -1);
  // The record is looked up again because another thread may have removed it during the send. A
  // status that is already settled is kept.
  std::lock_guard<std::mutex> lock(list_lock_);
  auto it = list_.find(seq_num);
  if (it != list_.end() && it->status == 0) it->status = -1;
}

void SdkLidarTask::TickTimerTimeoutHandle() {
  const uint64_t now = tick_count_.fetch_add(1) + 1;
  std::lock_guard<std::mutex> lock(list_lock_);
  auto it = list_.end();
  // Walking backwards makes erasing simple: erase returns the following element and the next step
  // moves before the erased one. With keys 3, 5 and 8, erasing 5 yields 8, and the decrement then
  // reaches 3.
  while (it != list_.begin()) {
    --it;
    if (!(it->deadline < now)) continue;
    // Without a waiting caller the record is dropped at its deadline even if answered, and
    // reported only if still pending. With one it is kept, so that the caller can read the -1.
    if (it->wait_flag == 0) {
      if (it->status == 0) emit MsgCmdAck(it->cmd_set, it->cmd_id, QByteArray(), -1);
      it = list_.erase(it);
    } else if (it->status == 0) {
      it->status = -1;
    }
  }
}

// The slot stays intact until 1024 further stores have wrapped round to it. A short answer leaves
// older bytes behind it in the slot, so readers must use the length as well.
uint8_t* SdkLidarTask::StoreInRing(const uint8_t* data, int length) {
  uint8_t* slot = ack_ring_.data() + size_t(ring_index_) * kAckSlotSize;
  std::memcpy(slot, data, size_t(length < kAckSlotSize ? length : kAckSlotSize));
  ring_index_ = (ring_index_ + 1) % kAckRingSlots;
  return slot;
}

void SdkLidarTask::MsgNewDataRcvHandle() {
  SdkCmdThread::SdkFrameDetail f;
  // A heartbeat tick may have handled the frame already.
  if (cmd_worker_->PendingSdkFrames() == 0 || cmd_worker_->GetRcvData(f) != 1) return;
  // Every holder of the list lock holds it for a few steps: the answer waits for it rather than being dropped,
  // which would make a request the device answered fail at its deadline on a busy machine.
  std::lock_guard<std::mutex> lock(list_lock_);
  if (f.frame_type == 1) {
    // This comes before the list lookup, so a stop counts as answered even when its record is
    // gone. It takes stop_lock_ while list_lock_ is held; the opposite order must not be
    // introduced anywhere, or the two could deadlock.
    if (sdk_cmd::Is(sdk_cmd::kSampleStatus, f.cmd_set, f.cmd_id)) NoteSampleAnswered(f.seq_num);
    if (sdk_cmd::Is(sdk_cmd::kHeartbeat, f.cmd_set, f.cmd_id)) {
      NormalHeartBeatHandle(f);
    } else {
      auto it = list_.find(f.seq_num);
      // The sequence number alone is not enough: set and id must match too, so a late answer to
      // another command that used the same number is ignored.
      if (it != list_.end() && it->cmd_set == f.cmd_set && it->cmd_id == f.cmd_id &&
          (f.cmd_set == sdk_cmd::kCmdSetGeneral || f.cmd_set == sdk_cmd::kCmdSetLidar ||
           f.cmd_set == sdk_cmd::kCmdSetHub)) {
        // Bytes 0 and 1 of the payload repeat the command set and id, and byte 2 is the return
        // code, hence the minimum length of 3. A refused handshake still completes its request but
        // starts no heartbeat.
        if (sdk_cmd::Is(sdk_cmd::kHandshake, f.cmd_set, f.cmd_id) && f.data_len >= 3 && f.data[2] == 0) {
          StartHeartBeat();
          connected_.store(true);
        }
        AckRcvHandle(f, *it, false);
      }
    }
  } else if (f.frame_type != 0 && f.cmd_set == sdk_cmd::kCmdSetGeneral) {
    // These frames are sent by the device unasked, so no record is looked up for them.
    NormalMsgRcvHandle(f);
  }
}

void SdkLidarTask::MsgNewV1DataRcvHandle() {
  SdkCmdThread::SdkFrameDetail f;
  if (cmd_worker_->GetV1RcvData(f) != 1) return;
  std::lock_guard<std::mutex> lock(list_lock_);  // as for SDK frames
  auto it = list_.find(f.seq_num);
  if (it != list_.end() && it->cmd_set == f.cmd_set && it->cmd_id == f.cmd_id &&
      (f.cmd_set == classic_cmd::kCmdSetGeneral || f.cmd_set == classic_cmd::kCmdSetLidar))
    AckRcvHandle(f, *it, true);
}

void SdkLidarTask::AckRcvHandle(const SdkCmdThread::SdkFrameDetail& f, MsgDetail_& d, bool v1) {
  const int n = f.data_len < 0 ? 0 : (f.data_len > kAckSlotSize ? kAckSlotSize : f.data_len);
  const uint8_t* slot = StoreInRing(f.data, n);
  Q_UNUSED(v1);
  // The answer replaces the request's own data in the record, where GetMsgDetail picks it up. The
  // caller holds list_lock_, so a polling thread cannot see status 1 before the data is complete.
  if (d.wait_flag == 1) {
    std::memset(d.data, 0, sizeof(d.data));
    std::memcpy(d.data, f.data, size_t(n));
    d.data_len = n;
  } else {
    // QByteArray makes its own copy, so a receiver on another thread does not depend on the slot
    // being left alone.
    emit MsgCmdAck(uchar(f.cmd_set), uchar(f.cmd_id), QByteArray(reinterpret_cast<const char*>(slot), n), n);
  }
  d.status = 1;
}

void SdkLidarTask::NormalMsgRcvHandle(const SdkCmdThread::SdkFrameDetail& f) {
  const int n = f.data_len > kAckSlotSize ? kAckSlotSize : f.data_len;
  const uint8_t* slot = StoreInRing(f.data, n);
  if (f.cmd_id == sdk_cmd::kExceptionMessage.id)
    emit MsgCmdAck(sdk_cmd::kExceptionMessage.set, sdk_cmd::kExceptionMessage.id,
                   QByteArray(reinterpret_cast<const char*>(slot), n), n);
}

// ---- connection and heartbeat ----

int SdkLidarTask::NormalBroadcastHandshake(const MsgDetail_& d) {
  // The request data holds three little-endian 32-bit values: device address at 0, device command
  // port at 4 and host address at 8.
  const uint32_t device_ip = le::ReadU32(d.data);
  const uint32_t device_port = le::ReadU32(d.data + 4);
  const uint32_t host_ip = le::ReadU32(d.data + 8);
  cmd_worker_->set_device_ip_addr(device_ip);
  cmd_worker_->set_device_cmd_port(device_port);
  cmd_worker_->set_host_ip_addr(host_ip);
  cmd_worker_->set_host_cmd_port(0);
  pcl_worker_->set_host_ip_addr(host_ip);
  pcl_worker_->set_host_pcl_port(0);
  pcl_worker_->set_device_ip_addr(device_ip);

  // The state goes back to 0 before the signal is sent. Otherwise the wait below could end at once
  // on the outcome of an earlier handshake.
  cmd_worker_->ResetSocketState();
  emit MsgInitCmdThread();
  if (!WaitFor([this] { return cmd_worker_->SocketState() != 0; }, kSocketWaitMs)) {
    qCWarning(lcSdk, "SDK client: the command socket thread did not answer");
    return -1;
  }
  if (TVK_FAIL_IF(cmd_worker_->SocketState() != 1, lcSdk, "the socket is not open")) return -1;
  pcl_worker_->ResetSocketState();
  emit MsgInitPclThread();
  if (!WaitFor([this] { return pcl_worker_->SocketState() != 0; }, kSocketWaitMs)) {
    qCWarning(lcSdk, "SDK client: the point socket thread did not answer");
    return -1;
  }
  if (TVK_FAIL_IF(pcl_worker_->SocketState() != 1, lcSdk, "the socket is not open")) return -1;

  // The address goes out highest byte first but the ports lowest byte first: 0x0A0B0C0D becomes 0A
  // 0B 0C 0D, and port 0x1234 becomes 34 12. The ports are read only now, after both sockets have
  // opened, and the point port is written twice, at 6 and at 10.
  uint8_t payload[12];
  payload[0] = sdk_cmd::kHandshake.set;
  payload[1] = sdk_cmd::kHandshake.id;
  payload[2] = uint8_t(host_ip >> 24);
  payload[3] = uint8_t(host_ip >> 16);
  payload[4] = uint8_t(host_ip >> 8);
  payload[5] = uint8_t(host_ip);
  const uint16_t pcl_port = uint16_t(pcl_worker_->HostPclPort());
  const uint16_t cmd_port = uint16_t(cmd_worker_->HostCmdPort());
  payload[6] = uint8_t(pcl_port);
  payload[7] = uint8_t(pcl_port >> 8);
  payload[8] = uint8_t(cmd_port);
  payload[9] = uint8_t(cmd_port >> 8);
  payload[10] = uint8_t(pcl_port);
  payload[11] = uint8_t(pcl_port >> 8);
  return cmd_worker_->SendData(d.seq_num, payload, sizeof(payload)) >= 0 ? 1 : -1;
}

int SdkLidarTask::NormalDisconnectDevice(const MsgDetail_& d) {
  const uint8_t payload[2] = {sdk_cmd::kDisconnect.set, sdk_cmd::kDisconnect.id};
  // The device is told while the command socket is still open. If that send fails, the heartbeat
  // and both sockets are left running.
  if (TVK_FAIL_IF(cmd_worker_->SendData(d.seq_num, payload, 2) < 0, lcSdk, "SendData failed")) return -1;
  delete heart_timer_;
  heart_timer_ = nullptr;
  emit MsgDeleteCmdSocket();
  bool ok = WaitFor([this] { return cmd_worker_->SocketState() != 1; }, kSocketWaitMs);
  pcl_worker_->SetPclRcvEnable(false);
  emit MsgDeletePclSocket();
  // The wait stands before `&& ok` so that it runs even when the command socket did not close in
  // time.
  ok = WaitFor([this] { return pcl_worker_->SocketState() != 1; }, kSocketWaitMs) && ok;
  if (!ok) qCWarning(lcSdk, "SDK client: a socket thread did not close its sockets in time");
  return ok ? 1 : -1;
}

void SdkLidarTask::StartHeartBeat() {
  // A further handshake answer while the heartbeat runs changes nothing, neither the timer nor the
  // miss count.
  if (heart_timer_ != nullptr) return;
  link_lost_at_ms_.store(0);
  pcl_worker_->SetLinkLost(false);
  heart_timer_ = new QTimer(this);
  heart_timer_->setTimerType(Qt::PreciseTimer);
  heart_timer_->setInterval(kHeartbeatMs);
  connect(heart_timer_, &QTimer::timeout, this, &SdkLidarTask::HeartTimerTimeoutHandle);
  heart_timer_->start();
  miss_count_ = 0;
  // The first heartbeat goes out at once, and the cleared flag lets the first tick, one second
  // later, judge its answer.
  NormalHeartBeat();
  heartbeat_answered_ = false;
}

int SdkLidarTask::NormalHeartBeat() {
  const uint8_t payload[2] = {sdk_cmd::kHeartbeat.set, sdk_cmd::kHeartbeat.id};
  // Heartbeats use sequence number 0 and have no record in the list; their answers are recognised
  // by command alone.
  return cmd_worker_->SendData(0, payload, 2) >= 0 ? 1 : -1;
}

void SdkLidarTask::NormalHeartBeatHandle(const SdkCmdThread::SdkFrameDetail& f) {
  const int n = f.data_len > kAckSlotSize ? kAckSlotSize : f.data_len;
  const uint8_t* slot = StoreInRing(f.data, n);
  // An answer with a nonzero return code, or one too short to hold it, counts as no answer.
  if (n >= 3 && f.data[2] == 0) {
    heartbeat_answered_ = true;
    emit MsgCmdAck(sdk_cmd::kHeartbeat.set, sdk_cmd::kHeartbeat.id,
                   QByteArray(reinterpret_cast<const char*>(slot), n), n);
  } else {
    heartbeat_answered_ = false;
  }
}

void SdkLidarTask::HeartTimerTimeoutHandle() {
  // The link is judged by the answers that have arrived, not by how soon a thread got to them: answers parsed
  // and waiting for this thread are handled first, and a tick that finds datagrams of the device still unread in
  // the command socket (its thread waits for a processor) is no miss.
  for (int n = cmd_worker_->PendingSdkFrames(); n > 0 && !heartbeat_answered_; --n) MsgNewDataRcvHandle();
  if (!heartbeat_answered_ && cmd_worker_->CmdDatagramsUnread()) {
    // Such a tick leaves miss_count_ as it is, neither raised nor reset.
    ++ticks_waiting_for_reader_;
    NormalHeartBeat();
    return;
  }
  // After the last answered tick, three silent ticks raise the count to 1, 2 and 3, and the fourth
  // declares the link lost, about 4 s after that last good tick.
  if (heartbeat_answered_) {
    miss_count_ = 0;
    NormalHeartBeat();
    heartbeat_answered_ = false;
  } else if (miss_count_ >= kHeartbeatMisses) {
    heart_timer_->stop();
    // This code runs inside the timer's own timeout signal, so the timer may only be deleted once
    // control is back in the event loop.
    heart_timer_->deleteLater();
    heart_timer_ = nullptr;
    // What the device sends from now on is thrown away, and counted as lost to the link.
    link_lost_at_ms_.store(std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::steady_clock::now().time_since_epoch())
                                                    .count()));
    pcl_worker_->SetLinkLost(true);
    emit MsgCmdAck(sdk_cmd::kHeartbeat.set, sdk_cmd::kHeartbeat.id, QByteArray(), -1);
    ForgetStop();  // nothing more will be answered: reception ends now
    pcl_worker_->SetPclRcvEnable(false);
    heartbeat_losses_.fetch_add(1);
  } else {
    NormalHeartBeat();
    ++miss_count_;
  }
}

// The flag is a plain bool because this slot is queued to the engine thread, where the heartbeat
// tick reads it.
void SdkLidarTask::MsgHeartBeatAckRcvHandle() { heartbeat_answered_ = true; }
