// The viewer executable as a user meets it: on an X screen with a window manager it opens a recording whose
// points move every frame; the 3D view, read from the X server, keeps changing while the recording plays and
// stands still while it is paused.
#include <QTemporaryDir>
#include <QTest>

#include "support/screen/screen_image.h"
#include "support/screen/screen_verify.h"
#include "support/screen/viewer_process.h"
#include "support/screen/x_screen.h"
#include "view_area.h"

namespace {
constexpr int kFrames = 1200;  // one minute at 20 frames per second: it plays on while the test watches
constexpr int kChangesWhilePlaying = 5;
constexpr int kMovedPixels = 20;  // a changed frame moves thousands; a few stray pixels are no frame
constexpr int kStillMs = 500;
constexpr int kRingPixels = 200;  // the ring of a frame covers a few thousand
}  // namespace

class TestScreenPlayback : public QObject {
  Q_OBJECT
 private slots:
  void playingRedrawsTheView();
};

void TestScreenPlayback::playingRedrawsTheView() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString recording = dir.filePath(QStringLiteral("moving.tvk"));
  QVERIFY(pbfix::WriteFile(recording, view_area::MovingRecording(kFrames)));

  screen::XScreen x;
  QVERIFY2(x.Start(), qPrintable(x.Error()));
  screen::ViewerProcess viewer;
  screen::ViewerOptions options;
  options.arguments = QStringList{recording};
  QVERIFY2(viewer.StartShown(x, options), qPrintable(viewer.Error()));
  const screen::WindowInfo main = viewer.MainWindow();

  const screen::WidgetEntry scene = viewer.WaitForWidget(QStringLiteral("vtk_widget"));
  QVERIFY2(scene.IsValid(), "the viewer reports no 3D view");
  const QRect view = scene.geometry.adjusted(4, 4, -4, -4);
  // The recording given on the command line is indexed under a progress window, then its first frames are
  // shown: the ring of points appears in the middle of the view, and the play toolbar is ready.
  SCREEN_TRY_VERIFY(view_area::PointsInMiddle(x.Grab(view)) > kRingPixels, x.Grab(),
                    QStringLiteral("no-first-frame"), screen::kWaitMs);
  QTRY_VERIFY_WITH_TIMEOUT(x.FindWindows(QString(), viewer.Pid()).size() == 1, screen::kWaitMs);
  // As a user: a click into the view (which leaves it as it is), then the keys.
  QVERIFY(x.Click(view.center()));

  // Play (Space): every new frame reaches the screen.
  QVERIFY(x.Key(QStringLiteral("space")));
  QImage last = x.Grab(view);
  for (int i = 0; i < kChangesWhilePlaying; ++i) {
    SCREEN_TRY_VERIFY(screen::Changed(x.Grab(view), last, kMovedPixels), last, QStringLiteral("playing-still"),
                      screen::kWaitMs);
    last = x.Grab(view);
  }

  // Pause (Space again): once the last frame is drawn, the view stays as it is.
  QVERIFY(x.Key(QStringLiteral("space")));
  QImage paused = x.Grab(view);
  QTRY_VERIFY_WITH_TIMEOUT(view_area::StillFor(x, view, kStillMs, &paused), screen::kWaitMs);
  QTest::qWait(1000);  // watched for a second: nothing may move
  SCREEN_VERIFY(screen::Unchanged(x.Grab(view), paused), paused, QStringLiteral("paused-moved"));

  QVERIFY(viewer.Stop());
}

QTEST_GUILESS_MAIN(TestScreenPlayback)
#include "test_screen_playback.moc"
