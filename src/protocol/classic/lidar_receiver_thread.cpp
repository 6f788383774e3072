/*
 * Turns the bytes delivered by the control worker into queued packages, log text and point data.
 * Control and serial input both run through parse_frames, which stores each payload in a ring of
 * slots and queues a record pointing into it; log input has its own parser loop. All three inputs
 * use m_stream as their work buffer. The queue, point and log buffers each have their own mutex,
 * and signals tell consumers when to fetch.
 */
#include "lidar_receiver_thread.h"

#include <cstring>

#include "base/soft_check.h"
#include "classic_log.h"
#include "protocol/classic/classic_commands.h"
#include "lidar_ctrl_interface_thread.h"
#include "lidar_pcl_interface_thread.h"
#include "lidar_protocol.h"

namespace {
constexpr int kReceiverStreamSize = 1 << 20;
constexpr int kReceiverLogSize = 1 << 20;
constexpr int kReceiverPointSize = 2 << 20;
// One byte less than the point buffer's size of 2 << 20 = 2097152.
constexpr int kReceiverPointLimit = 2097151;
}  // namespace

// The parser gets no control worker, because it is only used to take streams apart and never
// sends. All large buffers are allocated here once and keep their size.
Lidar_receiver_thread::Lidar_receiver_thread(Lidar_ctrl_interface_thread* ctrl, Lidar_pcl_interface_thread* pcl,
                                             std::shared_ptr<std::atomic<uint64_t>> ack_fence)
    : m_ctrl(ctrl),
      m_pcl(pcl),
      m_ack_fence(std::move(ack_fence)),
      m_parser(std::make_unique<Lidar_protocol>(nullptr)),
      m_point(size_t(kReceiverPointSize), 0),
      m_point_staging(size_t(kReceiverPointSize), 0),
      m_log(size_t(kReceiverLogSize), 0),
      m_stream(size_t(kReceiverStreamSize), 0),
      m_store(size_t(classic::kStoreSlots) * classic::kStoreSlotSize, 0) {}

Lidar_receiver_thread::~Lidar_receiver_thread() = default;

// Hands over the oldest record, or -1 if there is none. Its data pointer still refers to a slot in
// m_store, so the consumer must use or copy the bytes before the ring comes round to that slot.
int Lidar_receiver_thread::get_one_package_detail(_GET_PACKAGE_MSG_DETAIL_& out) {
  std::lock_guard<std::mutex> l(m_queue_lock);
  if (TVK_FAIL_IF(m_queue.empty(), lcClassic, "no package waiting")) return -1;
  out = m_queue.front();
  m_queue.pop_front();
  return 1;
}

void Lidar_receiver_thread::data_handing_handle() {
  if (!m_ctrl) return;
  uint32_t epoch = 0;
  const int n = m_ctrl->read_ctrl_data_from_buffer(m_stream.data(), int(m_stream.size()), &epoch);
  if (n <= 0) return;
  parse_frames(n, epoch, false);
}

void Lidar_receiver_thread::handle_ctrl_stream(const unsigned char* data, int length, uint32_t epoch) {
  if (!data || length <= 0) return;
  // Input beyond the size of m_stream is cut off. The copy is needed because the parser shifts
  // bytes inside its buffer.
  length = qMin(length, int(m_stream.size()));
  std::memcpy(m_stream.data(), data, size_t(length));
  parse_frames(length, epoch, false);
}

// Handles each frame in the first length bytes of m_stream. The epoch is copied into each package
// so that a consumer can tell which read it came from. Serial input keeps an unfinished frame for
// the next pass; control input does not.
void Lidar_receiver_thread::parse_frames(int length, uint32_t epoch, bool serial) {
  unsigned char* stream = m_stream.data();
  while (length > 0) {
    // Each slot must hold classic::kMaxPayload bytes, the capacity given to the parser below.
    unsigned char* slot = m_store.data() + size_t(m_slot) * classic::kStoreSlotSize;
    if (m_ack_fence) m_ack_fence->load(std::memory_order_acquire);
    _ORQ_LASER_STREAM_DESCRIPTOR_s_ d;
    const int before = length;
    const int n = m_parser->DL_get_ctrl_cmd_from_stream(stream, slot, length, &d, classic::kMaxPayload);
    // Covers an empty frame, discarded noise and an incomplete frame. Only the last leaves length
    // unchanged.
    if (n == 0) {
      if (length == before) {
        if (serial) break;  // an incomplete frame waits for the next pass
        // An incomplete frame at the front: the rest of this pass is dropped anyway, so look behind
        // its first byte for complete frames.
        std::memmove(stream, stream + 1, size_t(length - 1));
        --length;
      }
      continue;
    }
    // Serial point data goes straight to the point buffer and is never queued. A frame that would
    // pass the limit is dropped whole.
    if (serial && d.cmd_set == classic_cmd::kCmdSetLidar && d.cmd_id == classic_cmd::kPointData) {
      std::lock_guard<std::mutex> l(m_point_lock);
      if (m_point_count + n <= kReceiverPointLimit) {
        std::memcpy(m_point.data() + m_point_count, slot, size_t(n));
        m_point_count += n;
      }
      continue;
    }
    // Frames whose first payload byte is 1 are discarded here, heartbeats included.
    if (d.ret_code == 1) continue;
    if (d.cmd_id == classic_cmd::kHeartbeat && (!serial || d.cmd_set == classic_cmd::kCmdSetLidarV0)) {
      emit msg_heart_beat();
      continue;
    }
    _GET_PACKAGE_MSG_DETAIL_ pkg;
    pkg.cmd_set = d.cmd_set;
    pkg.cmd_id = d.cmd_id;
    pkg.ret_code = d.ret_code;
    // The first payload byte is the return code and is reported separately, so a 17-byte payload
    // yields 16 data bytes starting at slot + 1.
    pkg.length = n - 1;
    pkg.seq = d.seq;
    pkg.data = slot + 1;
    pkg.epoch = epoch;
    {
      std::lock_guard<std::mutex> l(m_queue_lock);
      // Packages older than the store's reach would point at reused slots: drop them.
      while (int(m_queue.size()) >= kMaxQueuedPackages) m_queue.pop_front();
      m_queue.push_back(pkg);
      emit msg_get_package();
    }
    // Only a queued package uses up its slot; frames handled above let the next one overwrite it.
    // For queued records to stay valid, kMaxQueuedPackages has to be smaller than the number of
    // slots.
    m_slot = uint16_t((m_slot + 1) % classic::kStoreSlots);
  }
  // The unfinished bytes already lie at the front of m_stream, so their count is enough for the
  // next serial read to append behind them.
  if (serial) m_serial_carry = length;
}

void Lidar_receiver_thread::log_data_handing_handle() {
  if (!m_ctrl) return;
  int length = m_ctrl->read_log_data_from_buffer(m_stream.data(), int(m_stream.size()));
  if (length <= 0) return;
  std::vector<unsigned char> frame(2048);
  bool any = false;
  {
    std::lock_guard<std::mutex> l(m_log_lock);
    while (length > 0) {
      unsigned short tag = 0;
      const int n = m_parser->DL_get_V0_data_from_stream(m_stream.data(), frame.data(), length, tag, int(frame.size()));
      // Cannot loop forever: the parser sets length to 0 when it finds no frame and shortens it
      // when a frame is empty.
      if (n <= 0) continue;
      // With the log buffer full, this frame and the rest of the pass are lost.
      if (m_log_count + n > kReceiverLogSize) break;
      std::memcpy(m_log.data() + m_log_count, frame.data(), size_t(n));
      m_log_count += n;
    }
    any = m_log_count > 0;
  }
  if (any) emit msg_need_get_log();
}

void Lidar_receiver_thread::serial_data_handing_hanlde() {
  if (!m_ctrl) return;
  const int room = int(m_stream.size()) - m_serial_carry;
  const int n = m_ctrl->read_serial_data_from_buffer(m_stream.data() + m_serial_carry, room);
  if (n <= 0) return;
  parse_frames(m_serial_carry + n, 0, true);
  bool fire = false;
  {
    std::lock_guard<std::mutex> l(m_point_lock);
    // Fires from 16384 bytes on, and once only: the flag stays off until output_pcl_data has
    // delivered something.
    fire = m_point_count > 16383 && m_point_signal_armed;
    if (fire) m_point_signal_armed = false;
  }
  if (fire) emit msg_need_get_data();
}

void Lidar_receiver_thread::msg_pcl_thread_handle() {
  if (!m_pcl) return;
  // Reads into a staging buffer first, so the point lock is held only for the append and not
  // during the call into m_pcl.
  const int n = m_pcl->output_pcl_data(m_point_staging.data(), int(m_point_staging.size()));
  if (n <= 0) return;
  std::lock_guard<std::mutex> l(m_point_lock);
  if (m_point_count + n <= kReceiverPointLimit) {
    std::memcpy(m_point.data() + m_point_count, m_point_staging.data(), size_t(n));
    m_point_count += n;
  }
}

// Moves up to capacity bytes out, oldest first, and shifts the rest forward. With 5000 bytes
// stored and room for 2048, 2952 remain. The cut ignores frame boundaries.
int Lidar_receiver_thread::output_log_data(unsigned char* dst, int capacity) {
  std::lock_guard<std::mutex> l(m_log_lock);
  if (!dst || capacity <= 0) return 0;
  const int n = qMin(m_log_count, capacity);
  std::memcpy(dst, m_log.data(), size_t(n));
  std::memmove(m_log.data(), m_log.data() + n, size_t(m_log_count - n));
  m_log_count -= n;
  return n;
}

// Reads directly from m_pcl. Getting at least one byte re-arms msg_need_get_data.
int Lidar_receiver_thread::output_pcl_data(unsigned char* dst, int capacity) {
  if (!m_pcl) return 0;
  const int n = m_pcl->output_pcl_data(dst, capacity);
  if (n > 0) {
    std::lock_guard<std::mutex> l(m_point_lock);
    m_point_signal_armed = true;
  }
  return n;
}

void Lidar_receiver_thread::clear_pcl_buffer() {
  {
    std::lock_guard<std::mutex> l(m_point_lock);
    m_point_count = 0;
  }
  if (m_pcl) m_pcl->clear_buffer();
}

// The member string has to come from the SLOT or SIGNAL macro. The queued connection runs it in
// the receiver's thread, and each further call adds another connection, so linking twice delivers
// twice.
void Lidar_receiver_thread::add_pcl_get_data_signal_link(QObject* receiver, const char* member) {
  if (receiver && member) connect(this, SIGNAL(msg_need_get_data()), receiver, member, Qt::QueuedConnection);
}

void Lidar_receiver_thread::add_log_get_data_signal_link(QObject* receiver, const char* member) {
  if (receiver && member) connect(this, SIGNAL(msg_need_get_log()), receiver, member, Qt::QueuedConnection);
}
