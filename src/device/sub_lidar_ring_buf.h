#pragma once
// Single-producer, single-consumer byte ring of one hub-attached sensor: the hub's point-splitting thread
// appends whole packets, the sensor's compute thread takes everything pending.
//
// Each side publishes its own index (release) only after its bytes are copied and reads the other side's
// index (acquire) before it copies. Emptying the ring is done by the producer without touching the
// consumer's index: it records the write position of the clear and bumps a generation counter; the
// consumer, on seeing a new generation, skips everything before that position. Neither side ever writes the
// other's index, so a clear never races a pull.
#include <atomic>
#include <cstdint>

class SubLidarRingBuf {
 public:
  // About 2.5 s of a sensor's points at 240,000 points/s: a compute thread that gets no CPU for a while on a
  // busy machine catches up instead of losing packets. Pages become resident only as the ring fills them.
  static constexpr int32_t kCapacity = 8 * 1024 * 1024;

  explicit SubLidarRingBuf(int32_t capacity = kCapacity);
  ~SubLidarRingBuf();
  SubLidarRingBuf(const SubLidarRingBuf&) = delete;
  SubLidarRingBuf& operator=(const SubLidarRingBuf&) = delete;

  // Producer: appends all n bytes or nothing; n, or -1 when they do not fit (the ring keeps one byte free).
  int InputData(const unsigned char* data, int n);
  // Consumer: moves every pending byte to out; their number (0 when empty), or -1 (nothing moved) when
  // capacity is smaller than the pending count.
  int OutputData(unsigned char* out, int capacity);
  // Producer: empties the ring (everything written so far is dropped); returns the write index.
  int32_t ClearData();
  // Frees the buffer; afterwards every input and output reports -1 / 0. Only when neither side runs.
  void FreeRingBuffer();

  int32_t Capacity() const { return capacity_; }
  // Pending bytes as the consumer would see them now (any thread; a snapshot).
  int32_t Pending() const;

 private:
  void InitRingBuffer(int32_t capacity);
  // Consumer: applies a clear the producer announced since the last look.
  int32_t ConsumerReadIndex();

  unsigned char* buffer_ = nullptr;
  int32_t capacity_ = 0;
  std::atomic<int32_t> write_index_{0};  // producer only
  std::atomic<int32_t> read_index_{0};   // consumer only
  std::atomic<int32_t> clear_index_{0};  // producer: write index at the last clear
  std::atomic<uint32_t> clear_generation_{0};
  uint32_t seen_generation_ = 0;  // consumer only
};
