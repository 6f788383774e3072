/*
 * Passes bytes from one producer thread to one consumer thread through a fixed array and two
 * indices, without a lock. InputData copies bytes in and then moves the write index; OutputData,
 * Read and Discard all go through Take, which moves the read index once the bytes are out. Clear
 * only leaves a request in `clear_`, which ConsumerRead applies at the start of the next take.
 */
#include "ring_buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

RingBuffer::~RingBuffer() { FreeBuffer(); }

int RingBuffer::InitBuffer(int size) {
  FreeBuffer();
  if (size < 2) return -1;  // a ring needs one free byte plus room for data
  storage_ = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
  if (!storage_) return -1;
  capacity_ = static_cast<uint32_t>(size);
  return 1;
}

void RingBuffer::FreeBuffer() {
  delete[] storage_;
  storage_ = nullptr;
  capacity_ = 0;
  write_.store(0, std::memory_order_relaxed);
  read_.store(0, std::memory_order_relaxed);
  clear_.store(0, std::memory_order_relaxed);
  seen_generation_.store(0, std::memory_order_relaxed);
}

uint32_t RingBuffer::Pending() const {
  if (capacity_ == 0) return 0;
  const uint64_t clear = clear_.load(std::memory_order_acquire);
  // A clear the consumer has not applied yet already drops the bytes before it.
  const uint32_t r = uint32_t(clear >> 32) != seen_generation_.load(std::memory_order_acquire)
                         ? uint32_t(clear)
                         : read_.load(std::memory_order_acquire);
  const uint32_t w = write_.load(std::memory_order_acquire);
  return w >= r ? w - r : capacity_ - r + w;
}

uint32_t RingBuffer::Free() const {
  if (capacity_ == 0) return 0;
  const uint32_t w = write_.load(std::memory_order_acquire);
  const uint32_t r = read_.load(std::memory_order_acquire);
  return capacity_ - 1 - (w >= r ? w - r : capacity_ - r + w);
}

int RingBuffer::InputData(const uint8_t* src, uint32_t len) {
  if (!storage_ || capacity_ < 2) return -1;
  const uint32_t c = capacity_;
  const uint32_t w = write_.load(std::memory_order_relaxed);
  const uint32_t r = read_.load(std::memory_order_acquire);
  // With c = 8, w = 6 and r = 3 there is room for 8 - 6 + 3 - 1 = 4 bytes; without the - 1 a full
  // ring would look empty.
  const uint32_t free = w < r ? r - w - 1 : c - w + r - 1;
  if (len > free || (len > 0 && src == nullptr)) return -1;
  if (len == 0) return 0;
  uint32_t nw;
  // With w < r the free space is one piece. Otherwise input longer than the tail is split: 4 bytes
  // at w = 6 of 8 put 2 at the end and 2 at the start, and the index becomes 2.
  if (w < r || c - w >= len) {
    std::memcpy(storage_ + w, src, len);
    nw = w + len;
    if (nw == c) nw = 0;
  } else {
    const uint32_t first = c - w;
    std::memcpy(storage_ + w, src, first);
    std::memcpy(storage_, src + first, len - first);
    nw = len - first;
  }
  write_.store(nw, std::memory_order_release);
  return static_cast<int>(len);
}

uint32_t RingBuffer::Clear() {
  const uint32_t w = write_.load(std::memory_order_relaxed);
  const uint32_t generation = uint32_t(clear_.load(std::memory_order_relaxed) >> 32) + 1;
  clear_.store(uint64_t(generation) << 32 | w, std::memory_order_release);
  return generation;
}

uint32_t RingBuffer::ConsumerRead(uint64_t* clear_state) {
  const uint64_t clear = clear_.load(std::memory_order_acquire);
  *clear_state = clear;
  const uint32_t generation = uint32_t(clear >> 32);
  if (generation == seen_generation_.load(std::memory_order_relaxed)) return read_.load(std::memory_order_relaxed);
  const uint32_t r = uint32_t(clear);
  // The index is published before the generation, so that Pending, once it sees the new
  // generation, also sees the moved index.
  read_.store(r, std::memory_order_release);
  seen_generation_.store(generation, std::memory_order_release);
  return r;
}

int RingBuffer::Take(uint8_t* dst, uint32_t max, bool whole, uint32_t* generation) {
  if (!storage_ || capacity_ < 2) return -1;
  const uint32_t c = capacity_;
  uint64_t clear = 0;
  uint32_t r = 0, w = 0;
  // If the write index covers bytes written after a later clear, its acquire load makes that clear
  // visible to the second load of `clear_`.
  do {
    r = ConsumerRead(&clear);
    w = write_.load(std::memory_order_acquire);
  } while (clear_.load(std::memory_order_acquire) != clear);  // a clear came in between: look again
  if (generation != nullptr) *generation = uint32_t(clear >> 32);
  uint32_t n = w >= r ? w - r : c - r + w;
  if (whole && n > max) return -1;
  n = std::min(n, max);
  if (n == 0) return 0;
  if (dst != nullptr) {
    const uint32_t first = std::min(n, c - r);
    std::memcpy(dst, storage_ + r, first);
    if (first < n) std::memcpy(dst + first, storage_, n - first);
  }
  // Taking 4 bytes at r = 6 of 8 wraps to 4 - (8 - 6) = 2; taking exactly 2 gives 0, so the index
  // stays below c.
  const uint32_t nr = n < c - r ? r + n : n - (c - r);
  read_.store(nr, std::memory_order_release);
  return static_cast<int>(n);
}

// Take drops bytes when dst is null, so the limit becomes 0 here: pending bytes then give -1 and
// stay in the ring.
int RingBuffer::OutputData(uint8_t* dst, uint32_t dst_len, uint32_t* generation) {
  return Take(dst, dst == nullptr ? 0 : dst_len, true, generation);
}

int RingBuffer::Read(uint8_t* dst, uint32_t max, uint32_t* generation) {
  return Take(dst, dst == nullptr ? 0 : max, false, generation);
}

void RingBuffer::Discard() { Take(nullptr, std::numeric_limits<uint32_t>::max(), false, nullptr); }
