#pragma once
// Waits of the tests: a wait runs the event loop and ends when its condition holds. It gives up when the thing
// it waits for stops moving (no progress of its own for a bounded time: the client process it started uses no
// processor time, the simulator counts nothing, the window stays unmapped), at once when that thing has ended
// (its process died), and in any case at a hard ceiling well below the test runners' limits, so a test ends
// with its own message, never by being killed. A loaded machine (sanitizers, parallel builds, three busy
// processes per core) makes a test slower, never red.
//
// A wait runs the event loop, so it may deliver an event that opens a modal window of the code under test
// (QDialog::exec, a message box): that window's own loop then runs inside the wait, and the wait cannot end
// before it closes. Hence callbacks that run from such a loop (timer ticks, event filters) only record and act
// (read, click, answer); they never wait. See tests/support/modal_watcher.h.
#include <QHash>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <QTest>
#include <functional>

namespace test_support {

// How long a wait may see no progress before it fails. A single event (a device answers, a thread ends) has
// no progress of its own to watch: it fails when it has not come within this time.
constexpr int kStallMs = 20000;
// The hard ceiling of every wait, however long its progress goes on: well below a test's time limit (900 s
// unless its CMake declaration gives more; QtTest's per-function watchdog is set to the same), so a stuck test
// fails with its own message.
constexpr int kCeilingMs = 120000;

// Time this test process may still spend in waits, in milliseconds: the limit its runner gives it
// (TVK_TEST_TIME_LIMIT_S, which CTest sets from the test's time-out) less a margin for ending and reporting,
// counted from the process start. Every wait ends at this point at the latest, with its own message, so a test
// whose waits together outlast its limit (many slow steps on a loaded machine) fails before it is killed.
// Without a limit: kCeilingMs for each wait alone.
qint64 TestTimeLeftMs();

// What a wait sees of the thing it waits for at one look.
struct Progress {
  quint64 count = 0;   // moves while the thing moves on (processor time used, frames counted, windows mapped)
  QString seen;        // the same for a person: said in the failure message ("pid 4711: 830 ms of processor")
  bool ended = false;  // the thing can no longer move (its process ended): the wait fails at once
};

// The end of a wait: held, or why not.
struct WaitResult {
  bool ok = false;
  QString message;  // on failure: what was awaited, why the wait ended, the last progress seen
  explicit operator bool() const { return ok; }
};

// Runs the event loop until `done` holds. Fails when `progress` stood still for `stall_ms`, at once when it
// reports the thing ended, and at `ceiling_ms` (or when the test's time is spent) at the latest; the message
// names `what` and the last progress.
WaitResult WaitFor(const QString& what, const std::function<bool()>& done, const std::function<Progress()>& progress,
                   int stall_ms = kStallMs, int ceiling_ms = kCeilingMs);

// What the scheduler has given one thread so far: processor time, and time it spent runnable but waiting for a
// processor (it grows while a loaded machine holds the thread back), in nanoseconds.
struct ThreadTimes {
  qint64 cpu_ns = 0;
  qint64 wait_ns = 0;
};
// The threads of process `pid` by thread id; with `children`, also those of its running child processes, and
// of theirs (a server that waits for a helper it started, such as Xvfb for its keymap compiler). Empty when the
// process is gone.
QHash<qint64, ThreadTimes> ThreadTimesOf(qint64 pid, bool children = false);

// The progress of a client process the test started (an X client, a viewer, a stand-in): it moves while the
// process is alive and uses processor time, or is runnable and waits for a processor that a loaded machine
// gives it only now and then (starved, not stuck); it has ended when the process is gone or a zombie. Reads
// /proc.
// The process's child processes (a helper it waits for) count with it.
class ProcessWatch {
 public:
  explicit ProcessWatch(qint64 pid, const QString& name = QString());
  Progress Look();
  qint64 Pid() const { return pid_; }

 private:
  qint64 pid_;
  QString name_;
  QHash<qint64, ThreadTimes> threads_;  // at the look before
  quint64 count_ = 0;                   // processor and waiting time gained, summed over the looks
  qint64 cpu_ns_ = 0;                   // for a person: the times of the threads at the last look
  qint64 wait_ns_ = 0;
};

// Processor time used so far by the threads of this process whose names (as the system keeps them, at most
// 15 characters) start with one of `names`, in nanoseconds: the progress of a client that runs on threads of
// the test's own process (a worker thread, Qt's network thread), apart from the test's own waiting.
qint64 ThreadsCpuNs(const QStringList& names);

// The threads of this process whose names start with one of `names`, as the scheduler sees them. A look finds
// each either asleep, running (its processor time moved since the look before) or waiting for a processor
// (runnable while its time stood still: the machine is loaded, the thread is not stuck). On a loaded machine
// a thread may wait seconds for its first run; a wait for the work of such threads counts those looks as
// progress, so only threads that sleep without doing their work make it fail before its ceiling.
class ThreadsWatch {
 public:
  explicit ThreadsWatch(const QStringList& names);
  // Looks once: the number of looks so far that found at least one of the threads waiting for a processor.
  quint64 Look();
  // The last look for a person: "9 threads: 2 running, 7 waiting for a processor, 0 asleep".
  QString Seen() const { return seen_; }

 private:
  QStringList names_;
  QHash<QString, qint64> cpu_ns_;  // per thread id, at the look before
  quint64 waiting_looks_ = 0;
  QString seen_;
};

// The threads of process `pid` as the scheduler holds them, one per line: "name state wchan cpu_ms", where state
// is the letter of /proc (R running or runnable, S asleep, D in an uninterruptible wait) and wchan the kernel
// function an asleep thread waits in (futex_wait_queue: a lock or condition; do_sys_poll: an event loop). Said
// in the message of a wait that failed, so that a process that stood still tells whether it was idle or
// blocked. Empty when the process is gone.
QString ThreadsOf(qint64 pid);

// True while process `pid` runs: one that is gone or only waits to be reaped (a zombie) has ended.
bool ProcessAlive(qint64 pid);
// Processor time process `pid` has used so far (its own threads, from the scheduler), in nanoseconds; -1 when
// it cannot be read (the process is gone).
qint64 ProcessCpuNs(qint64 pid);

// Runs the event loop until `done` holds; false when it has not held within `stall_ms` (at most kCeilingMs).
bool WaitUntil(const std::function<bool()>& done, int stall_ms = kStallMs);

// Runs the event loop until `done` holds, as long as `progress` (any reading that changes while the work
// moves on: points framed, frames closed, bytes written) keeps changing. False when `progress` stood still for
// `stall_ms`, or at once when `violated` (optional) holds: the condition can no longer come; false also at
// kCeilingMs. A failure is said in the test's log with the last progress seen.
bool WaitWhileProgressing(const std::function<bool()>& done, const std::function<quint64()>& progress,
                          int stall_ms = kStallMs, const std::function<bool()>& violated = {});

// Runs the event loop for `ms`: a window in which something must NOT happen (an answer that must not come, a
// repeat that must not be sent). Not a wait for anything: a loaded machine only makes the window weaker,
// never the test red. Where a later event can fence the one that must not come, wait for that instead.
void QuietWindow(int ms);

// Runs `attempt` until it succeeds. A failure for which `expired` holds (a handshake allowed a single 100 ms
// tick that a loaded machine let run out) is asked again at once, as a user would click again, however long
// the attempt took, up to kCeilingMs (or the test's time limit); any other failure ends at once.
bool Handshake(const std::function<bool()>& attempt, const std::function<bool()>& expired);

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
