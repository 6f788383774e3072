/*
 * Runs posted jobs on standard threads, either on one thread in queue order with an optional
 * periodic tick, or on a pool whose threads share one queue. The single thread works on a State
 * held jointly by its owner and by the thread's own lambda, so a detached thread that outlives the
 * owner still has its mutex, queue and flags. Stop() sets flags under that mutex and waits for
 * Run() to report its end, waiting longer while finished jobs and ticks show progress. The pool's
 * threads use the pool object itself, so its destructor joins them before the queue is freed.
 */
#include "worker_thread.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace {
using Clock = std::chrono::steady_clock;

// Linux takes at most 15 bytes plus the terminating zero and refuses a longer name outright, so
// "announcement-worker" is cut to "announcement-wo".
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
  // Run() uses tick, interval and stall outside the lock, so they must be set before the thread
  // starts and left alone afterwards.
  Job tick;
  std::chrono::milliseconds interval{0};
  FirstTick first = FirstTick::kAtOnce;
  Stall stall = Stall::kCatchUpOnce;
  bool ticking = false;
  bool stopping = false;
  bool drop_pending = false;
  bool started = false;
  bool ending = false;    // the thread left its loop; its last acts run
  bool finished = false;  // ... and have run
  bool detached = false;
  std::thread::id id;
  std::atomic<bool> stop_requested{false};
  std::atomic<uint64_t> progress{0};
  Job after_late_end;  // run by the thread once it has ended, when a Stop() gave up waiting for it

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
          // Checked before jobs and ticks: kRunPending works the queue off first, kDropPending
          // leaves with jobs still queued. No tick runs once stopping is seen, as the thread then
          // either takes a job or ends.
          if (stopping && (drop_pending || jobs.empty())) {
            std::deque<Job> dropped;
            dropped.swap(jobs);
            Job last_act = std::move(after_late_end);
            after_late_end = nullptr;
            ending = true;
            lock.unlock();
            // Outside the lock: what the dropped jobs captured, and the owner's hand-over, may own this thread's
            // WorkerThread (its State stays alive through the thread's own reference).
            dropped.clear();
            if (last_act) last_act();
            last_act = nullptr;
            lock.lock();
            finished = true;
            finished_cv.notify_all();
            return;
          }
          // Jobs come before ticks, so a queue that never runs empty holds the tick back.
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
      // An empty posted job is taken off the queue and passed over: tick_due is false as well, so
      // the loop just goes round.
      if (job) {
        job();
        job = nullptr;
        progress.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      if (tick_due) {
        const auto now = Clock::now();
        // With a 100 ms interval, a tick due at 1000 but reached at 1350 first moves next_tick to
        // 1100. kSkipMissed steps on to 1400, keeping the phase; kCatchUpOnce sets 1350, so one
        // more tick follows at once and the cadence continues at 1450.
        next_tick += interval;
        if (stall == Stall::kSkipMissed) {
          while (next_tick <= now) next_tick += interval;
        } else if (next_tick < now) {
          next_tick = now;
        }
        tick();
        progress.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }

  // Lock held: waits for the end while the thread shows progress (see Stop). True once it has ended.
  bool WaitFinished(std::unique_lock<std::mutex>& lock, int timeout_ms) {
    auto ended = [this] { return finished; };
    if (timeout_ms < 0) {
      finished_cv.wait(lock, ended);
      return true;
    }
    const auto bound = std::chrono::milliseconds(timeout_ms);
    // With a timeout of 1000 ms the wait goes in windows of 1000 ms, 4000 ms in all. A job
    // finished at 700 ms changes the counter, so the check at 1000 ms grants another window; a
    // window without a change gives up.
    const auto cap = Clock::now() + bound * WorkerThread::kStopProgressFactor;
    uint64_t seen = progress.load(std::memory_order_relaxed);
    for (;;) {
      const auto until = std::min(Clock::now() + bound, cap);
      if (finished_cv.wait_until(lock, until, ended)) return true;
      const uint64_t now = progress.load(std::memory_order_relaxed);
      if (now == seen || Clock::now() >= cap) return false;
      seen = now;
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
  // Run() begins by taking this mutex, so the new thread runs no job before thread_ is assigned
  // and named.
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

bool WorkerThread::Stop(StopMode mode, int timeout_ms, std::function<void()> after_late_end) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (!state_->stopping) {
    state_->stopping = true;
    state_->drop_pending = mode == StopMode::kDropPending;
  } else if (mode == StopMode::kDropPending) {
    // A second call can tighten the stop from running the queue to dropping it, never loosen it.
    state_->drop_pending = true;
  }
  state_->stop_requested.store(true);
  state_->wake.notify_all();
  if (state_->finished && !thread_.joinable()) return true;  // ended after an earlier Stop() left it running
  // On the thread itself: only its last act (an owner's hand-over deleting this object) sees it ending.
  if (state_->id == std::this_thread::get_id()) return state_->ending;
  if (state_->detached) {
    // Left running by an earlier Stop(): wait again; the hand-over runs when it ends.
    if (state_->WaitFinished(lock, timeout_ms)) return true;
    if (after_late_end) state_->after_late_end = std::move(after_late_end);
    return false;
  }
  // Neither finished nor detached here means that no thread was started. The stopping flag stays
  // set, so a later Start() does nothing.
  if (!thread_.joinable()) return true;
  if (!state_->WaitFinished(lock, timeout_ms)) {
    state_->after_late_end = std::move(after_late_end);
    state_->detached = true;
    // A detached thread cannot be joined, so later calls wait on finished_cv instead.
    thread_.detach();
    return false;
  }
  lock.unlock();
  thread_.join();
  return true;
}

void WorkerThread::MarkProgress() { state_->progress.fetch_add(1, std::memory_order_relaxed); }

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
  // Safe to walk without the lock: Post() refuses jobs once stopping is set, so no thread is added
  // any more.
  for (std::thread& t : threads_) t.join();
}

bool WorkerPool::Post(Job job) {
  if (!job) return false;
  {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    if (queue_->stopping) return false;
    queue_->jobs.push_back(std::move(job));
    // With a maximum of 2, the first job starts a thread, a second one posted while that thread is
    // busy starts another, and a third waits in the queue.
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
  // A job taken off the queue still counts through running. A pool job must not call this, as it
  // would wait for itself.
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
    // Frees what the job captured outside the lock and before running drops, so WaitForDone()
    // returns only after the captures are gone.
    job = nullptr;
    lock.lock();
    --q.running;
    if (q.jobs.empty() && q.running == 0) q.idle.notify_all();
  }
}
