// The sensor-model scene, the dock widget and the stand-alone window, rendered under Xvfb: models from the
// registry placed by their extrinsic parameters, synchronisation rules, the G key, the double-click pick and
// the highlight it leads to in live mode and playback, the window's close and field-of-view toggle.
#include <QAction>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStatusBar>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QVTKOpenGLNativeWidget.h>
#include <QTest>
#include <vtkActor.h>
#include <vtkActorCollection.h>
#include <vtkCallbackCommand.h>
#include <vtkCamera.h>
#include <vtkCommand.h>
#include <vtkCoordinate.h>
#include <vtkFollower.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkMatrix4x4.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkTransform.h>

#include <cmath>
#include <memory>

#include "compute/compute_pcl_module.h"
#include "compute/point_computer.h"
#include "compute/point_computer_manager.h"
#include "files/playback/file_lidar.h"
#include "files/playback/file_lidar_computer.h"
#include "files/playback/play_tasker.h"
#include "actor_list.h"
#include "lidar_visualizer/lidar_obj_importer.h"
#include "lidar_visualizer/lidar_obj_initer.h"
#include "lidar_visualizer/lidar_obj_manager.h"
#include "lidar_visualizer/lidar_obj_operator.h"
#include "lidar_visualizer/lidar_visualizer.h"
#include "base/core_services.h"
#include "lidar_visualizer/lidar_visualizer_interactor_style.h"
#include "lidar_visualizer/lidar_visualizer_widget.h"
#include "lidar_visualizer/lidar_visualizer_window.h"
#include "model_sources.h"
#include "support/wait_until.h"

namespace {

// Serial numbers that serve both as proxy keys and as model names. The three heads differ only in
// their last character; kTrimmo has an X there and is the one name under which the registry lists
// all three, so ShownModels() is compared with kTrimmo and highlight lists with the heads.
const QString kBelto = QStringLiteral("0TFDH7600100101");
const QString kEssal = QStringLiteral("3WEDH7600100101");
const QString kHead1 = QStringLiteral("1TVDH7600100101");
const QString kHead2 = QStringLiteral("1TVDH7600100102");
const QString kHead3 = QStringLiteral("1TVDH7600100103");
const QString kTrimmo = QStringLiteral("1TVDH760010010X");

// Counts the renders of a render window.
struct RenderCounter {
  int renders = 0;
  vtkSmartPointer<vtkCallbackCommand> command = vtkSmartPointer<vtkCallbackCommand>::New();
  explicit RenderCounter(vtkRenderWindow* window) {
    // The callback writes through this raw pointer, so a counter has to stay at its address while
    // the window can still render.
    command->SetClientData(this);
    command->SetCallback([](vtkObject*, unsigned long, void* client, void*) { ++static_cast<RenderCounter*>(client)->renders; });
    // StartEvent fires as a render begins, so a render counts even if it draws nothing new.
    window->AddObserver(vtkCommand::StartEvent, command);
  }
};

LidarObjOperatorSets* Op(LidarVisualizer* scene, const QString& name) {
  // Null both for a name without a model and for an operator of another class. FovVisible() allows
  // for that; the other callers dereference the result, so their model has to exist first.
  return dynamic_cast<LidarObjOperatorSets*>(scene->GetOperator(name.toStdString()));
}

bool FovVisible(LidarVisualizer* scene, const QString& name) {
  LidarObjOperatorSets* op = Op(scene, name);
  // Looks only at the first actor of field-of-view set 0. A missing model also reads as false, so
  // "not visible" says something only where the model is known to exist.
  return op && Actors(op->FovActors(0)).at(0)->GetVisibility();
}

// Pixels of `a` that differ from `b` by more than a small tolerance.
int ChangedPixels(const QImage& a_in, const QImage& b_in) {
  // -1 marks images that can't be compared; it fails the callers' "> 0" and "> 500" checks just as
  // an unchanged picture does.
  if (a_in.isNull() || a_in.size() != b_in.size()) return -1;
  const QImage a = a_in.convertToFormat(QImage::Format_RGB32), b = b_in.convertToFormat(QImage::Format_RGB32);
  int changed = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      // The three channel differences are added before the test: (10, 10, 4) makes 24 and is still
      // equal, (10, 10, 5) makes 25 and counts as changed.
      if (qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q)) > 24) ++changed;
    }
  return changed;
}

// Presses the left button at display position (x, y) through the interactor; `repeat` 1 is the second press
// of a double click.
void Press(vtkRenderWindowInteractor* interactor, int x, int y, int repeat) {
  // VTK display coordinates start at the bottom left. The position is stored in the interactor
  // first, because the events invoked below carry none of their own.
  interactor->SetEventInformation(x, y, 0, 0, 0, repeat);
  interactor->InvokeEvent(vtkCommand::LeftButtonPressEvent);
  // The release ends whatever drag the press began, so the next Press() starts from an idle style.
  interactor->InvokeEvent(vtkCommand::LeftButtonReleaseEvent);
}

double MaxDifference(vtkMatrix4x4* a, vtkMatrix4x4* b) {
  double d = 0;
  // Compares element by element and keeps the largest absolute gap, so one bound covers rotation,
  // scale and translation together.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) d = std::max(d, std::fabs(a->GetElement(i, j) - b->GetElement(i, j)));
  return d;
}

// A scene in a 3D view of its own (a generic render window renders only inside its widget).
struct SceneInView {
  // Members are destroyed in reverse order: the scene goes first, while the renderer, window and
  // view it was built on still exist.
  QVTKOpenGLNativeWidget view;
  vtkSmartPointer<vtkRenderer> renderer = vtkSmartPointer<vtkRenderer>::New();
  vtkSmartPointer<vtkGenericOpenGLRenderWindow> window = vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New();
  std::unique_ptr<LidarVisualizer> scene;
  SceneInView() {
    // The window joins the view before the scene is built on it. Tests that only read state can
    // stop here; those that render or pick call Show() first.
    view.setRenderWindow(window);
    scene.reset(new LidarVisualizer(renderer, window));
  }
  // Shows the view at `size` and binds its interactor.
  bool Show(QSize size) {
    view.resize(size);
    view.show();
    // Gives up after kStallMs; callers wrap Show() in QVERIFY, so an unexposed view ends the test
    // before anything is rendered or picked.
    if (!QTest::qWaitForWindowExposed(&view, test_support::kStallMs)) return false;
    scene->SetupInteractor(view.interactor(), window);
    return true;
  }
};

}  // namespace

// The slots share one set of sources, one compute module and one model registry, built once in
// initTestCase(). Each slot creates its own view, widget or window, then drives it by changing the
// registry through SetProxies() or LoadRecording(). The widgets are never handed the registry.
// init() empties the proxies and stops playback before each slot, so no slot relies on what the
// previous one left there.
class TestLidarVisualizerView : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void cleanupTestCase();
  void init();

  void sceneConstruction();
  void sceneModels();
  void sceneRendersOnlyWhenAsked();
  void doubleClickPicksModels();

  void widgetForm();
  void widgetFollowsTheRegistryWhileVisible();
  void widgetSynchronisation();
  void widgetKeyG();
  void widgetDrawsModelsAndFieldsOfView();
  void widgetPickHighlightsLiveSensors();

  void windowForm();
  void windowFollowsTheRegistryWhenHidden();
  void windowCloseAndFieldOfViewToggle();
  void windowPickHighlightsRecordedDevices();

 private:
  // Replaces the whole proxy set: a serial left out of `codes` counts as vanished. The codes go
  // first so that the parameters relayed next meet sensors that are already known. `params` may
  // cover just some of the serials.
  void SetProxies(const QMap<QString, uint32_t>& codes, const QMap<QString, LidarExternalParam>& params) {
    sources_->SetProxies(codes);
    sources_->Relay(params);
  }
  bool LoadRecording();

  QTemporaryDir dir_;
  std::unique_ptr<model_test::ModelSources> sources_;
  // Borrowed from sources_, which owns it; valid only until cleanupTestCase() resets sources_.
  ZubPlayer* player_ = nullptr;
  std::unique_ptr<ComputePclModule> compute_;
  std::unique_ptr<LidarObjManager> registry_;
  std::unique_ptr<LidarObjIniter> initer_;
  LidarObjIniter* model_files_ = nullptr;  // where the registry finds the model files
};

void TestLidarVisualizerView::initTestCase() {
  QVERIFY(dir_.isValid());
  sources_.reset(new model_test::ModelSources);
  player_ = sources_->player.get();
  compute_.reset(new ComputePclModule(sources_->proxies.get(), sources_->saver.get(), 1000));
  // The registry gets a function, not a pointer, and so sees the current model_files_ each time it
  // asks. That lets initer_ be created afterwards and lets widgetSynchronisation() take the model
  // files away for a while.
  registry_.reset(new LidarObjManager([this] { return model_files_; }));
  initer_.reset(new LidarObjIniter);
  // TVK_SOURCE_DIR has to be set in the environment; without it the path becomes /data/model/ at
  // the file system root.
  initer_->InitObj(qEnvironmentVariable("TVK_SOURCE_DIR") + QStringLiteral("/data/model/"));
  model_files_ = initer_.get();
}

void TestLidarVisualizerView::cleanupTestCase() {
  // Taken back first, so the registry can't reach the model files during teardown. The compute
  // module is shut down before it is destroyed, and sources_ goes last because the module was
  // built on its proxies and saver.
  model_files_ = nullptr;
  registry_.reset();
  compute_->Shutdown();
  compute_.reset();
  sources_.reset();
}

void TestLidarVisualizerView::init() {
  // The mode is set back before the proxies are cleared, so every slot starts with nothing playing
  // and an empty registry.
  sources_->core->SetPclPlayMode(CoreServices::kPlayNothing);
  SetProxies({}, {});
}

bool TestLidarVisualizerView::LoadRecording() {
  // The same three heads and Essal that the live tests use, so the recording too should yield the
  // two models kTrimmo and kEssal from four devices. The file lands in the temporary directory and
  // is removed with it.
  pbfix::Device head1{"1TVDH7600100101", "", 0, 1, 1, 0, 0, 0, 1, 0, 1};
  pbfix::Device head2{"1TVDH7600100102", "", 1, 1, 1, 0, 0, 0, 1, 0, 1};
  pbfix::Device head3{"1TVDH7600100103", "", 2, 1, 1, 0, 0, 0, 1, 0, 1};
  pbfix::Device essal{"3WEDH7600100101", "", 3, 3, 1, 0, 0, 0, -1, 0, 1};
  return sources_->Load(dir_.filePath(QStringLiteral("view.tvk")), model_test::Recording({head1, head2, head3, essal}));
}

// ---- scene ----

void TestLidarVisualizerView::sceneConstruction() {
  SceneInView shown;
  QVTKOpenGLNativeWidget& view = shown.view;
  vtkRenderer* renderer = shown.renderer;
  vtkGenericOpenGLRenderWindow* window = shown.window;
  LidarVisualizer& scene = *shown.scene;
  QVERIFY(window->HasRenderer(renderer));
  QCOMPARE(window->GetStereoType(), 7);
  QCOMPARE(window->GetAlphaBitPlanes(), 0);
  QCOMPARE(window->GetSwapBuffers(), 1);
  QVERIFY(renderer->GetGradientBackground());
  QVERIFY(renderer->GetActors()->IsItemPresent(scene.GroundGridActor()));
  QVERIFY(!scene.GroundGridActor()->GetPickable());
  for (int i = 0; i < 2; ++i) {
    vtkFollower* mark = scene.DistanceMark(i);
    QVERIFY(!mark->GetPickable());
    QVERIFY(mark->GetCamera() == nullptr);
    QCOMPARE(mark->GetPosition()[0], i == 0 ? 2.2 : 4.2);
    QCOMPARE(mark->GetPosition()[1], -0.1);
    QCOMPARE(mark->GetScale()[0], 0.25);
  }
  QVERIFY(scene.Style()->IsA("vtkInteractorStyleRubberBandPick"));
  QCOMPARE(scene.Style()->GetUseTimers(), 1);

  // The grid's visibility waits for an interactor.
  scene.SetGroundGridVisible(false);
  // Still visible: without an interactor the call above had no effect.
  QVERIFY(scene.GroundGridActor()->GetVisibility());
  scene.SetupInteractor(view.interactor(), window);
  QCOMPARE(view.interactor()->GetInteractorStyle(), static_cast<vtkInteractorObserver*>(scene.Style()));
  QCOMPARE(view.interactor()->GetDesiredUpdateRate(), 30.0);
  // The same call now takes effect, and the distance marks follow the grid.
  scene.SetGroundGridVisible(false);
  QVERIFY(!scene.GroundGridActor()->GetVisibility());
  QVERIFY(!scene.DistanceMark(1)->GetVisibility());

  // The reset view looks straight down from 20 units above the origin. Up is +X because Z, being
  // the viewing direction, can't serve as the up vector.
  scene.ResetCamera();
  vtkCamera* camera = renderer->GetActiveCamera();
  QCOMPARE(camera->GetPosition()[2], 20.0);
  QCOMPARE(camera->GetFocalPoint()[0], 0.0);
  QCOMPARE(camera->GetViewUp()[0], 1.0);
  // Six components for two colours; the last one is the blue of the second colour, which is read
  // back as GetBackground2()[2].
  scene.InitGradientBackgroundColor(0, 0, 0, 0, 0, 0.2);
  QCOMPARE(renderer->GetBackground2()[2], 0.2);
}

void TestLidarVisualizerView::sceneModels() {
  SceneInView shown;
  vtkRenderer* renderer = shown.renderer;
  LidarVisualizer& scene = *shown.scene;
  scene.CreateLidar("A", initer_->GetImporter(4));
  LidarObjOperator* first = scene.GetOperator("A");
  QVERIFY(first);
  scene.CreateLidar("A", initer_->GetImporter(0));  // an existing name keeps its model
  QCOMPARE(scene.GetOperator("A"), first);
  QVERIFY(dynamic_cast<LidarObjOperatorBelto*>(first) != nullptr);  // the Belto model's operator class
  // A null importer and, below, an importer type the scene has no operator for both leave the name
  // unused instead of storing an empty entry.
  scene.CreateLidar("B", nullptr);
  QVERIFY(scene.GetOperator("B") == nullptr);
  LidarObjImporter unknown;
  unknown.SetImporterType(6);
  scene.CreateLidar("C", &unknown);
  QVERIFY(scene.GetOperator("C") == nullptr);
  // A new model: field of view hidden, marks shown.
  QVERIFY(!FovVisible(&scene, "A"));
  QVERIFY(first->VerticalLineActor()->GetVisibility());
  QVERIFY(renderer->GetActors()->IsItemPresent(first->LabelActor()));

  // Position first for the scene, rotation first for the operator.
  scene.SetLidarExtrinsic("A", 1, 2, 3, 10, 20, 30);
  // vtkTransform multiplies on the right by default, so a vertex meets these steps from the bottom
  // up: scale, rotate about X, Y, Z, then move. With zero angles, vertex (1000, 0, 0) would shrink
  // to (1, 0, 0) and end at (2, 2, 3).
  auto expected = vtkSmartPointer<vtkTransform>::New();
  expected->Translate(1, 2, 3);
  expected->RotateZ(30);
  expected->RotateY(20);
  expected->RotateX(10);
  expected->Scale(0.001, 0.001, 0.001);
  vtkActor* body = Actors(Op(&scene, "A")->BodyActors()).at(0);
  QVERIFY(MaxDifference(body->GetMatrix(), expected->GetMatrix()) < 1e-9);
  // An unknown name is ignored; the call must simply return.
  scene.SetLidarExtrinsic("missing", 1, 2, 3, 4, 5, 6);

  scene.SetLidarFovVisible("A", true);
  QVERIFY(FovVisible(&scene, "A"));
  scene.CreateLidar("T", initer_->GetImporter(1));
  scene.SetLidarsFovVisible(false);
  QVERIFY(!FovVisible(&scene, "A") && !FovVisible(&scene, "T"));
  // "B" and "C" are absent because no operator was ever made for them.
  QCOMPARE(scene.LidarNames(), (std::vector<std::string>{"A", "T"}));
  scene.RemoveLidar("A");
  QVERIFY(!renderer->GetActors()->IsItemPresent(body));
  QCOMPARE(scene.LidarNames(), std::vector<std::string>{"T"});
}

void TestLidarVisualizerView::sceneRendersOnlyWhenAsked() {
  SceneInView shown;
  QVERIFY(shown.Show(QSize(300, 200)));
  LidarVisualizer& scene = *shown.scene;
  // Attached after Show(), so the renders caused by exposing the view are not in the count.
  RenderCounter counter(shown.window);
  scene.SetLidarsFovVisible(true);  // no models: nothing, not even a render
  scene.RemoveLidar("none");
  QCOMPARE(counter.renders, 0);
  scene.CreateLidar("A", initer_->GetImporter(2));
  scene.SetLidarExtrinsic("A", 0, 0, 1, 0, 0, 0);
  // Creating and placing a model leave the picture stale on purpose: a caller can set up several
  // models and then pay for one render.
  QCOMPARE(counter.renders, 0);
  scene.SetLidarsFovVisible(true);
  QCOMPARE(counter.renders, 1);
  scene.RemoveLidar("A");
  // Removing an existing model renders once, whereas the unknown name above caused no render.
  QCOMPARE(counter.renders, 2);
}

void TestLidarVisualizerView::doubleClickPicksModels() {
  SceneInView shown;
  QVERIFY(shown.Show(QSize(400, 400)));
  LidarVisualizer& scene = *shown.scene;
  vtkRenderWindowInteractor* interactor = shown.view.interactor();
  QStringList picked;
  scene.lidar_obj_pick_callback_ = [&picked](std::string name) { picked << QString::fromStdString(name); };
  int style_picks = 0;
  // A non-null marker that is never dereferenced. Were it null from the start, the last check
  // could not tell a reported null actor from a callback that never ran.
  vtkActor* last_actor = reinterpret_cast<vtkActor*>(1);
  // The scene's own handler is kept and called from the wrapper below; without it no actor would
  // be turned into a name and `picked` would stay empty.
  auto forward = scene.Style()->pick_callback_;
  scene.Style()->pick_callback_ = [&](vtkActor* actor) {
    ++style_picks;
    last_actor = actor;
    forward(actor);
  };
  scene.CreateLidar(kEssal.toStdString(), initer_->GetImporter(3));
  scene.SetLidarExtrinsic(kEssal.toStdString(), 1, 1, 0.5, 0, 0, 0);
  // Close above the model, looking down at it.
  auto look_down = [&] {
    vtkCamera* camera = shown.renderer->GetActiveCamera();
    // One unit above the model at (1, 1, 0.5), with the focal point on the same vertical, so the
    // model lies under the centre pixel.
    camera->SetPosition(1, 1, 1.5);
    camera->SetFocalPoint(1, 1, 0);
    camera->SetViewUp(1, 0, 0);
    // The camera was moved by hand, so the near and far planes have to be fitted again or the
    // model could be clipped away.
    shown.renderer->ResetCameraClippingRange();
    scene.Render();
  };
  look_down();
  const int* size = shown.window->GetSize();

  // A single click only rotates.
  Press(interactor, size[0] / 2, size[1] / 2, 0);
  QCOMPARE(style_picks, 0);
  // From above again, a double click on the model reports its name.
  look_down();
  Press(interactor, size[0] / 2, size[1] / 2, 1);
  QCOMPARE(style_picks, 1);
  QVERIFY(last_actor && Op(&scene, kEssal)->IsModelActor(last_actor));
  QCOMPARE(picked, QStringList{kEssal});
  // On empty space: a null actor, reported as the empty name (all sensors).
  Press(interactor, 2, 2, 1);
  QCOMPARE(style_picks, 2);
  QVERIFY(last_actor == nullptr);
  QCOMPARE(picked, (QStringList{kEssal, QString()}));
}

// ---- dock widget ----

void TestLidarVisualizerView::widgetForm() {
  LidarVisualizerWidget widget;
  QCOMPARE(widget.objectName(), QStringLiteral("lidar_visualizer_widget"));
  QCOMPARE(widget.sizeHint(), QSize(600, 400));
  QVERIFY(widget.windowFlags() & Qt::FramelessWindowHint);
  QCOMPARE(widget.windowTitle(), QStringLiteral("Form"));
  auto* stack = widget.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
  QVERIFY(stack && stack->currentWidget() == widget.VtkView());
  QVERIFY(widget.findChild<QWidget*>(QStringLiteral("central_widget")));
  QCOMPARE(widget.FovAction()->text(), QStringLiteral("Display Fov"));
  QVERIFY(widget.FovAction()->associatedWidgets().isEmpty());  // not placed anywhere
  QVERIFY(widget.Scene()->GroundGridActor()->GetVisibility());
  QVERIFY(!widget.FovShown());
  // Empty on two counts: init() cleared the registry, and the widget has not been shown or
  // updated.
  QVERIFY(widget.ShownModels().isEmpty());
}

void TestLidarVisualizerView::widgetFollowsTheRegistryWhileVisible() {
  LidarVisualizerWidget widget;
  SetProxies({{kBelto, 6}}, {{kBelto, LidarExternalParam{0, 0, 0, 1, 0, 0.5f}}});
  QVERIFY(widget.ShownModels().isEmpty());  // hidden: nothing changes
  widget.show();
  QVERIFY(QTest::qWaitForWindowExposed(&widget, test_support::kStallMs));
  // Showing alone does not catch up with changes made while hidden; Update() has to be called.
  QVERIFY(widget.ShownModels().isEmpty());
  widget.Update();  // what the main window calls when it shows the dock
  QCOMPARE(widget.ShownModels(), QStringList{kBelto});
  // While the widget is visible, a registry change reaches it without a call to Update().
  SetProxies({{kBelto, 6}, {kEssal, 3}}, {{kEssal, LidarExternalParam{0, 0, 90, -1, 0, 0.5f}}});
  QCOMPARE(widget.ShownModels(), (QStringList{kBelto, kEssal}));
  widget.hide();
  SetProxies({{kEssal, 3}}, {});
  // Hidden again, it keeps the Belto model although the registry has dropped that sensor.
  QCOMPARE(widget.ShownModels(), (QStringList{kBelto, kEssal}));
}

void TestLidarVisualizerView::widgetSynchronisation() {
  LidarVisualizerWidget widget;
  widget.show();
  QVERIFY(QTest::qWaitForWindowExposed(&widget, test_support::kStallMs));
  // LidarExternalParam takes the angles first, then the position: the Essal's z is the last value,
  // 3, and the Trimmo's heading is the third, 45. Only the first head gets parameters, and they
  // place the combined model.
  SetProxies({{kEssal, 3}, {kHead1, 1}, {kHead2, 1}, {kHead3, 1}},
             {{kEssal, LidarExternalParam{0, 0, 0, 1, 2, 3}}, {kHead1, LidarExternalParam{0, 0, 45, -1, 0, 1}}});
  LidarVisualizer* scene = widget.Scene();
  QCOMPARE(widget.ShownModels(), (QStringList{kTrimmo, kEssal}));
  LidarObjOperator* essal = scene->GetOperator(kEssal.toStdString());
  LidarObjOperator* trimmo = scene->GetOperator(kTrimmo.toStdString());
  QVERIFY(essal && trimmo);
  QCOMPARE(Actors(Op(scene, kEssal)->BodyActors()).at(0)->GetPosition()[2], 3.0);
  QCOMPARE(Actors(Op(scene, kTrimmo)->BodyActors()).at(0)->GetOrientation()[2], 45.0);

  // An unchanged registry: the same operators, placed again.
  widget.Update();
  widget.Update();
  QCOMPARE(scene->GetOperator(kEssal.toStdString()), essal);
  QCOMPARE(scene->GetOperator(kTrimmo.toStdString()), trimmo);
  // Parameters alone are enough to move a model: the change reaches the widget with no new sensor
  // list.
  registry_->UpdateObjExternalParam({{kEssal, LidarExternalParam{0, 0, 0, 4, 5, 6}}});
  QCOMPARE(scene->GetOperator(kEssal.toStdString()), essal);
  QCOMPARE(Actors(Op(scene, kEssal)->BodyActors()).at(0)->GetPosition()[0], 4.0);

  // A vanished sensor loses its model; a new one comes in the current field-of-view state; kept names stay
  // in front.
  widget.FovAction()->trigger();
  QVERIFY(widget.FovShown() && FovVisible(scene, kTrimmo));
  SetProxies({{kHead1, 1}, {kHead2, 1}, {kHead3, 1}, {kBelto, 6}}, {{kBelto, LidarExternalParam{}}});
  QVERIFY(scene->GetOperator(kEssal.toStdString()) == nullptr);
  // Plain serial order would put the Belto first, since "0T" sorts before "1T"; it comes last
  // because names already shown keep their place.
  QCOMPARE(widget.ShownModels(), (QStringList{kTrimmo, kBelto}));
  QVERIFY(FovVisible(scene, kBelto));

  // A registry entry without model files still enters the list, and is not tried again.
  model_files_ = nullptr;
  SetProxies({{kHead1, 1}, {kHead2, 1}, {kHead3, 1}, {kBelto, 6}, {kEssal, 3}}, {});
  QCOMPARE(widget.ShownModels(), (QStringList{kTrimmo, kBelto, kEssal}));
  QVERIFY(scene->GetOperator(kEssal.toStdString()) == nullptr);
  model_files_ = initer_.get();
  // The files are back, but the name is already in the list, and only names new to the list get a
  // model built.
  widget.Update();
  QVERIFY(scene->GetOperator(kEssal.toStdString()) == nullptr);
}

void TestLidarVisualizerView::widgetKeyG() {
  LidarVisualizerWidget widget;
  widget.show();
  QVERIFY(QTest::qWaitForWindowExposed(&widget, test_support::kStallMs));
  SetProxies({{kBelto, 6}}, {{kBelto, LidarExternalParam{}}});
  int vtk_keys = 0;  // G keys the VTK view passed on to its interactor
  auto command = vtkSmartPointer<vtkCallbackCommand>::New();
  command->SetClientData(&vtk_keys);
  command->SetCallback([](vtkObject* caller, unsigned long, void* client, void*) {
    const char key = static_cast<vtkRenderWindowInteractor*>(caller)->GetKeyCode();
    if (key == 'g' || key == 'G') ++*static_cast<int*>(client);
  });
  // Observes the interactor behind the view, so the count rises only if the widget lets the key
  // through after acting on it.
  widget.VtkView()->interactor()->AddObserver(vtkCommand::KeyPressEvent, command);

  QVERIFY(!FovVisible(widget.Scene(), kBelto));
  QTest::keyClick(widget.VtkView(), Qt::Key_G);
  QVERIFY(widget.FovShown());
  QVERIFY(FovVisible(widget.Scene(), kBelto));
  // Shift+G toggles as well, so the upper-case key acts like the lower-case one.
  QTest::keyClick(widget.VtkView(), Qt::Key_G, Qt::ShiftModifier);
  QVERIFY(!widget.FovShown());
  QVERIFY(!FovVisible(widget.Scene(), kBelto));
  QCOMPARE(vtk_keys, 2);  // the view still receives the key
  QTest::keyClick(widget.VtkView(), Qt::Key_H);
  QVERIFY(!widget.FovShown());
}

void TestLidarVisualizerView::widgetDrawsModelsAndFieldsOfView() {
  LidarVisualizerWidget widget;
  widget.resize(600, 400);
  widget.show();
  QVERIFY(QTest::qWaitForWindowExposed(&widget, test_support::kStallMs));
  // Brings the widget in line with the empty registry, so the baseline picture holds no models.
  widget.Update();
  const QImage empty = widget.VtkView()->grabFramebuffer();
  // The Essal stands at (2, 1) heading along +X; the Belto at (-2, -1) is turned by 180 degrees
  // and heads along -X. Their fields of view therefore open away from each other.
  SetProxies({{kEssal, 3}, {kBelto, 6}},
             {{kEssal, LidarExternalParam{0, 0, 0, 2, 1, 1}}, {kBelto, LidarExternalParam{0, 0, 180, -2, -1, 1}}});
  const QImage models = widget.VtkView()->grabFramebuffer();
  QVERIFY(ChangedPixels(models, empty) > 0);
  QTest::keyClick(widget.VtkView(), Qt::Key_G);
  const QImage fovs = widget.VtkView()->grabFramebuffer();
  if (qEnvironmentVariableIsSet("TVK_VIEW_FRAMES")) {  // for a look at the frames
    const QString d = qEnvironmentVariable("TVK_VIEW_FRAMES");
    empty.save(d + "/empty.png");
    models.save(d + "/models.png");
    fovs.save(d + "/fovs.png");
  }
  const int changed = ChangedPixels(fovs, models);
  // A comparison that returned -1 fails here too, and the message prints the number.
  QVERIFY2(changed > 500, qPrintable(QString::number(changed)));

  // Each field of view lies ahead of its sensor: 1.5 m along its heading, the picture changed.
  vtkRenderer* renderer = widget.Scene()->Renderer();
  auto changed_at = [&](double x, double y) {
    auto c = vtkSmartPointer<vtkCoordinate>::New();
    c->SetCoordinateSystemToWorld();
    c->SetValue(x, y, 1);
    const int* d = c->GetComputedDisplayValue(renderer);  // from the bottom left
    // VTK counts rows from the bottom, QImage from the top: in a picture 400 pixels high, display
    // row 100 is image row 299. A 3 by 3 patch around that pixel is compared, so rounding by one
    // pixel doesn't matter.
    const int px = d[0], py = fovs.height() - 1 - d[1];
    return ChangedPixels(fovs.copy(px - 1, py - 1, 3, 3), models.copy(px - 1, py - 1, 3, 3)) > 0;
  };
  // Essal: 2 + 1.5 = 3.5. Belto: -2 - 1.5 = -3.5. The point behind the Essal is 2 - 1.5 = 0.5 and
  // must look the same in both pictures.
  QVERIFY(changed_at(3.5, 1));
  QVERIFY(changed_at(-3.5, -1));
  QVERIFY(!changed_at(0.5, 1));  // behind the Essal
}

void TestLidarVisualizerView::widgetPickHighlightsLiveSensors() {
  LidarVisualizerWidget widget;
  SetProxies({{kHead1, 1}, {kHead2, 1}, {kHead3, 1}, {kBelto, 6}}, {});
  PointComputerManager* computers = compute_->Manager();
  // Each head has a computer of its own, although the scene shows the three as one model.
  QCOMPARE(computers->ComputerCodes().size(), 4);
  auto highlighted = [computers] {
    QStringList on;
    for (const QString& code : computers->ComputerCodes())
      if (computers->Computer(code)->Task()->HighLight()) on << code;
    return on;
  };
  // Not live: nothing happens.
  compute_->SetHighLightList({kBelto});
  widget.Scene()->lidar_obj_pick_callback_(kTrimmo.toStdString());
  QCOMPARE(highlighted(), QStringList{kBelto});
  // Live: a Trimmo model highlights its three heads; an empty name all sensors.
  sources_->core->SetPclPlayMode(CoreServices::kPlayLive);
  widget.Scene()->lidar_obj_pick_callback_(kTrimmo.toStdString());
  QCOMPARE(highlighted(), (QStringList{kHead1, kHead2, kHead3}));
  widget.Scene()->lidar_obj_pick_callback_(std::string());
  QCOMPARE(highlighted().size(), 4);
  // The widget leaves playback alone.
  sources_->core->SetPclPlayMode(CoreServices::kPlayRecording);
  widget.Scene()->lidar_obj_pick_callback_(kBelto.toStdString());
  // Had this pick been acted on, only the Belto would be left; all four stay highlighted from the
  // live pick before.
  QCOMPARE(highlighted().size(), 4);
}

// ---- stand-alone window ----

void TestLidarVisualizerView::windowForm() {
  LidarVisualizerWindow window(nullptr);
  QVERIFY(window.parent() == nullptr);
  QCOMPARE(window.objectName(), QStringLiteral("lidar_visualizer_window"));
  QCOMPARE(window.windowTitle(), QStringLiteral("Lidar Visualizer"));
  QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
  QVERIFY(!window.windowIcon().isNull());
  const LidarVisualizerWindow::Form* f = window.GetForm();
  QCOMPARE(f->action_fov_visible->text(), QStringLiteral("fov_visible"));
  QCOMPARE(f->toolBar->orientation(), Qt::Vertical);
  QCOMPARE(window.toolBarArea(f->toolBar), Qt::LeftToolBarArea);
  QVERIFY(!f->toolBar->isFloatable());
  QVERIFY(f->toolBar->isHidden());
  QVERIFY(f->statusBar->styleSheet().contains(QStringLiteral("#7d7dff")));
  QCOMPARE(f->stackedWidget->currentWidget(), static_cast<QWidget*>(window.VtkView()));
  QVERIFY(window.Scene()->GroundGridActor()->GetVisibility());
  // The menu doesn't exist yet; code that looks at it has to allow for null, as the timer in
  // windowCloseAndFieldOfViewToggle() does.
  QVERIFY(window.ContextMenu() == nullptr);
}

void TestLidarVisualizerView::windowFollowsTheRegistryWhenHidden() {
  LidarVisualizerWindow window;
  // The window is never shown here, yet it follows the registry at once, both when a sensor
  // arrives and when it goes. The dock widget ignores changes while hidden.
  SetProxies({{kEssal, 3}}, {{kEssal, LidarExternalParam{0, 0, 0, 1, 1, 1}}});
  QCOMPARE(window.ShownModels(), QStringList{kEssal});
  QVERIFY(window.Scene()->GetOperator(kEssal.toStdString()));
  SetProxies({}, {});
  QVERIFY(window.ShownModels().isEmpty());
}

void TestLidarVisualizerView::windowCloseAndFieldOfViewToggle() {
  LidarVisualizerWindow window;
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window, test_support::kStallMs));
  QSignalSpy closed(&window, &LidarVisualizerWindow::MsgClose);
  // A close request is refused, so close() returns false, but each one emits MsgClose. Whoever
  // receives the signal decides what happens to the window.
  QVERIFY(!window.close());
  QVERIFY(!window.close());
  QCOMPARE(closed.count(), 2);
  QVERIFY(window.isVisible());

  SetProxies({{kBelto, 6}}, {{kBelto, LidarExternalParam{}}});
  const QIcon off(QStringLiteral(":/ORQ View Resource/ic_fov_visible_off.png"));
  const QIcon on(QStringLiteral(":/ORQ View Resource/ic_fov_visible_on.png"));
  auto icon_is = [&](const QIcon& expected) {
    // Compared by pixels, since two QIcon objects loaded from the same file have no equality
    // operator to compare them with.
    return window.GetForm()->action_fov_visible->icon().pixmap(16).toImage() == expected.pixmap(16).toImage();
  };
  QVERIFY(icon_is(off));
  // The key G does nothing here.
  QTest::keyClick(window.VtkView(), Qt::Key_G);
  QVERIFY(!window.FovShown());
  // The context menu's action toggles; its check mark follows its own clicks.
  // The menu runs with exec(): a tick inside its loop triggers the entry once the menu shows, without waiting
  // there (see support/modal_watcher.h); the menu's end returns the call below.
  QTimer tick;
  tick.setInterval(5);
  connect(&tick, &QTimer::timeout, &window, [&window, &tick] {
    // Null until the window creates the menu, and not visible until exec() shows it; until then
    // the tick just returns and tries again 5 ms later.
    if (!window.ContextMenu() || !window.ContextMenu()->isVisible()) return;
    // Stopped before the trigger: a second tick would toggle the field of view back.
    tick.stop();
    window.ContextAction()->trigger();
    window.ContextMenu()->close();
  });
  tick.start();
  // Blocks until the tick closes the menu, so the checks below see the finished toggle.
  window.ShowDeviceManagerMenuHandle(QPoint());
  tick.stop();
  QVERIFY(window.FovShown());
  QVERIFY(FovVisible(window.Scene(), kBelto));
  QVERIFY(icon_is(on));
  QVERIFY(window.ContextAction()->isChecked());
  QCOMPARE(window.ContextAction()->text(), QStringLiteral("Display Fov"));
  // The tool bar action and the menu entry flip the same flag, but the menu's check mark isn't
  // updated from it: it stays checked while the field of view is off.
  window.GetForm()->action_fov_visible->trigger();
  QVERIFY(!window.FovShown());
  QVERIFY(icon_is(off));
  QVERIFY(window.ContextAction()->isChecked());  // not set from the flag
}

void TestLidarVisualizerView::windowPickHighlightsRecordedDevices() {
  LidarVisualizerWindow window;
  QVERIFY(LoadRecording());
  // Loading a recording is enough to fill the window; no play mode has been set yet.
  QCOMPARE(window.ShownModels(), (QStringList{kTrimmo, kEssal}));
  PlayTasker* tasker = player_->Tasker();
  QVERIFY(tasker && tasker->DeviceCount() == 4);
  auto highlighted = [tasker] {
    QStringList on;
    for (int i = 0; i < tasker->DeviceCount(); ++i)
      if (tasker->DeviceAt(i)->Computer()->IsHighLight()) on << tasker->DeviceAt(i)->Serial();
    return on;
  };
  sources_->core->SetPclPlayMode(CoreServices::kPlayRecording);
  window.LidarObjPickCallback(kTrimmo.toStdString());
  // Polled, because the highlight may reach the devices' computers only after the callback has
  // returned.
  TVK_WAIT_COMPARE(highlighted(), (QStringList{kHead1, kHead2, kHead3}));
  window.LidarObjPickCallback(std::string());
  TVK_WAIT_COMPARE(highlighted().size(), 4);
  sources_->core->SetPclPlayMode(CoreServices::kPlayNothing);
  window.LidarObjPickCallback(kEssal.toStdString());
  // With nothing playing the pick is ignored; had it counted, only the Essal would remain
  // highlighted.
  QCOMPARE(highlighted().size(), 4);
}

int main(int argc, char** argv) {
  // Has to come before the application object, so that every OpenGL context is created with the
  // format the VTK widget needs.
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  QApplication app(argc, argv);
  TestLidarVisualizerView test;
  // qExec() returns the number of failed tests, which becomes the exit code: zero means all
  // passed.
  return QTest::qExec(&test, argc, argv);
}
#include "test_lidar_visualizer_view.moc"
