/*
 * Runs a last act on a finishing thread and lets the owner wait for it, through a mutex and a
 * promise in a shared State. The finished handler holds its own reference to that State, so it
 * outlives a Detach.
 */
#include "thread_end_handshake.h"

#include <QObject>
#include <QThread>
#include <chrono>
#include <future>
#include <mutex>

struct ThreadEndHandshake::State {
  std::mutex mutex;
  std::promise<void> done;
  std::shared_future<void> ended = done.get_future().share();
  bool fired = false;  // a thread that is started again finishes again
};

ThreadEndHandshake::~ThreadEndHandshake() { QObject::disconnect(connection_); }

void ThreadEndHandshake::Attach(QThread* thread, std::function<void()> last_act) {
  Detach();
  auto state = std::make_shared<State>();
  state_ = state;
  connection_ = QObject::connect(
      thread, &QThread::finished, thread,
      [state, act = std::move(last_act)] {
        std::lock_guard<std::mutex> lock(state->mutex);  // after the owner's BeforeQuit()
        // A promise can be set only once; a second set_value would throw.
        if (state->fired) return;
        state->fired = true;
        if (act) act();
        state->done.set_value();
      },
      Qt::DirectConnection);
}

void ThreadEndHandshake::Detach() {
  QObject::disconnect(connection_);
  connection_ = QMetaObject::Connection();
  state_.reset();
}

void ThreadEndHandshake::BeforeQuit() {
  if (!state_) return;
  // Locking and releasing is the whole purpose: the handler locks the same mutex later, and so
  // sees what the owner wrote before quit().
  std::lock_guard<std::mutex> lock(state_->mutex);
}

bool ThreadEndHandshake::WaitEnd(int timeout_ms) {
  if (!state_) return false;
  if (timeout_ms < 0) {
    state_->ended.wait();
  } else if (state_->ended.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready) {
    return false;
  }
  std::lock_guard<std::mutex> lock(state_->mutex);  // the thread's last act has left the lock
  return true;
}
