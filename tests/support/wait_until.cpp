#include "wait_until.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <algorithm>

namespace test_support {

namespace {
// One look: deliver what is pending, then give the other threads the processor for a moment.
void Spin() {
  QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  QThread::msleep(2);
}

// A single long event (work run on this thread) can hold the loop past a bound; what it posted is delivered
// before the bound is judged.
void Deliver() { QCoreApplication::processEvents(QEventLoop::AllEvents); }
}  // namespace

bool WaitUntil(const std::function<bool()>& done, int stall_ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > stall_ms) {
      Deliver();
      return done();
    }
    Spin();
  }
  return true;
}

bool WaitWhileProgressing(const std::function<bool()>& done, const std::function<quint64()>& progress,
                          int stall_ms, const std::function<bool()>& violated) {
  QElapsedTimer still;
  still.start();
  quint64 seen = progress();
  while (!done()) {
    if (violated && violated()) return false;
    const quint64 now = progress();
    if (now != seen) {
      seen = now;
      still.restart();
    } else if (still.elapsed() > stall_ms) {
      Deliver();
      if (done()) return true;
      if (progress() == seen) return false;
      seen = progress();
      still.restart();
    }
    Spin();
  }
  return true;
}

void QuietWindow(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) Spin();
}

bool Handshake(const std::function<bool()>& attempt, const std::function<bool()>& expired, int stall_ms) {
  QElapsedTimer t;
  t.start();
  for (;;) {
    if (attempt()) return true;
    if (!expired() || t.elapsed() > stall_ms) return false;
  }
}

bool UnderSanitizer() {
#ifdef TVK_TEST_SANITIZED
  return true;
#else
  return false;
#endif
}

double CorrectnessRate(double rate, double floor) {
  // The sanitizers make the pipeline some five to twenty times slower; a fifth of the rate keeps every stage
  // busy without building a backlog that only measures the instrumentation.
  return UnderSanitizer() ? std::max(floor, rate / 5.0) : rate;
}

}  // namespace test_support
