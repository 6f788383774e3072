// The viewer executable playing a large frame window, as a user sees it on an X screen: every frame of the
// window reaches the screen while the recording plays, not only the newest ones, and none of them is missing,
// even when the software renderer needs longer for the whole window than the 50 ms a frame lasts.
//
// Each frame of the recording lights a 6-degree sector of a flat ring around the sensor, turned 6 degrees from
// the frame before, and every 60th frame lights the same sector again with the same points: a window of 60
// frames lights the whole ring, whatever frame it ends with, each sector from one frame. So the lit area of
// the view while the recording plays (once the window has filled) must be that of the view paused, at any
// position; a view that draws only part of the window shows part of the ring, and a window that lacks a frame
// shows a dark sector. The view looks from above (its Top View button) at the sensor, in the middle of the view,
// so the sectors keep their angles on the screen.
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>

#include "playback_fixture.h"
#include "support/screen/screen_image.h"
#include "support/screen/viewer_process.h"
#include "support/screen/x_screen.h"
#include "support/wait_until.h"

namespace {
constexpr int kWindow = 60;                  // frames of the window: the play toolbar's "3000ms"
constexpr char kWindowText[] = "3000ms";
constexpr int kWindowItem = 4;               // its place in the frame-time list (100, 200, 500, 1000, 3000 ms)
constexpr int kPackets = 125;                // 12,000 points a frame: 720,000 in the window
constexpr char kWindowPoints[] = "points: 720000";  // the status bar's count of a full window
constexpr int kFrames = 600;                 // 30 s at 20 frames per second: it plays on while the test looks
constexpr int kShownSeconds = 2;             // after the window filled, before the view is judged
constexpr int kShots = 5;                    // screenshots while playing, one a second of the recording
constexpr double kTolerance = 0.05;          // lit area while playing against paused
constexpr int kStillMs = 2000;               // longer than the scene waits before its full render once frames stop
constexpr double kTurn = 6.283185307179586;
constexpr int kRingPixels = 60000;           // the whole ring lights over 100,000
constexpr int kBins = 120;                   // 3-degree bins around the middle: a dark sector holds one whole
constexpr double kDarkBin = 0.1;             // a bin lit less than this share of the median bin is dark
// The renderer on two threads, as on a machine of two cores: the whole window takes longer than a frame.
constexpr char kRendererThreads[] = "2";

// Point j (0 to 11,999) of frame f: 100 points across the sector of 6 degrees starting at step f mod 60, 120
// along the radius of the ring from 8 to 28 m; its reflectivity follows the radius. A window of 60 frames
// lights the whole ring; the newest half of a window lights half of it.
QByteArray SectorPackages(int f) {
  QByteArray all;
  const int step = f % kWindow;
  for (int k = 0; k < kPackets; ++k) {
    QByteArray b = pbfix::Package(0, 2, f);
    for (int i = 0; i < 96; ++i) {
      const int j = k * 96 + i;
      const double a = (step + (j % 100 + 0.5) / 100.0) * (kTurn / kWindow);
      const double r = 8000 + 20000 * ((j / 100 + 0.5) / 120.0);
      const int p = 19 + i * 14;
      pbfix::PutU32(b, p, uint32_t(int32_t(std::lround(r * std::cos(a)))));
      pbfix::PutU32(b, p + 4, uint32_t(int32_t(std::lround(r * std::sin(a)))));
      pbfix::PutU32(b, p + 8, 0);
      b[p + 12] = char(j / 100 * 2);
    }
    all += b;
  }
  return all;
}

// Pixels of clear colour (the colours of points by reflectivity, from blue to red) in a screenshot of the
// view, left of the colour bar at its right edge; the grid and the background are grey.
bool Lit(QRgb p) {
  const int hi = std::max({qRed(p), qGreen(p), qBlue(p)});
  const int lo = std::min({qRed(p), qGreen(p), qBlue(p)});
  return hi >= 150 && hi - lo >= 100;
}

qint64 LitPixels(const QImage& view) {
  const QImage img = view.convertToFormat(QImage::Format_RGB32);
  qint64 n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width() * 4 / 5; ++x) n += Lit(img.pixel(x, y)) ? 1 : 0;
  return n;
}

// The 3-degree bins around the middle of the view that are dark (lit less than kDarkBin of the median bin),
// as "from-to" degrees; empty when every sector of the ring is there. Only pixels left of the colour bar count:
// the ring's inner part, from 8 m, lies left of it in every direction.
QStringList DarkBins(const QImage& view) {
  const QImage img = view.convertToFormat(QImage::Format_RGB32);
  std::vector<qint64> bins(kBins, 0);
  const double cx = (img.width() - 1) / 2.0, cy = (img.height() - 1) / 2.0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width() * 4 / 5; ++x) {
      if (!Lit(img.pixel(x, y))) continue;
      double a = std::atan2(y - cy, x - cx);
      if (a < 0) a += kTurn;
      bins[size_t(std::min(kBins - 1, int(a / kTurn * kBins)))] += 1;
    }
  std::vector<qint64> sorted = bins;
  std::nth_element(sorted.begin(), sorted.begin() + kBins / 2, sorted.end());
  const double median = double(sorted[size_t(kBins / 2)]);
  QStringList dark;
  // An unlit bin is dark whatever the median: a view that shows a few frames has a median of nothing.
  for (int i = 0; i < kBins; ++i)
    if (bins[size_t(i)] == 0 || double(bins[size_t(i)]) < kDarkBin * median)
      dark.append(QStringLiteral("%1-%2").arg(i * 360 / kBins).arg((i + 1) * 360 / kBins));
  return dark;
}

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
  const QVector<pbfix::Device> devices = {{"SCREENSENSOR001", "", 0, 6, 0, 0, 0, 0, 0, 0, 0}};
  QVERIFY(pbfix::WriteFile(recording, pbfix::Ver11Recording(devices, kFrames, SectorPackages)));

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
  // A list of the play toolbar chosen as a user chooses: a click opens it, the keys pick the item.
  const auto list_open = [&] {
    return viewer.Widgets().FirstOfClass(QStringLiteral("QComboBoxPrivateContainer")).IsValid();
  };
  const auto choose = [&](const QString& name, int item, const QString& text) {
    screen::WidgetEntry combo;
    QVERIFY2(until([&] { return (combo = viewer.Widgets().First(name)).IsValid() && combo.enabled; }),
             qPrintable(name + QStringLiteral(" enabled: ") + x.WaitError()));
    const quint64 popups = x.PopupsMapped();
    QVERIFY(x.Click(combo.Center()));
    // Qt's list takes the release that ends the opening click for a choice of the item under the pointer (the
    // current one) and closes again when the GUI thread handles that release more than the double-click
    // interval after the press, as on a starved machine. The user then opens it with the keyboard (F4), which
    // no release follows.
    bool closed_again = false;
    QVERIFY2(until([&] {
               closed_again = x.PopupsMapped() > popups && !x.PopupShown();
               return closed_again || list_open();
             }),
             qPrintable(name + QStringLiteral(" open: ") + x.WaitError()));
    if (closed_again) {
      qInfo("the list of %s closed again as it opened: opened with the keyboard", qPrintable(name));
      QVERIFY2(x.KeyTo(main.id, QStringLiteral("F4")), qPrintable(name + QStringLiteral(" F4: ") + x.WaitError()));
      QVERIFY2(until(list_open), qPrintable(name + QStringLiteral(" open with F4: ") + x.WaitError()));
    }
    QVERIFY(x.Key(QStringLiteral("Home")));
    for (int i = 0; i < item; ++i) QVERIFY(x.Key(QStringLiteral("Down")));
    QVERIFY(x.Key(QStringLiteral("Return")));
    QVERIFY2(viewer.WaitForWidget(name, text).IsValid(),
             qPrintable(QStringLiteral("%1 \"%2\" chosen: ").arg(name, text) + x.WaitError()));
  };
  const screen::WidgetEntry top = viewer.WaitForWidget(QString(), QStringLiteral("top view"));
  QVERIFY2(top.IsValid(), "the viewer shows no Top View button");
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
  QVERIFY2(until([&] { return DarkBins(x.Grab(view)).isEmpty(); }),
           qPrintable(QStringLiteral("the view showing the whole window while it plays: ") + x.WaitError()));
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
    lit.append(LitPixels(shot));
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
  const qint64 whole = LitPixels(paused);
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
  const QStringList paused_dark = DarkBins(paused);
  if (!paused_dark.isEmpty())
    QFAIL(qPrintable(QStringLiteral("the paused view lacks the frames of the sectors at %1 degrees; %2 (kept in %3)")
                         .arg(paused_dark.join(QStringLiteral(", ")), status, keep_all())));

  for (int i = 0; i < kShots; ++i) {
    const QStringList dark = DarkBins(shots.at(i));
    if (!dark.isEmpty())
      QFAIL(qPrintable(QStringLiteral("screenshot %1 while playing lacks the frames of the sectors at %2 degrees; "
                                      "%3 (kept in %4)")
                           .arg(i)
                           .arg(dark.join(QStringLiteral(", ")), status, keep_all())));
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
