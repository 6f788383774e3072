#pragma once
// Hands work to the thread of a QObject: tasks go into a queue under a standard mutex and the object's
// thread runs them from its event loop. Keeps cross-thread handovers visible to thread checkers.
#include <QMetaObject>
#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

class ClassicMailbox {
 public:
  // target must have an invokable run_mailbox() that calls run().
  bool post(QObject* target, std::function<void()> task) {
    // The wake-up is posted under the lock too, so the target's next run() follows all of it.
    std::lock_guard<std::mutex> l(m_lock);
    m_tasks.push_back(std::move(task));
    return QMetaObject::invokeMethod(target, "run_mailbox", Qt::QueuedConnection);
  }

  void run() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> l(m_lock);
      tasks.swap(m_tasks);
    }
    for (auto& t : tasks) t();
  }

 private:
  std::mutex m_lock;
  std::deque<std::function<void()>> m_tasks;
};

#include <QThread>
#include <chrono>
#include <future>
#include <memory>

// Marks the moment a thread has stopped running its event loop (the thread's finished signal, handled
// on the thread itself), so that the owner may then delete the thread's objects.
class ClassicThreadEnd {
 public:
  void attach(QThread* thread) {
    auto promise = m_promise;
    QObject::connect(
        thread, &QThread::finished, thread, [promise] { promise->set_value(); }, Qt::DirectConnection);
  }
  bool wait(int ms) { return m_future.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready; }

 private:
  std::shared_ptr<std::promise<void>> m_promise = std::make_shared<std::promise<void>>();
  std::shared_future<void> m_future = m_promise->get_future().share();
};

// Runs fn on the thread of a mailbox owner and waits at most ms for it to finish.
template <typename Owner>
bool classic_run_and_wait(Owner* owner, std::function<void()> fn, int ms) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> f = done->get_future();
  if (!owner->post([fn, done] {
        fn();
        done->set_value();
      }))
    return false;
  return f.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}
