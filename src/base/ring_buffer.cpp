#include "ring_buffer.h"

#include <cstring>
#include <new>

RingBuffer::~RingBuffer() { FreeBuffer(); }

int RingBuffer::InitBuffer(int size) {
  FreeBuffer();
  if (size < 2) return -1;  // a ring needs one free byte plus room for data
  storage_ = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
  if (!storage_) return -1;
  capacity_ = static_cast<uint32_t>(size);
  write_.store(0, std::memory_order_relaxed);
  read_.store(0, std::memory_order_relaxed);
  return 1;
}

void RingBuffer::FreeBuffer() {
  delete[] storage_;
  storage_ = nullptr;
  capacity_ = 0;
  write_.store(0, std::memory_order_relaxed);
  read_.store(0, std::memory_order_relaxed);
}

uint32_t RingBuffer::Pending() const {
  if (capacity_ == 0) return 0;
  const uint32_t w = write_.load(std::memory_order_acquire);
  const uint32_t r = read_.load(std::memory_order_acquire);
  return w >= r ? w - r : capacity_ - r + w;
}

uint32_t RingBuffer::Free() const { return capacity_ == 0 ? 0 : capacity_ - 1 - Pending(); }

int RingBuffer::InputData(const uint8_t* src, uint32_t len) {
  if (!storage_ || capacity_ < 2) return -1;
  const uint32_t c = capacity_;
  const uint32_t w = write_.load(std::memory_order_relaxed);
  const uint32_t r = read_.load(std::memory_order_acquire);
  const uint32_t free = w < r ? r - w - 1 : c - w + r - 1;
  if (len > free) return -1;
  if (len == 0) return 0;
  uint32_t nw;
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

int RingBuffer::OutputData(uint8_t* dst, uint32_t dst_len) {
  if (!storage_ || capacity_ < 2) return -1;
  const uint32_t c = capacity_;
  const uint32_t w = write_.load(std::memory_order_acquire);
  const uint32_t r = read_.load(std::memory_order_relaxed);
  const uint32_t n = w >= r ? w - r : c - r + w;
  if (n > dst_len) return -1;
  if (n == 0) return 0;
  if (w >= r) {
    std::memcpy(dst, storage_ + r, n);
  } else {
    std::memcpy(dst, storage_ + r, c - r);
    std::memcpy(dst + (c - r), storage_, w);
  }
  read_.store(w, std::memory_order_release);
  return static_cast<int>(n);
}
