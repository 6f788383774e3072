#pragma once
// Timed locking that the thread sanitizer can follow. A timed try polls try_lock() instead of waiting on a
// clock-based timed lock (which the sanitizer does not intercept), so every acquisition is a plain pthread
// mutex operation. A waiter reacts to a release within about 50 microseconds and gives up after `ms`.
//   TryLockFor(any_lockable, ms)    any type with try_lock()
//   TimedMutex                       std::mutex with try_lock_for_ms(ms); usable with std::lock_guard

#include <chrono>
#include <mutex>
#include <thread>

// Tries `m.try_lock()` for up to `ms` milliseconds (a negative time tries once); true when the lock was taken.
template <typename Lockable>
bool TryLockFor(Lockable& m, int ms) {
  if (m.try_lock()) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  for (int spins = 0;; ++spins) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (spins < 16)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    if (m.try_lock()) return true;
  }
}

// A non-recursive mutex with a timed try.
class TimedMutex {
 public:
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }
  // Tries for up to `ms` milliseconds; true when the lock was taken.
  bool try_lock_for_ms(int ms) { return TryLockFor(mutex_, ms); }

 private:
  std::mutex mutex_;
};
