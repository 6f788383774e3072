#include "worker_qthread.h"

#include <QDeadlineTimer>
#include <future>

WorkerQThread::WorkerQThread(const QString& name, const QLoggingCategory& category)
    : name_(name), category_(&category), thread_(new QThread) {
  thread_->setObjectName(name);
}

WorkerQThread::~WorkerQThread() {
  const auto Category = [this]() -> const QLoggingCategory& { return *category_; };
  if (thread_->isRunning()) {
    // Deleting a running QThread ends the process; freeing what its workers use would pull it from under them.
    // The thread, its workers and their last act stay; the act no longer runs.
    end_.Detach();
    qCWarning(Category, "%s: the thread is left running", qPrintable(name_));
    return;
  }
  if (!attached_) qDeleteAll(adopted_);  // never started: nothing ran on the thread
  end_.Detach();
  delete thread_;
}

void WorkerQThread::AdoptObject(QObject* worker) {
  if (!worker) return;
  worker->moveToThread(thread_);
  adopted_.append(worker);
}

void WorkerQThread::Start(QThread::Priority priority, bool wait_running) {
  if (thread_->isRunning()) return;
  const QList<QObject*> workers = adopted_;
  adopted_.clear();
  std::function<void()> act = std::move(last_act_);
  last_act_ = nullptr;
  // The thread's last act: everything its workers did is over once the owner's wait for it returns.
  end_.Attach(thread_, [act, workers] {
    if (act) act();
    qDeleteAll(workers);
  });
  attached_ = true;
  if (!wait_running) {
    thread_->start(priority);
    return;
  }
  std::promise<void> ready;
  std::future<void> is_ready = ready.get_future();
  const QMetaObject::Connection c = QObject::connect(
      thread_, &QThread::started, thread_, [&ready] { ready.set_value(); }, Qt::DirectConnection);
  thread_->start(priority);
  is_ready.wait();
  QObject::disconnect(c);
}

bool WorkerQThread::Stop(int timeout_ms) {
  if (!attached_) {
    // Never started: the workers never ran on the thread and go here.
    qDeleteAll(adopted_);
    adopted_.clear();
    last_act_ = nullptr;
    return true;
  }
  const auto Category = [this]() -> const QLoggingCategory& { return *category_; };
  end_.BeforeQuit();
  thread_->quit();
  const QDeadlineTimer bound = timeout_ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeout_ms);
  if (!thread_->wait(bound) || !end_.WaitEnd(timeout_ms)) {
    qCWarning(Category, "%s: the thread did not end within %d ms", qPrintable(name_), timeout_ms);
    return false;
  }
  end_.Detach();
  attached_ = false;
  return true;
}
