/*
 * Moves bytes between two threads through a circular buffer without a lock. Both indices run from
 * 0 to the capacity inclusive, and equal indices mean empty, so InputData refuses input that would
 * make them meet. ClearData only announces a position; OutputData picks it up through
 * ConsumerReadIndex, and until then the dropped bytes still take up room for the producer.
 */
#include "sub_lidar_ring_buf.h"

#include <cstdlib>
#include "base/soft_check.h"
#include "device_log.h"
#include <cstring>

SubLidarRingBuf::SubLidarRingBuf(int32_t capacity) { InitRingBuffer(capacity); }

SubLidarRingBuf::~SubLidarRingBuf() { FreeRingBuffer(); }

void SubLidarRingBuf::InitRingBuffer(int32_t capacity) {
  // A capacity below 2 could hold nothing with one byte kept free; like a failed malloc it leaves
  // a null buffer, on which InputData returns -1 and OutputData 0.
  buffer_ = capacity > 1 ? static_cast<unsigned char*>(std::malloc(size_t(capacity))) : nullptr;
  capacity_ = buffer_ != nullptr ? capacity : 0;
  write_index_.store(0);
  read_index_.store(0);
  clear_index_.store(0);
  clear_generation_.store(0);
  seen_generation_ = 0;
}

void SubLidarRingBuf::FreeRingBuffer() {
  std::free(buffer_);
  buffer_ = nullptr;
  capacity_ = 0;
  write_index_.store(0);
  read_index_.store(0);
}

int SubLidarRingBuf::InputData(const unsigned char* data, int n) {
  if (TVK_FAIL_IF(buffer_ == nullptr || n < 0 || (n > 0 && data == nullptr), lcDevice,
                  "no buffer or no data"))
    return -1;
  const int32_t c = capacity_;
  int32_t w = write_index_.load(std::memory_order_relaxed);
  const int32_t r = read_index_.load(std::memory_order_acquire);
  // w may equal C: the end of the buffer, where the copy below wraps to position 0.
  if (w < r) {
    if (TVK_FAIL_IF(n >= r - w, lcDevice, "the ring is full")) return -1;
    std::memcpy(buffer_ + w, data, size_t(n));
    w += n;
  } else {
    if (TVK_FAIL_IF(n >= c - w + r, lcDevice, "the ring is full")) return -1;
    // With capacity 10, w = 8 and r = 3, up to 4 bytes fit: 2 go to positions 8 and 9, 2 to 0 and
    // 1, and w becomes 2.
    if (n > c - w) {
      const int32_t first = c - w;
      std::memcpy(buffer_ + w, data, size_t(first));
      std::memcpy(buffer_, data + first, size_t(n - first));
      w = n - first;
    } else {
      std::memcpy(buffer_ + w, data, size_t(n));
      w += n;
    }
  }
  write_index_.store(w, std::memory_order_release);
  return n;
}

int32_t SubLidarRingBuf::ConsumerReadIndex() {
  int32_t r = read_index_.load(std::memory_order_relaxed);
  const uint32_t g = clear_generation_.load(std::memory_order_acquire);
  if (g != seen_generation_) {
    seen_generation_ = g;
    r = clear_index_.load(std::memory_order_acquire);
    read_index_.store(r, std::memory_order_release);
  }
  return r;
}

int SubLidarRingBuf::OutputData(unsigned char* out, int capacity) {
  if (buffer_ == nullptr) return 0;
  const int32_t c = capacity_;
  const int32_t r = ConsumerReadIndex();
  const int32_t w = write_index_.load(std::memory_order_acquire);
  const int32_t pending = w >= r ? w - r : w - r + c;
  if (pending == 0) return 0;
  if (TVK_FAIL_IF(out == nullptr || capacity < pending, lcDevice,
                  "no output buffer, or it is smaller than the pending data"))
    return -1;
  if (w >= r) {
    std::memcpy(out, buffer_ + r, size_t(pending));
  } else {
    const int32_t first = c - r;
    std::memcpy(out, buffer_ + r, size_t(first));
    std::memcpy(out + first, buffer_, size_t(w));
  }
  // Stores the w read before the copy, not the current one, so bytes appended meanwhile stay
  // pending.
  read_index_.store(w, std::memory_order_release);
  return pending;
}

int32_t SubLidarRingBuf::ClearData() {
  const int32_t w = write_index_.load(std::memory_order_relaxed);
  clear_index_.store(w, std::memory_order_release);
  // The position is stored first, so a consumer that sees the new generation cannot still read the
  // position of an older clear.
  clear_generation_.fetch_add(1, std::memory_order_acq_rel);
  return w;
}

int32_t SubLidarRingBuf::Pending() const {
  const int32_t c = capacity_;
  if (c == 0) return 0;
  const int32_t r = read_index_.load(std::memory_order_acquire);
  const int32_t w = write_index_.load(std::memory_order_acquire);
  return w >= r ? w - r : w - r + c;
}
