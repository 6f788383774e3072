/*
 * Builds a ground grid with distance marks, keeps one drawn model per name and turns double-click
 * picks into model names for the host. The constructor creates the props and the style;
 * SetupInteractor then binds that style to the host's interactor, and until then the axes and grid
 * switches return without effect. operators_ holds raw pointers that this class owns from
 * CreateLidar until RemoveLidar or the destructor. CreateLidar and SetLidarExtrinsic do not draw,
 * so a host can add and place several models before one Render.
 */
#include "lidar_visualizer.h"

#include <vtkActor.h>
#include <vtkAppendPolyData.h>
#include <vtkArcSource.h>
#include <vtkAxesActor.h>
#include <vtkCamera.h>
#include <vtkFollower.h>
#include <vtkLODActor.h>
#include <vtkLineSource.h>
#include <vtkMath.h>
#include <vtkOrientationMarkerWidget.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkVectorText.h>

#include "lidar_obj_importer.h"
#include "lidar_obj_operator.h"
#include "lidar_visualizer_interactor_style.h"

namespace {

constexpr int kStereoAnaglyph = 7;

}  // namespace

// Constructor must run first: the two Init methods fill in the actors it creates.
LidarVisualizer::LidarVisualizer(vtkRenderer* renderer, vtkRenderWindow* window)
    : renderer_(renderer), render_window_(window) {
  Constructor();
  InitGroundGrid();
  InitGridMarker();
}

LidarVisualizer::~LidarVisualizer() {
  for (auto& entry : operators_) {
    entry.second->RemoveActorFromRender(renderer_);
    delete entry.second;
  }
  operators_.clear();
  // The widget is switched off while its interactor is still set. interactor_ is not owned, so the
  // host's interactor has to outlive this object.
  if (axes_widget_ && axes_widget_->GetInteractor() != nullptr) axes_widget_->SetEnabled(0);
  // A style the host has installed in the meantime stays in place.
  if (interactor_ != nullptr && interactor_->GetInteractorStyle() == style_.Get()) interactor_->SetInteractorStyle(nullptr);
  // The style is reference counted and may outlive this object, while the callback captures this;
  // clearing it prevents a late double click from calling into a destroyed scene.
  if (style_) style_->pick_callback_ = nullptr;
}

// Runs for the constructor's window and again for the one given to SetupInteractor; either may be
// null.
void LidarVisualizer::ApplyWindowSettings(vtkRenderWindow* window) {
  if (window == nullptr) return;
  window->SetAlphaBitPlanes(0);
  window->SetMultiSamples(0);  // as the main scene: a software renderer fills every sample
  window->SetPointSmoothing(0);
  window->SetLineSmoothing(0);
  window->SetPolygonSmoothing(0);
  window->SetSwapBuffers(1);
  window->SetStereoType(kStereoAnaglyph);
}

void LidarVisualizer::Constructor() {
  style_ = vtkSmartPointer<LidarVisualizerInteractorStyle>::New();
  ground_grid_ = vtkSmartPointer<vtkLODActor>::New();
  mark_2m_ = vtkSmartPointer<vtkFollower>::New();
  mark_4m_ = vtkSmartPointer<vtkFollower>::New();
  axes_widget_ = vtkSmartPointer<vtkOrientationMarkerWidget>::New();
  axes_ = vtkSmartPointer<vtkAxesActor>::New();

  // The prop picker skips unpickable props, so a double click on the grid or a mark counts as
  // empty space unless a model lies under the cursor.
  ground_grid_->PickableOff();
  axes_->PickableOff();
  mark_2m_->PickableOff();
  mark_4m_->PickableOff();

  if (render_window_) {
    if (renderer_ && !render_window_->HasRenderer(renderer_)) render_window_->AddRenderer(renderer_);
    ApplyWindowSettings(render_window_);
  }
  if (renderer_) renderer_->GradientBackgroundOn();

  style_->Initialize();
  style_->SetRenderWindow(render_window_);
  style_->SetRenderer(renderer_);
  style_->UseTimersOn();
  style_->pick_callback_ = [this](vtkActor* actor) { LidarPickCallback(actor); };
}

// Joins two circles and a cross into one poly data, so the whole grid is a single actor that one
// visibility switch controls.
void LidarVisualizer::InitGroundGrid() {
  auto append = vtkSmartPointer<vtkAppendPolyData>::New();
  double normal[3] = {0, 0, 1};
  double perpendicular[3], other[3];
  vtkMath::Perpendiculars(normal, perpendicular, other, 0);
  // r takes the values 2 and 4 and the loop ends at 6. The perpendicular has unit length, so the
  // polar vector's length r is the circle's radius; the cross below reaches out to the larger
  // circle.
  for (double r = 2; r < 6; r += 2) {
    auto circle = vtkSmartPointer<vtkArcSource>::New();
    circle->UseNormalAndAngleOn();
    circle->SetCenter(0, 0, 0);
    circle->SetNormal(normal);
    circle->SetPolarVector(r * perpendicular[0], r * perpendicular[1], r * perpendicular[2]);
    circle->SetAngle(360);
    // One segment per degree.
    circle->SetResolution(360);
    append->AddInputConnection(circle->GetOutputPort());
  }
  auto x_line = vtkSmartPointer<vtkLineSource>::New();
  x_line->SetPoint1(-4, 0, 0);
  x_line->SetPoint2(4, 0, 0);
  auto y_line = vtkSmartPointer<vtkLineSource>::New();
  y_line->SetPoint1(0, -4, 0);
  y_line->SetPoint2(0, 4, 0);
  append->AddInputConnection(x_line->GetOutputPort());
  append->AddInputConnection(y_line->GetOutputPort());
  append->Update();

  auto grid = vtkSmartPointer<vtkPolyData>::New();
  // The copy is independent of the append filter and its sources, which are released when this
  // method returns.
  grid->DeepCopy(append->GetOutput());
  auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
  mapper->SetInputData(grid);
  ground_grid_->SetMapper(mapper);
  vtkProperty* p = ground_grid_->GetProperty();
  p->SetColor(0.3, 0.3, 0.3);
  p->SetPointSize(1);
  p->SetLineWidth(1);
  p->SetRepresentation(2);
  if (renderer_) renderer_->AddActor(ground_grid_);
}

// The followers are given no camera, so they do not turn towards the viewer and the text stays
// flat on the ground. RotateZ adds to the current orientation, so a second call would turn the
// marks further.
void LidarVisualizer::InitGridMarker() {
  struct Mark {
    vtkFollower* actor;
    const char* text;
    double x;
  };
  // Each label starts 0.2 m beyond its circle on the +X axis: 2.2 for the 2 m circle, 4.2 for the
  // 4 m one.
  const Mark marks[] = {{mark_2m_, "2m", 2.2}, {mark_4m_, "4m", 4.2}};
  for (const Mark& m : marks) {
    m.actor->RotateZ(-90);  // the text runs along -Y: left to right in the default camera view
    auto text = vtkSmartPointer<vtkVectorText>::New();
    text->SetText(m.text);
    auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    mapper->SetInputConnection(text->GetOutputPort());
    m.actor->SetMapper(mapper);
    m.actor->SetPosition(m.x, -0.1, 0);
    m.actor->SetScale(0.25, 0.25, 0.25);
    if (renderer_) renderer_->AddActor(m.actor);
  }
}

// render_window_ is left as the constructor set it, and Render draws that one, so the host should
// pass the same window here.
void LidarVisualizer::SetupInteractor(vtkRenderWindowInteractor* interactor, vtkRenderWindow* window) {
  if (interactor == nullptr) return;
  ApplyWindowSettings(window);
  interactor->SetRenderWindow(window);
  // Window and style are in place before Initialize starts the interactor.
  interactor->SetInteractorStyle(style_);
  interactor->SetDesiredUpdateRate(30.0);
  interactor->Initialize();
  interactor_ = interactor;
}

void LidarVisualizer::InitGradientBackgroundColor(double r1, double g1, double b1, double r2, double g2, double b2) {
  if (renderer_) {
    renderer_->SetBackground(r1, g1, b1);
    renderer_->SetBackground2(r2, g2, b2);
  }
  Render();
}

void LidarVisualizer::SetCoordinateAxisVisible(bool visible) {
  if (interactor_ == nullptr) return;
  if (visible) {
    axes_widget_->SetOutlineColor(0.93, 0.57, 0.13);
    axes_widget_->SetOrientationMarker(axes_);
    // The widget needs its interactor before it can be enabled, which is why this method returns
    // early without one.
    axes_widget_->SetInteractor(interactor_);
    // Lower left corner, a quarter of the window each way: 200 by 150 pixels in an 800 by 600
    // window.
    axes_widget_->SetViewport(0, 0, 0.25, 0.25);
    axes_widget_->SetEnabled(1);
    // Keeps the mouse from moving or resizing the axes.
    axes_widget_->InteractiveOff();
    axes_widget_->SetEnabled(1);
  } else {
    axes_widget_->SetEnabled(0);
  }
  Render();
}

void LidarVisualizer::SetGroundGridVisible(bool visible) {
  if (interactor_ == nullptr) return;
  ground_grid_->SetVisibility(visible);
  mark_2m_->SetVisibility(visible);
  mark_4m_->SetVisibility(visible);
  Render();
}

void LidarVisualizer::SetLidarsFovVisible(bool visible) {
  if (operators_.empty()) return;
  for (auto& entry : operators_) entry.second->SetFovVisible(visible);
  Render();
}

void LidarVisualizer::SetLidarFovVisible(std::string name, bool visible) {
  auto it = operators_.find(name);
  if (it == operators_.end()) return;
  it->second->SetFovVisible(visible);
  Render();
}

void LidarVisualizer::ResetCamera() {
  if (renderer_) {
    vtkCamera* camera = renderer_->GetActiveCamera();
    camera->SetPosition(0, 0, 20);
    camera->SetFocalPoint(0, 0, 0);
    camera->SetViewUp(1, 0, 0);
    // Moving the camera leaves its near and far planes as they were; without this step models
    // could be cut off.
    renderer_->ResetCameraClippingRange();
  }
  Render();
}

// The name check comes before Make, so an existing operator is never overwritten in the map and
// leaked. release() hands ownership to operators_.
void LidarVisualizer::CreateLidar(std::string name, LidarObjImporter* importer) {
  if (importer == nullptr || operators_.count(name) != 0) return;
  LidarObjOperator* op = LidarObjOperatorSets::Make(importer->GetImporterType(), name).release();
  if (op == nullptr) return;
  op->CreateObj(importer);
  if (renderer_) op->AddActorToRender(renderer_);
  op->SetFovVisible(false);
  op->SetGroundPosVisible(true);
  operators_[name] = op;
}

void LidarVisualizer::RemoveLidar(std::string name) {
  auto it = operators_.find(name);
  if (it == operators_.end()) return;
  // The actors leave the renderer before their operator is deleted, and the entry is gone before
  // the scene is drawn again.
  if (renderer_) it->second->RemoveActorFromRender(renderer_);
  delete it->second;
  operators_.erase(it);
  Render();
}

void LidarVisualizer::SetLidarExtrinsic(std::string name, double x, double y, double z, double roll, double pitch,
                                        double yaw) {
  auto it = operators_.find(name);
  if (it == operators_.end()) return;
  // The argument order changes here: this method takes the position first, SetExtrinsic the angles
  // first. A call with 1, 2, 3, 0, 0, 90 is passed on as 0, 0, 90, 1, 2, 3.
  it->second->SetExtrinsic(roll, pitch, yaw, x, y, z);
}

void LidarVisualizer::LidarPickCallback(vtkActor* actor) {
  if (!lidar_obj_pick_callback_) return;
  if (actor == nullptr) {
    lidar_obj_pick_callback_(std::string());
    return;
  }
  for (auto& entry : operators_) {
    if (entry.second->IsModelActor(actor)) {
      const std::string name = entry.first;  // the callback may change the scene
      lidar_obj_pick_callback_(name);
      // Returning at once matters as well: if the callback removed this model, the loop's iterator
      // would no longer be valid.
      return;
    }
  }
}

// The pointer stays owned by the scene and is valid until RemoveLidar or the destructor; an
// unknown name gives null.
LidarObjOperator* LidarVisualizer::GetOperator(const std::string& name) const {
  auto it = operators_.find(name);
  return it == operators_.end() ? nullptr : it->second;
}

// Names come out in the map's sorted order, not in order of creation.
std::vector<std::string> LidarVisualizer::LidarNames() const {
  std::vector<std::string> names;
  for (const auto& entry : operators_) names.push_back(entry.first);
  return names;
}

vtkActor* LidarVisualizer::GroundGridActor() const { return ground_grid_; }
// Any index other than 0 gives the 4 m mark.
vtkFollower* LidarVisualizer::DistanceMark(int i) const { return i == 0 ? mark_2m_.Get() : mark_4m_.Get(); }
LidarVisualizerInteractorStyle* LidarVisualizer::Style() const { return style_; }
vtkRenderer* LidarVisualizer::Renderer() const { return renderer_; }
vtkRenderWindow* LidarVisualizer::RenderWindow() const { return render_window_; }

void LidarVisualizer::Render() {
  if (render_window_) render_window_->Render();
}
