#pragma once
// Runs jobs posted from any thread on the thread that owns the mailbox (the GUI thread for the pipeline).
// The jobs pass through a standard mutex and the owner is woken through an eventfd watched by a socket
// notifier, so no Qt event carries data between threads: every hand-over is a plain mutex operation.

#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

class QSocketNotifier;

class ThreadMailbox : public QObject {
  Q_OBJECT

 public:
  // Belongs to the calling thread, which must run an event loop for the jobs to run.
  explicit ThreadMailbox(QObject* parent = nullptr);
  // Pending jobs are dropped.
  ~ThreadMailbox() override;

  // Any thread. False after Close() (the job is dropped).
  bool Post(std::function<void()> job);
  // Owner thread: runs the jobs posted so far (also done by the event loop on its own).
  void Drain();
  // Refuses further posts and drops the pending jobs.
  void Close();

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool closed_ = false;
  bool wake_pending_ = false;
  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};
