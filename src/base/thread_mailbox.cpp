/*
 * Queues jobs under a mutex and runs them in batches on the owner's event loop. Post wakes the
 * owner only when no wake-up is pending; Drain takes the whole queue, re-arms the wake-up and then
 * runs the jobs.
 */
#include "thread_mailbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>

ThreadMailbox::ThreadMailbox(Wake wake, QObject* parent) : QObject(parent), wake_(wake) {
  if (wake_ != Wake::kEventFd) return;
  fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd_ >= 0) {
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { Drain(); });
  }
}

ThreadMailbox::~ThreadMailbox() {
  Close();
  // The notifier goes before the descriptor it watches is closed.
  delete notifier_;
  notifier_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
}

bool ThreadMailbox::Post(std::function<void()> job) {
  bool wake = false;
  int fd = -1;
  {
    // Nothing of this object is touched after the lock is left: the owner may delete it as soon as the job ran.
    std::lock_guard<std::mutex> lock(mutex_);
    fd = fd_;
    if (closed_) return false;
    jobs_.push_back(std::move(job));
    wake = !wake_pending_;
    wake_pending_ = true;
    // Posted under the lock, so the drain it causes follows every job posted before it.
    if (wake && wake_ == Wake::kQueuedEvent) QMetaObject::invokeMethod(this, [this] { Drain(); }, Qt::QueuedConnection);
  }
  if (wake && fd >= 0) {
    const uint64_t one = 1;
    ssize_t written;
    do {
      written = ::write(fd, &one, sizeof(one));
    } while (written < 0 && errno == EINTR);
  }
  return true;
}

bool ThreadMailbox::RunAndWait(std::function<void()> job, int timeout_ms) {
  // Shared with the job, which may still run and set the promise after this call has timed out and
  // returned.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  if (!Post([job = std::move(job), done] {
        job();
        done->set_value();
      }))
    return false;
  return finished.wait_for(std::chrono::milliseconds(timeout_ms)) == std::future_status::ready;
}

void ThreadMailbox::Drain() {
  // The counter is emptied before the queue is taken. The other way round, this read could swallow
  // the wake-up of a job posted in between, which would then stay queued.
  if (fd_ >= 0) {
    uint64_t count;
    while (::read(fd_, &count, sizeof(count)) > 0) {
    }
  }
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs.swap(jobs_);
    wake_pending_ = false;
  }
  // Run outside the lock, so a job may itself call Post; what it posts waits for the next drain.
  for (auto& job : jobs) job();
}

void ThreadMailbox::Close() {
  // Declared before the lock, so the dropped jobs and what they captured are destroyed after the
  // mutex is released.
  std::deque<std::function<void()>> dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  dropped.swap(jobs_);
}
