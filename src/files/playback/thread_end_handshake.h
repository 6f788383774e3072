#pragma once
// Hand-over between the owner of a worker thread and the worker's last act: the owner stores `quitting`
// before it quits the thread; the worker, in its finished handler, loads it, deletes its objects and sets
// `gone`, which the owner waits for. Both steps are plain atomics and promises, so the ordering is visible to
// the thread sanitizer as well (the thread's own quit and wait are not).

#include <atomic>
#include <future>

struct ThreadEndHandshake {
  std::atomic<bool> quitting{false};
  std::promise<void> gone;
};
