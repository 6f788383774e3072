#pragma once
// Runs jobs posted from any thread on the thread that owns the mailbox (the GUI thread, or a worker's QThread).
// The jobs pass through a standard mutex, so no Qt event carries data between threads: every hand-over is a
// plain mutex operation that the thread sanitizer sees. The owner thread is woken either through an eventfd
// watched by a socket notifier (kEventFd: wake-ups that cost no Qt event, for the GUI thread) or by a queued
// call posted under the mutex (kQueuedEvent: the jobs keep their order among the queued signals the owner
// receives; for a worker object's mailbox, made its child so that it follows it to its thread). Wake-ups are
// merged: one drain runs every job posted before it.

#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

class QSocketNotifier;

class ThreadMailbox : public QObject {
  Q_OBJECT

 public:
  // Belongs to the calling thread (or to the thread its parent is moved to), which must run an event loop
  // for the jobs to run.
  enum class Wake { kEventFd, kQueuedEvent };
  explicit ThreadMailbox(QObject* parent = nullptr) : ThreadMailbox(Wake::kEventFd, parent) {}
  ThreadMailbox(Wake wake, QObject* parent);
  // Pending jobs are dropped.
  ~ThreadMailbox() override;

  // Any thread. False after Close() (the job is dropped).
  bool Post(std::function<void()> job);
  // Any thread but the owner's: runs `job` on the owner thread and waits up to `timeout_ms` for it to finish.
  // False when it was refused or did not finish in time (it may still run later).
  bool RunAndWait(std::function<void()> job, int timeout_ms);
  // Owner thread: runs the jobs posted so far (also done by the event loop on its own).
  void Drain();
  // Refuses further posts and drops the pending jobs.
  void Close();

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool closed_ = false;
  bool wake_pending_ = false;
  const Wake wake_;
  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};
