/*
 * Collects bytes in one heap block and hands them out all at once, either to plain memory or to
 * the end of another buffer. Both ways of adding bytes compute their new size with GrowthTarget
 * and let Reserve move the held bytes. Taking bytes out resets only the size, so the block is
 * reused by later input.
 */
#include "self_adapt_buffer.h"

#include <cstring>
#include <new>
#include <utility>

SelfAdaptBuffer::SelfAdaptBuffer() { Constructor(); }

SelfAdaptBuffer::~SelfAdaptBuffer() { delete[] data_; }

void SelfAdaptBuffer::Constructor() {
  constexpr uint64_t kInitial = 65536;
  data_ = new (std::nothrow) uint8_t[kInitial];
  capacity_ = data_ ? kInitial : 0;
  size_ = 0;
  error_ = data_ ? kOk : kAllocFailed;
}

// Sets the capacity to exactly n, which may also shrink it; held bytes that do not fit are all
// dropped, not cut short. The new block is obtained first, so a failed allocation leaves the old
// contents in place.
int SelfAdaptBuffer::Reserve(uint64_t n) {
  uint8_t* block = n ? new (std::nothrow) uint8_t[n] : nullptr;
  if (n && !block) {
    error_ = kAllocFailed;
    return -1;
  }
  if (size_ > n) size_ = 0;
  if (size_) std::memcpy(block, data_, size_);
  delete[] data_;
  data_ = block;
  capacity_ = n;
  error_ = kOk;
  return 1;
}

namespace {
// The size never exceeds the capacity, so `capacity - size` below cannot wrap.
// Twice the needed size, or 0 when that does not fit in 64 bits (treated as an allocation failure).
uint64_t GrowthTarget(uint64_t held, uint64_t len) {
  constexpr uint64_t kLimit = UINT64_MAX / 2;
  if (len > kLimit || held > kLimit - len) return 0;
  return 2 * (held + len);
}
}  // namespace

int SelfAdaptBuffer::InputData(const uint8_t* src, uint64_t len) {
  // Input that would exactly fill the block grows it too: 10000 bytes on top of 60000 in 65536
  // lead to 140000. A target of 0 must not reach Reserve, which would free the storage.
  if (len >= capacity_ - size_ && (GrowthTarget(size_, len) == 0 || Reserve(GrowthTarget(size_, len)) < 0)) {
    error_ = kAllocFailed;
    return -1;
  }
  if (len) std::memcpy(data_ + size_, src, len);
  size_ += len;
  error_ = kOk;
  return 1;
}

int SelfAdaptBuffer::InputData(SelfAdaptBuffer* other) {
  if (!other || other == this) return -1;
  if (InputData(other->data_, other->size_) < 0) return -1;
  other->size_ = 0;
  return 1;
}

int SelfAdaptBuffer::OutputData(uint8_t* dst, uint64_t dst_len, uint64_t& copied) {
  // Nothing is taken when the bytes do not fit, and `copied` is left unset.
  if (size_ > dst_len) {
    error_ = kDestinationTooSmall;
    return -1;
  }
  if (size_) std::memcpy(dst, data_, size_);
  copied = size_;
  size_ = 0;
  error_ = kOk;
  return 1;
}

int SelfAdaptBuffer::OutputData(SelfAdaptBuffer* other) {
  if (!other || other == this) return -1;
  if (size_ >= other->capacity_ - other->size_ &&
      (GrowthTarget(other->size_, size_) == 0 || other->Reserve(GrowthTarget(other->size_, size_)) < 0)) {
    error_ = kAllocFailed;
    return -1;
  }
  if (size_) std::memcpy(other->data_ + other->size_, data_, size_);
  other->size_ += size_;
  size_ = 0;
  error_ = kOk;
  return 1;
}

void SelfAdaptBuffer::Swap(SelfAdaptBuffer& other) {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  std::swap(error_, other.error_);
}
