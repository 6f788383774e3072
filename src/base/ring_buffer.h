#pragma once
#include <atomic>
#include <cstdint>

// The byte ring of every cross-thread byte stream of the program: one producer thread appends, one consumer
// thread takes (the SDK point ring, a hub's per-sensor rings, the classic transport's rings, a recorded
// device's input ring). Fixed capacity; one byte always stays free, so a ring of capacity c holds at most
// c - 1 bytes and equal indices mean empty. Input is all or nothing. The storage is left uninitialised: only
// the pages the traffic fills become resident.
//
// The memory-order contract, the one place it is written:
// - Each index has one writer: `write_` the producer, `read_` the consumer. A side loads its own index
//   relaxed and the other side's with acquire, copies its bytes, and only then publishes its own index with
//   release. So the consumer copies only bytes whose writing happened before the index it loaded, and the
//   producer never writes over a byte before the consumer's release of `read_` says it has been copied out.
// - Neither side ever writes the other's index. A clear by the producer (Clear) publishes, in one release
//   store of `clear_`, the new generation and the write index it drops up to; it frees no room by itself.
//   The consumer, on its next call, sees the new generation (acquire), moves its read index there and
//   publishes it. Having loaded `write_` it loads `clear_` again: when that moved, the bytes it is about to
//   take may straddle a later clear, and it starts over. So a take never mixes two generations, and the
//   generation handed back with the bytes is the one they were written in.
// - A discard by the consumer (Discard) is a take that copies nothing.
// - Pending and Free may be read on any thread; they are snapshots. Free counts from the physical read index,
//   so it is exact for the producer.
// InitBuffer and FreeBuffer only while neither side runs.
class RingBuffer {
 public:
  RingBuffer() = default;
  // A ring of `size` bytes (see InitBuffer).
  explicit RingBuffer(int size) { InitBuffer(size); }
  ~RingBuffer();
  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;

  // Allocates `size` bytes (releasing any earlier storage). A size below 2 leaves a ring that refuses all input.
  // Returns 1 on success, -1 when the size is unusable or the allocation failed.
  int InitBuffer(int size);
  void FreeBuffer();

  // --- producer ---
  // Copies `len` bytes in; returns len, or -1 (nothing copied) when they do not fit in the free space.
  int InputData(const uint8_t* src, uint32_t len);
  // Drops everything written so far and starts a new generation, which it returns.
  uint32_t Clear();

  // --- consumer ---
  // Copies all pending bytes out; returns their count (0 when empty), or -1 (nothing copied) when dst is too
  // small. `generation`, when given, receives the generation the bytes were written in.
  int OutputData(uint8_t* dst, uint32_t dst_len, uint32_t* generation = nullptr);
  // Copies at most `max` of the pending bytes out, oldest first; returns their count.
  int Read(uint8_t* dst, uint32_t max, uint32_t* generation = nullptr);
  // Drops every pending byte.
  void Discard();

  // --- any thread ---
  uint32_t Capacity() const { return capacity_; }
  uint32_t Pending() const;
  uint32_t Free() const;
  // Generation of the last clear (0 before any).
  uint32_t Generation() const { return uint32_t(clear_.load(std::memory_order_acquire) >> 32); }

 private:
  // Consumer: the read index after applying any clear, and the clear state it is based on.
  uint32_t ConsumerRead(uint64_t* clear_state);
  // Consumer: takes up to `max` bytes (all or nothing when `whole`); dst may be null to drop them.
  int Take(uint8_t* dst, uint32_t max, bool whole, uint32_t* generation);

  uint32_t capacity_ = 0;
  std::atomic<uint32_t> write_{0};
  std::atomic<uint32_t> read_{0};
  std::atomic<uint64_t> clear_{0};           // producer: generation << 32 | write index of the clear
  std::atomic<uint32_t> seen_generation_{0};  // consumer: the generation its read index belongs to
  uint8_t* storage_ = nullptr;
};
