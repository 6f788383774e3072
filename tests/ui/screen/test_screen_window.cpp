// The main window as a user meets it, on an X screen with a window manager: the keyboard works without a click
// after a recording given on the command line has opened (Space plays: the time label moves) and across full
// view (F11 twice brings menu bar, toolbars and status bar back); closing the notice of a damaged recording
// leaves its points on the screen; a point file that fails to load after a recording leaves nothing of the
// recording on the window (time label, docks, status bar).
#include <QTemporaryDir>
#include <QTest>

#include "support/screen/screen_image.h"
#include "support/screen/screen_verify.h"
#include "support/screen/viewer_process.h"
#include "support/screen/x_screen.h"
#include "support/wait_until.h"
#include "view_area.h"

namespace {
constexpr int kFrames = 1200;      // one minute at 20 frames per second
constexpr int kRingPixels = 200;   // the ring of a frame covers a few thousand
constexpr int kStillMs = 500;
constexpr int kBarPixels = 50;     // a toolbar's icons, a menu's words cover hundreds
const char* const kMinuteRecording = "00:00:00/00:01:00";
const char* const kNoTime = "00:00:00/00:00:00";

// The bars full view takes away and brings back.
const char* const kBars[] = {"menuBar", "toolBar_basic_function", "pcl_property_widget", "play_toolbar_widget",
                             "statusbar"};
}  // namespace

class TestScreenWindow : public QObject {
  Q_OBJECT
 private slots:
  void spacePlaysAfterCommandLineOpen();
  void fullViewTwiceRestoresTheFrame();
  void closingDamageNoticeKeepsThePoints_data();
  void closingDamageNoticeKeepsThePoints();
  void failedPointFileAfterRecording();

 private:
  // Starts the viewer on a fresh screen with `recording` (none: empty) on its command line; the main window
  // and its 3D view are shown.
  bool StartViewer(const QString& recording);
  // The recording given on the command line is indexed and its progress window closed by itself.
  bool RecordingReady();
  // The entry of the viewer's widget report for `name` (and `text`) where its window lies on the screen, or
  // invalid; Placed waits for it.
  screen::WidgetEntry Shown(const QString& name, const QString& text = QString()) const;
  screen::WidgetEntry Placed(const QString& name, const QString& text = QString());
  // Waits while the viewer works (its processor time, windows mapped) until `done` holds; see XScreen.
  bool Until(const std::function<bool()>& done) const;

  QTemporaryDir dir_;
  std::unique_ptr<screen::XScreen> x_;
  std::unique_ptr<screen::ViewerProcess> viewer_;
  QRect view_;
};

bool TestScreenWindow::StartViewer(const QString& recording) {
  viewer_.reset();
  x_.reset(new screen::XScreen);
  if (!x_->Start()) {
    qWarning("%s", qPrintable(x_->Error()));
    return false;
  }
  viewer_.reset(new screen::ViewerProcess);
  screen::ViewerOptions options;
  if (!recording.isEmpty()) options.arguments = QStringList{recording};
  if (!viewer_->StartShown(*x_, options)) {
    qWarning("%s", qPrintable(viewer_->Error()));
    return false;
  }
  const screen::WidgetEntry scene = viewer_->WaitForWidget(QStringLiteral("vtk_widget"));
  view_ = scene.geometry.adjusted(4, 4, -4, -4);
  return scene.IsValid();
}

screen::WidgetEntry TestScreenWindow::Shown(const QString& name, const QString& text) const {
  const screen::ScreenWidgets w = viewer_->Widgets();
  const screen::WidgetEntry e = w.First(name, text);
  // While a dock area is laid out anew Qt parks a dock off the screen for a moment: not where a user sees it.
  const bool seen = e.IsValid() && viewer_->IsPlaced(w, e) && QRect(QPoint(0, 0), x_->Size()).intersects(e.geometry);
  return seen ? e : screen::WidgetEntry();
}

screen::WidgetEntry TestScreenWindow::Placed(const QString& name, const QString& text) {
  screen::WidgetEntry e;
  Until([&] { return (e = Shown(name, text)).IsValid(); });
  return e;
}

bool TestScreenWindow::Until(const std::function<bool()>& done) const { return x_->WaitWhileActive(done); }

bool TestScreenWindow::RecordingReady() {
  return Placed(QStringLiteral("label_time"), QString::fromLatin1(kMinuteRecording)).IsValid() &&
         Until([&] { return x_->FindWindows(QString(), viewer_->Pid()).size() == 1; }) &&
         Until([&] { return view_area::PointsInMiddle(x_->Grab(view_)) > kRingPixels; });
}

void TestScreenWindow::spacePlaysAfterCommandLineOpen() {
  const QString recording = dir_.filePath(QStringLiteral("moving.tvk"));
  QVERIFY(pbfix::WriteFile(recording, view_area::MovingRecording(kFrames)));
  QVERIFY(StartViewer(recording));
  SCREEN_VERIFY(RecordingReady(), x_->Grab(), QStringLiteral("window-space-not-ready"));

  // No click anywhere: Space plays, and the time label counts the seconds. The key is given once the window
  // has the keyboard and shows Play enabled, as a user presses it.
  const screen::WidgetEntry time = Placed(QStringLiteral("label_time"));
  SCREEN_VERIFY(Until([&] {
                  const screen::WidgetEntry play = Shown(QString(), QStringLiteral("Play"));
                  return play.IsValid() && play.enabled && x_->ActiveWindow() == viewer_->MainWindow().id &&
                         x_->HasInputFocus(viewer_->MainWindow().id);
                }),
                x_->Grab(), QStringLiteral("window-space-play-not-ready"));
  const QImage before = x_->Grab(time.geometry);
  QVERIFY(x_->Key(QStringLiteral("space")));
  SCREEN_VERIFY(Until([&] { return screen::Changed(x_->Grab(time.geometry), before, 5); }),
                x_->Grab(), QStringLiteral("window-space-time-still"));
  QVERIFY(Placed(QStringLiteral("label_time"), QStringLiteral("00:00:0[1-9]/00:01:00")).IsValid());
  QVERIFY(viewer_->Stop());
}

void TestScreenWindow::fullViewTwiceRestoresTheFrame() {
  QVERIFY(StartViewer(QString()));
  QHash<QString, QImage> drawn;
  for (const char* name : kBars) {
    const QString bar_name = QString::fromLatin1(name);
    QVERIFY2(Placed(bar_name).IsValid(), name);
    // Drawn: the screen shows the bar where the report has it.
    QVERIFY2(Until([&] {
               const screen::WidgetEntry bar = Shown(bar_name);
               drawn[bar_name] = bar.IsValid() ? x_->Grab(bar.geometry) : QImage();
               return screen::NonBlankPixels(drawn[bar_name]) > kBarPixels;
             }),
             name);
  }
  const screen::WidgetEntry menu = Placed(QStringLiteral("menuBar"));

  // F11 without a click: full view, the 3D view covers where the menu bar was.
  QVERIFY(Until([&] { return x_->HasInputFocus(viewer_->MainWindow().id); }));
  QVERIFY(x_->Key(QStringLiteral("F11")));
  SCREEN_VERIFY(Until([&] {
                  const screen::ScreenWidgets w = viewer_->Widgets();
                  return !w.First(QStringLiteral("menuBar")).IsValid() &&
                         w.First(QStringLiteral("vtk_widget")).geometry.contains(menu.geometry.center());
                }),
                x_->Grab(), QStringLiteral("window-full-view-not-entered"));
  SCREEN_VERIFY(Until(
                    [&] { return screen::Changed(x_->Grab(menu.geometry), drawn[QStringLiteral("menuBar")], 100); }),
                x_->Grab(), QStringLiteral("window-full-view-menu-drawn"));

  // F11 again, still without a click: every bar is back and drawn as before.
  QVERIFY(Until([&] { return x_->HasInputFocus(viewer_->MainWindow().id); }));
  QVERIFY(x_->Key(QStringLiteral("F11")));
  for (const char* name : kBars) {
    const QString bar_name = QString::fromLatin1(name);
    const screen::WidgetEntry bar = Placed(bar_name);
    SCREEN_VERIFY(bar.IsValid(), x_->Grab(), QStringLiteral("window-full-view-no-") + bar_name);
    const QImage& before = drawn[bar_name];
    SCREEN_VERIFY(Until([&] {
                    const QImage now = x_->Grab(Shown(bar_name).geometry);
                    return now.size() == before.size() && screen::Unchanged(now, before, now.width() * 2);
                  }),
                  x_->Grab(), QStringLiteral("window-full-view-changed-") + bar_name);
  }
  QVERIFY(viewer_->Stop());
}

void TestScreenWindow::closingDamageNoticeKeepsThePoints_data() {
  QTest::addColumn<QByteArray>("bytes");
  const QByteArray whole = view_area::MovingRecording(40);
  // The last frame begins where the recording of one frame less ends.
  const int last = view_area::MovingRecording(39).size();
  QTest::newRow("cut in the last frame") << whole.left(last + 1000);
  QByteArray self = whole;
  pbfix::PutU32(self, last + 8, uint32_t(last));
  pbfix::PutU32(self, last + 12, 0);
  QTest::newRow("last frame points at itself") << self;
}

void TestScreenWindow::closingDamageNoticeKeepsThePoints() {
  QFETCH(QByteArray, bytes);
  const QString recording = dir_.filePath(QStringLiteral("damaged.tvk"));
  QVERIFY(pbfix::WriteFile(recording, bytes));
  QVERIFY(StartViewer(recording));

  // The notice says which frame is damaged; the first frames are shown behind it.
  const screen::WidgetEntry notice = Placed(QStringLiteral("label"), QStringLiteral("Frame \\d+ is damaged.*"));
  SCREEN_VERIFY(notice.IsValid(), x_->Grab(), QStringLiteral("window-damage-no-notice"));
  const screen::WindowInfo window = x_->WaitForWindow(QStringLiteral("^Tavik$"), viewer_->Pid());
  QVERIFY(window.IsValid());
  SCREEN_VERIFY(Until([&] { return view_area::PointsInMiddle(x_->Grab(view_)) > kRingPixels; }),
                x_->Grab(), QStringLiteral("window-damage-no-points"));

  // Closed as a user closes it: once the screen has settled, the points are still there.
  QVERIFY(x_->CloseWindow(window.id));
  QVERIFY(x_->WaitForGone(window.id));
  QImage settled;
  QVERIFY(Until([&] { return view_area::StillFor(*x_, view_, kStillMs, &settled); }));
  SCREEN_VERIFY(view_area::PointsInMiddle(settled) > kRingPixels, settled, QStringLiteral("window-damage-emptied"));
  QVERIFY(viewer_->Stop());
}

void TestScreenWindow::failedPointFileAfterRecording() {
  const QString recording = dir_.filePath(QStringLiteral("moving.tvk"));
  QVERIFY(pbfix::WriteFile(recording, view_area::MovingRecording(kFrames)));
  const QString points = dir_.filePath(QStringLiteral("broken.csv"));
  QVERIFY(pbfix::WriteFile(points, QByteArray("not a point file\n1,2,3\n")));
  QVERIFY(StartViewer(recording));
  SCREEN_VERIFY(RecordingReady(), x_->Grab(), QStringLiteral("window-csv-not-ready"));
  QVERIFY(Placed(QStringLiteral("tvk_manager_window")).IsValid());
  const screen::WidgetEntry time = Placed(QStringLiteral("label_time"));
  const QImage recording_time = x_->Grab(time.geometry);

  // The toolbar's Open File, the point file typed into the file window, Return.
  const screen::WidgetEntry open = Placed(QStringLiteral("actionOpen_zub"));
  QVERIFY(x_->Click(open.Center()));
  const screen::WindowInfo chooser = x_->WaitForWindow(QStringLiteral("^Open File$"), viewer_->Pid());
  SCREEN_VERIFY(chooser.IsValid(), x_->Grab(), QStringLiteral("window-csv-no-chooser"));
  QVERIFY(x_->Activate(chooser.id));
  QVERIFY(x_->Type(points));
  QVERIFY(x_->Key(QStringLiteral("Return")));
  const screen::WindowInfo error = x_->WaitForWindow(QStringLiteral("^Error!$"), viewer_->Pid());
  SCREEN_VERIFY(error.IsValid(), x_->Grab(), QStringLiteral("window-csv-no-error"));
  QVERIFY(x_->Activate(error.id));
  QVERIFY(x_->Key(QStringLiteral("Return")));
  QVERIFY(x_->WaitForGone(error.id));

  // Nothing of the recording is left: no time, the device panel back, no recording devices, no file named.
  SCREEN_VERIFY(Placed(QStringLiteral("label_time"), QString::fromLatin1(kNoTime)).IsValid(), x_->Grab(),
                QStringLiteral("window-csv-old-time"));
  SCREEN_VERIFY(Until(
                    [&] { return screen::Changed(x_->Grab(Shown(QStringLiteral("label_time")).geometry),
                                                 recording_time, 5); }),
                x_->Grab(), QStringLiteral("window-csv-time-drawn"));
  SCREEN_VERIFY(Placed(QStringLiteral("control_center_window")).IsValid(), x_->Grab(),
                QStringLiteral("window-csv-no-device-panel"));
  SCREEN_VERIFY(Until([&] {
                  const screen::WidgetEntry panel = Shown(QStringLiteral("control_center_window"));
                  return panel.IsValid() && screen::NonBlankPixels(x_->Grab(panel.geometry)) > kBarPixels;
                }),
                x_->Grab(), QStringLiteral("window-csv-device-panel-blank"));
  const screen::ScreenWidgets w = viewer_->Widgets();
  QVERIFY(!w.First(QStringLiteral("tvk_manager_window")).IsValid());
  QVERIFY(!w.First(QStringLiteral("statusLabel2"), QStringLiteral(".*moving.*")).IsValid());
  QVERIFY(viewer_->Stop());
}

QTEST_GUILESS_MAIN(TestScreenWindow)
#include "test_screen_window.moc"
