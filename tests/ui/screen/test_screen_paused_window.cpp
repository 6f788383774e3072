// The viewer executable showing a large frame window paused while its display is starved, as a user sees it on
// an X screen: however long the display takes, the view ends showing every frame of the window without any
// input, and the status bar counts the points on the screen, none more.
//
// The viewer runs on one core shared with two busy processes; nine sensors of a sector ring (sector_ring.h) give
// a window of 60 frames of 108,000 points each, which the renderer draws in many slices, each frame's clouds in
// parts. The window is chosen while the recording is open (the window recomputed), the view is cleared (File >
// Clear), the recording is opened again with that window and cleared again; after each step the test gives no
// input until the view is judged.
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QTest>
#include <vector>

#include "playback_fixture.h"
#include "sector_ring.h"
#include "support/screen/screen_image.h"
#include "support/screen/screen_verify.h"
#include "support/screen/viewer_process.h"
#include "support/screen/x_screen.h"
#include "support/wait_until.h"
#include "toolbar_list.h"

namespace {
constexpr int kSensors = 9;
constexpr int kWindow = 60;                        // frames of the window: the play toolbar's "3000ms"
constexpr char kWindowText[] = "3000ms";
constexpr int kWindowItem = 4;                     // its place in the frame-time list (100, 200, 500, 1000, 3000 ms)
constexpr char kWindowPoints[] = "points: 6480000";  // 60 frames of 9 x 12,000 points
constexpr int kRingPixels = 60000;                 // the whole ring lights over 100,000
constexpr int kEmptyPixels = 2000;                 // an empty view: the axes marker's arrows light a few hundred
constexpr int kStillMs = 2000;                     // longer than the scene waits before its full render
constexpr int kSpinners = 2;                       // busy processes on the viewer's core
}  // namespace

class TestScreenPausedWindow : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void cleanupTestCase();
  void starvedViewEndsWhole();

 private:
  std::vector<pid_t> busy_;
  int core_ = -1;
};

// The viewer's core: the first this test may use; busy processes share it from the start.
void TestScreenPausedWindow::initTestCase() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  QCOMPARE(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  for (int cpu = 0; cpu < CPU_SETSIZE && core_ < 0; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) core_ = cpu;
  QVERIFY(core_ >= 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(core_, &one);
  const pid_t parent = getpid();
  for (int i = 0; i < kSpinners; ++i) {
    const pid_t pid = fork();
    QVERIFY(pid >= 0);
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(0);
      if (sched_setaffinity(0, sizeof(one), &one) != 0) _exit(1);
      volatile unsigned long spin = 0;
      for (;;) spin = spin + 1;
    }
    busy_.push_back(pid);
  }
}

void TestScreenPausedWindow::cleanupTestCase() {
  for (pid_t pid : busy_) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

void TestScreenPausedWindow::starvedViewEndsWhole() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString recording = dir.filePath(QStringLiteral("sectors.tvk"));
  QVERIFY(pbfix::WriteFile(recording, pbfix::Ver11Recording(sector_ring::Sensors(kSensors), kWindow, [](int f) {
                             return sector_ring::Packages(f, kSensors);
                           })));

  screen::XScreen x;
  QVERIFY2(x.Start(), qPrintable(x.Error()));
  screen::ViewerProcess viewer;
  screen::ViewerOptions options;
  options.arguments = QStringList{recording};
  options.wrapper = QStringList{QStringLiteral("taskset"), QStringLiteral("-c"), QString::number(core_)};
  QVERIFY2(viewer.StartShown(x, options), qPrintable(viewer.Error()));
  const screen::WindowInfo main = viewer.MainWindow();
  const screen::WidgetEntry scene = viewer.WaitForWidget(QStringLiteral("vtk_widget"));
  QVERIFY2(scene.IsValid(), "the viewer reports no 3D view");
  const QRect view = scene.geometry.adjusted(4, 4, -4, -4);
  const auto until = [&](const std::function<bool()>& done) { return x.WaitWhileActive(done); };
  const auto points_text = [&] { return viewer.Widgets().First(QStringLiteral("statusLabel1")).text; };
  // Indexed under a progress window, which closes by itself.
  QVERIFY2(until([&] { return x.FindWindows(QString(), viewer.Pid()).size() == 1; }), qPrintable(x.WaitError()));
  const screen::WidgetEntry top = viewer.WaitForWidget(QString(), QStringLiteral("top view"));
  QVERIFY2(top.IsValid(), "the viewer shows no Top View button");
  // The window active first, as after a click on its title: the view turns with the button's first click.
  QVERIFY2(x.Activate(main.id), qPrintable(QStringLiteral("the main window active: ") + x.WaitError()));
  QVERIFY(x.Click(top.Center()));

  // The view, left alone, shows the whole window: every sector of the ring, and the status bar the points of
  // every frame. A view left part-drawn stands still with dark sectors, and the wait ends when the viewer does.
  const auto ends_whole = [&](const QString& step) {
    QStringList dark;
    QString text;
    bool above = false;
    const bool whole = until([&] {
      text = points_text();
      const QImage shot = x.Grab(view);
      dark = sector_ring::DarkBins(shot);
      above = sector_ring::FromAbove(shot);
      return dark.isEmpty() && above && text == QLatin1String(kWindowPoints);
    });
    if (!whole) {
      const QImage shot = x.Grab(view);
      QFAIL(qPrintable(QStringLiteral("%1: the view left alone lacks parts of the window (dark: %2; %3 pixels lit%4) "
                                      "and \"%5\" (kept in %6); %7")
                           .arg(step, sector_ring::Listed(dark))
                           .arg(sector_ring::LitPixels(shot))
                           .arg(above ? QString() : QStringLiteral("; not seen from above"),
                                text, screen::Keep(shot, QStringLiteral("paused-window-") + step), x.WaitError())));
    }
    QImage still;
    QVERIFY2(until([&] {
               const QImage before = x.Grab(view);
               QTest::qWait(kStillMs);
               still = x.Grab(view);
               return screen::Unchanged(before, still);
             }),
             qPrintable(step + QStringLiteral(": the view standing still: ") + x.WaitError()));
    const QStringList still_dark = sector_ring::DarkBins(still);
    SCREEN_VERIFY(still_dark.isEmpty() && sector_ring::LitPixels(still) > kRingPixels, still,
                  QStringLiteral("paused-window-%1-still").arg(step));
    QCOMPARE(points_text(), QLatin1String(kWindowPoints));
    qInfo("%s: the view at rest lights %lld pixels, \"%s\"", qPrintable(step),
          static_cast<long long>(sector_ring::LitPixels(still)), qPrintable(points_text()));
  };

  // The window of 60 frames chosen paused: the window is recomputed.
  QString why;
  QVERIFY2(toolbar_list::Choose(x, viewer, main, QStringLiteral("comboBox_frame_time"), kWindowItem,
                                QLatin1String(kWindowText), &why),
           qPrintable(why));
  ends_whole(QStringLiteral("window-chosen"));
  if (QTest::currentTestFailed()) return;

  // File > Clear: the view empties, and so does the count.
  const auto cleared = [&](const QString& step) {
    const screen::WidgetEntry file = viewer.WaitForWidget(QString(), QStringLiteral("File"));
    QVERIFY2(file.IsValid(), "the viewer shows no File menu");
    QVERIFY(x.Click(file.Center()));
    const screen::WidgetEntry clear = viewer.WaitForWidget(QStringLiteral("actionClear"));
    QVERIFY2(clear.IsValid(), qPrintable(QStringLiteral("File > Clear shown: ") + x.WaitError()));
    QVERIFY(x.Click(clear.Center()));
    QString text;
    qint64 lit = 0;
    QVERIFY2(until([&] {
               text = points_text();
               lit = sector_ring::LitPixels(x.Grab(view));
               return lit < kEmptyPixels && text == QLatin1String("points: 0");
             }),
             qPrintable(QStringLiteral("%1: the view and the count cleared (\"%2\", %3 pixels lit): ")
                            .arg(step, text)
                            .arg(lit) +
                        x.WaitError()));
  };
  cleared(QStringLiteral("window-chosen"));
  if (QTest::currentTestFailed()) return;

  // The recording opened again with that window, on the empty view: the toolbar's Open File, its path typed into
  // the file window.
  const screen::WidgetEntry open = viewer.WaitForWidget(QStringLiteral("actionOpen_zub"));
  QVERIFY2(open.IsValid(), "the viewer shows no Open File button");
  QVERIFY(x.Click(open.Center()));
  const screen::WindowInfo chooser = x.WaitForWindow(QStringLiteral("^Open File$"), viewer.Pid());
  QVERIFY2(chooser.IsValid(), qPrintable(QStringLiteral("the file window: ") + x.WaitError()));
  QVERIFY(x.Activate(chooser.id));
  QVERIFY(x.Type(recording));
  QVERIFY(x.Key(QStringLiteral("Return")));
  QVERIFY2(x.WaitForGone(chooser.id), qPrintable(QStringLiteral("the file window closing: ") + x.WaitError()));
  ends_whole(QStringLiteral("opened"));
  if (QTest::currentTestFailed()) return;
  cleared(QStringLiteral("opened"));
  if (QTest::currentTestFailed()) return;
  QVERIFY(viewer.Stop());
}

QTEST_GUILESS_MAIN(TestScreenPausedWindow)
#include "test_screen_paused_window.moc"
