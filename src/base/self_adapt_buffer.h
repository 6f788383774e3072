#pragma once
#include <cstdint>

// Growable byte buffer starting at 64 KiB; grows to twice the needed size whenever an input would fill it.
// The error word holds the result of the last operation.
class SelfAdaptBuffer {
 public:
  enum Error : uint32_t { kOk = 0, kAllocFailed = 1, kDestinationTooSmall = 2 };

  SelfAdaptBuffer();
  ~SelfAdaptBuffer();
  SelfAdaptBuffer(const SelfAdaptBuffer&) = delete;
  SelfAdaptBuffer& operator=(const SelfAdaptBuffer&) = delete;

  int Reserve(uint64_t n);
  int InputData(const uint8_t* src, uint64_t len);
  int InputData(SelfAdaptBuffer* other);  // takes all of other's bytes and empties it
  int OutputData(uint8_t* dst, uint64_t dst_len, uint64_t& copied);
  int OutputData(SelfAdaptBuffer* other);  // moves all bytes to the end of other
  // Exchanges the storage (bytes, size, capacity, error word) with `other`: hands a buffer's bytes over
  // without copying them.
  void Swap(SelfAdaptBuffer& other);

  uint64_t Size() const { return size_; }
  uint64_t Capacity() const { return capacity_; }
  uint32_t Error() const { return error_; }
  const uint8_t* Data() const { return data_; }
  void Clear() { size_ = 0; }

 private:
  void Constructor();

  uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  uint64_t capacity_ = 0;
  uint32_t error_ = 0;
};
