#include "worker_thread.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {
using Clock = std::chrono::steady_clock;

void NameThread(std::thread& t, const std::string& name) {
  pthread_setname_np(t.native_handle(), name.substr(0, 15).c_str());
}
}  // namespace

// ---------------------------------------------------------------------------------------------------------
// WorkerThread

struct WorkerThread::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable finished_cv;
  std::deque<Job> jobs;
  Job tick;
  std::chrono::milliseconds interval{0};
  FirstTick first = FirstTick::kAtOnce;
  Stall stall = Stall::kCatchUpOnce;
  bool ticking = false;
  bool stopping = false;
  bool drop_pending = false;
  bool started = false;
  bool finished = false;
  std::thread::id id;
  std::atomic<bool> stop_requested{false};

  void Run() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      id = std::this_thread::get_id();
    }
    auto next_tick = Clock::now();
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (first == FirstTick::kAfterInterval) next_tick += interval;
    }
    for (;;) {
      Job job;
      bool tick_due = false;
      {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
          if (stopping && (drop_pending || jobs.empty())) {
            jobs.clear();
            finished = true;
            finished_cv.notify_all();
            return;
          }
          if (!jobs.empty()) {
            job = std::move(jobs.front());
            jobs.pop_front();
            break;
          }
          if (ticking && tick) {
            if (Clock::now() >= next_tick) {
              tick_due = true;
              break;
            }
            wake.wait_until(lock, next_tick);
          } else {
            wake.wait(lock);
          }
        }
      }
      if (job) {
        job();
        continue;
      }
      if (tick_due) {
        const auto now = Clock::now();
        next_tick += interval;
        if (stall == Stall::kSkipMissed) {
          while (next_tick <= now) next_tick += interval;
        } else if (next_tick < now) {
          next_tick = now;
        }
        tick();
      }
    }
  }
};

WorkerThread::WorkerThread(std::string name) : state_(std::make_shared<State>()), name_(std::move(name)) {}

WorkerThread::~WorkerThread() { Stop(StopMode::kDropPending); }

void WorkerThread::SetTick(int interval_ms, Job tick, FirstTick first, Stall stall) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->interval = std::chrono::milliseconds(interval_ms);
  state_->tick = std::move(tick);
  state_->first = first;
  state_->stall = stall;
}

void WorkerThread::SetTicking(bool on) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->ticking = on;
  }
  state_->wake.notify_all();
}

void WorkerThread::Start() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->started || state_->stopping) return;
  state_->started = true;
  std::shared_ptr<State> state = state_;
  thread_ = std::thread([state] { state->Run(); });
  NameThread(thread_, name_);
}

bool WorkerThread::Post(Job job) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopping) return false;
    state_->jobs.push_back(std::move(job));
  }
  state_->wake.notify_all();
  return true;
}

bool WorkerThread::Stop(StopMode mode, int timeout_ms) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (!state_->stopping) {
    state_->stopping = true;
    state_->drop_pending = mode == StopMode::kDropPending;
  } else if (mode == StopMode::kDropPending) {
    state_->drop_pending = true;
  }
  state_->stop_requested.store(true);
  state_->wake.notify_all();
  if (!thread_.joinable()) return true;
  if (state_->id == std::this_thread::get_id()) return false;
  auto ended = [this] { return state_->finished; };
  if (timeout_ms < 0) {
    state_->finished_cv.wait(lock, ended);
  } else if (!state_->finished_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), ended)) {
    thread_.detach();
    return false;
  }
  lock.unlock();
  thread_.join();
  return true;
}

bool WorkerThread::StopRequested() const { return state_->stop_requested.load(); }

bool WorkerThread::IsCurrent() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->id == std::this_thread::get_id();
}

bool WorkerThread::IsRunning() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->started && !state_->finished;
}

// ---------------------------------------------------------------------------------------------------------
// WorkerPool

struct WorkerPool::Queue {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<Job> jobs;
  int idle_threads = 0;
  int running = 0;
  bool stopping = false;
};

WorkerPool::WorkerPool(std::string name, int max_threads)
    : name_(std::move(name)), max_threads_(max_threads < 1 ? 1 : max_threads), queue_(new Queue) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->stopping = true;
  }
  queue_->wake.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool WorkerPool::Post(Job job) {
  if (!job) return false;
  {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    if (queue_->stopping) return false;
    queue_->jobs.push_back(std::move(job));
    if (queue_->idle_threads == 0 && int(threads_.size()) < max_threads_) {
      threads_.emplace_back([this] { Work(); });
      NameThread(threads_.back(), name_);
    }
  }
  queue_->wake.notify_one();
  return true;
}

void WorkerPool::WaitForDone() {
  std::unique_lock<std::mutex> lock(queue_->mutex);
  queue_->idle.wait(lock, [this] { return queue_->jobs.empty() && queue_->running == 0; });
}

void WorkerPool::Work() {
  Queue& q = *queue_;
  std::unique_lock<std::mutex> lock(q.mutex);
  for (;;) {
    ++q.idle_threads;
    q.wake.wait(lock, [&q] { return q.stopping || !q.jobs.empty(); });
    --q.idle_threads;
    if (q.jobs.empty()) return;  // ending with nothing left
    Job job = std::move(q.jobs.front());
    q.jobs.pop_front();
    ++q.running;
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
    --q.running;
    if (q.jobs.empty() && q.running == 0) q.idle.notify_all();
  }
}
