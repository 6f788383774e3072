// The X-screen rig against plain X programs: the server and its window manager come up, screenshots show what
// a program draws, the stacking order follows activation and clicks, and a window closes on request; what the
// rig starts ends with the test, also when the test is killed.
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "support/screen/bound_process.h"
#include "support/screen/screen_image.h"
#include "support/screen/viewer_process.h"
#include "support/screen/x_screen.h"
#include "support/wait_until.h"

namespace {

// An xlogo window (black figure on white, no border) at `geometry` on `screen`; ended with the object. With
// `before`, a shell runs that command first and then becomes xlogo (same process).
struct Logo {
  Logo(const screen::XScreen& screen, const QString& title, const QString& geometry, const QString& before = QString()) {
    process.setProcessEnvironment(screen.Environment());
    const QStringList logo{QStringLiteral("-geometry"), geometry, QStringLiteral("-bw"), QStringLiteral("0"),
                           QStringLiteral("-title"), title};
    if (before.isEmpty())
      process.start(QStringLiteral("xlogo"), logo);
    else
      process.start(QStringLiteral("bash"), QStringList{QStringLiteral("-c"), before + QStringLiteral("; exec xlogo \"$@\""),
                                                        QStringLiteral("logo")} + logo);
    process.waitForStarted(screen::kWaitMs);
  }
  ~Logo() {
    if (process.state() == QProcess::NotRunning) return;
    process.kill();
    process.waitForFinished(screen::kWaitMs);
  }
  qint64 Pid() const { return process.processId(); }
  QProcess process;
};

// The holder (this program with --hold): a screen and a stand-in viewer (xlogo) with a companion (sleep),
// started as a test starts them; prints their process ids in one line and waits to be killed.
int Hold() {
  screen::XScreen x;
  if (!x.Start()) return 2;
  screen::ViewerProcess viewer;
  screen::ViewerOptions options;
  options.executable = QStandardPaths::findExecutable(QStringLiteral("xlogo"));
  options.companions = {{QStringLiteral("sleep"), QStringLiteral("600")}};
  if (!viewer.Start(x, options)) return 3;
  if (!test_support::WaitUntil([&viewer] { return !viewer.CompanionPids().isEmpty(); }, screen::kWaitMs)) return 4;
  std::printf("%lld %lld %lld %lld\n", x.ServerPid(), x.WindowManagerPid(), viewer.Pid(),
              viewer.CompanionPids().first());
  std::fflush(stdout);
  for (;;) ::pause();
}

}  // namespace

class TestScreenRig : public QObject {
  Q_OBJECT
 private slots:
  void comparesWithTolerance();
  void showsWindowsAsTheServerStacksThem();
  void runsWithoutWindowManager();
  void waitsFollowTheClient();
  void waitsEndAtTheirCeiling();
  void waitsEndWithinTheTestsLimit();
  void endsWithTheTestThatStartedIt();
};

void TestScreenRig::comparesWithTolerance() {
  QImage a(40, 30, QImage::Format_RGB32);
  a.fill(qRgb(10, 20, 30));
  QImage b = a;
  b.setPixel(5, 6, qRgb(10 + screen::kDefaultTolerance, 20, 30));  // within the tolerance
  QVERIFY(screen::Unchanged(a, b));
  b.setPixel(7, 8, qRgb(200, 20, 30));
  b.setPixel(9, 12, qRgb(10, 20, 255));
  const screen::ImageDiff d = screen::Compare(a, b);
  QCOMPARE(d.changed, qint64(2));
  QCOMPARE(d.total, qint64(40 * 30));
  QCOMPARE(d.max_delta, 225);
  QCOMPARE(d.bounds, QRect(QPoint(7, 8), QPoint(9, 12)));
  QVERIFY(screen::Changed(a, b, 1));
  QVERIFY(!screen::Changed(a, b, 2));
  QVERIFY(screen::Changed(a, a.copy(0, 0, 40, 29)));  // other size: everything differs
  QCOMPARE(screen::DominantColour(b), qRgb(10, 20, 30));
  QCOMPARE(screen::NonBlankPixels(b), qint64(2));
  QCOMPARE(screen::PixelsOverBackground(b, a), qint64(2));
}

void TestScreenRig::showsWindowsAsTheServerStacksThem() {
  screen::XScreen x;
  QVERIFY2(x.Start(), qPrintable(x.Error()));
  QVERIFY(x.HasWindowManager());
  QCOMPARE(x.Size(), QSize(1600, 1000));
  const QImage empty = x.Grab();
  QCOMPARE(empty.size(), QSize(1600, 1000));

  Logo first(x, QStringLiteral("rig-first"), QStringLiteral("300x300+100+100"));
  const screen::WindowInfo one = x.WaitForWindowOf(first.Pid(), QStringLiteral("^rig-first$"));
  QVERIFY2(one.IsValid(), qPrintable(x.WaitError()));
  QCOMPARE(one.geometry.size(), QSize(300, 300));
  // The window manager's frame puts the window below its title bar.
  QVERIFY(one.geometry.top() > 0);
  QVERIFY(screen::Changed(x.Grab(), empty, 1000));
  const QImage logo = x.GrabWindow(one.id);
  QCOMPARE(logo.size(), QSize(300, 300));
  QVERIFY(screen::NonBlankPixels(logo) > 100);  // the figure on its background

  Logo second(x, QStringLiteral("rig-second"), QStringLiteral("300x300+250+250"));
  const screen::WindowInfo two = x.WaitForWindowOf(second.Pid(), QStringLiteral("^rig-second$"));
  QVERIFY2(two.IsValid(), qPrintable(x.WaitError()));
  QVERIFY(x.IsAbove(two.id, one.id));

  QVERIFY(x.Activate(one.id));
  QVERIFY(x.IsAbove(one.id, two.id));
  QCOMPARE(x.ActiveWindow(), one.id);
  // A click into the lower window's visible part raises it, as the window manager does for a user.
  QVERIFY(x.ClickWindow(two.id, QPoint(280, 280)));
  QVERIFY(x.WaitForAbove(two.id, one.id));

  QVERIFY(x.CloseWindow(two.id));
  QVERIFY(second.process.waitForFinished(screen::kWaitMs));
  QVERIFY(x.WaitForGone(two.id));
  QVERIFY(x.FindWindows(QStringLiteral("^rig-second$")).isEmpty());
  // Gone, but its mapping was seen, in order.
  const QList<screen::WindowInfo> mapped = x.MappedWindows();
  QCOMPARE(mapped.size(), 2);
  QCOMPARE(mapped.at(0).title, QStringLiteral("rig-first"));
  QCOMPARE(mapped.at(1).id, two.id);
  QCOMPARE(x.WaitForMapped(QStringLiteral("^rig-second$")).id, two.id);
}

void TestScreenRig::runsWithoutWindowManager() {
  screen::XScreen x;
  screen::ScreenOptions options;
  options.size = QSize(800, 600);
  options.window_manager = false;
  QVERIFY2(x.Start(options), qPrintable(x.Error()));
  QVERIFY(!x.HasWindowManager());
  QCOMPARE(x.Grab().size(), QSize(800, 600));
  Logo logo(x, QStringLiteral("rig-bare"), QStringLiteral("200x100+10+20"));
  const screen::WindowInfo w = x.WaitForWindowOf(logo.Pid(), QStringLiteral("^rig-bare$"));
  QVERIFY2(w.IsValid(), qPrintable(x.WaitError()));
  QCOMPARE(w.geometry, QRect(10, 20, 200, 100));  // no frame: exactly where it asked
  QCOMPARE(x.Grab(QRect(700, 500, 200, 200)).size(), QSize(100, 100));  // clipped to the screen
}

// A window wait follows the client that makes the window, not the clock: a client that first sleeps and then
// works longer than the wait's stall bound before it maps its window is waited for; one that died is reported
// at once, by name.
void TestScreenRig::waitsFollowTheClient() {
  screen::XScreen x;
  QVERIFY2(x.Start(), qPrintable(x.Error()));
  // The stall bound leaves room for the gaps a loaded machine puts into the client's work.
  constexpr int kStall = 4000;
  // A second asleep (no processor time, within the stall bound), then six seconds of work, then the window.
  Logo slow(x, QStringLiteral("rig-slow"), QStringLiteral("200x200+50+50"),
            QStringLiteral("sleep 1; SECONDS=0; while [ $SECONDS -lt 6 ]; do :; done"));
  QElapsedTimer t;
  t.start();
  const screen::WindowInfo w = x.WaitForWindowOf(slow.Pid(), QStringLiteral("^rig-slow$"), kStall);
  QVERIFY2(w.IsValid(), qPrintable(x.WaitError()));
  QVERIFY2(t.elapsed() > kStall, qPrintable(QString::number(t.elapsed())));  // longer than the stall bound

  // A client that ends without a window: the wait says so as soon as it has ended, long before its bounds.
  Logo dead(x, QStringLiteral("rig-dead"), QStringLiteral("200x200+50+50"), QStringLiteral("sleep 0.3; exit 3"));
  t.restart();
  QVERIFY(!x.WaitForWindowOf(dead.Pid(), QStringLiteral("^rig-dead$"), screen::kWaitMs).IsValid());
  QVERIFY2(t.elapsed() < screen::kWaitMs / 2, qPrintable(QString::number(t.elapsed())));
  QVERIFY2(x.WaitError().contains(QStringLiteral("rig-dead")) && x.WaitError().contains(QStringLiteral("has ended")),
           qPrintable(x.WaitError()));
}

// A condition that never comes while its client keeps working fails at the wait's ceiling, with a message
// naming what was awaited and the last progress seen; so does a plain wait whose progress never stops.
void TestScreenRig::waitsEndAtTheirCeiling() {
  screen::XScreen x;
  QVERIFY2(x.Start(), qPrintable(x.Error()));
  QProcess busy;
  busy.setProcessEnvironment(x.Environment());
  busy.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
  QVERIFY(busy.waitForStarted(screen::kWaitMs));
  constexpr int kCeiling = 4000;
  QElapsedTimer t;
  t.start();
  // A stall bound beyond the ceiling: the ceiling ends the wait, however the busy client is scheduled.
  QVERIFY(!x.WaitForWindowOf(busy.processId(), QStringLiteral("^rig-never$"), 2 * kCeiling, kCeiling).IsValid());
  const qint64 waited = t.elapsed();
  busy.kill();
  busy.waitForFinished(screen::kWaitMs);
  QVERIFY2(waited >= kCeiling, qPrintable(QString::number(waited)));
  QVERIFY2(x.WaitError().contains(QStringLiteral("rig-never")) && x.WaitError().contains(QStringLiteral("ceiling")) &&
               x.WaitError().contains(QStringLiteral("processor used")),
           qPrintable(x.WaitError()));

  quint64 count = 0;
  t.restart();
  const test_support::WaitResult r = test_support::WaitFor(
      QStringLiteral("the counter at zero"), [] { return false; },
      [&count] {
        test_support::Progress p;
        p.count = ++count;
        p.seen = QStringLiteral("count %1").arg(count);
        return p;
      },
      1000, 2000);
  QVERIFY(!r);
  QVERIFY2(t.elapsed() >= 2000, qPrintable(QString::number(t.elapsed())));
  QVERIFY2(r.message.startsWith(QStringLiteral("the counter at zero: not within the ceiling of 2000 ms")) &&
               r.message.contains(QStringLiteral("(last seen: count ")),
           qPrintable(r.message));
}

// Waits end within the test's own time limit, however long each may wait alone: the wait of a test whose limit is
// nearly spent fails, saying so, before the runner would kill the test.
void TestScreenRig::waitsEndWithinTheTestsLimit() {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("TVK_TEST_TIME_LIMIT_S"), QStringLiteral("22"));
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--spent-limit")});
  QVERIFY(child.waitForStarted(screen::kWaitMs));
  test_support::ProcessWatch watch(child.processId(), QStringLiteral("the test with a spent limit"));
  const test_support::WaitResult ended = test_support::WaitFor(
      QStringLiteral("the test with a spent limit to end"), [&child] { return child.state() == QProcess::NotRunning; },
      [&watch] { return watch.Look(); });
  QVERIFY2(ended, qPrintable(ended.message));
  const QString said = QString::fromUtf8(child.readAllStandardOutput());
  QCOMPARE(child.exitCode(), 0);
  // 2 s of the limit were left for waits; the wait's own ceiling is two minutes.
  QVERIFY2(said.startsWith(QStringLiteral("the counter at zero: not within the ")) &&
               said.contains(QStringLiteral("left of the test's time limit")),
           qPrintable(said));
}

// A test killed outright (the runner's time-out, a crash, the watchdog's abort) runs no destructor: its X server,
// window manager, viewer and the viewer's companions still end, none is left running.
void TestScreenRig::endsWithTheTestThatStartedIt() {
  QProcess holder;
  holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold")});
  QVERIFY(holder.waitForStarted(screen::kWaitMs));
  // The holder starts a server, a window manager, a viewer and its companion: on a loaded machine that takes
  // as long as it takes, so the wait follows the holder's work (its CPU time and its children) and fails only
  // when that stands still.
  const auto holder_work = [&holder]() -> quint64 {
    const QString pid = QString::number(holder.processId());
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    quint64 work = 0;
    if (stat.open(QIODevice::ReadOnly)) {
      const QByteArray line = stat.readAll();
      const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
      for (int i = 11; i <= 14 && i < f.size(); ++i) work += f.at(i).toULongLong();  // utime stime cutime cstime
    }
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (children.open(QIODevice::ReadOnly)) work += quint64(children.readAll().split(' ').size()) << 32;
    return work;
  };
  QVERIFY(test_support::WaitWhileProgressing(
      [&holder] { return holder.canReadLine() || holder.state() != QProcess::Running; }, holder_work));
  const QList<QByteArray> words = holder.readLine().trimmed().split(' ');
  QCOMPARE(words.size(), 4);  // server, window manager, viewer, companion
  QList<qint64> pids;
  for (const QByteArray& w : words) pids.append(w.toLongLong());
  for (qint64 pid : pids) QVERIFY2(screen::ProcessRunning(pid), qPrintable(QString::number(pid)));
  ::kill(pid_t(holder.processId()), SIGKILL);
  QVERIFY(holder.waitForFinished(screen::kWaitMs));
  for (qint64 pid : pids)
    QVERIFY2(test_support::WaitUntil([pid] { return !screen::ProcessRunning(pid); }, screen::kWaitMs),
             qPrintable(QString::number(pid)));
}

namespace {
// A test whose time limit is nearly spent (this program with --spent-limit, run with a limit of 22 s, of
// which 2 s are for its waits): a wait on a counter that never stops moving prints its message and ends.
int SpentLimit() {
  quint64 count = 0;
  const test_support::WaitResult r = test_support::WaitFor(
      QStringLiteral("the counter at zero"), [] { return false; },
      [&count] {
        test_support::Progress p;
        p.count = ++count;
        return p;
      });
  std::printf("%s\n", qPrintable(r.message));
  return r.ok ? 1 : 0;
}
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc > 1 && qstrcmp(argv[1], "--hold") == 0) return Hold();
  if (argc > 1 && qstrcmp(argv[1], "--spent-limit") == 0) return SpentLimit();
  TestScreenRig test;
  return QTest::qExec(&test, argc, argv);
}
#include "test_screen_rig.moc"
