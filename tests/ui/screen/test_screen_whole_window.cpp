// The viewer executable playing a large frame window, as a user sees it on an X screen: every frame of the
// window reaches the screen while the recording plays, not only the newest ones, and none of them is missing,
// even when the software renderer needs longer for the whole window than the 50 ms a frame lasts.
//
// The recording is a sector ring (sector_ring.h): a window of 60 frames lights the whole ring, whatever frame it
// ends with, each sector from one frame. So the lit area of the view while the recording plays (once the window
// has filled) must be that of the view paused, at any position; a view that draws only part of the window shows
// part of the ring, and a window that lacks a frame shows a dark sector.
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>

#include "playback_fixture.h"
#include "sector_ring.h"
#include "support/screen/screen_image.h"
#include "support/screen/viewer_process.h"
#include "support/screen/x_screen.h"
#include "support/wait_until.h"
#include "toolbar_list.h"

namespace {
constexpr int kWindow = 60;                  // frames of the window: the play toolbar's "3000ms"
constexpr char kWindowText[] = "3000ms";
constexpr int kWindowItem = 4;               // its place in the frame-time list (100, 200, 500, 1000, 3000 ms)
constexpr char kWindowPoints[] = "points: 720000";  // the status bar's count of a full window
constexpr int kFrames = 1200;                // 60 s at 20 frames per second: it plays on while the test looks
constexpr int kShownSeconds = 2;             // after the window filled, before the view is judged
constexpr int kShots = 5;                    // screenshots while playing, one a second of the recording
constexpr double kTolerance = 0.05;          // lit area while playing against paused
constexpr int kStillMs = 2000;               // longer than the scene waits before its full render once frames stop
constexpr int kRingPixels = 60000;           // the whole ring lights over 100,000
// The renderer on two threads, as on a machine of two cores: the whole window takes longer than a frame.
constexpr char kRendererThreads[] = "2";

// Seconds of the recording played, from the play toolbar's "hh:mm:ss/hh:mm:ss"; -1 when unreadable.
int PlayedSeconds(const QString& label) {
  const QStringList parts = label.section(QLatin1Char('/'), 0, 0).split(QLatin1Char(':'));
  if (parts.size() != 3) return -1;
  return parts.at(0).toInt() * 3600 + parts.at(1).toInt() * 60 + parts.at(2).toInt();
}
}  // namespace

class TestScreenWholeWindow : public QObject {
  Q_OBJECT
 private slots:
  void playingDrawsTheWholeWindow_data();
  void playingDrawsTheWholeWindow();
};

// At four times the speed a frame lasts 12 ms, far less than the renderer takes for the window: frames come
// while each slice of it is drawn, and every one of them must still join the window.
void TestScreenWholeWindow::playingDrawsTheWholeWindow_data() {
  QTest::addColumn<int>("speed_item");  // in the speed list: 0.5x, 1.0x, 2.0x, 4.0x
  QTest::addColumn<QString>("speed_text");
  QTest::newRow("speed 1") << 1 << QStringLiteral("1.0x");
  QTest::newRow("speed 4") << 3 << QStringLiteral("4.0x");
}

void TestScreenWholeWindow::playingDrawsTheWholeWindow() {
  QFETCH(int, speed_item);
  QFETCH(QString, speed_text);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString recording = dir.filePath(QStringLiteral("sectors.tvk"));
  const QVector<pbfix::Device> devices = sector_ring::Sensors(1);
  QVERIFY(pbfix::WriteFile(recording,
                           pbfix::Ver11Recording(devices, kFrames, [](int f) { return sector_ring::Packages(f); })));

  screen::XScreen x;
  QVERIFY2(x.Start(), qPrintable(x.Error()));
  screen::ViewerProcess viewer;
  screen::ViewerOptions options;
  options.arguments = QStringList{recording};
  options.environment.insert(QStringLiteral("LP_NUM_THREADS"), QLatin1String(kRendererThreads));
  QVERIFY2(viewer.StartShown(x, options), qPrintable(viewer.Error()));
  const screen::WindowInfo main = viewer.MainWindow();
  const screen::WidgetEntry scene = viewer.WaitForWidget(QStringLiteral("vtk_widget"));
  QVERIFY2(scene.IsValid(), "the viewer reports no 3D view");
  const QRect view = scene.geometry.adjusted(4, 4, -4, -4);
  const auto until = [&](const std::function<bool()>& done) { return x.WaitWhileActive(done); };
  // Indexed under a progress window, which closes by itself. Then the view from above, the speed, play (a click
  // into the view, Space) and the frame window of 60 frames.
  QVERIFY2(until([&] { return x.FindWindows(QString(), viewer.Pid()).size() == 1; }), qPrintable(x.WaitError()));
  // A list of the play toolbar chosen as a user chooses.
  const auto choose = [&](const QString& name, int item, const QString& text) {
    QString why;
    QVERIFY2(toolbar_list::Choose(x, viewer, main, name, item, text, &why), qPrintable(why));
  };
  const screen::WidgetEntry top = viewer.WaitForWidget(QString(), QStringLiteral("top view"));
  QVERIFY2(top.IsValid(), "the viewer shows no Top View button");
  // The window active first, as after a click on its title: the view turns with the button's first click.
  QVERIFY2(x.Activate(main.id), qPrintable(QStringLiteral("the main window active: ") + x.WaitError()));
  QVERIFY(x.Click(top.Center()));
  choose(QStringLiteral("comboBox_frame_speed"), speed_item, speed_text);
  if (QTest::currentTestFailed()) return;
  QVERIFY(x.Click(view.center()));
  QVERIFY(x.Key(QStringLiteral("space")));
  choose(QStringLiteral("comboBox_frame_time"), kWindowItem, QLatin1String(kWindowText));
  if (QTest::currentTestFailed()) return;
  QVERIFY(x.Click(view.center()));  // the keys go to the view again

  // The window fills: the status bar counts the points of 60 frames.
  const auto played = [&] { return PlayedSeconds(viewer.Widgets().First(QStringLiteral("label_time")).text); };
  QVERIFY2(viewer.WaitForWidget(QStringLiteral("statusLabel1"), QLatin1String(kWindowPoints)).IsValid(),
           qPrintable(QStringLiteral("the window of 60 frames filled (\"%1\"): ").arg(QLatin1String(kWindowPoints)) +
                      x.WaitError()));
  // Screenshots are judged from two seconds of the recording on (the window chosen while it plays has settled
  // by then), and from the first screenshot that shows the whole ring: the frame shown when the window
  // filled may have begun before its last frames came, and so may the next one where a loaded machine slows
  // the renderer. From then on every frame shown holds the whole window, as each frame that comes takes the
  // place of the oldest, a lap of the ring before. A viewer that leaves frames out never shows it whole.
  const int composed = played() + kShownSeconds;
  QVERIFY2(until([&] { return played() >= composed; }),
           qPrintable(QStringLiteral("the recording playing on to %1 s: ").arg(composed) + x.WaitError()));
  QStringList dark_while_playing;
  if (!until([&] { return (dark_while_playing = sector_ring::DarkBins(x.Grab(view))).isEmpty(); }))
    QFAIL(qPrintable(QStringLiteral("the view showing the whole window while it plays (dark: %1; kept in %2): %3")
                         .arg(sector_ring::Listed(dark_while_playing),
                              screen::Keep(x.Grab(view), QStringLiteral("whole-window-never-whole")), x.WaitError())));
  const int filled = played();

  // Screenshots while it plays, a second of the recording apart; each lies between two readings of the
  // position that are inside the recording (it had not ended, so it was playing). The status bar's count of
  // points is read right before and after each: "points: X of Y" says the view was drawn at reduced detail.
  QList<QImage> shots;
  QList<qint64> lit;
  QStringList counts;
  const auto points_text = [&] { return viewer.Widgets().First(QStringLiteral("statusLabel1")).text; };
  for (int i = 0; i < kShots; ++i) {
    const int before = played();
    const QString count_before = points_text();
    const QImage shot = x.Grab(view);
    const QString count_after = points_text();
    const int after = played();
    QVERIFY2(before >= filled && after < kFrames / 20,
             qPrintable(QStringLiteral("screenshot %1 between %2 s and %3 s: not while playing a full window")
                            .arg(i).arg(before).arg(after)));
    shots.append(shot);
    lit.append(sector_ring::LitPixels(shot));
    counts.append(QStringLiteral("%1: \"%2\" / \"%3\"").arg(i).arg(count_before, count_after));
    if (i + 1 < kShots)
      QVERIFY2(until([&] { return played() > after; }),
               qPrintable(QStringLiteral("the recording playing on past %1 s: ").arg(after) + x.WaitError()));
  }

  // Paused (Space again): once the last render is on the screen the view stands still; it shows the whole
  // window.
  QVERIFY(x.Key(QStringLiteral("space")));
  QImage paused = x.Grab(view);
  QVERIFY2(until([&] {
             const QImage before = x.Grab(view);
             QTest::qWait(kStillMs);
             paused = x.Grab(view);
             return screen::Unchanged(before, paused);
           }),
           qPrintable(QStringLiteral("the paused view standing still: ") + x.WaitError()));
  const qint64 whole = sector_ring::LitPixels(paused);
  QStringList seen;
  for (qint64 n : lit) seen.append(QString::number(n));
  const QString status = QStringLiteral("lit pixels while playing: %1; paused: %2; the status bar before / after "
                                        "each screenshot: %3")
                             .arg(seen.join(QStringLiteral(", ")))
                             .arg(whole)
                             .arg(counts.join(QStringLiteral(", ")));
  qInfo("%s", qPrintable(status));
  // On a failure every screenshot of the row is kept, the paused view with them (the folder is in the message).
  const auto keep_all = [&] {
    const QString row = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    const QString kept = screen::Keep(paused, QStringLiteral("whole-window-%1-paused").arg(row));
    for (int i = 0; i < shots.size(); ++i)
      screen::Keep(shots.at(i), QStringLiteral("whole-window-%1-playing-%2").arg(row).arg(i));
    return QFileInfo(kept).absolutePath();
  };
  if (whole <= kRingPixels)
    QFAIL(qPrintable(QStringLiteral("the paused view lights %1 pixels, not the whole ring (over %2); %3 (kept in %4)")
                         .arg(whole).arg(kRingPixels).arg(status, keep_all())));
  // From above, the whole ring around the middle of the view, every sector from its own frame of the window.
  const QStringList paused_dark = sector_ring::DarkBins(paused);
  if (!paused_dark.isEmpty())
    QFAIL(qPrintable(QStringLiteral("the paused view lacks parts of the window (dark: %1); %2 (kept in %3)")
                         .arg(sector_ring::Listed(paused_dark), status, keep_all())));

  for (int i = 0; i < kShots; ++i) {
    const QStringList dark = sector_ring::DarkBins(shots.at(i));
    if (!dark.isEmpty())
      QFAIL(qPrintable(QStringLiteral("screenshot %1 while playing lacks parts of the window (dark: %2); "
                                      "%3 (kept in %4)")
                           .arg(i)
                           .arg(sector_ring::Listed(dark), status, keep_all())));
    const double off = std::abs(double(lit.at(i) - whole)) / double(whole);
    if (off > kTolerance)
      QFAIL(qPrintable(QStringLiteral("screenshot %1 while playing lights %2 pixels, the paused view %3 "
                                      "(%4 % off); %5 (kept in %6)")
                           .arg(i)
                           .arg(lit.at(i))
                           .arg(whole)
                           .arg(off * 100, 0, 'f', 1)
                           .arg(status, keep_all())));
  }
  QVERIFY(viewer.Stop());
}

QTEST_GUILESS_MAIN(TestScreenWholeWindow)
#include "test_screen_whole_window.moc"
