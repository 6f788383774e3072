#pragma once
// Tries a mutex for at most ms milliseconds. Polls try_lock rather than using a timed lock, so that the
// lock stays visible to the thread sanitizer (it does not intercept the clock-based timed lock).

#include <chrono>
#include <mutex>
#include <thread>

namespace sdk_lock {
template <typename Mutex>
bool TryLockFor(Mutex& m, int ms) {
  if (m.try_lock()) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (m.try_lock()) return true;
  }
  return false;
}
}  // namespace sdk_lock

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

namespace sdk_lock {
// Makes the end of a QThread visible to the thread sanitizer, which does not see QThread::quit/wait (Qt
// synchronises them with its own futex-based primitives): Attach once after the thread's finished -> deleteLater
// connections, call BeforeQuit before quit() and AfterWait after wait(). In its finished() signal the finishing
// thread deletes the objects queued for deletion (what Qt would do right after the signal) while it holds the
// mutex, so their destructors are ordered before everything the owner does after AfterWait.
class ThreadEndSync {
 public:
  void Attach(QThread* thread) {
    QObject::connect(thread, &QThread::finished, thread, [this] {
      std::lock_guard<std::mutex> l(m_);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }, Qt::DirectConnection);
  }
  void BeforeQuit() { std::lock_guard<std::mutex> l(m_); }
  void AfterWait() { std::lock_guard<std::mutex> l(m_); }

 private:
  std::mutex m_;
};
}  // namespace sdk_lock
