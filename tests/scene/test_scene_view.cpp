// The scene shown in a widget under Xvfb: camera presets, grid, colour bar, extrinsic transforms,
// keyboard, area picking and a rendered frame.
#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <memory>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QOpenGLWindow>
#include <QSignalSpy>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QTest>

#include <vtkActor.h>
#include <vtkActor2DCollection.h>
#include <vtkActorCollection.h>
#include <vtkAreaPicker.h>
#include <vtkCallbackCommand.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkTypeInt32Array.h>
#include <vtkCommand.h>
#include <vtkDataArray.h>
#include <vtkFollower.h>
#include <vtkInteractorStyle.h>
#include <vtkLODActor.h>
#include <vtkLookupTable.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPointPicker.h>
#include <vtkPolyData.h>
#include <vtkPropCollection.h>
#include <vtkProperty.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkRendererCollection.h>
#include <vtkScalarBarActor.h>

#include "../compute/packet_builder.h"
#include "compute/point_packet_decoder.h"
#include "scene/orq_pcl_visualizer.h"
#include "scene/orq_pcl_visualizer_interactor_style.h"
#include "scene/orq_point_picking_event.h"
#include "scene/orq_scene.h"
#include "support/wait_until.h"
#include "x_pointer.h"

namespace {

// A 5 x 5 grid of points, x0..x0+10 and y -5..5 in steps of 2.5, at height z; index = i * 5 + j.
DisplayCloud grid_cloud(float x0, float z = 0.0f, uint8_t r = 255, uint8_t g = 40, uint8_t b = 40) {
  DisplayCloud cloud;
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      DisplayPoint p;
      p.x = x0 + 2.5f * i;
      p.y = -5.0f + 2.5f * j;
      p.z = z;
      p.rgba = DisplayPoint::Pack(r, g, b, 255);
      cloud.push_back(p);
    }
  }
  return cloud;
}

// A 100 x 100 grid of points, x -10..9.8 and y -5..4.9 in steps of 0.2 and 0.1, at height 0; index = i * 100 + j.
DisplayCloud fine_cloud() {
  DisplayCloud cloud;
  for (int i = 0; i < 100; ++i)
    for (int j = 0; j < 100; ++j) {
      DisplayPoint p;
      p.x = -10.0f + 0.2f * float(i);
      p.y = -5.0f + 0.1f * float(j);
      p.z = 0.0f;
      p.rgba = DisplayPoint::Pack(40, 40, 255, 255);
      cloud.push_back(p);
    }
  return cloud;
}

struct Vec3 {
  double x, y, z;
};

// Rz(yaw) * Ry(pitch) * Rx(roll) * p + t, angles in degrees, written out independently of VTK.
Vec3 expected_transform(const ExtrinsicParam& e, Vec3 p) {
  const double d2r = M_PI / 180.0;
  const double cr = std::cos(e.roll * d2r), sr = std::sin(e.roll * d2r);
  const double cp = std::cos(e.pitch * d2r), sp = std::sin(e.pitch * d2r);
  const double cy = std::cos(e.yaw * d2r), sy = std::sin(e.yaw * d2r);
  // roll about X
  Vec3 a{p.x, cr * p.y - sr * p.z, sr * p.y + cr * p.z};
  // pitch about Y
  Vec3 b{cp * a.x + sp * a.z, a.y, -sp * a.x + cp * a.z};
  // yaw about Z
  Vec3 c{cy * b.x - sy * b.y, sy * b.x + cy * b.y, b.z};
  return {c.x + e.x, c.y + e.y, c.z + e.z};
}

Vec3 apply(vtkMatrix4x4* m, Vec3 p) {
  const double in[4] = {p.x, p.y, p.z, 1.0};
  double out[4];
  m->MultiplyPoint(in, out);
  return {out[0], out[1], out[2]};
}

int count_in_renderer(vtkRenderer* ren, vtkProp* prop) {
  int n = 0;
  vtkPropCollection* props = ren->GetViewProps();
  props->InitTraversal();
  for (vtkProp* p = props->GetNextProp(); p; p = props->GetNextProp())
    if (p == prop) ++n;
  return n;
}

// Calls `fn` with the event's id each time `subject` invokes one of `events`, for as long as this lives.
// Counts the mouse moves that reach the object it filters.
struct MovesSeen : QObject {
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseMove) ++seen;
    return QObject::eventFilter(watched, event);
  }
  int seen = 0;
};

class Observe {
 public:
  Observe(vtkObject* subject, std::initializer_list<unsigned long> events, std::function<void(unsigned long)> fn)
      : subject_(subject), fn_(std::move(fn)) {
    command_->SetClientData(&fn_);
    command_->SetCallback([](vtkObject*, unsigned long event, void* client, void*) {
      (*static_cast<std::function<void(unsigned long)>*>(client))(event);
    });
    for (unsigned long event : events) subject_->AddObserver(event, command_);
  }
  ~Observe() { subject_->RemoveObserver(command_); }
  Observe(const Observe&) = delete;
  Observe& operator=(const Observe&) = delete;

 private:
  vtkObject* subject_;
  std::function<void(unsigned long)> fn_;
  vtkNew<vtkCallbackCommand> command_;
};

}  // namespace

class TestSceneView : public QObject {
  Q_OBJECT

  QWidget* host_ = nullptr;
  OrqScene* scene_ = nullptr;

  pcl::visualization::ORQ_pcl_visualizer* viewer() const { return scene_->visualizer(); }
  vtkRenderer* renderer() const { return viewer()->getRendererCollection()->GetFirstRenderer(); }
  vtkCamera* camera() const { return renderer()->GetActiveCamera(); }
  vtkRenderWindowInteractor* interactor() const { return viewer()->getRenderWindow()->GetInteractor(); }
  vtkLODActor* cloud_actor(const std::string& id) const {
    auto clouds = viewer()->getCloudActorMap();
    auto it = clouds->find(id);
    return it == clouds->end() ? nullptr : it->second.actor.GetPointer();
  }
  int shown_notes() const {
    int n = 0;
    for (const auto& note : viewer()->note_followers()) n += count_in_renderer(renderer(), note);
    return n;
  }

  void look_down_at_origin() {
    camera()->SetPosition(0.0, 0.0, 100.0);
    camera()->SetFocalPoint(0.0, 0.0, 0.0);
    camera()->SetViewUp(0.0, 1.0, 0.0);
    renderer()->ResetCameraClippingRange();
    scene_->render();
  }

  // Display position of a world point.
  QPoint to_display(double x, double y, double z) {
    renderer()->SetWorldPoint(x, y, z, 1.0);
    renderer()->WorldToDisplay();
    const double* d = renderer()->GetDisplayPoint();
    return QPoint(int(std::lround(d[0])), int(std::lround(d[1])));
  }

  // Drags the left button from a to b (display pixels) through the interactor.
  void drag(QPoint a, QPoint b) {
    vtkRenderWindowInteractor* iren = interactor();
    iren->SetEventInformation(a.x(), a.y(), 0, 0);
    iren->InvokeEvent(vtkCommand::LeftButtonPressEvent);
    iren->SetEventInformation(b.x(), b.y(), 0, 0);
    iren->InvokeEvent(vtkCommand::MouseMoveEvent);
    iren->InvokeEvent(vtkCommand::LeftButtonReleaseEvent);
  }

  void key(const char* sym, bool ctrl, bool shift) {
    vtkRenderWindowInteractor* iren = interactor();
    iren->SetAltKey(0);
    iren->SetKeyEventInformation(ctrl, shift, sym[0], 0, sym);
    iren->InvokeEvent(vtkCommand::KeyPressEvent);
    iren->InvokeEvent(vtkCommand::CharEvent);
    iren->InvokeEvent(vtkCommand::KeyReleaseEvent);
  }

  // Clouds "0", "1", ... side by side along x.
  // Two frames that should be the same picture, kept as PNG files under the given names for a look when not.
  static void save_when_different(const QImage& got, const char* got_name, const QImage& expected,
                                  const char* expected_name) {
    if (got == expected) return;
    const QString dir = qEnvironmentVariable("TVK_BINARY_DIR", QDir::tempPath());
    got.save(dir + "/" + got_name + ".png");
    expected.save(dir + "/" + expected_name + ".png");
  }
  void add_row_of_clouds(int n) {
    for (int i = 0; i < n; ++i)
      QVERIFY(scene_->add_point_cloud(std::to_string(i), grid_cloud(-30.0f + 10.0f * float(i))));
  }
  // Which of the clouds "0" .. "n-1" are visible.
  QStringList visible_clouds(int n) const {
    QStringList ids;
    for (int i = 0; i < n; ++i)
      if (vtkLODActor* actor = cloud_actor(std::to_string(i)); actor && actor->GetVisibility())
        ids << QString::number(i);
    return ids;
  }
  // The clouds each render draws, read as the renderer starts.
  struct DrawnClouds {
    DrawnClouds(TestSceneView& test, int n)
        : observer(test.renderer(), {vtkCommand::StartEvent},
                   [this, &test, n](unsigned long) { renders.append(test.visible_clouds(n)); }) {}
    QList<QStringList> renders;
    Observe observer;
  };

 private slots:
  void init() {
    host_ = new QWidget;
    host_->resize(800, 600);
    auto* layout = new QVBoxLayout(host_);
    layout->setContentsMargins(0, 0, 0, 0);
    scene_ = new OrqScene(host_);
    layout->addWidget(scene_->widget());
    host_->show();
    QVERIFY(QTest::qWaitForWindowExposed(host_, test_support::kStallMs));
    scene_->apply_start_up_view();
    QCoreApplication::processEvents();
  }

  void cleanup() {
    delete scene_;
    scene_ = nullptr;
    delete host_;
    host_ = nullptr;
  }

  void start_up_view() {
    QVERIFY(scene_->is_background_grid_shown());
    QVERIFY(scene_->is_color_bar_shown());
    QVERIFY(viewer()->orientation_marker() != nullptr);
    QCOMPARE(renderer()->GetGradientBackground(), true);
    // No frames-per-second text.
    vtkPropCollection* props = renderer()->GetViewProps();
    props->InitTraversal();
    for (vtkProp* p = props->GetNextProp(); p; p = props->GetNextProp())
      QVERIFY(!p->IsA("vtkTextActor"));
    // InitFrameUpdateRate(0) leaves VTK's lower bound.
    QCOMPARE(interactor()->GetDesiredUpdateRate(), 0.0001);
    scene_->InitFrameUpdateRate(20);
    QCOMPARE(interactor()->GetDesiredUpdateRate(), 20.0);
    QCOMPARE(interactor()->GetStillUpdateRate(), 0.0001);
  }

  void camera_presets_data() {
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QVector<double>>("position");
    QTest::addColumn<QVector<double>>("view_up");
    const double r = std::sqrt(5800.0);
    QTest::newRow("default") << "default" << QVector<double>{-70, 0, 30} << QVector<double>{0, 0, 1};
    QTest::newRow("top") << "top" << QVector<double>{0, 0, r} << QVector<double>{1, 0, 0};
    QTest::newRow("right") << "right" << QVector<double>{0, -r, 0} << QVector<double>{0, 0, 1};
    QTest::newRow("front") << "front" << QVector<double>{r, 0, 0} << QVector<double>{0, 0, 1};
    QTest::newRow("back") << "back" << QVector<double>{-r, 0, 0} << QVector<double>{0, 0, 1};
  }
  void camera_presets() {
    QFETCH(QString, preset);
    QFETCH(QVector<double>, position);
    QFETCH(QVector<double>, view_up);
    scene_->reset_view_camera();
    // Twice in a row: the second call leaves the camera where the first put it.
    for (int round = 0; round < 2; ++round) {
      if (preset == "default") scene_->reset_view_camera();
      if (preset == "top") scene_->reset_top_view_camera();
      if (preset == "right") scene_->reset_right_view_camera();
      if (preset == "front") scene_->reset_front_view_camera();
      if (preset == "back") scene_->reset_back_view_camera();
      double p[3], f[3], u[3];
      camera()->GetPosition(p);
      camera()->GetFocalPoint(f);
      camera()->GetViewUp(u);
      for (int k = 0; k < 3; ++k) {
        QVERIFY2(std::abs(p[k] - position[k]) < 1e-6, qPrintable(QString("round %1 axis %2").arg(round).arg(k)));
        QVERIFY(std::abs(f[k]) < 1e-9);
        QVERIFY(std::abs(u[k] - view_up[k]) < 1e-6);
      }
    }
  }

  void grid_counts_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("radius");
    QTest::addColumn<QVector<int>>("counts");
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("circles");
    QTest::addColumn<int>("lines");
    QTest::addColumn<double>("reach");
    QTest::addColumn<int>("notes");
    QTest::newRow("defaults") << 1 << 500 << QVector<int>{10, 2, 3} << 300 << 10 << 15 << 2 << 500.0 << 6;
    QTest::newRow("radius 300") << 1 << 300 << QVector<int>{10, 2, 3} << 300 << 10 << 13 << 2 << 300.0 << 4;
    QTest::newRow("radius 250") << 1 << 250 << QVector<int>{10, 2, 3} << 300 << 10 << 13 << 2 << 300.0 << 3;
    QTest::newRow("squares 300/10") << 2 << 500 << QVector<int>{10, 2, 3} << 300 << 10 << 0 << 2 + 4 * 30 << 300.0
                                    << 4;
    QTest::newRow("both 100/500") << 3 << 100 << QVector<int>{10, 2, 3} << 500 << 10 << 10 << 2 + 4 * 50 << 500.0
                                  << 6;
    QTest::newRow("counts 0") << 1 << 500 << QVector<int>{0, 0, 0} << 300 << 10 << 3 << 2 << 500.0 << 6;
    QTest::newRow("counts too large") << 1 << 300 << QVector<int>{5000, 5000, 5000} << 300 << 10 << 300 << 2
                                      << 300.0 << 4;
    QTest::newRow("square size 0") << 2 << 500 << QVector<int>{10, 2, 3} << 30 << 0 << 0 << 2 + 4 * 30 << 30.0 << 0;
    QTest::newRow("radius 0") << 1 << 0 << QVector<int>{10, 2, 3} << 300 << 10 << 0 << 2 << 0.0 << 0;
  }
  void grid_counts() {
    QFETCH(int, type);
    QFETCH(int, radius);
    QFETCH(QVector<int>, counts);
    QFETCH(int, range);
    QFETCH(int, size);
    QFETCH(int, circles);
    QFETCH(int, lines);
    QFETCH(double, reach);
    QFETCH(int, notes);
    scene_->set_background_grid_type(static_cast<BackgroundGridType>(type));
    scene_->set_circle_grid_max_radius(radius);
    scene_->set_circle_grid_division_count(counts[0], counts[1], counts[2]);
    scene_->set_rec_grid_range(range);
    scene_->set_rec_grid_size(size);
    scene_->update_background_grid();

    QCOMPARE(count_in_renderer(renderer(), viewer()->grid_actor()), 1);
    QCOMPARE(shown_notes(), notes);
    auto* data = vtkPolyData::SafeDownCast(viewer()->grid_actor()->GetMapper()->GetInput());
    QVERIFY(data);
    int n_circles = 0, n_lines = 0;
    vtkCellArray* cells = data->GetLines();
    for (vtkIdType c = 0; c < cells->GetNumberOfCells(); ++c) {
      vtkIdType npts;
      const vtkIdType* pts;
      cells->GetCellAtId(c, npts, pts);
      if (npts == 361) ++n_circles;
      if (npts == 2) ++n_lines;
    }
    QCOMPARE(n_circles, circles);
    QCOMPARE(n_lines, lines);
    double b[6];
    data->GetBounds(b);
    QVERIFY(std::abs(b[1] - reach) < 1e-6);
    QVERIFY(std::abs(b[0] + reach) < 1e-6);
    QCOMPARE(viewer()->grid_actor()->GetPickable(), 0);
  }

  void grid_hide_and_update() {
    scene_->delete_background_grid();
    QVERIFY(!scene_->is_background_grid_shown());
    QCOMPARE(count_in_renderer(renderer(), viewer()->grid_actor()), 0);
    QCOMPARE(shown_notes(), 0);
    scene_->update_background_grid();  // hidden: draws nothing
    QCOMPARE(count_in_renderer(renderer(), viewer()->grid_actor()), 0);
    QCOMPARE(shown_notes(), 0);
    scene_->create_background_grid();
    QCOMPARE(count_in_renderer(renderer(), viewer()->grid_actor()), 1);
    QCOMPARE(shown_notes(), 6);
  }

  // Fitting the camera frames the clouds, not the 500 m grid, and keeps the whole grid inside the
  // clipping range; the grid and the notes still count in their bounds afterwards.
  void reset_camera_fits_clouds_not_grid() {
    QVERIFY(scene_->is_background_grid_shown());
    QVERIFY(scene_->add_point_cloud("a", grid_cloud(-5.0f)));  // x -5..5, y -5..5
    scene_->reset_camera();
    scene_->render();

    double f[3], p[3];
    camera()->GetFocalPoint(f);
    camera()->GetPosition(p);
    QVERIFY(std::abs(f[0]) < 1e-6 && std::abs(f[1]) < 1e-6 && std::abs(f[2]) < 1e-6);
    const double distance = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    QVERIFY2(distance < 50.0, qPrintable(QString::number(distance)));  // a fit to the grid is ~2,000 m away
    // The cloud's corners land well apart on screen.
    const QPoint a = to_display(-5.0, -5.0, 0.0), b = to_display(5.0, 5.0, 0.0);
    QVERIFY((a - b).manhattanLength() > 200);

    double range[2];
    camera()->GetClippingRange(range);
    QVERIFY2(range[1] >= distance + 500.0, qPrintable(QString::number(range[1])));

    QVERIFY(viewer()->grid_actor()->GetUseBounds());
    for (const auto& note : viewer()->note_followers()) QVERIFY(note->GetUseBounds());
  }

  void color_bar() {
    scene_->set_color_bar_depth_range(0.0, 100.0);
    scene_->create_color_bar(COLOR_BAR_DISTANCE);
    scene_->create_color_bar(COLOR_BAR_DISTANCE);  // twice: still one bar
    int bars = 0;
    vtkActor2DCollection* actors2d = renderer()->GetActors2D();
    actors2d->InitTraversal();
    for (vtkActor2D* a = actors2d->GetNextActor2D(); a; a = actors2d->GetNextActor2D())
      if (a == viewer()->color_bar().GetPointer()) ++bars;
    QCOMPARE(bars, 1);
    QCOMPARE(QString(viewer()->color_bar()->GetTitle()), QString("Distance(m)"));
    auto* lut = vtkLookupTable::SafeDownCast(viewer()->color_bar()->GetLookupTable());
    QVERIFY(lut);
    QCOMPARE(lut->GetNumberOfTableValues(), vtkIdType(200));
    QCOMPARE(lut->GetTableRange()[0], 0.0);
    QCOMPARE(lut->GetTableRange()[1], 100.0);
    double rgba[4];
    lut->GetTableValue(199, rgba);  // last band ends in magenta
    QCOMPARE(rgba[0], 1.0);
    QCOMPARE(rgba[1], 0.0);
    QVERIFY(std::abs(rgba[2] - 39.0 / 40.0) < 1.0 / 255);  // stored as 8-bit colours

    scene_->create_color_bar(COLOR_BAR_REFLECTIVITY);
    lut = vtkLookupTable::SafeDownCast(viewer()->color_bar()->GetLookupTable());
    QCOMPARE(lut->GetNumberOfTableValues(), vtkIdType(255));
    lut->GetTableValue(254, rgba);
    QCOMPARE(rgba[0], 1.0);
    QVERIFY(std::abs(rgba[1] - 1.0 / 105.0) < 1.0 / 255);

    scene_->set_color_bar_height_range(-10.0, 15.0);
    scene_->create_color_bar(COLOR_BAR_ELEVATION);
    lut = vtkLookupTable::SafeDownCast(viewer()->color_bar()->GetLookupTable());
    QCOMPARE(lut->GetNumberOfTableValues(), vtkIdType(200));
    QCOMPARE(lut->GetTableRange()[0], -10.0);
    QCOMPARE(lut->GetTableRange()[1], 15.0);

    scene_->delete_color_bar();
    QVERIFY(!scene_->is_color_bar_shown());
    QCOMPARE(renderer()->GetActors2D()->IsItemPresent(viewer()->color_bar()), 0);
  }

  // Entries of the colour bars' tables: each ramp's red, green and blue fractions of the entry's index, as the
  // table keeps them (8 bits each, the nearest to the fraction), and opaque.
  void color_bar_entries_data() {
    QTest::addColumn<int>("bar");
    QTest::addColumn<int>("entry");
    QTest::addColumn<double>("red");
    QTest::addColumn<double>("green");
    QTest::addColumn<double>("blue");
    const int r = COLOR_BAR_REFLECTIVITY, d = COLOR_BAR_DISTANCE, e = COLOR_BAR_ELEVATION;
    QTest::newRow("reflectivity 0") << r << 0 << 0.0 << 0.0 << 1.0;
    QTest::newRow("reflectivity 29") << r << 29 << 0.0 << 29.0 / 30 << 1.0;
    QTest::newRow("reflectivity 30") << r << 30 << 0.0 << 1.0 << 1.0;
    QTest::newRow("reflectivity 89") << r << 89 << 0.0 << 1.0 << 1.0 / 60;
    QTest::newRow("reflectivity 90") << r << 90 << 0.0 << 1.0 << 0.0;
    QTest::newRow("reflectivity 149") << r << 149 << 59.0 / 60 << 1.0 << 0.0;
    QTest::newRow("reflectivity 150") << r << 150 << 1.0 << 1.0 << 0.0;
    QTest::newRow("reflectivity 200") << r << 200 << 1.0 << 55.0 / 105 << 0.0;
    QTest::newRow("reflectivity 254") << r << 254 << 1.0 << 1.0 / 105 << 0.0;
    QTest::newRow("distance 0") << d << 0 << 0.0 << 0.0 << 1.0;
    QTest::newRow("distance 39") << d << 39 << 0.0 << 39.0 / 40 << 1.0;
    QTest::newRow("distance 40") << d << 40 << 0.0 << 1.0 << 1.0;
    QTest::newRow("distance 79") << d << 79 << 0.0 << 1.0 << 1.0 / 40;
    QTest::newRow("distance 80") << d << 80 << 0.0 << 1.0 << 0.0;
    QTest::newRow("distance 119") << d << 119 << 39.0 / 40 << 1.0 << 0.0;
    QTest::newRow("distance 120") << d << 120 << 1.0 << 1.0 << 0.0;
    QTest::newRow("distance 159") << d << 159 << 1.0 << 1.0 / 40 << 0.0;
    QTest::newRow("distance 160") << d << 160 << 1.0 << 0.0 << 0.0;
    QTest::newRow("distance 199") << d << 199 << 1.0 << 0.0 << 39.0 / 40;
    QTest::newRow("elevation 0") << e << 0 << 0.0 << 0.0 << 1.0;
    QTest::newRow("elevation 50") << e << 50 << 0.0 << 0.5 << 1.0;
    QTest::newRow("elevation 99") << e << 99 << 0.0 << 0.99 << 1.0;
    QTest::newRow("elevation 100") << e << 100 << 0.0 << 1.0 << 1.0;
    QTest::newRow("elevation 199") << e << 199 << 0.99 << 1.0 << 1.0;
  }
  void color_bar_entries() {
    QFETCH(int, bar);
    QFETCH(int, entry);
    QFETCH(double, red);
    QFETCH(double, green);
    QFETCH(double, blue);
    // Ranges other than the defaults: the entries do not depend on them.
    scene_->set_color_bar_depth_range(5.0, 80.0);
    scene_->set_color_bar_height_range(-3.0, 7.0);
    scene_->create_color_bar(ColorBarType(bar));
    auto* lut = vtkLookupTable::SafeDownCast(viewer()->color_bar()->GetLookupTable());
    QVERIFY(lut);
    double rgba[4];
    lut->GetTableValue(entry, rgba);
    const double expected[4] = {red, green, blue, 1.0};
    for (int k = 0; k < 4; ++k)
      QVERIFY2(std::abs(rgba[k] - expected[k]) <= 0.5 / 255 + 1e-9,
               qPrintable(QString("entry %1: %2, %3, %4 where %5, %6, %7 was expected (in 255ths)")
                              .arg(entry)
                              .arg(rgba[0] * 255)
                              .arg(rgba[1] * 255)
                              .arg(rgba[2] * 255)
                              .arg(red * 255)
                              .arg(green * 255)
                              .arg(blue * 255)));
  }

  void extrinsic_transform_data() {
    QTest::addColumn<QVector<double>>("param");  // roll, pitch, yaw, x, y, z
    QTest::newRow("identity") << QVector<double>{0, 0, 0, 0, 0, 0};
    QTest::newRow("translation") << QVector<double>{0, 0, 0, 1.5, -2, 0.25};
    QTest::newRow("yaw only") << QVector<double>{0, 0, 90, 0, 0, 0};
    QTest::newRow("roll pitch yaw") << QVector<double>{10, -20, 35, 1, 2, 3};
    QTest::newRow("large angles") << QVector<double>{-170, 80, 200, -4, 0.5, 12};
  }
  void extrinsic_transform() {
    QFETCH(QVector<double>, param);
    ExtrinsicParam e;
    e.roll = float(param[0]);
    e.pitch = float(param[1]);
    e.yaw = float(param[2]);
    e.x = float(param[3]);
    e.y = float(param[4]);
    e.z = float(param[5]);

    QVERIFY(scene_->add_point_cloud("a", grid_cloud(1.0f, 2.0f)));
    scene_->SetPointCloudExtrinsic({{"a", e}, {"later", e}});
    const Vec3 probes[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {3.5, -2.25, 7}};
    auto check = [&](vtkLODActor* actor) {
      vtkSmartPointer<vtkMatrix4x4> m = actor->GetMatrix();
      for (const Vec3& p : probes) {
        const Vec3 want = expected_transform(e, p);
        const Vec3 got = apply(m, p);
        QVERIFY2(std::abs(want.x - got.x) < 1e-4 && std::abs(want.y - got.y) < 1e-4 &&
                     std::abs(want.z - got.z) < 1e-4,
                 qPrintable(QString("(%1,%2,%3) -> (%4,%5,%6), want (%7,%8,%9)")
                                .arg(p.x).arg(p.y).arg(p.z).arg(got.x).arg(got.y).arg(got.z)
                                .arg(want.x).arg(want.y).arg(want.z)));
      }
    };
    check(cloud_actor("a"));
    if (QTest::currentTestFailed()) return;

    // The same map again: undone and applied again, the cloud stays where it was.
    scene_->SetPointCloudExtrinsic({{"a", e}, {"later", e}});
    check(cloud_actor("a"));
    if (QTest::currentTestFailed()) return;

    // A cloud added later is placed by its stored entry.
    QVERIFY(scene_->add_point_cloud("later", grid_cloud(-1.0f)));
    scene_->UpdateCloudExtrinsic("later");
    check(cloud_actor("later"));
    if (QTest::currentTestFailed()) return;

    // An empty map undoes the transforms.
    scene_->SetPointCloudExtrinsic({});
    QVERIFY(scene_->point_cloud_extrinsics().empty());
    for (const char* id : {"a", "later"}) {
      vtkSmartPointer<vtkMatrix4x4> m = cloud_actor(id)->GetMatrix();
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) QVERIFY(std::abs(m->GetElement(r, c) - (r == c ? 1.0 : 0.0)) < 1e-5);
    }
  }

  void cloud_ids() {
    QVERIFY(scene_->add_point_cloud("a", grid_cloud(0.0f)));
    QVERIFY(!scene_->add_point_cloud("a", grid_cloud(0.0f)));  // id taken
    QVERIFY(!scene_->add_point_cloud("b", nullptr, 5));
    QVERIFY(scene_->replace_point_cloud("a", grid_cloud(5.0f)));
    QVERIFY(scene_->contains_point_cloud("a"));
    QVERIFY(scene_->set_point_size("a", 4.0));
    QVERIFY(!scene_->set_point_size("missing", 4.0));
    scene_->set_cloud_point_pickable("missing", false);  // creates nothing
    QVERIFY(!scene_->contains_point_cloud("missing"));
    scene_->ClearCloudOutlineFilter("missing");
    scene_->ClearCloudOutlineFilter("a");
    QVERIFY(cloud_actor("a")->GetLowResFilter() != nullptr);
    QVERIFY(scene_->remove_point_cloud("a"));
    QVERIFY(!scene_->remove_point_cloud("a"));

    // Display points: copied into the scene with their colours.
    DisplayCloud plain(3, DisplayPoint{});
    for (int i = 0; i < 3; ++i) {
      plain[i].x = float(i);
      plain[i].rgba = DisplayPoint::Pack(10, 20, 30, 255);
    }
    QVERIFY(scene_->add_point_cloud("plain", plain.data(), plain.size()));
    auto* data = vtkPolyData::SafeDownCast(cloud_actor("plain")->GetMapper()->GetInput());
    QCOMPARE(data->GetNumberOfPoints(), vtkIdType(3));
    QCOMPARE(data->GetPoint(2)[0], 2.0);
    QVERIFY(data->GetPointData()->GetScalars());
    QCOMPARE(data->GetPointData()->GetScalars()->GetComponent(1, 1), 20.0);
    QVERIFY(scene_->replace_point_cloud("plain", plain.data(), 1));
    data = vtkPolyData::SafeDownCast(cloud_actor("plain")->GetMapper()->GetInput());
    QCOMPARE(data->GetNumberOfPoints(), vtkIdType(1));
    QVERIFY(!scene_->contains_point_cloud("a"));
  }

  // Display points go straight into the render arrays: coordinates, the colour word's red, green and blue
  // (drawn opaque whatever its alpha), one vertex cell per point with 32-bit ids. A cloud added after a removal
  // gets its own points only, nothing of the removed cloud's point data.
  void display_points_fill_render_arrays() {
    DisplayCloud points(2, DisplayPoint{});
    points[0].x = 1.5f;
    points[0].rgba = DisplayPoint::Pack(10, 20, 30, 255);
    points[1].z = -2.0f;
    points[1].rgba = DisplayPoint::Pack(200, 100, 50, 30);
    QVERIFY(scene_->add_point_cloud("a", points));
    auto* data = vtkPolyData::SafeDownCast(cloud_actor("a")->GetMapper()->GetInput());
    QCOMPARE(data->GetNumberOfPoints(), vtkIdType(2));
    QCOMPARE(data->GetPoint(0)[0], 1.5);
    QCOMPARE(data->GetPoint(1)[2], -2.0);
    vtkDataArray* colours = data->GetPointData()->GetScalars();
    QVERIFY(colours);
    QCOMPARE(colours->GetNumberOfComponents(), 4);
    const double want[2][4] = {{10, 20, 30, 255}, {200, 100, 50, 255}};
    for (int i = 0; i < 2; ++i)
      for (int k = 0; k < 4; ++k) QCOMPARE(colours->GetComponent(i, k), want[i][k]);
    vtkCellArray* verts = data->GetVerts();
    QCOMPARE(verts->GetNumberOfCells(), vtkIdType(2));
    QVERIFY(!verts->IsStorage64Bit());
    for (vtkIdType c = 0; c < 2; ++c) {
      vtkIdType npts;
      const vtkIdType* pts;
      verts->GetCellAtId(c, npts, pts);
      QCOMPARE(npts, vtkIdType(1));
      QCOMPARE(pts[0], c);
    }
    // The bounds the scene culls and fits the camera by are the ones VTK finds from the cloud's vertices.
    const auto same_bounds_as_vtk = [](vtkLODActor* actor) {
      double cells[6];
      vtkPolyData::SafeDownCast(actor->GetMapper()->GetInput())->GetCellsBounds(cells);
      const double* mapped = actor->GetMapper()->GetBounds();
      return std::equal(cells, cells + 6, mapped);
    };
    QVERIFY(same_bounds_as_vtk(cloud_actor("a")));

    vtkNew<vtkTypeInt32Array> stale;
    stale->SetName("Indices");
    stale->SetNumberOfTuples(2);
    data->GetPointData()->AddArray(stale);
    QVERIFY(scene_->remove_point_cloud("a"));
    QVERIFY(scene_->add_point_cloud("b", grid_cloud(-5.0f, 1.0f, 1, 2, 3)));
    data = vtkPolyData::SafeDownCast(cloud_actor("b")->GetMapper()->GetInput());
    QCOMPARE(data->GetNumberOfPoints(), vtkIdType(25));
    QCOMPARE(data->GetVerts()->GetNumberOfCells(), vtkIdType(25));
    QCOMPARE(data->GetPointData()->GetNumberOfArrays(), 1);
    colours = data->GetPointData()->GetScalars();
    QCOMPARE(colours->GetNumberOfTuples(), vtkIdType(25));
    QCOMPARE(colours->GetComponent(24, 2), 3.0);
    QCOMPARE(data->GetPoint(24)[0], 5.0);
    QCOMPARE(data->GetPoint(24)[2], 1.0);
    QVERIFY(same_bounds_as_vtk(cloud_actor("b")));  // the refilled mapper of "a" has the new cloud's bounds
  }

  // Every cloud's vertex cells view one shared run of ids; a cloud larger than any before makes a longer run,
  // and the clouds shown before it keep valid cells (drawn and picked as before).
  void vertex_cells_survive_a_larger_cloud() {
    QVERIFY(scene_->add_point_cloud("a", grid_cloud(-15.0f)));
    DisplayCloud big(5000, DisplayPoint{});
    for (std::size_t i = 0; i < big.size(); ++i) {
      big[i].x = 40.0f + 0.01f * float(i);
      big[i].rgba = DisplayPoint::Pack(0, 255, 0, 255);
    }
    QVERIFY(scene_->add_point_cloud("b", big));
    scene_->render();
    auto check_cells = [](vtkPolyData* data, vtkIdType n) {
      vtkCellArray* verts = data->GetVerts();
      QCOMPARE(verts->GetNumberOfCells(), n);
      for (vtkIdType c = 0; c < n; ++c) {
        vtkIdType npts;
        const vtkIdType* pts;
        verts->GetCellAtId(c, npts, pts);
        QCOMPARE(npts, vtkIdType(1));
        QCOMPARE(pts[0], c);
      }
    };
    auto* a = vtkPolyData::SafeDownCast(cloud_actor("a")->GetMapper()->GetInput());
    auto* b = vtkPolyData::SafeDownCast(cloud_actor("b")->GetMapper()->GetInput());
    check_cells(a, 25);
    check_cells(b, 5000);
    QCOMPARE(a->GetVerts()->GetOffsetsArray32()->GetPointer(0), b->GetVerts()->GetOffsetsArray32()->GetPointer(0));

    look_down_at_origin();
    scene_->set_area_pick_enable(true);
    QSignalSpy spy(scene_, &OrqScene::MsgAreaPicked);
    drag(to_display(-16.0, -6.0, 0.0), to_display(-4.0, 6.0, 0.0));
    QCOMPARE(spy.count(), 1);
    const auto result = spy.takeFirst().at(0).value<OrqAreaPickResult>();
    QCOMPARE(int(result.cloud_ids.size()), 1);
    QCOMPARE(result.cloud_ids[0], std::string("a"));
    QCOMPARE(result.count, 25);
  }

  // A second after the last render the view is at rest, once; a render after it starts the second over.
  void at_rest_after_the_last_render() {
    QVERIFY(scene_->add_point_cloud("a", grid_cloud(-15.0f)));
    QSignalSpy rest(scene_, &OrqScene::MsgAtRest);
    scene_->render();
    TVK_WAIT_VERIFY(rest.count() == 1);
    scene_->render();
    TVK_WAIT_VERIFY(rest.count() == 2);
    QVERIFY(scene_->contains_point_cloud("a"));
  }

  void keyboard() {
    // Ctrl+S, a preset, Ctrl+R: back where Ctrl+S found the camera.
    camera()->SetPosition(-20.0, 10.0, 40.0);
    key("s", true, false);
    scene_->reset_top_view_camera();
    key("r", true, false);
    double p[3];
    camera()->GetPosition(p);
    QVERIFY(std::abs(p[0] + 20.0) < 1e-6 && std::abs(p[1] - 10.0) < 1e-6 && std::abs(p[2] - 40.0) < 1e-6);

    // "r" alone does not reset the camera; "x" does not switch area picking on.
    key("r", false, false);
    camera()->GetPosition(p);
    QVERIFY(std::abs(p[0] + 20.0) < 1e-6 && std::abs(p[2] - 40.0) < 1e-6);
    key("x", false, false);
    QVERIFY(!scene_->is_area_pick_enabled());
  }

  void keyboard_ctrl_shift_s_stores_nothing() {
    scene_->reset_view_camera();
    key("s", true, true);
    scene_->reset_top_view_camera();
    key("r", true, false);  // nothing saved: camera stays on top
    double p[3];
    camera()->GetPosition(p);
    QVERIFY(std::abs(p[2] - std::sqrt(5800.0)) < 1e-6);
  }

  void shift_click_picks_one_point() {
    QVERIFY(scene_->add_point_cloud("a", grid_cloud(-5.0f)));
    look_down_at_origin();
    int picked = -2;
    float px = 0, py = 0;
    viewer()->orq_style()->registerPointPickingCallback(
        [&](const pcl::visualization::PointPickingEvent& e) {
          picked = e.getPointIndex();
          float z;
          e.getPoint(px, py, z);
        });
    const QPoint at = to_display(0.0, 0.0, 0.0);  // point i = 2, j = 2
    vtkRenderWindowInteractor* iren = interactor();
    iren->SetEventInformation(at.x(), at.y(), 0, 1);
    iren->InvokeEvent(vtkCommand::LeftButtonPressEvent);
    iren->InvokeEvent(vtkCommand::LeftButtonReleaseEvent);
    iren->SetShiftKey(0);
    QCOMPARE(picked, 12);
    QCOMPARE(px, 0.0f);
    QCOMPARE(py, 0.0f);
  }

  void deleting_the_parent_deletes_the_scene() {
    QPointer<OrqScene> scene = scene_;
    QVERIFY(scene_->add_point_cloud("a", grid_cloud(0.0f)));
    vtkSmartPointer<vtkInteractorStyle> style = viewer()->getInteractorStyle();
    delete host_;
    host_ = nullptr;
    scene_ = nullptr;
    QVERIFY(scene.isNull());
    // Every other reference to the interactor style went with the scene.
    QCOMPARE(style->GetReferenceCount(), 1);
  }

  void area_picking_switch() {
    vtkAbstractPicker* original = interactor()->GetPicker();
    QVERIFY(vtkPointPicker::SafeDownCast(original));
    scene_->set_area_pick_enable(true);
    vtkAbstractPicker* area = interactor()->GetPicker();
    QVERIFY(vtkAreaPicker::SafeDownCast(area));
    scene_->set_area_pick_enable(true);  // changes nothing
    QCOMPARE(interactor()->GetPicker(), area);
    QVERIFY(scene_->is_area_pick_enabled());
    scene_->set_area_pick_enable(false);
    QCOMPARE(interactor()->GetPicker(), original);
    QVERIFY(!scene_->is_area_pick_enabled());
  }

  void area_pick_two_clouds() {
    QVERIFY(scene_->add_point_cloud("a", grid_cloud(-15.0f)));
    QVERIFY(scene_->add_point_cloud("b", grid_cloud(5.0f)));
    look_down_at_origin();
    scene_->set_area_pick_enable(true);
    QSignalSpy spy(scene_, &OrqScene::MsgAreaPicked);

    // World rectangle x in (-11, 11), y in (-3.9, 6.2): away from every point.
    const QPoint from = to_display(-11.0, -3.9, 0.0);
    const QPoint to = to_display(11.0, 6.2, 0.0);
    for (int round = 0; round < 2; ++round) {
      drag(from, to);
      QCOMPARE(spy.count(), 1);
      const auto result = spy.takeFirst().at(0).value<OrqAreaPickResult>();
      QCOMPARE(int(result.cloud_ids.size()), 2);
      QCOMPARE(result.cloud_ids[0], std::string("a"));
      QCOMPARE(result.cloud_ids[1], std::string("b"));
      QCOMPARE(int(result.list_count()), 2);
      // Expected: points inside the rectangle, computed from the clouds.
      const float x0s[2] = {-15.0f, 5.0f};
      int total = 0;
      for (int c = 0; c < 2; ++c) {
        const DisplayCloud cloud = grid_cloud(x0s[c]);
        QVector<int> want;
        for (int i = 0; i < int(cloud.size()); ++i) {
          const auto& p = cloud[i];
          if (p.x > -11 && p.x < 11 && p.y > -3.9 && p.y < 6.2) want << i;
        }
        QVector<int> got(result.list(c).begin(), result.list(c).end());
        std::sort(got.begin(), got.end());
        QCOMPARE(got, want);
        total += want.size();
      }
      QCOMPARE(total, 24);
      QCOMPARE(result.count, total);
    }
    // Two picks on the same cloud leave one index array on its data.
    auto* data = vtkPolyData::SafeDownCast(cloud_actor("a")->GetMapper()->GetInput());
    int arrays = 0;
    for (int i = 0; i < data->GetPointData()->GetNumberOfArrays(); ++i)
      if (QString(data->GetPointData()->GetArrayName(i)) == "Indices") ++arrays;
    QCOMPARE(arrays, 1);

    // An unpickable cloud is skipped.
    scene_->set_cloud_point_pickable("a", false);
    drag(from, to);
    QCOMPARE(spy.count(), 1);
    const auto result = spy.takeFirst().at(0).value<OrqAreaPickResult>();
    QCOMPARE(int(result.cloud_ids.size()), 1);
    QCOMPARE(result.cloud_ids[0], std::string("b"));
    QCOMPARE(result.count, 12);
  }

  void area_pick_of_transformed_cloud() {
    // A cloud placed by its extrinsic is picked where it is drawn.
    QVERIFY(scene_->add_point_cloud("a", grid_cloud(-15.0f)));
    ExtrinsicParam shift;
    shift.x = 20.0f;  // drawn at x 5..15
    scene_->SetPointCloudExtrinsic({{"a", shift}});
    look_down_at_origin();
    scene_->set_area_pick_enable(true);
    QSignalSpy spy(scene_, &OrqScene::MsgAreaPicked);
    drag(to_display(4.0, -6.0, 0.0), to_display(8.6, 6.0, 0.0));  // drawn x 5, 7.5 -> cloud x -15, -12.5
    QCOMPARE(spy.count(), 1);
    const auto result = spy.takeFirst().at(0).value<OrqAreaPickResult>();
    QCOMPARE(result.count, 10);
    QCOMPARE(int(result.list_count()), 1);
    QVector<int> got(result.list(0).begin(), result.list(0).end());
    std::sort(got.begin(), got.end());
    QCOMPARE(got, (QVector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  }

  void area_pick_over_grid_only() {
    look_down_at_origin();
    scene_->set_area_pick_enable(true);
    QSignalSpy spy(scene_, &OrqScene::MsgAreaPicked);
    drag(to_display(-30.0, -20.0, 0.0), to_display(30.0, 20.0, 0.0));
    QCOMPARE(spy.count(), 1);
    const auto result = spy.takeFirst().at(0).value<OrqAreaPickResult>();
    QCOMPARE(result.count, 0);
    QCOMPARE(result.list_count(), std::size_t(0));
    QVERIFY(result.cloud_ids.empty());
  }

  void area_pick_without_area_picker() {
    QVERIFY(scene_->add_point_cloud("a", grid_cloud(-5.0f)));
    look_down_at_origin();
    // Orient mode: the interactor holds the point picker.
    vtkSmartPointer<pcl::visualization::ORQ_PointPickingCallback> callback =
        vtkSmartPointer<pcl::visualization::ORQ_PointPickingCallback>::New();
    callback->set_press_position(0, 0);
    interactor()->SetEventInformation(700, 500, 0, 0);
    std::vector<std::vector<int>> indices{{1, 2}};
    vtkSmartPointer<vtkActorCollection> actors = vtkSmartPointer<vtkActorCollection>::New();
    actors->AddItem(cloud_actor("a"));
    QCOMPARE(callback->performAreaPick(interactor(), indices, actors), 0);
    QVERIFY(indices.empty());
    QCOMPARE(actors->GetNumberOfItems(), 0);
  }

  // A rectangle over more points than one slice of the pick tests is picked over several turns of the event
  // loop, so the window answers input meanwhile; the result holds every point inside, as a pick at once finds
  // them, and comes once.
  void area_pick_in_slices() {
    QVERIFY(scene_->add_point_cloud("a", grid_cloud(-15.0f)));  // x -15..-5: 12 points inside below
    QVERIFY(scene_->add_point_cloud("b", fine_cloud()));        // 10,000 points
    look_down_at_origin();
    scene_->set_area_pick_enable(true);
    scene_->set_pick_slice_points(1000);
    QSignalSpy spy(scene_, &OrqScene::MsgAreaPicked);
    int turns = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++turns; });
    ticker.start(0);
    // Edges between the rows and columns of the fine cloud.
    drag(to_display(-11.0, -3.85, 0.0), to_display(8.3, 6.2, 0.0));
    QCOMPARE(spy.count(), 0);  // not before the release has been handled
    QVERIFY(scene_->is_area_pick_running());
    TVK_WAIT_VERIFY(spy.count() == 1);
    QVERIFY2(turns >= 5, qPrintable(QStringLiteral("the event loop turned %1 times during the pick").arg(turns)));
    QVERIFY(!scene_->is_area_pick_running());
    const auto result = spy.takeFirst().at(0).value<OrqAreaPickResult>();
    QCOMPARE(int(result.cloud_ids.size()), 2);
    QCOMPARE(int(result.list_count()), 2);
    const DisplayCloud clouds[2] = {grid_cloud(-15.0f), fine_cloud()};
    const std::string names[2] = {"a", "b"};
    int total = 0;
    for (int c = 0; c < 2; ++c) {
      const auto at = std::find(result.cloud_ids.begin(), result.cloud_ids.end(), names[c]);
      QVERIFY(at != result.cloud_ids.end());
      const std::size_t l = std::size_t(at - result.cloud_ids.begin());
      QVector<int> want;
      for (int i = 0; i < int(clouds[c].size()); ++i) {
        const auto& p = clouds[c][std::size_t(i)];
        if (p.x > -11 && p.x < 8.3 && p.y > -3.85 && p.y < 6.2) want << i;
      }
      QCOMPARE(QVector<int>(result.list(l).begin(), result.list(l).end()), want);  // in the order of the cloud
      total += want.size();
    }
    QVERIFY(total > 4000);
    QCOMPARE(result.count, total);
    test_support::QuietWindow(50);
    QCOMPARE(spy.count(), 0);
  }

  // A pick being found in slices ends without a result when another rectangle is pressed (which is then picked
  // instead), when area picking is switched off, or when a picked cloud leaves the scene.
  void area_pick_in_slices_ends_data() {
    QTest::addColumn<QString>("end");
    QTest::newRow("another rectangle") << "press";
    QTest::newRow("area picking off") << "off";
    QTest::newRow("cloud removed") << "remove";
  }
  void area_pick_in_slices_ends() {
    QFETCH(QString, end);
    QVERIFY(scene_->add_point_cloud("b", fine_cloud()));
    look_down_at_origin();
    scene_->set_area_pick_enable(true);
    scene_->set_pick_slice_points(1000);
    QSignalSpy spy(scene_, &OrqScene::MsgAreaPicked);
    drag(to_display(-11.0, -6.0, 0.0), to_display(11.0, 6.0, 0.0));
    QVERIFY(scene_->is_area_pick_running());
    if (end == "press") {
      scene_->set_pick_slice_points(0);
      drag(to_display(-1.0, -1.0, 0.0), to_display(1.0, 1.0, 0.0));  // the middle 2 x 2 m of the cloud
      TVK_WAIT_VERIFY(spy.count() == 1);
      const auto result = spy.takeFirst().at(0).value<OrqAreaPickResult>();
      QCOMPARE(int(result.list_count()), 1);
      QVERIFY(result.count > 0 && result.count < 1000);
    } else if (end == "off") {
      scene_->set_area_pick_enable(false);
      QVERIFY(!scene_->is_area_pick_running());
    } else {
      QVERIFY(scene_->remove_point_cloud("b"));
      TVK_WAIT_VERIFY(!scene_->is_area_pick_running());
    }
    test_support::QuietWindow(50);
    QCOMPARE(spy.count(), 0);
  }

  // A cloud added in pieces: its id is taken at once, its pieces come over the next turns of the event loop;
  // what is set for the cloud holds for every piece, those still to come included; removing it removes every
  // piece, and no piece comes after the removal.
  void cloud_added_in_pieces_data() {
    QTest::addColumn<bool>("removed_early");
    QTest::newRow("all pieces in") << false;
    QTest::newRow("removed while pieces come") << true;
  }
  void cloud_added_in_pieces() {
    QFETCH(bool, removed_early);
    const std::size_t piece = OrqScene::kPiecePoints;
    auto cloud = std::make_shared<DisplayCloud>(2 * piece + 5, DisplayPoint{});
    for (std::size_t i = 0; i < cloud->size(); ++i) (*cloud)[i].x = float(i) * 1e-4f;
    int turns = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++turns; });
    ticker.start(0);
    QVERIFY(scene_->add_point_cloud_in_pieces("big", cloud));
    QVERIFY(!scene_->add_point_cloud_in_pieces("big", cloud));  // the id is taken
    scene_->set_point_size("big", 8);
    scene_->set_cloud_point_pickable("big", false);
    const auto pieces = [&] {
      std::vector<vtkLODActor*> out;
      for (const auto& entry : *viewer()->getCloudActorMap())
        if (entry.first.rfind("big", 0) == 0) out.push_back(entry.second.actor.GetPointer());
      return out;
    };
    QVERIFY(pieces().empty());  // none before the event loop turns
    QVERIFY(scene_->contains_point_cloud("big"));
    QVERIFY(scene_->is_adding_pieces());
    if (removed_early) {
      QVERIFY(scene_->remove_point_cloud("big"));
      QVERIFY(pieces().empty());
      QVERIFY(!scene_->contains_point_cloud("big"));
      test_support::QuietWindow(50);
      QVERIFY(pieces().empty());
      return;
    }
    TVK_WAIT_VERIFY(!scene_->is_adding_pieces());
    QVERIFY(turns >= 1);
    const std::vector<vtkLODActor*> all = pieces();
    QCOMPARE(all.size(), std::size_t(3));
    vtkIdType points = 0;
    for (vtkLODActor* a : all) {
      points += a->GetMapper()->GetInput()->GetNumberOfPoints();
      QCOMPARE(a->GetProperty()->GetPointSize(), 8.0f);
      QVERIFY(!a->GetPickable());
    }
    QCOMPARE(points, vtkIdType(cloud->size()));
    QCOMPARE(cloud_actor("big")->GetMapper()->GetInput()->GetNumberOfPoints(), vtkIdType(piece));
    QVERIFY(scene_->remove_point_cloud("big"));
    QVERIFY(pieces().empty());
    QVERIFY(!scene_->contains_point_cloud("big"));
  }

  void drawn_without_multisampling() {
    QCOMPARE(viewer()->getRenderWindow()->GetMultiSamples(), 0);
  }

  // A drag draws the scene once per mouse move and nothing while the mouse stands still. At the reduced-detail
  // rate (20) a frame the renderer would not draw whole within 50 ms keeps every cloud on screen with every
  // second point drawn, and the status is told how many points were drawn; the still render at the release
  // draws every point again. A frame drawn in time is dragged with every point at either rate; at full detail a
  // frame larger than one slice is dragged in slices. (`slice_points` stands in for a renderer that draws that
  // many points in an 80 ms slice, 0.625 times as many within the rate's 50 ms; 0: the measured speed, far
  // above these 150 points.)
  void drag_draws_once_per_move_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("slice_points");
    QTest::addColumn<int>("drawn_per_cloud");
    QTest::newRow("full detail") << 0 << 0 << 25;
    QTest::newRow("full detail, the frame drawn in two slices") << 0 << 130 << 25;
    QTest::newRow("reduced detail allowed, the frame drawn in time") << 20 << 0 << 25;
    QTest::newRow("reduced detail allowed, the frame drawn just in time") << 20 << 240 << 25;
    QTest::newRow("reduced detail") << 20 << 239 << 13;
  }
  void drag_draws_once_per_move() {
    QFETCH(int, rate);
    QFETCH(int, slice_points);
    QFETCH(int, drawn_per_cloud);
    add_row_of_clouds(6);
    scene_->InitFrameUpdateRate(rate);
    scene_->render();
    if (slice_points > 0) scene_->set_slice_points(std::size_t(slice_points));
    DrawnClouds drawn(*this, 6);
    QSignalSpy thinned(scene_, &OrqScene::MsgFrameDrawn);

    // The clouds the passes from the `from`-th on showed, as a set.
    const auto shown_since = [&drawn](int from) {
      QStringList shown;
      for (int k = from; k < drawn.renders.size(); ++k) shown += drawn.renders.at(k);
      shown.removeDuplicates();
      return shown.size();
    };
    const bool sliced = slice_points > 0 && 6 * drawn_per_cloud > slice_points;
    vtkRenderWindowInteractor* iren = interactor();
    iren->SetEventInformation(400, 300, 0, 0);
    iren->InvokeEvent(vtkCommand::LeftButtonPressEvent);
    for (int i = 1; i <= 4; ++i) {
      const int passes = drawn.renders.size();
      const int frames = scene_->render_count();
      iren->SetEventInformation(400 + 10 * i, 300, 0, 0);
      iren->InvokeEvent(vtkCommand::MouseMoveEvent);
      if (sliced) {
        // The frame's other slices follow on the next turns of the event loop.
        TVK_WAIT_VERIFY(!scene_->is_drawing_frame());
        QCOMPARE(scene_->render_count(), frames + 1);
        QVERIFY(drawn.renders.size() > passes + 1);
      } else {
        QCOMPARE(drawn.renders.size(), passes + 1);
      }
      QCOMPARE(shown_since(passes), 6);  // every cloud, whatever the detail
      if (drawn_per_cloud < 25) {
        QCOMPARE(thinned.size(), i);
        QCOMPARE(thinned.last().at(0).toLongLong(), qint64(6 * drawn_per_cloud));
        QCOMPARE(thinned.last().at(1).toLongLong(), qint64(6 * 25));
      }
    }
    const int passes = drawn.renders.size();
    test_support::QuietWindow(100);  // the button held, the mouse still: nothing to draw
    QCOMPARE(drawn.renders.size(), passes);
    iren->InvokeEvent(vtkCommand::LeftButtonReleaseEvent);
    if (drawn_per_cloud < 25) {
      // The still render at the release draws every point (in slices here, as a frame larger than a slice is),
      // and says so once.
      TVK_WAIT_VERIFY(thinned.size() == 5);
      QCOMPARE(thinned.last().at(0).toLongLong(), qint64(6 * 25));
      QCOMPARE(thinned.last().at(1).toLongLong(), qint64(6 * 25));
      QCOMPARE(shown_since(passes), 6);
    } else {
      if (sliced) TVK_WAIT_VERIFY(!scene_->is_drawing_frame());
      QCOMPARE(drawn.renders.size(), sliced ? passes + 2 : passes + 1);
      QCOMPARE(shown_since(passes), 6);
      QCOMPARE(thinned.size(), 0);
    }
  }

  // A frame at reduced detail draws the first two of every four points of every cloud, each point with its own
  // colour: the picture is the one the clouds of those points alone give.
  void reduced_detail_draws_two_of_every_four_points() {
    constexpr int kClouds = 6;
    const auto cloud = [](int c, bool reduced) {
      const DisplayCloud grid = grid_cloud(-30.0f + 10.0f * float(c));
      DisplayCloud out;
      for (std::size_t k = 0; k < grid.size(); ++k) {
        if (reduced && k % 4 >= 2) continue;
        DisplayPoint p = grid[k];
        p.rgba = DisplayPoint::Pack(uint8_t(40 + 8 * k), uint8_t(250 - 8 * k), uint8_t(40 * c), 255);
        out.push_back(p);
      }
      return out;
    };
    for (int c = 0; c < kClouds; ++c) QVERIFY(scene_->add_point_cloud(std::to_string(c), cloud(c, false)));
    look_down_at_origin();
    scene_->InitFrameUpdateRate(20);
    scene_->render();
    scene_->set_slice_points(100);  // a renderer that draws 62 of the 150 points within the rate's 50 ms
    QSignalSpy drawn(scene_, &OrqScene::MsgFrameDrawn);
    vtkRenderWindowInteractor* iren = interactor();
    iren->SetEventInformation(400, 300, 0, 0);
    iren->InvokeEvent(vtkCommand::LeftButtonPressEvent);
    iren->SetEventInformation(400, 300, 0, 0);  // a move that leaves the view where it is
    iren->InvokeEvent(vtkCommand::MouseMoveEvent);
    TVK_WAIT_VERIFY(drawn.size() == 1 && !scene_->is_drawing_frame());
    QCOMPARE(drawn.last().at(0).toLongLong(), qint64(kClouds * 13));
    QCoreApplication::processEvents();
    const QImage reduced = scene_->grab_frame();
    iren->InvokeEvent(vtkCommand::LeftButtonReleaseEvent);
    TVK_WAIT_VERIFY(drawn.size() == 2 && !scene_->is_drawing_frame());

    for (int c = 0; c < kClouds; ++c) {
      QVERIFY(scene_->remove_point_cloud(std::to_string(c)));
      QVERIFY(scene_->add_point_cloud(std::to_string(c), cloud(c, true)));
    }
    scene_->set_slice_points(0);
    scene_->render();
    TVK_WAIT_VERIFY(!scene_->is_drawing_frame());
    QCoreApplication::processEvents();
    const QImage expected = scene_->grab_frame();
    save_when_different(reduced, "scene_reduced_frame", expected, "scene_two_of_every_four_points");
    QCOMPARE(reduced, expected);
  }

  // A drag at reduced detail shows every kind of return of a sensor with two or three returns a point: the
  // cloud of one packet as the display decoder makes it (the returns of a point follow each other), its first,
  // second and third returns on circles of 8, 15 and 22 m around the origin, each return in its point's
  // direction. Read back from the frame, every kind keeps half of its points on screen, and at least 45 % of
  // the cloud is drawn; the still render at the release shows every point. `slice_points` stands in for a
  // renderer that draws the dragged frame in one pass (60) or draws the cloud in parts over slices (10).
  void reduced_detail_shows_every_kind_of_return_data() {
    QTest::addColumn<int>("data_type");
    QTest::addColumn<int>("slice_points");
    for (int type : {4, 5, 7, 8})
      for (int slice : {60, 10})
        QTest::newRow(qPrintable(QString("data type %1, %2").arg(type).arg(slice == 60 ? "one pass" : "in slices")))
            << type << slice;
  }
  void reduced_detail_shows_every_kind_of_return() {
    QFETCH(int, data_type);
    QFETCH(int, slice_points);
    const int returns = raw_packet::kReturnsPerPoint[data_type];
    const int points = raw_packet::kPointsPerPacket[data_type];
    constexpr double kRadius[3] = {8.0, 15.0, 22.0};  // metres
    QByteArray packet = test_packets::MakePacket(data_type);
    for (int i = 0; i < points; ++i) {
      const uint16_t phi = uint16_t(36000 * i / points);  // hundredths of a degree
      const double a = phi / 100.0 * M_PI / 180.0;
      for (int k = 0; k < returns; ++k) {
        test_packets::ReturnValues v;
        v.x = int32_t(std::lround(kRadius[k] * 1000.0 * std::cos(a)));
        v.y = int32_t(std::lround(kRadius[k] * 1000.0 * std::sin(a)));
        v.depth = uint32_t(kRadius[k] * 1000.0);
        v.theta = 9000;  // in the ground plane
        v.phi = phi;
        v.reflectivity = 100;
        test_packets::WriteReturn(packet, i, k, v);
      }
    }
    DisplayCloud cloud;
    PointBatch batch(nullptr, &cloud, nullptr);
    PointPacketDecoder decoder(nullptr, nullptr);  // white points
    QCOMPARE(decoder.DecodePacket(reinterpret_cast<const uint8_t*>(packet.constData()), int(packet.size()), batch),
             points * returns);
    QCOMPARE(int(cloud.size()), points * returns);

    QVERIFY(scene_->add_point_cloud("returns", cloud));
    QVERIFY(scene_->set_point_size("returns", 3));
    scene_->delete_background_grid();
    scene_->delete_color_bar();
    look_down_at_origin();
    scene_->InitFrameUpdateRate(20);
    scene_->render();
    TVK_WAIT_VERIFY(!scene_->is_drawing_frame());

    // Points of each kind of return (by its circle) shown in `frame`: a white pixel where the point lies.
    const auto shown = [&](const QImage& frame) {
      QVector<int> n(returns);
      for (const DisplayPoint& p : cloud) {
        const double r = std::hypot(double(p.x), double(p.y));
        const int kind = int(std::min_element(kRadius, kRadius + returns,
                                              [r](double a, double b) { return std::abs(a - r) < std::abs(b - r); }) -
                             kRadius);
        const QPoint at = to_display(p.x, p.y, p.z);
        const int row = frame.height() - 1 - at.y();
        if (frame.valid(at.x(), row) && qGray(frame.pixel(at.x(), row)) > 200) ++n[kind];
      }
      return n;
    };

    scene_->set_slice_points(std::size_t(slice_points));
    QSignalSpy drawn(scene_, &OrqScene::MsgFrameDrawn);
    vtkRenderWindowInteractor* iren = interactor();
    iren->SetEventInformation(400, 300, 0, 0);
    iren->InvokeEvent(vtkCommand::LeftButtonPressEvent);
    iren->SetEventInformation(400, 300, 0, 0);  // a move that leaves the view where it is
    iren->InvokeEvent(vtkCommand::MouseMoveEvent);
    TVK_WAIT_VERIFY(drawn.size() == 1 && !scene_->is_drawing_frame());
    QCoreApplication::processEvents();
    const QImage dragged = scene_->grab_frame();
    iren->InvokeEvent(vtkCommand::LeftButtonReleaseEvent);
    TVK_WAIT_VERIFY(drawn.size() == 2 && !scene_->is_drawing_frame());
    QCoreApplication::processEvents();
    const QImage still = scene_->grab_frame();

    const qint64 total = points * returns;
    QCOMPARE(drawn.first().at(1).toLongLong(), total);
    QVERIFY2(drawn.first().at(0).toLongLong() * 100 >= total * 45,
             qPrintable(QString("%1 of %2 points drawn").arg(drawn.first().at(0).toLongLong()).arg(total)));
    QCOMPARE(drawn.last().at(0).toLongLong(), total);
    const QVector<int> at_rest = shown(still), in_drag = shown(dragged);
    QStringList seen;
    bool fair = true;
    for (int k = 0; k < returns; ++k) {
      QCOMPARE(at_rest[k], points);  // every point is seen where it lies
      seen << QString("return %1: %2 of %3").arg(k + 1).arg(in_drag[k]).arg(points);
      fair = fair && in_drag[k] * 10 >= points * 4 && in_drag[k] * 10 <= points * 6;
    }
    QVERIFY2(fair, qPrintable("points of each return shown while dragged: " + seen.join(QStringLiteral(", "))));
  }

  // Each frame a drag draws reaches the screen before the next one is drawn, also when the next pointer move
  // is already waiting as a frame ends, as it is whenever a frame takes longer than the moves come: the moves
  // come from the X server, each sent while the frame before it is drawn.
  void drag_shows_every_drawn_frame() {
    if (!x_pointer::Available()) QSKIP("the display has no X test extension");
    add_row_of_clouds(6);
    scene_->render();
    auto* view = qobject_cast<QOpenGLWindow*>(scene_->input_window());
    QVERIFY(view);
    int shown = 0;
    const QMetaObject::Connection counting = connect(view, &QOpenGLWindow::frameSwapped, this, [&] { ++shown; });
    // The view's interaction begins with the button's press and ends with its release.
    bool began = false, ended = false;
    const Observe interaction(interactor(), {vtkCommand::StartInteractionEvent, vtkCommand::EndInteractionEvent},
                              [&](unsigned long event) {
                                (event == vtkCommand::StartInteractionEvent ? began : ended) = true;
                              });

    constexpr int kMoves = 6;
    const QPoint from = view->mapToGlobal(QPoint(view->width() / 2, view->height() / 2));
    QList<int> shown_as_drawn;  // frames shown when each frame of the drag began to be drawn
    bool dragging = false;
    const Observe render(viewer()->getRenderWindow(), {vtkCommand::StartEvent}, [&](unsigned long) {
      if (!dragging || shown_as_drawn.size() >= kMoves) return;
      shown_as_drawn.append(shown);
      if (shown_as_drawn.size() < kMoves) x_pointer::MoveTo(from + QPoint(8 * (shown_as_drawn.size() + 1), 0));
    });

    x_pointer::MoveTo(from);
    x_pointer::LeftButton(true);
    const bool drag_began = test_support::WaitUntil([&] { return began; });
    dragging = drag_began;
    if (drag_began) x_pointer::MoveTo(from + QPoint(8, 0));
    const bool drag_drawn = drag_began && test_support::WaitWhileProgressing(
                                             [&] { return shown_as_drawn.size() >= kMoves; },
                                             [&] { return quint64(shown_as_drawn.size()); });
    dragging = false;
    x_pointer::LeftButton(false);
    const bool drag_ended = test_support::WaitUntil([&] { return ended; });
    disconnect(counting);
    QVERIFY2(drag_began, "the left button's press began no drag of the view");
    QVERIFY2(drag_drawn, qPrintable(QString("%1 of %2 moves drawn").arg(shown_as_drawn.size()).arg(kMoves)));
    QVERIFY2(drag_ended, "the left button's release ended no drag of the view");
    for (int i = 1; i < kMoves; ++i)
      QVERIFY2(shown_as_drawn[i] > shown_as_drawn[i - 1],
               qPrintable(QString("frame %1 of the drag was not shown before frame %2 was drawn (frames shown as each "
                                  "was drawn: %3)")
                              .arg(i)
                              .arg(i + 1)
                              .arg([&] {
                                QStringList l;
                                for (int n : shown_as_drawn) l << QString::number(n);
                                return l.join(QLatin1Char(' '));
                              }())));
  }

  // A press on the view whose release never reaches it (a popup that took the pointer meanwhile got it, as on
  // a starved machine where the press is handled late) ends the drag once Qt sees every button up: the view
  // does not go on drawing at reduced detail while nobody drags it, nor turns with a pointer moved with no
  // button held.
  void drag_ends_when_its_release_goes_elsewhere_data() {
    QTest::addColumn<bool>("moved");
    QTest::newRow("the pointer still") << false;
    QTest::newRow("the pointer moved over the view") << true;
  }
  void drag_ends_when_its_release_goes_elsewhere() {
    QFETCH(bool, moved);
    if (!x_pointer::Available()) QSKIP("the display has no X test extension");
    add_row_of_clouds(6);
    look_down_at_origin();
    scene_->InitFrameUpdateRate(20);
    scene_->render();
    TVK_WAIT_VERIFY(!scene_->is_drawing_frame());
    scene_->set_slice_points(100);  // 62 of the 150 points within the rate's 50 ms: a drag is thinned
    auto* view = qobject_cast<QOpenGLWindow*>(scene_->input_window());
    QVERIFY(view);
    bool began = false, ended = false;
    const Observe interaction(interactor(), {vtkCommand::StartInteractionEvent, vtkCommand::EndInteractionEvent},
                              [&](unsigned long event) {
                                (event == vtkCommand::StartInteractionEvent ? began : ended) = true;
                              });
    MovesSeen moves;  // the pointer's moves that reach the view's window
    view->installEventFilter(&moves);
    const QPoint from = view->mapToGlobal(QPoint(view->width() / 2, view->height() / 2));
    x_pointer::MoveTo(from);
    x_pointer::LeftButton(true);
    const bool drag_began = test_support::WaitUntil([&] { return began; });
    // A popup opens while the button is held: the pointer is its own, and the release goes to it.
    QMenu popup;
    popup.addAction(QStringLiteral("item"));
    popup.popup(from + QPoint(60, 60));
    const bool popup_shown = test_support::WaitUntil([&] { return popup.isVisible() && popup.windowHandle() &&
                                                              popup.windowHandle()->isExposed(); });
    x_pointer::LeftButton(false);
    const bool released = test_support::WaitUntil([] { return QGuiApplication::mouseButtons() == Qt::NoButton; });
    popup.close();
    QVERIFY2(drag_began, "the left button's press began no drag of the view");
    QVERIFY2(popup_shown, "the popup opened");
    QVERIFY2(released, "Qt saw the left button's release");

    QSignalSpy drawn(scene_, &OrqScene::MsgFrameDrawn);
    vtkCamera* cam = camera();
    double before[3];
    cam->GetPosition(before);
    if (moved) {
      moves.seen = 0;
      x_pointer::MoveTo(from + QPoint(40, 0));  // over the view, no button held
      TVK_WAIT_VERIFY(moves.seen > 0);
    }
    scene_->render();
    // The drag ends as its release would have ended it (the still render follows).
    const bool drag_ended = test_support::WaitUntil([&] { return ended; });
    TVK_WAIT_VERIFY(!scene_->is_drawing_frame());
    const qint64 last_drawn = drawn.isEmpty() ? 0 : drawn.last().at(0).toLongLong();
    const qint64 last_points = drawn.isEmpty() ? 0 : drawn.last().at(1).toLongLong();
    QVERIFY2(last_drawn == last_points,
             qPrintable(QString("the view at rest drew %1 of %2 points").arg(last_drawn).arg(last_points)));
    QVERIFY2(viewer()->getRenderWindow()->GetDesiredUpdateRate() <= interactor()->GetStillUpdateRate(),
             "the view's desired update rate is left at the drag's");
    double after[3];
    cam->GetPosition(after);
    QVERIFY2(std::abs(after[0] - before[0]) + std::abs(after[1] - before[1]) + std::abs(after[2] - before[2]) < 1e-9,
             "the view turned with the pointer while no button was held");
    QVERIFY2(drag_ended, "the drag whose release went to the popup ended");
  }

  // Frames that arrive faster than the view draws them: each frame drawn in slices reaches the screen before a
  // slice of the next one is drawn, so the view never waits behind the next frame's first slice to show one.
  void sliced_frame_shown_before_the_next_begins() {
    add_row_of_clouds(6);
    scene_->render();
    TVK_WAIT_VERIFY(!scene_->is_drawing_frame());
    QCoreApplication::processEvents();
    scene_->set_slice_points(50);  // three slices a frame
    auto* view = qobject_cast<QOpenGLWindow*>(scene_->input_window());
    QVERIFY(view && view->isExposed());
    int shown = 0;
    const QMetaObject::Connection counting = connect(view, &QOpenGLWindow::frameSwapped, this, [&] { ++shown; });
    const int base = scene_->render_count();
    // At each frame's first pass: the frames shown and the frames drawn before it.
    QList<QPair<int, int>> at_begin;
    int last_count = base;
    bool first = true;
    const Observe pass(viewer()->getRenderWindow(), {vtkCommand::StartEvent}, [&](unsigned long) {
      if (!first && scene_->render_count() == last_count) return;
      first = false;
      last_count = scene_->render_count();
      at_begin.append({shown, last_count - base});
    });
    // A new composition every few milliseconds, each taking the GUI thread a while to add (a large cloud does).
    QTimer arriving;
    connect(&arriving, &QTimer::timeout, this, [this] {
      QElapsedTimer busy;
      busy.start();
      while (busy.elapsed() < 8) {
      }
      scene_->request_render();
    });
    arriving.start(2);
    constexpr int kFrames = 5;
    const bool drawn = test_support::WaitWhileProgressing([&] { return scene_->render_count() - base >= kFrames; },
                                                          [&] { return quint64(scene_->render_count()); });
    arriving.stop();
    TVK_WAIT_VERIFY(!scene_->is_drawing_frame());
    disconnect(counting);
    QVERIFY2(drawn, qPrintable(QString("%1 of %2 frames drawn").arg(scene_->render_count() - base).arg(kFrames)));
    QStringList seen;
    for (const auto& b : at_begin) seen << QString("%1/%2").arg(b.first).arg(b.second);
    for (const auto& b : at_begin)
      QVERIFY2(b.first >= b.second, qPrintable("a frame began before the one drawn before it was shown (frames "
                                               "shown / drawn as each began: " + seen.join(' ') + ")"));
  }

  // A frame larger than one slice is drawn in slices, oldest clouds first (a cloud larger than a slice in parts),
  // over several turns of the event loop (what waits in the event loop runs between them), and shown once,
  // complete: the picture is the one a single pass draws.
  void large_frame_drawn_in_slices_data() {
    QTest::addColumn<int>("clouds");
    QTest::addColumn<int>("slice_points");
    QTest::addColumn<QList<QStringList>>("slices");
    QTest::newRow("two clouds a slice") << 6 << 2 * 25 << QList<QStringList>{{"0", "1"}, {"2", "3"}, {"4", "5"}};
    QTest::newRow("one cloud in parts") << 1 << 10 << QList<QStringList>{{"0"}, {"0"}, {"0"}};
    QTest::newRow("parts of clouds") << 2 << 20 << QList<QStringList>{{"0"}, {"0", "1"}, {"1"}};
  }
  void large_frame_drawn_in_slices() {
    QFETCH(int, clouds);
    QFETCH(int, slice_points);
    QFETCH(QList<QStringList>, slices);
    const int kClouds = clouds;
    add_row_of_clouds(kClouds);
    look_down_at_origin();
    scene_->render();
    QCoreApplication::processEvents();
    const QImage whole = scene_->grab_frame();
    const int frames = scene_->render_count();

    auto* view = qobject_cast<QOpenGLWindow*>(scene_->input_window());
    QVERIFY(view);
    int shown = 0;
    const QMetaObject::Connection counting = connect(view, &QOpenGLWindow::frameSwapped, this, [&] { ++shown; });
    DrawnClouds drawn(*this, kClouds);
    scene_->set_slice_points(std::size_t(slice_points));
    scene_->render();
    QVERIFY(scene_->is_drawing_frame());
    QCOMPARE(scene_->render_count(), frames);
    bool ran_between_slices = false;
    QTimer::singleShot(0, this, [&] { ran_between_slices = scene_->is_drawing_frame(); });
    TVK_WAIT_VERIFY(scene_->render_count() > frames);
    QVERIFY2(ran_between_slices, "nothing waiting in the event loop ran while the frame was drawn");
    QCOMPARE(drawn.renders, slices);
    QCOMPARE(visible_clouds(kClouds).size(), kClouds);  // hidden only while drawn
    QCoreApplication::processEvents();
    disconnect(counting);
    QVERIFY2(shown <= 1, qPrintable(QString("%1 frames shown for one frame drawn in slices").arg(shown)));
    const QImage sliced = scene_->grab_frame();
    save_when_different(sliced, "scene_sliced_frame", whole, "scene_whole_frame");
    QCOMPARE(sliced, whole);
  }

  // Clouds drawn for the first time (each point counts four times then) in slices whose room is no multiple of
  // that: every point is drawn, each part of a cloud in a slice of its own. The picture is the one a single pass
  // draws.
  void new_clouds_drawn_in_slices_show_every_point() {
    look_down_at_origin();
    add_row_of_clouds(2);
    scene_->set_slice_points(30);  // a new cloud of 25 points costs 100: parts of 7 points and less
    const int frames = scene_->render_count();
    scene_->render();
    QVERIFY(scene_->is_drawing_frame());
    TVK_WAIT_VERIFY(scene_->render_count() > frames);
    QCoreApplication::processEvents();
    const QImage sliced = scene_->grab_frame();
    scene_->set_slice_points(0);
    const int sliced_frames = scene_->render_count();
    scene_->render();  // the clouds drawn before: in one pass
    TVK_WAIT_VERIFY(scene_->render_count() > sliced_frames);
    QCoreApplication::processEvents();
    const QImage whole = scene_->grab_frame();
    save_when_different(sliced, "scene_new_clouds_sliced", whole, "scene_new_clouds_whole");
    QCOMPARE(sliced, whole);
  }

  // A held scene begins no frame: a frame being drawn is finished, the renders asked for meanwhile wait and are
  // drawn as one when the hold ends.
  void held_frames_begin_once_released() {
    add_row_of_clouds(6);
    scene_->render();
    TVK_WAIT_VERIFY(!scene_->is_drawing_frame());
    scene_->set_slice_points(2 * 25);  // three slices a frame
    int frames = scene_->render_count();
    scene_->render();
    QVERIFY(scene_->is_drawing_frame());
    scene_->hold_frames(true);
    QVERIFY(scene_->frames_held());
    TVK_WAIT_VERIFY(scene_->render_count() == frames + 1);  // the frame begun is finished
    frames = scene_->render_count();
    scene_->render();
    scene_->request_render();
    test_support::QuietWindow(300);
    QCOMPARE(scene_->render_count(), frames);
    scene_->hold_frames(false);
    TVK_WAIT_VERIFY(scene_->render_count() == frames + 1 && !scene_->is_drawing_frame());
    test_support::QuietWindow(300);
    QCOMPARE(scene_->render_count(), frames + 1);  // one frame for both
  }

  // A cloud removed while the frame is drawn, before its slice, is still drawn by that frame and leaves the
  // renderer when the frame ends; a render asked for meanwhile follows with the clouds left.
  void cloud_removed_while_drawn_stays_in_that_frame() {
    constexpr int kClouds = 6;
    add_row_of_clouds(kClouds);
    scene_->render();
    scene_->set_slice_points(2 * 25);
    vtkSmartPointer<vtkLODActor> removed = cloud_actor("5");
    QVERIFY(removed);
    bool drawn_in_its_slice = false;
    const Observe started(renderer(), {vtkCommand::StartEvent}, [&](unsigned long) {
      drawn_in_its_slice = drawn_in_its_slice || removed->GetVisibility();
    });
    DrawnClouds drawn(*this, kClouds);
    const int frames = scene_->render_count();
    scene_->render();
    QVERIFY(scene_->is_drawing_frame());
    QVERIFY(scene_->remove_point_cloud("5"));
    QVERIFY(!scene_->contains_point_cloud("5"));
    QVERIFY(!removed->GetVisibility());  // gone from the view but for its slice
    scene_->render();  // drawn by the next frame
    TVK_WAIT_VERIFY(scene_->render_count() >= frames + 2);
    QVERIFY(drawn_in_its_slice);
    QCOMPARE(count_in_renderer(renderer(), removed), 0);
    QCOMPARE(drawn.renders.last(), (QStringList{"4"}));  // the next frame's last slice: "5" is gone
  }

  // Frames arriving at any update rate draw every point of every cloud: the reduced detail is for drags only.
  void arriving_frames_draw_every_point_data() {
    QTest::addColumn<int>("rate");
    QTest::newRow("full detail") << 0;
    QTest::newRow("reduced detail while dragging") << 20;
  }
  void arriving_frames_draw_every_point() {
    QFETCH(int, rate);
    add_row_of_clouds(6);
    scene_->InitFrameUpdateRate(rate);
    scene_->render();
    DrawnClouds drawn(*this, 7);
    QSignalSpy thinned(scene_, &OrqScene::MsgFrameDrawn);
    QVERIFY(scene_->add_point_cloud("6", grid_cloud(30.0f)));
    scene_->request_render();
    TVK_WAIT_VERIFY(!drawn.renders.isEmpty());
    QCOMPARE(drawn.renders.first().size(), 7);
    test_support::QuietWindow(200);
    QCOMPARE(drawn.renders.size(), 1);
    QCOMPARE(thinned.size(), 0);
  }

  void rendered_frame_is_not_blank() {
    QVERIFY(scene_->add_point_cloud("red", grid_cloud(-5.0f, 0.0f, 255, 0, 0)));
    QVERIFY(scene_->set_point_size("red", 6.0));
    look_down_at_origin();
    scene_->render();
    QCoreApplication::processEvents();
    const QImage frame = scene_->grab_frame();
    QVERIFY(!frame.isNull());
    frame.save(qEnvironmentVariable("TVK_BINARY_DIR", QDir::tempPath()) + "/scene_top_frame.png");
    QVERIFY(frame.width() > 100 && frame.height() > 100);
    QSet<QRgb> colours;
    int red = 0;
    for (int y = 0; y < frame.height(); y += 2) {
      for (int x = 0; x < frame.width(); x += 2) {
        const QRgb c = frame.pixel(x, y);
        colours.insert(c);
        if (qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60) ++red;
      }
    }
    QVERIFY2(colours.size() > 20, qPrintable(QString::number(colours.size())));
    QVERIFY(red > 0);
    // Gradient: the top row is bluer than the bottom row (median over the row, ignoring grid lines).
    auto median_blue = [&](int y) {
      QVector<int> blues;
      for (int x = 0; x < frame.width(); ++x) blues << qBlue(frame.pixel(x, y));
      std::sort(blues.begin(), blues.end());
      return blues[blues.size() / 2];
    };
    const int top = median_blue(1), bottom = median_blue(frame.height() - 2);
    QVERIFY2(top > bottom + 30, qPrintable(QString("%1 %2").arg(top).arg(bottom)));

    // For a look by eye: the start-up view with a cloud.
    scene_->reset_view_camera();
    scene_->render();
    QCoreApplication::processEvents();
    const QString dir = qEnvironmentVariable("TVK_BINARY_DIR", QDir::tempPath());
    QVERIFY(scene_->grab_frame().save(dir + "/scene_screenshot.png"));
  }
};

int main(int argc, char** argv) {
  OrqScene::prepare_default_surface_format();
  QApplication app(argc, argv);
  TestSceneView test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_scene_view.moc"
