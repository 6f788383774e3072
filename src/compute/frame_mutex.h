#pragma once
// Non-recursive mutex with a timed try, built on std::mutex so that every acquisition is a plain pthread
// mutex operation (fully visible to the thread sanitizer, unlike clock-based timed locks). The timed try
// polls: it gives up after `ms` milliseconds and reacts to a release within about 50 microseconds.

#include <chrono>
#include <mutex>
#include <thread>

class FrameMutex {
 public:
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }
  // Tries for up to `ms` milliseconds; true when the lock was taken.
  bool try_lock_for_ms(int ms) {
    if (mutex_.try_lock()) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (int spins = 0;; ++spins) {
      if (spins < 16)
        std::this_thread::yield();
      else
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      if (mutex_.try_lock()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
    }
  }

 private:
  std::mutex mutex_;
};
