#pragma once
// Spare buffers kept for reuse: a buffer handed back is taken again by the next user, so that a long run of
// hand-overs touches a fixed set of pages instead of freeing memory and faulting in fresh pages for every
// piece. Used by the recorder (its frame parts) and the converter (its pieces and chunks).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

// The room of a buffer with capacity() (a std::vector): what the pool's byte limit counts.
struct SpareCapacity {
  template <typename T>
  uint64_t operator()(const T& b) const {
    return uint64_t(b.capacity());
  }
};

// T is a movable buffer whose default value is an empty one; Room(const T&) tells the bytes it holds. Any thread
// may take and give; the pool's lock is held only for the move in or out.
template <typename T, typename Room = SpareCapacity>
class SparePool {
 public:
  explicit SparePool(size_t max_count = std::numeric_limits<size_t>::max(),
                     uint64_t max_bytes = std::numeric_limits<uint64_t>::max(), Room room = Room())
      : max_count_(max_count), max_bytes_(max_bytes), room_(std::move(room)) {}

  // The buffer given back last (its pages are the likeliest to be in the cache still), or an empty T when
  // there is none.
  T Take() {
    std::lock_guard<std::mutex> l(lock_);
    if (spares_.empty()) return T();
    T b = std::move(spares_.back());
    spares_.pop_back();
    bytes_ -= room_(b);
    return b;
  }

  // Keeps `b` for a later Take while the pool stays within its limits; otherwise `b` is freed and false is
  // returned. The giver empties the buffer first.
  bool Give(T b) {
    const uint64_t room = room_(b);
    std::lock_guard<std::mutex> l(lock_);
    if (spares_.size() >= max_count_ || room > max_bytes_ - bytes_) return false;
    bytes_ += room;
    spares_.push_back(std::move(b));
    return true;
  }

  // Frees every spare buffer (a run has ended).
  void Clear() {
    std::vector<T> gone;
    {
      std::lock_guard<std::mutex> l(lock_);
      gone.swap(spares_);
      bytes_ = 0;
    }
  }

  size_t Count() const {
    std::lock_guard<std::mutex> l(lock_);
    return spares_.size();
  }
  uint64_t Bytes() const {
    std::lock_guard<std::mutex> l(lock_);
    return bytes_;
  }

 private:
  const size_t max_count_;
  const uint64_t max_bytes_;
  Room room_;
  mutable std::mutex lock_;
  std::vector<T> spares_;
  uint64_t bytes_ = 0;
};
