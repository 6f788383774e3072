// The sensor-model view as a user sees it: the viewer's window on an X screen with a window manager, three
// simulated sensors (one of them three-headed) connected from the device panel, the view shown with the V key
// and the fields of view toggled with the G key; the screen is read through X screenshots.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDockWidget>
#include <QHostAddress>
#include <QSurfaceFormat>
#include <QVector3D>
#include <QVTKOpenGLNativeWidget.h>
#include <QTest>
#include <vtkCoordinate.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>

#include <cmath>
#include <memory>

#include "app/viewer_core.h"
#include "app/viewer_initer.h"
#include "base/device_defs.h"
#include "connect_by_clicks.h"
#include "device/device_manager.h"
#include "device/device_prober.h"
#include "lidar_visualizer/lidar_obj_manager.h"
#include "lidar_visualizer/lidar_visualizer.h"
#include "lidar_visualizer/lidar_visualizer_widget.h"
#include "support/modal_watcher.h"
#include "sim_network.h"
#include "sim_sdk_sensor.h"
#include "support/screen/screen_image.h"
#include "support/screen/x_screen.h"
#include "ui/device/device_list_item_device_widget.h"
#include "ui/device/device_manager_window.h"
#include "ui/viewer_mainwindow.h"

namespace {

constexpr int kLong = 30000;  // ms: generous bound of every wait for the window

struct Sensor {
  QString code;
  LidarExternalParam extrinsic;  // what the device reports
};

screen::XScreen* g_screen = nullptr;

DeviceListItemDeviceWidget* RowOf(DeviceManagerWidget* panel, const QString& code) {
  for (int i = 0; i < panel->RowCount(); ++i) {
    DeviceListItemDeviceWidget* row = panel->RowAt(i);
    if (row && row->DeviceId() == code) return row;
  }
  return nullptr;
}

tavik_sim::SimExtrinsic WireExtrinsic(const LidarExternalParam& p) {
  tavik_sim::SimExtrinsic e;
  e.roll = p.roll;
  e.pitch = p.pitch;
  e.yaw = p.yaw;
  e.x_mm = int32_t(std::lround(p.x * 1000));
  e.y_mm = int32_t(std::lround(p.y * 1000));
  e.z_mm = int32_t(std::lround(p.z * 1000));
  return e;
}

}  // namespace

class TestSensorModelViewScreen : public QObject {
  Q_OBJECT
 private slots:
  void sensorsAppearAsModelsAndGTogglesTheirFieldsOfView();

 private:
  // The screen area of the sensor-model view, and where a point of its ground plane (metres) lies in it.
  QRect ViewArea() const;
  QPoint ScreenPointOf(double x, double y, double z) const;
  // Pixels around `p` (a 9 x 9 square) that changed between two screenshots of the view area.
  qint64 ChangedAround(const QImage& a, const QImage& b, QPoint p) const;
  // Takes a screenshot of the view into `now`; true when at least `min` pixels around each of the `points`
  // changed against `before`.
  bool ShownAt(const screen::XScreen& x, const QList<QVector3D>& points, const QImage& before, qint64 min, QImage& now);

  LidarVisualizerWidget* view_ = nullptr;
};

QRect TestSensorModelViewScreen::ViewArea() const {
  QWidget* vtk = view_->VtkView();
  return QRect(vtk->mapToGlobal(QPoint(0, 0)), vtk->size());
}

QPoint TestSensorModelViewScreen::ScreenPointOf(double x, double y, double z) const {
  auto c = vtkSmartPointer<vtkCoordinate>::New();
  c->SetCoordinateSystemToWorld();
  c->SetValue(x, y, z);
  const int* d = c->GetComputedDisplayValue(view_->Scene()->Renderer());  // from the bottom left
  return QPoint(d[0], view_->VtkView()->height() - 1 - d[1]);
}

qint64 TestSensorModelViewScreen::ChangedAround(const QImage& a, const QImage& b, QPoint p) const {
  const QRect box(p - QPoint(4, 4), QSize(9, 9));
  return screen::Compare(a.copy(box), b.copy(box)).changed;
}

bool TestSensorModelViewScreen::ShownAt(const screen::XScreen& x, const QList<QVector3D>& points,
                                        const QImage& before, qint64 min, QImage& now) {
  now = x.Grab(ViewArea());
  for (const QVector3D& p : points)
    if (ChangedAround(now, before, ScreenPointOf(p.x(), p.y(), p.z())) < min) return false;
  return true;
}

void TestSensorModelViewScreen::sensorsAppearAsModelsAndGTogglesTheirFieldsOfView() {
  screen::XScreen& x = *g_screen;
  // Three sensors: a Belto ahead on the left looking forward, an Essal behind on the left looking back, and a
  // three-head Trimmo on the right looking right (every head reports the same placement).
  const Sensor belto{QStringLiteral("0TFDH7600100101"), LidarExternalParam{0, 0, 0, 2.0f, 2.0f, 1.0f}};
  const Sensor essal{QStringLiteral("3WEDH7600100101"), LidarExternalParam{0, 0, 180, -2.0f, 2.0f, 0.5f}};
  const QString trimmo14 = QStringLiteral("1TVDH760010010");
  const LidarExternalParam trimmo_place{0, 0, -90, 0.0f, -2.0f, 1.0f};

  tavik_sim::SimRunner sim;
  uint32_t index = 0;
  auto add = [&](const QString& code, const char* address, int8_t type, const LidarExternalParam& p) {
    tavik_sim::SimSensorConfig c;
    c.code = code;
    c.address = QHostAddress(QString::fromLatin1(address));
    c.device_type = type;
    c.points_per_second = 0;
    c.extrinsic = WireExtrinsic(p);
    c.sensor_index = index++;
    sim.Network()->AddSensor(c);
  };
  add(belto.code, "192.0.2.10", int8_t(kLidarTypeBelto), belto.extrinsic);
  add(essal.code, "192.0.2.11", int8_t(kLidarTypeEssal), essal.extrinsic);
  tavik_sim::SimSensorConfig head;
  head.points_per_second = 0;
  head.extrinsic = WireExtrinsic(trimmo_place);
  head.sensor_index = index;
  QStringList heads;
  for (const tavik_sim::SimSensorConfig& c :
       tavik_sim::ThreeHeadSensor(head, trimmo14, {QHostAddress(QStringLiteral("192.0.2.12")),
                                                   QHostAddress(QStringLiteral("192.0.2.13")),
                                                   QHostAddress(QStringLiteral("192.0.2.14"))})) {
    sim.Network()->AddSensor(c);
    heads << c.code;
  }
  sim.Network()->SetBroadcast(QHostAddress(QStringLiteral("192.0.2.255")), 200);
  QVERIFY(sim.Start());

  // The viewer as its start-up makes it: the core, the window, the initialisation that loads the models.
  ViewerCore core;
  QVERIFY(LidarObjManager::Instance() != nullptr);
  auto window = std::make_unique<ViewerMainwindow>(MainWindowServices::FromCore());
  window->setWindowTitle(QStringLiteral("Tavik Viewer 0.10.0"));
  QVERIFY(ViewerIniter::Instance());
  ViewerIniter::Instance()->InitViewer();
  window->showMaximized();
  ModalWatcher watcher;
  const screen::WindowInfo main = x.WaitForWindow(QStringLiteral("^Tavik Viewer"), QCoreApplication::applicationPid());
  QVERIFY(main.IsValid());
  view_ = window->SensorModelWidget();
  QVERIFY(view_);
  // The namespace's adapter, chosen from the window's adapter menu.
  QAction* adapter = nullptr;
  for (QAction* a : window->AdapterActions())
    if (a->text().startsWith(QStringLiteral("192.0.2.1 "))) adapter = a;
  QVERIFY2(adapter, "no menu entry for the namespace's adapter");
  adapter->trigger();

  // V shows the sensor-model view over the corner of the 3D view: the grid on its dark background.
  QVERIFY(x.Activate(main.id));
  QVERIFY(x.Key(QStringLiteral("v")));
  QTRY_VERIFY_WITH_TIMEOUT(window->SensorModelDock()->isVisible() && view_->VtkView()->isVisible(), kLong);
  QTRY_VERIFY_WITH_TIMEOUT(screen::NonBlankPixels(x.Grab(ViewArea())) > 2000, kLong);
  // Settled: two screenshots in a row agree.
  QImage empty;
  auto settled = [&] {
    const QImage previous = empty;
    empty = x.Grab(ViewArea());
    return screen::Unchanged(previous, empty, 0);
  };
  QTRY_VERIFY_WITH_TIMEOUT(settled(), kLong);

  // Connect every sensor from the device panel, once discovery has heard it on the chosen adapter.
  auto* panel = window->findChild<DeviceManagerWidget*>();
  QVERIFY(panel);
  const QStringList codes = QStringList{belto.code, essal.code} + heads;
  auto heard = [&core](const QString& code) {
    DeviceProbeDetail d;
    return core.device_manager_->prober_->GetProbeDeviceDetail(code, d) == 1;
  };
  for (const QString& code : codes) QTRY_VERIFY_WITH_TIMEOUT(RowOf(panel, code) != nullptr && heard(code), kLong);
  for (const QString& code : codes) {
    auto* sw = RowOf(panel, code)->findChild<QCheckBox*>(QStringLiteral("checkBox_is_connected"));
    QVERIFY(sw);
    QVERIFY2(ConnectByClicks(watcher.seen, [sw]() { sw->click(); },
                             [&]() { return RowOf(panel, code) && RowOf(panel, code)->IsConnected(); }),
             qPrintable(code + " not connected: " + watcher.Texts().join(" | ")));
  }
  QVERIFY2(watcher.seen.isEmpty(), qPrintable(watcher.Texts().join(" | ")));

  // Once the devices' extrinsic parameters have been read, the registry holds three models.
  const QString trimmo = trimmo14 + QLatin1Char('X');
  auto shown = [this] {
    QStringList names = view_->ShownModels();
    names.sort();
    return names;
  };
  QTRY_COMPARE_WITH_TIMEOUT(shown(), (QStringList{belto.code, trimmo, essal.code}), kLong);

  // Each model stands where its sensor's extrinsic parameters put it: the screen changed there.
  const QList<QVector3D> places = {{2, 2, 1}, {-2, 2, 0.5}, {0, -2, 1}};  // Belto, Essal, Trimmo
  QImage models;
  QTRY_VERIFY_WITH_TIMEOUT(ShownAt(x, places, empty, 1, models), kLong);
  const QPoint nowhere = ScreenPointOf(-3.5, -3.5, 0);
  QCOMPARE(ChangedAround(models, empty, nowhere), qint64(0));

  // G on the view: the fields of view appear ahead of each sensor along its heading, nowhere else.
  QVERIFY(x.Click(ViewArea().topLeft() + QPoint(12, 12)));
  QTRY_VERIFY_WITH_TIMEOUT(view_->VtkView()->hasFocus(), kLong);
  QVERIFY(x.Key(QStringLiteral("g")));
  QTRY_VERIFY_WITH_TIMEOUT(view_->FovShown(), kLong);
  const QList<QVector3D> ahead = {{3.5, 2, 1}, {-3.5, 2, 0.5}, {0, -3.5, 1}};  // 1.5 m along each heading
  QImage fovs;
  QTRY_VERIFY_WITH_TIMEOUT(ShownAt(x, ahead, models, 40, fovs), kLong);
  if (qEnvironmentVariableIsSet("TVK_KEEP_SHOTS")) {  // for a look at what the screen showed
    screen::Keep(empty, "sensor-models-empty");
    screen::Keep(models, "sensor-models");
    screen::Keep(fovs, "sensor-models-fov");
    screen::Keep(x.Grab(), "sensor-models-screen");
  }
  QVERIFY2(screen::Changed(fovs, models, 2000),
           qPrintable(screen::Keep(fovs, "sensor-models-fov") + " " + screen::Keep(models, "sensor-models")));
  QCOMPARE(ChangedAround(fovs, models, nowhere), qint64(0));

  // G again: the fields of view go, the models stay.
  QVERIFY(x.Key(QStringLiteral("g")));
  QTRY_VERIFY_WITH_TIMEOUT(!view_->FovShown(), kLong);
  QTRY_VERIFY_WITH_TIMEOUT(screen::Unchanged(x.Grab(ViewArea()), models, 20), kLong);
  QVERIFY2(watcher.seen.isEmpty(), qPrintable(watcher.Texts().join(" | ")));

  // The end as the application has it.
  window->close();
  core.Shutdown();
  window.reset();
  sim.Stop();
}

int main(int argc, char** argv) {
  // The test's own X screen with a window manager; the window and the test's screenshots use it.
  screen::XScreen x;
  if (!x.Start()) {
    std::fprintf(stderr, "no X screen: %s\n", qPrintable(x.Error()));
    return 1;
  }
  x.UseInThisProcess();
  g_screen = &x;
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  int result = 0;
  {
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(resources);
    TestSensorModelViewScreen test;
    result = QTest::qExec(&test, argc, argv);
  }
  return result;
}

#include "test_sensor_model_view_screen.moc"
