#pragma once
// A QThread of its own for QObject workers, with a bounded end. The owner names the thread and its logging
// category, hands over its workers, starts it, and at its end calls Stop(): the thread's event loop quits, the
// owner waits (bounded or not) and the adopted workers are deleted on their own thread as it finishes, ordered
// by a ThreadEndHandshake so the thread sanitizer sees the deletion before the owner goes on.
//
//   WorkerQThread thread_{"sdk-engine", lcSdk()};
//   task_ = thread_.Adopt(new SdkLidarTask);     // moved to the thread; deleted on it as it ends
//   thread_.Start(QThread::InheritPriority);
//   ...
//   thread_.Stop(3000);                            // false: still running after 3 s, said under lcSdk
//
// A worker given with Host() is only moved: its owner deletes it after a Stop() that returned true.
// After a Stop() that returned true the thread may take new workers and start again. A thread still running
// when the WorkerQThread is destroyed (a Stop() that timed out) is left running with its workers, and said so;
// a thread that never started is freed with its adopted workers on the owner's thread.
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QThread>
#include <functional>

#include "thread_end_handshake.h"

class WorkerQThread {
 public:
  WorkerQThread(const QString& name, const QLoggingCategory& category);
  ~WorkerQThread();
  WorkerQThread(const WorkerQThread&) = delete;
  WorkerQThread& operator=(const WorkerQThread&) = delete;

  // Moves `worker` to the thread; it is deleted there as the thread ends (in the order given). Before Start().
  template <typename T>
  T* Adopt(T* worker) {
    AdoptObject(worker);
    return worker;
  }
  // Moves `worker` to the thread without taking it over: the owner deletes it once Stop() returned true.
  template <typename T>
  T* Host(T* worker) {
    if (worker) worker->moveToThread(thread_);
    return worker;
  }
  // Runs `act` on the thread as it ends, before the adopted workers are deleted. Before Start().
  void SetLastAct(std::function<void()> act) { last_act_ = std::move(act); }

  // Starts the thread. `wait_running`: returns once the thread runs its event loop's dispatcher.
  void Start(QThread::Priority priority = QThread::InheritPriority, bool wait_running = false);
  // Quits the thread's event loop and waits up to `timeout_ms` (negative: without limit) for the thread and its
  // last act. True: the thread ended and its adopted workers are deleted (a thread that never started: they
  // are deleted here). False on time-out, said under the category: the thread keeps running with its
  // workers, and a later Stop() may wait again.
  bool Stop(int timeout_ms);

  QThread* Thread() const { return thread_; }
  bool IsRunning() const { return thread_ && thread_->isRunning(); }
  const QString& Name() const { return name_; }

 private:
  void AdoptObject(QObject* worker);

  QString name_;
  const QLoggingCategory* category_;
  QThread* thread_;
  QList<QObject*> adopted_;
  std::function<void()> last_act_;
  ThreadEndHandshake end_;
  bool attached_ = false;
};
