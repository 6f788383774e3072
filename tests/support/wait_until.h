#pragma once
// Waits of the tests: a wait runs the event loop and ends when its condition holds. It gives up only when
// nothing moves any more: when no progress was seen for a bounded time, or when the condition plainly cannot
// come. A loaded machine (sanitizers, parallel builds, two cores) makes a test slower, never red.
#include <QtGlobal>
#include <QtTest>
#include <functional>

namespace test_support {

// How long a wait may see no progress before it fails. A single event (a device answers, a thread ends) has
// no progress of its own to watch: it fails when it has not come within this time.
constexpr int kStallMs = 20000;

// Runs the event loop until `done` holds; false when it has not held within `stall_ms`.
bool WaitUntil(const std::function<bool()>& done, int stall_ms = kStallMs);

// Runs the event loop until `done` holds, as long as `progress` (any reading that changes while the work
// moves on: points framed, frames closed, bytes written) keeps changing. False when `progress` stood still for
// `stall_ms`, or at once when `violated` (optional) holds: the condition can no longer come.
bool WaitWhileProgressing(const std::function<bool()>& done, const std::function<quint64()>& progress,
                          int stall_ms = kStallMs, const std::function<bool()>& violated = {});

// Runs the event loop for `ms`: a window in which something must NOT happen (an answer that must not come, a
// repeat that must not be sent). Not a wait for anything: a loaded machine only makes the window weaker,
// never the test red. Where a later event can fence the one that must not come, wait for that instead.
void QuietWindow(int ms);

// Runs `attempt` until it succeeds. A failure for which `expired` holds (a handshake allowed a single 100 ms
// tick that a loaded machine let run out) is asked again, as a user would click again, while `stall_ms`
// allows; any other failure ends at once.
bool Handshake(const std::function<bool()>& attempt, const std::function<bool()>& expired, int stall_ms = kStallMs);

// True in the AddressSanitizer and ThreadSanitizer builds.
bool UnderSanitizer();
// A data rate for a test whose point is correctness, not throughput: `rate` in a plain build, a fraction of
// it under the sanitizers (which run the same code several times slower), at least `floor`.
double CorrectnessRate(double rate, double floor = 1.0);

}  // namespace test_support

// The waits of QTest's QTRY_ macros, with the stall bound of WaitUntil in place of their fixed five seconds.
// Verifies that `cond` comes true while the event loop runs; the message names the condition.
#define TVK_WAIT_VERIFY(cond) QVERIFY2(::test_support::WaitUntil([&]() -> bool { return bool(cond); }), #cond)
// Waits until `actual` equals `expected`, then compares them as QCOMPARE does (its message on a failure).
#define TVK_WAIT_COMPARE(actual, expected)                                             \
  do {                                                                                 \
    ::test_support::WaitUntil([&]() -> bool { return bool((actual) == (expected)); }); \
    QCOMPARE(actual, expected);                                                        \
  } while (false)
