#pragma once
// The bounded hand-over queue of the program: producers hand items (buffers, frames, pieces of a file) over
// to consumers, oldest first. Each item carries a weight (its bytes, or 1 to count items); the weight stays
// held from Push until the consumer that took the item says it is done with it (Done), so the bound covers
// the items in work as well as those waiting. The producer chooses how to meet the bound: it waits for room
// (WaitForRoom, with or without a time limit) before handing over, or hands over regardless. Close ends the
// hand-over: later pushes are refused, every waiter wakes, consumers still take what is left and then get
// nothing. One mutex and one condition variable; any number of producers and consumers.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

template <typename T>
class HandOverQueue {
 public:
  struct Entry {
    T item;
    uint64_t weight = 0;
  };

  // Hands `item` over; false (the item is dropped) once the queue is closed.
  bool Push(T item, uint64_t weight = 1) {
    {
      std::lock_guard<std::mutex> l(lock_);
      if (closed_) return false;
      entries_.push_back(Entry{std::move(item), weight});
      held_ += weight;
    }
    changed_.notify_all();
    return true;
  }

  // Waits until at most `limit` is held, or the queue is closed; true when at most `limit` is held.
  bool WaitForRoom(uint64_t limit) {
    std::unique_lock<std::mutex> l(lock_);
    changed_.wait(l, [&] { return held_ <= limit || closed_; });
    return held_ <= limit;
  }
  // As above, waiting at most `timeout`.
  template <typename Rep, typename Period>
  bool WaitForRoom(uint64_t limit, std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock<std::mutex> l(lock_);
    changed_.wait_for(l, timeout, [&] { return held_ <= limit || closed_; });
    return held_ <= limit;
  }

  // The oldest item, if one waits. Its weight stays held until Done.
  std::optional<Entry> TryPop() {
    std::lock_guard<std::mutex> l(lock_);
    return TakeLocked();
  }
  // Waits for an item; nothing once the queue is closed and empty.
  std::optional<Entry> Pop() {
    std::unique_lock<std::mutex> l(lock_);
    changed_.wait(l, [&] { return !entries_.empty() || closed_; });
    return TakeLocked();
  }
  // The consumer is done with an item of this weight: its room is free again.
  void Done(uint64_t weight) {
    {
      std::lock_guard<std::mutex> l(lock_);
      held_ -= std::min(weight, held_);
    }
    changed_.notify_all();
  }

  // Drops the waiting items and frees their room.
  void Clear() {
    std::deque<Entry> dropped;
    {
      std::lock_guard<std::mutex> l(lock_);
      for (const Entry& e : entries_) held_ -= std::min(e.weight, held_);
      dropped.swap(entries_);
    }
    changed_.notify_all();
  }
  void Close() {
    {
      std::lock_guard<std::mutex> l(lock_);
      closed_ = true;
    }
    changed_.notify_all();
  }

  bool Closed() const {
    std::lock_guard<std::mutex> l(lock_);
    return closed_;
  }
  // Weight of the items waiting or in work.
  uint64_t Held() const {
    std::lock_guard<std::mutex> l(lock_);
    return held_;
  }
  size_t Waiting() const {
    std::lock_guard<std::mutex> l(lock_);
    return entries_.size();
  }

 private:
  std::optional<Entry> TakeLocked() {
    if (entries_.empty()) return std::nullopt;
    std::optional<Entry> e(std::move(entries_.front()));
    entries_.pop_front();
    return e;
  }

  mutable std::mutex lock_;
  std::condition_variable changed_;  // an item came, room was freed, or the queue closed
  std::deque<Entry> entries_;
  uint64_t held_ = 0;
  bool closed_ = false;
};
