#include "wait_until.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QDir>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <unistd.h>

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

// The process's start as this library sees it (its static data are set up before main).
const std::chrono::steady_clock::time_point g_started = std::chrono::steady_clock::now();

// The test's time limit in milliseconds, less the margin; 0 when its runner gives none.
qint64 LimitMs() {
  static const qint64 limit = [] {
    bool ok = false;
    const qint64 s = qEnvironmentVariableIntValue("TVK_TEST_TIME_LIMIT_S", &ok);
    if (!ok || s <= 0) return qint64(0);
    return s * 1000 - std::max<qint64>(20000, s * 100);  // a tenth, at least 20 s, for ending and the report
  }();
  return limit;
}
}  // namespace

qint64 TestTimeLeftMs() {
  if (LimitMs() <= 0) return kCeilingMs;
  const qint64 used =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_started).count();
  return std::max<qint64>(0, LimitMs() - used);
}

WaitResult WaitFor(const QString& what, const std::function<bool()>& done, const std::function<Progress()>& progress,
                   int stall_ms, int ceiling_ms) {
  // The test's own time limit comes first when less is left of it than the ceiling.
  const qint64 left = TestTimeLeftMs();
  const bool limited_by_test = left < ceiling_ms;
  if (limited_by_test) ceiling_ms = int(left);
  QElapsedTimer total, still;
  total.start();
  still.start();
  Progress seen = progress();
  const auto failed = [&](const QString& why) {
    WaitResult r;
    r.message = QStringLiteral("%1: %2 after %3 ms (last seen: %4)")
                    .arg(what, why)
                    .arg(total.elapsed())
                    .arg(seen.seen.isEmpty() ? QString::number(seen.count) : seen.seen);
    return r;
  };
  for (;;) {
    if (done()) return WaitResult{true, QString()};
    const Progress now = progress();
    if (now.ended) {
      seen = now;
      // The end may be what `done` waits for (a process that ends): its notice is delivered first.
      QElapsedTimer grace;
      grace.start();
      while (grace.elapsed() < 200) {
        if (done()) return WaitResult{true, QString()};
        Spin();
      }
      return failed(QStringLiteral("ended"));
    }
    if (now.count != seen.count) still.restart();
    seen = now;
    if (still.elapsed() > stall_ms || total.elapsed() > ceiling_ms) {
      // What a long event on this thread left pending is delivered before the bound is judged.
      Deliver();
      if (done()) return WaitResult{true, QString()};
      if (total.elapsed() > ceiling_ms)
        return failed(limited_by_test
                          ? QStringLiteral("not within the %1 ms left of the test's time limit").arg(ceiling_ms)
                          : QStringLiteral("not within the ceiling of %1 ms").arg(ceiling_ms));
      const Progress after = progress();
      if (after.count == seen.count) return failed(QStringLiteral("no progress for %1 ms").arg(still.elapsed()));
      seen = after;
      still.restart();
    }
    Spin();
  }
}

bool WaitUntil(const std::function<bool()>& done, int stall_ms) {
  QElapsedTimer t;
  t.start();
  const qint64 own = std::min(stall_ms, kCeilingMs);
  const qint64 left = TestTimeLeftMs();
  const qint64 bound = std::min(own, left);
  while (!done()) {
    if (t.elapsed() > bound) {
      Deliver();
      if (done()) return true;
      if (left < own) qWarning("a wait gave up after %lld ms: the test's time limit is spent", qint64(t.elapsed()));
      return false;
    }
    Spin();
  }
  return true;
}

bool WaitWhileProgressing(const std::function<bool()>& done, const std::function<quint64()>& progress,
                          int stall_ms, const std::function<bool()>& violated) {
  const WaitResult r = WaitFor(
      QStringLiteral("a wait while progressing"), done,
      [&] {
        Progress p;
        p.count = progress();
        p.ended = violated && violated();
        if (p.ended) p.seen = QStringLiteral("%1, the condition can no longer come").arg(p.count);
        return p;
      },
      stall_ms);
  if (!r) qWarning("%s", qPrintable(r.message));
  return r.ok;
}

void QuietWindow(int ms) {
  QElapsedTimer t;
  t.start();
  const qint64 bound = std::min<qint64>(ms, TestTimeLeftMs());
  while (t.elapsed() < bound) Spin();
}

bool Handshake(const std::function<bool()>& attempt, const std::function<bool()>& expired) {
  // Each attempt is progress of its own: one that a loaded machine made long is followed by another at once.
  QElapsedTimer t;
  t.start();
  const qint64 bound = std::min<qint64>(kCeilingMs, TestTimeLeftMs());
  for (;;) {
    if (attempt()) return true;
    if (!expired() || t.elapsed() > bound) return false;
  }
}

bool ProcessAlive(qint64 pid) {
  if (pid <= 0 || ::kill(pid_t(pid), 0) != 0) return false;
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray line = stat.readAll();
  const int end = line.lastIndexOf(')');
  return end < 0 || line.mid(end + 2, 1) != "Z";
}

qint64 ProcessCpuNs(qint64 pid) {
  if (pid <= 0) return -1;
  // The scheduler's own account, in nanoseconds: a process that starts slowly moves it by small steps.
  QFile schedstat(QStringLiteral("/proc/%1/schedstat").arg(pid));
  if (schedstat.open(QIODevice::ReadOnly)) {
    bool ok = false;
    const qint64 ns = schedstat.readAll().split(' ').value(0).toLongLong(&ok);
    if (ok) return ns;
  }
  // Without scheduler statistics: user and system time in clock ticks (fields 14 and 15 of stat).
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray line = stat.readAll();
  const int end = line.lastIndexOf(')');
  if (end < 0) return -1;
  const QList<QByteArray> fields = line.mid(end + 2).split(' ');
  if (fields.size() < 13) return -1;
  static const long per_second = ::sysconf(_SC_CLK_TCK);
  if (per_second <= 0) return -1;
  return (fields.at(11).toLongLong() + fields.at(12).toLongLong()) * (1000000000LL / per_second);
}

namespace {
void AddThreadTimes(qint64 pid, bool children, int depth, QHash<qint64, ThreadTimes>& out) {
  const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
  for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile schedstat(tasks.filePath(tid) + QStringLiteral("/schedstat"));
    if (schedstat.open(QIODevice::ReadOnly)) {
      const QList<QByteArray> fields = schedstat.readAll().split(' ');
      out.insert(tid.toLongLong(), ThreadTimes{fields.value(0).toLongLong(), fields.value(1).toLongLong()});
    }
    if (!children || depth > 8) continue;
    QFile list(tasks.filePath(tid) + QStringLiteral("/children"));
    if (!list.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& child : list.readAll().simplified().split(' '))
      if (!child.isEmpty()) AddThreadTimes(child.toLongLong(), children, depth + 1, out);
  }
}
}  // namespace

QHash<qint64, ThreadTimes> ThreadTimesOf(qint64 pid, bool children) {
  QHash<qint64, ThreadTimes> out;
  if (pid > 0) AddThreadTimes(pid, children, 0, out);
  return out;
}

namespace {
// Calls `visit(state, cpu_ns)` for each thread of this process whose name (as the system keeps it, at most 15
// characters) starts with one of `names`: its state letter from stat ('R' runnable, 'S' asleep, ...) and the
// processor time the scheduler counted for it. Threads that end meanwhile are passed over.
void ForEachNamedThread(const QStringList& names, const std::function<void(const QString&, char, qint64)>& visit) {
  const QString tasks = QStringLiteral("/proc/self/task");
  const auto read = [&](const QString& tid, const char* file) {
    QFile f(tasks + QLatin1Char('/') + tid + QLatin1Char('/') + QLatin1String(file));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const QString name = QString::fromUtf8(read(tid, "comm").trimmed());
    bool wanted = false;
    for (const QString& n : names) wanted = wanted || name.startsWith(n.left(15));
    if (!wanted) continue;
    const QByteArray stat = read(tid, "stat");
    const int end = stat.lastIndexOf(')');
    if (end < 0 || stat.size() < end + 3) continue;
    bool ok = false;
    const qint64 ns = read(tid, "schedstat").split(' ').value(0).toLongLong(&ok);
    if (ok) visit(tid, stat.at(end + 2), ns);
  }
}
}  // namespace

qint64 ThreadsCpuNs(const QStringList& names) {
  qint64 total = 0;
  ForEachNamedThread(names, [&](const QString&, char, qint64 ns) { total += ns; });
  return total;
}

ThreadsWatch::ThreadsWatch(const QStringList& names) : names_(names) {}

quint64 ThreadsWatch::Look() {
  int running = 0, waiting = 0, asleep = 0;
  QHash<QString, qint64> now;
  ForEachNamedThread(names_, [&](const QString& tid, char state, qint64 ns) {
    now.insert(tid, ns);
    const auto before = cpu_ns_.constFind(tid);
    const bool moved = before == cpu_ns_.constEnd() ? ns > 0 : ns != before.value();
    if (moved)
      ++running;
    else if (state == 'R')
      ++waiting;
    else
      ++asleep;
  });
  cpu_ns_ = now;
  if (waiting > 0) ++waiting_looks_;
  seen_ = QStringLiteral("%1 threads: %2 running, %3 waiting for a processor, %4 asleep")
              .arg(now.size())
              .arg(running)
              .arg(waiting)
              .arg(asleep);
  return waiting_looks_;
}

ProcessWatch::ProcessWatch(qint64 pid, const QString& name) : pid_(pid), name_(name) {}

Progress ProcessWatch::Look() {
  Progress p;
  const QString who = QStringLiteral("%1 (pid %2)").arg(name_.isEmpty() ? QStringLiteral("process") : name_).arg(pid_);
  if (!ProcessAlive(pid_)) {
    p.ended = true;
    p.seen = who + QStringLiteral(" has ended");
    p.count = count_;
    return p;
  }
  // What each thread (of the process or of a child) gained since the look before: a thread that ended takes
  // nothing back.
  const QHash<qint64, ThreadTimes> now = ThreadTimesOf(pid_, true);
  cpu_ns_ = wait_ns_ = 0;
  for (auto it = now.cbegin(); it != now.cend(); ++it) {
    const ThreadTimes before = threads_.value(it.key());
    count_ += quint64(qMax<qint64>(0, it.value().cpu_ns - before.cpu_ns)) +
              quint64(qMax<qint64>(0, it.value().wait_ns - before.wait_ns));
    cpu_ns_ += it.value().cpu_ns;
    wait_ns_ += it.value().wait_ns;
  }
  threads_ = now;
  p.count = count_;
  p.seen = QStringLiteral("%1 alive, %2 ms of processor used, %3 ms waiting for one (%4 threads with its children)")
               .arg(who)
               .arg(double(cpu_ns_) / 1e6, 0, 'f', 1)
               .arg(double(wait_ns_) / 1e6, 0, 'f', 1)
               .arg(now.size());
  return p;
}

QString ThreadsOf(qint64 pid) {
  if (pid <= 0) return QString();
  const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
  QStringList lines;
  for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    const QString base = tasks.filePath(tid) + QLatin1Char('/');
    const auto read = [&](const char* name) {
      QFile f(base + QLatin1String(name));
      return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
    };
    const QByteArray stat = read("stat");
    const int end = stat.lastIndexOf(')');
    const QByteArray state = end < 0 ? QByteArray("?") : stat.mid(end + 2, 1);
    const QByteArray ns = read("schedstat").split(' ').value(0);
    lines << QStringLiteral("%1 %2 %3 %4 %5 ms")
                 .arg(tid, QString::fromLocal8Bit(read("comm")), QString::fromLatin1(state),
                      QString::fromLatin1(read("wchan")))
                 .arg(ns.toLongLong() / 1000000);
  }
  return lines.join(QLatin1Char('\n'));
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
