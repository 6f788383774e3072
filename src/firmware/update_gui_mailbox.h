#pragma once
// Hands jobs from worker threads to the thread of this object (the GUI thread): each job travels through a
// standard mutex, and a queued call without data only wakes the receiving thread, so the hand-over is
// visible to the thread sanitizer as well. Jobs still queued when the mailbox is deleted are dropped.
#include <QMetaObject>
#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

class UpdateGuiMailbox : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Any thread.
  void Post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    QMetaObject::invokeMethod(this, "RunPending", Qt::QueuedConnection);
  }

 private slots:
  void RunPending() {
    while (true) {
      std::function<void()> job;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
};
