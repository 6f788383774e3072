#pragma once
// Worker threads with a job queue, for work that needs no event loop. Both are standard threads whose every
// hand-over passes a standard mutex and condition variable, so the thread sanitizer sees all of it.
//
//   WorkerThread  one named thread running posted jobs in order, optionally with a periodic tick that runs
//                 while no job waits; stopped with a bound: running or dropping what is still queued.
//   WorkerPool    up to N threads taking jobs from one queue; started as jobs need them.

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class WorkerThread {
 public:
  using Job = std::function<void()>;
  enum class StopMode {
    kRunPending,   // the jobs queued before Stop() still run
    kDropPending,  // the job in progress ends the thread's work; queued jobs are dropped
  };

  // `name` names the thread for debuggers (at most 15 characters are kept).
  explicit WorkerThread(std::string name);
  // Stops the thread (dropping queued jobs) and waits for it without limit.
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // When the first tick is due after Start().
  enum class FirstTick { kAtOnce, kAfterInterval };
  // What follows a stall that made the thread miss ticks: one tick at once, then the cadence from there
  // (kCatchUpOnce), or the missed ticks are skipped and the cadence keeps its phase (kSkipMissed).
  enum class Stall { kCatchUpOnce, kSkipMissed };

  // Before Start(): `tick` runs every `interval_ms` while ticking is on and no job waits. The cadence is kept
  // (a late tick does not move the next one).
  void SetTick(int interval_ms, Job tick, FirstTick first = FirstTick::kAtOnce, Stall stall = Stall::kCatchUpOnce);
  // Any thread, also from a job: turns the tick on or off (off at first). A tick that fell due while ticking
  // was off runs at once when it is turned on.
  void SetTicking(bool on);

  // Starts the thread (once; not after Stop()).
  void Start();
  // Any thread. False once the thread is stopping (the job is dropped).
  bool Post(Job job);
  // Ends the thread: waits for it to end, then joins it. `timeout_ms` (negative: without limit) bounds the wait
  // while the thread shows no progress; each job or tick it finishes and each MarkProgress() starts the bound
  // again, up to kStopProgressFactor times `timeout_ms` in all. False when it did not end in time: the thread is
  // then left running detached. It keeps its queue alive, but the job it still runs may use whatever it
  // captured: the owner passes `after_late_end`, which the thread runs as its very last act once it has ended
  // (it deletes or releases what the job could still touch), or keeps those objects itself. A later Stop() waits
  // again for a thread left running (true once it has ended) and may replace `after_late_end`. Called on the
  // worker thread itself it only marks the stop and returns false.
  static constexpr int kStopProgressFactor = 4;
  bool Stop(StopMode mode, int timeout_ms = -1, std::function<void()> after_late_end = {});
  // Any thread, typically a long job of this worker: the work moves on (a Stop() waiting keeps waiting).
  void MarkProgress();

  // True once Stop() was called: long jobs poll it to give up early.
  bool StopRequested() const;
  // True on the worker thread.
  bool IsCurrent() const;
  bool IsRunning() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
  std::string name_;
};

class WorkerPool {
 public:
  using Job = std::function<void()>;

  WorkerPool(std::string name, int max_threads);
  // Runs the jobs still queued, then ends and joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Any thread. A thread is started when none is idle and fewer than the maximum run. False after the pool
  // began to end.
  bool Post(Job job);
  // Waits until the queue is empty and no job runs.
  void WaitForDone();
  int MaxThreadCount() const { return max_threads_; }

 private:
  void Work();

  struct Queue;
  const std::string name_;
  const int max_threads_;
  std::unique_ptr<Queue> queue_;
  std::vector<std::thread> threads_;
};
