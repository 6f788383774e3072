#pragma once
#include <atomic>
#include <cstdint>

// Fixed-capacity byte ring for one producer thread and one consumer thread. One byte always stays free,
// so a ring of capacity c holds at most c - 1 bytes. Input is all or nothing; output takes everything pending.
class RingBuffer {
 public:
  RingBuffer() = default;
  ~RingBuffer();
  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;

  // Allocates `size` bytes (releasing any earlier storage). A size below 2 leaves a ring that refuses all input.
  // Returns 1 on success, -1 when the size is unusable or the allocation failed.
  int InitBuffer(int size);
  void FreeBuffer();

  // Copies `len` bytes in; returns len, or -1 (nothing copied) when they do not fit in the free space.
  int InputData(const uint8_t* src, uint32_t len);
  // Copies all pending bytes out; returns their count (0 when empty), or -1 (nothing copied) when dst is too small.
  int OutputData(uint8_t* dst, uint32_t dst_len);

  uint32_t Capacity() const { return capacity_; }
  uint32_t Pending() const;
  uint32_t Free() const;

 private:
  uint32_t capacity_ = 0;
  std::atomic<uint32_t> write_{0};
  std::atomic<uint32_t> read_{0};
  uint8_t* storage_ = nullptr;
};
