#pragma once
// The hand-over between the owner of a QThread and the thread's last act. The thread sanitizer does not see
// QThread::quit() and wait() (Qt orders them with its own futex-based primitives); this handshake orders them
// with a standard mutex and a promise instead, so that everything the thread did, including deleting its
// worker objects as it ends, is visibly done before the owner frees what they used.
//
//   ThreadEndHandshake end;
//   end.Attach(thread, [worker] { delete worker; });   // once, before start(); the act runs on the thread
//   ...
//   end.BeforeQuit(); thread->quit();
//   if (thread->wait(ms) && end.WaitEnd(ms)) ...        // the last act has run
//
// Attach() again (for a new worker on the same thread) replaces the earlier attachment.

#include <QMetaObject>
#include <functional>
#include <memory>

class QThread;

class ThreadEndHandshake {
 public:
  ThreadEndHandshake() = default;
  ~ThreadEndHandshake();
  ThreadEndHandshake(const ThreadEndHandshake&) = delete;
  ThreadEndHandshake& operator=(const ThreadEndHandshake&) = delete;

  // Runs `last_act` (may be empty) on `thread` when it finishes, then marks the end.
  void Attach(QThread* thread, std::function<void()> last_act = {});
  // Forgets the attachment: its last act will not run.
  void Detach();
  // Owner, right before quit().
  void BeforeQuit();
  // Owner: waits up to `timeout_ms` (negative: without limit) for the last act to have run. False when it
  // did not run in time, or when nothing is attached.
  bool WaitEnd(int timeout_ms = -1);

 private:
  struct State;
  std::shared_ptr<State> state_;
  QMetaObject::Connection connection_;
};
