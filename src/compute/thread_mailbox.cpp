/*
 * Post() queues a job under the mutex and writes to the eventfd only when no wake-up is
 * outstanding; the notifier then calls Drain(), which takes the whole queue in one swap. mutex_
 * guards jobs_, closed_ and wake_pending_.
 */
#include "thread_mailbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstdint>

ThreadMailbox::ThreadMailbox(QObject* parent) : QObject(parent) {
  fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd_ >= 0) {
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { Drain(); });
  }
}

ThreadMailbox::~ThreadMailbox() {
  Close();
  delete notifier_;
  notifier_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
}

bool ThreadMailbox::Post(std::function<void()> job) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    jobs_.push_back(std::move(job));
    wake = !wake_pending_;
    wake_pending_ = true;
  }
  if (wake && fd_ >= 0) {
    const uint64_t one = 1;
    ssize_t written;
    do {
      written = ::write(fd_, &one, sizeof(one));
    } while (written < 0 && errno == EINTR);
  }
  return true;
}

void ThreadMailbox::Drain() {
  if (fd_ >= 0) {
    uint64_t count;
    // Empty the counter before taking the jobs: in the reverse order this read could swallow the
    // wake-up of a job posted just after the swap.
    while (::read(fd_, &count, sizeof(count)) > 0) {
    }
  }
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs.swap(jobs_);
    wake_pending_ = false;
  }
  // Run unlocked, so a job may call Post() itself; its job waits for the next drain.
  for (auto& job : jobs) job();
}

void ThreadMailbox::Close() {
  // Declared before the lock, hence destroyed after it: the dropped jobs' destructors run with the
  // mutex released.
  std::deque<std::function<void()>> dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  dropped.swap(jobs_);
}
