// Live points as a user sees them: the viewer executable on an X screen with a window manager, inside the
// private network namespace with two simulated sensors. The user connects both from their rows in the device
// panel and presses Play; the 3D view, read from the X server, keeps changing while the sensors stream; "hide
// all" empties it although they still stream, "show all" brings the points back, and once Play stops sampling
// the view stands still.
#include <QHostAddress>
#include <QTest>

#include "connect_row.h"
#include "sim_network.h"
#include "sim_sdk_sensor.h"
#include "support/screen/screen_image.h"
#include "support/screen/screen_verify.h"
#include "support/screen/viewer_process.h"
#include "support/screen/x_screen.h"
#include "view_area.h"

namespace {

struct LiveSensor {
  const char* code;
  const char* address;
  uint32_t pattern;  // s of the simulator's pattern: spherical points at about s + 1 metres
};
const LiveSensor kSensors[] = {{"SCREENLIVE00010", "192.0.2.10", 5}, {"SCREENLIVE00011", "192.0.2.11", 9}};
constexpr double kPacketsPerSecond = 500;  // 100 points each: 50,000 points per second and sensor
constexpr int kChangesWhileSampling = 5;
constexpr int kMovedPixels = 20;  // a new frame moves hundreds of pixels; a few stray ones are no frame
constexpr int kShownPixels = 200;  // the turning arcs of both sensors cover thousands
constexpr int kStillMs = 500;
}  // namespace

class TestScreenLive : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void livePointsReachTheScreen();

 private:
  // Clicks what the viewer reports under `name` (and `text`) once it is reported enabled.
  bool ClickWidget(const QString& name, const QString& text = QString());

  screen::XScreen* x_ = nullptr;
  screen::ViewerProcess* viewer_ = nullptr;
};

void TestScreenLive::initTestCase() {
  if (qgetenv("TVK_NETNS_INSIDE") != "1") QSKIP("needs the private network namespace (netns-run)");
}

bool TestScreenLive::ClickWidget(const QString& name, const QString& text) {
  screen::WidgetEntry e;
  const bool ready = QTest::qWaitFor(
      [&] {
        const screen::ScreenWidgets w = viewer_->Widgets();
        e = w.First(name, text);
        return e.IsValid() && e.enabled && viewer_->IsPlaced(w, e);
      },
      screen::kWaitMs);
  return ready && x_->Click(e.Center());
}

void TestScreenLive::livePointsReachTheScreen() {
  // The sensors, broadcasting on the namespace's network; spherical points (data type 1) that turn: every
  // frame lies elsewhere.
  tavik_sim::SimRunner sim;
  QList<tavik_sim::SimSdkSensor*> sensors;
  for (const LiveSensor& s : kSensors)
    sensors.append(sim.Network()->AddSensor(tavik_sim::PacketStreamSensor(
        QString::fromLatin1(s.code), QHostAddress(QString::fromLatin1(s.address)), kPacketsPerSecond, s.pattern, 1)));
  sim.Network()->SetBroadcast(QHostAddress(QStringLiteral("192.0.2.255")), 200);
  QVERIFY(sim.Start());

  screen::XScreen x;
  QVERIFY2(x.Start(), qPrintable(x.Error()));
  screen::ViewerProcess viewer;
  x_ = &x;
  viewer_ = &viewer;
  QVERIFY2(viewer.StartShown(x), qPrintable(viewer.Error()));
  const screen::WindowInfo main = viewer.MainWindow();
  const screen::WidgetEntry scene = viewer.WaitForWidget(QStringLiteral("vtk_widget"));
  QVERIFY2(scene.IsValid(), "the viewer reports no 3D view");
  const QRect view = scene.geometry.adjusted(4, 4, -4, -4);

  // Both sensors appear as rows of the device panel; their switches connect them.
  for (int i = 0; i < 2; ++i) {
    const QString code = QString::fromLatin1(kSensors[i].code);
    SCREEN_VERIFY(viewer.WaitForWidget(QStringLiteral("label_device_id"), code).IsValid(), x.Grab(),
                  QStringLiteral("live-no-row"));
    SCREEN_VERIFY(connect_row::ConnectFromRow(x, viewer, code), x.Grab(), QStringLiteral("live-no-connect"));
  }
  const QImage before = x.Grab(view);
  QCOMPARE(view_area::PointsInMiddle(before), 0);

  // Play: the sensors stream and their points reach the screen, frame after frame.
  QVERIFY(ClickWidget(QString(), QStringLiteral("Play")));
  QTRY_VERIFY_WITH_TIMEOUT(sensors[0]->Sampling() && sensors[1]->Sampling(), screen::kWaitMs);
  SCREEN_TRY_VERIFY(view_area::PointsInMiddle(x.Grab(view)) > kShownPixels, x.Grab(), QStringLiteral("live-no-points"),
                    screen::kWaitMs);
  QImage last = x.Grab(view);
  for (int i = 0; i < kChangesWhileSampling; ++i) {
    SCREEN_TRY_VERIFY(screen::Changed(x.Grab(view), last, kMovedPixels), last, QStringLiteral("live-still"),
                      screen::kWaitMs);
    last = x.Grab(view);
  }

  // Hide all: the view holds no points, although the sensors go on streaming.
  QVERIFY(ClickWidget(QStringLiteral("action_pcl_all_invisible")));
  SCREEN_TRY_VERIFY(view_area::PointsInMiddle(x.Grab(view)) == 0, x.Grab(), QStringLiteral("live-hidden-shown"),
                    screen::kWaitMs);
  QTest::qWait(1000);  // watched for a second while the sensors stream: nothing comes back
  QVERIFY(sensors[0]->Sampling() && sensors[1]->Sampling());
  SCREEN_VERIFY(view_area::PointsInMiddle(x.Grab(view)) == 0, x.Grab(), QStringLiteral("live-hidden-back"));

  // Show all: the points come back.
  QVERIFY(ClickWidget(QStringLiteral("action_pcl_all_visible")));
  SCREEN_TRY_VERIFY(view_area::PointsInMiddle(x.Grab(view)) > kShownPixels, x.Grab(), QStringLiteral("live-not-back"),
                    screen::kWaitMs);

  // Play again stops sampling: once the last frame is drawn, the view stays as it is.
  QVERIFY(ClickWidget(QString(), QStringLiteral("Play")));
  QTRY_VERIFY_WITH_TIMEOUT(!sensors[0]->Sampling() && !sensors[1]->Sampling(), screen::kWaitMs);
  QImage stopped;
  QTRY_VERIFY_WITH_TIMEOUT(view_area::StillFor(x, view, kStillMs, &stopped), screen::kWaitMs);
  QTest::qWait(1000);
  SCREEN_VERIFY(screen::Unchanged(x.Grab(view), stopped), stopped, QStringLiteral("live-moved"));
  // What stands still is the last window drawn (its last frame may have closed while the sensors stopped).
  SCREEN_VERIFY(view_area::PointsInMiddle(stopped) > 0, stopped, QStringLiteral("live-stopped-empty"));

  QVERIFY(viewer.Stop());
  x_ = nullptr;
  viewer_ = nullptr;
}

QTEST_GUILESS_MAIN(TestScreenLive)
#include "test_screen_live.moc"
