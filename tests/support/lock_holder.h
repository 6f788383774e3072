#pragma once
// A lock held by another thread, as a busy holder of it would: from construction until Release() (or the end
// of the scope).

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/timed_lock.h"

namespace test_support {

class LockHolder {
 public:
  explicit LockHolder(TimedMutex& lock) : thread_([this, &lock] {
    std::lock_guard<TimedMutex> hold(lock);
    held_.store(true);
    while (!release_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }) {
    while (!held_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LockHolder() { Release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  void Release() {
    release_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  bool Released() const { return release_.load(); }

 private:
  std::atomic<bool> held_{false}, release_{false};
  std::thread thread_;
};

}  // namespace test_support
