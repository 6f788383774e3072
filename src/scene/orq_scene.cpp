#include "orq_scene.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QScreen>
#include <QSurfaceFormat>
#include <QTimer>
#include <QVTKOpenGLStereoWidget.h>
#include <QVTKOpenGLWindow.h>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <vector>

#include <pcl/visualization/pcl_visualizer.h>
#include <vtkActor.h>
#include <vtkActorCollection.h>
#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkLODActor.h>
#include <vtkObject.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkRendererCollection.h>
#include <vtkNew.h>
#include <vtkSmartPointer.h>

#include "base/memory_pages.h"
#include "orq_pcl_visualizer.h"
#include "orq_pcl_visualizer_interactor_style.h"

namespace {
// Id of the cloud shown by `actor`, or an empty string when the actor shows no cloud of the scene.
std::string orq_scene_cloud_id_of(pcl::visualization::ORQ_pcl_visualizer& viewer, vtkActor* actor) {
  pcl::visualization::CloudActorMapPtr clouds = viewer.getCloudActorMap();
  for (const auto& entry : *clouds)
    if (entry.second.actor.GetPointer() == actor) return entry.first;
  return std::string();
}
}  // namespace

// Reduced detail held to the frame time the interactor asks for, while the view is dragged and while frames
// arrive.
//
// At a desired update rate above the still rate (InitFrameUpdateRate(20), set for windows of 10 frames and
// more), VTK's level-of-detail actors are meant to draw a reduced cloud once a full one takes longer than its
// share of 1 / rate. They judge that by the time the draw calls take; a software renderer does most of its
// work after them (rasterising in its own threads until the frame is presented), so the actors always chose
// full detail: a drag at a window of millions of points drew a few frames per second, and renders of arriving
// frames kept the GUI thread so busy that a click on a menu waited half a second. This measures what a whole
// frame takes instead and, when a full frame misses that time, draws only the newest n-th part of the clouds:
// the window's newest frames, as if it were shorter. Each cloud is one complete frame of a sensor, and the
// sensors' frames arrive in turns, so the newest clouds hold every sensor's newest frame: the view keeps its
// shape with fewer points. (Every n-th cloud would hide whole sensors whenever n shares a factor with their
// number: with two sensors and every second cloud drawn, one of them would vanish.)
//
// Two kinds of render are reduced: those of a drag (the window's desired rate is the interactor's) and those
// of arriving frames (the scene marks them as a stream). While the view is dragged the stride only grows;
// while frames arrive it follows each frame's time both ways. Every other render (the still render at the end
// of a drag, the one the scene makes once frames stop, any render the user asked for) draws every cloud.
class OrqRenderDetail {
 public:
  OrqRenderDetail(pcl::visualization::ORQ_pcl_visualizer& viewer, vtkRenderWindow* window)
      : viewer_(viewer), window_(window) {
    start_->SetClientData(this);
    start_->SetCallback([](vtkObject*, unsigned long, void* self, void*) {
      static_cast<OrqRenderDetail*>(self)->OnRenderStart();
    });
    end_->SetClientData(this);
    end_->SetCallback([](vtkObject*, unsigned long, void* self, void*) {
      static_cast<OrqRenderDetail*>(self)->OnRenderEnd();
    });
    start_tag_ = window_->AddObserver(vtkCommand::StartEvent, start_);
    end_tag_ = window_->AddObserver(vtkCommand::EndEvent, end_);
  }
  ~OrqRenderDetail() {
    window_->RemoveObserver(start_tag_);
    window_->RemoveObserver(end_tag_);
    ShowAll();
  }
  OrqRenderDetail(const OrqRenderDetail&) = delete;
  OrqRenderDetail& operator=(const OrqRenderDetail&) = delete;

  // Renders made while this is on draw arriving frames.
  void SetStream(bool on) { stream_ = on; }

  // The last render drew only some of the clouds.
  bool LastReduced() const { return last_reduced_; }

 private:
  // The frame time the interactor asks for, in milliseconds; 0 when this render is to draw every cloud: the
  // view does not move and no frames arrive, or the desired rate is not above the still rate.
  double BudgetMs() const {
    vtkRenderWindowInteractor* iren = window_->GetInteractor();
    if (!iren) return 0;
    const double rate = stream_ ? iren->GetDesiredUpdateRate() : window_->GetDesiredUpdateRate();
    if (rate <= iren->GetStillUpdateRate() * 1.0001 || rate <= 0) return 0;
    return 1000.0 / rate;
  }

  void OnRenderStart() {
    ShowAll();  // a render that never ended
    started_.start();
    const double budget = BudgetMs();
    if (budget <= 0) {
      stride_ = 1;
      return;
    }
    std::vector<vtkActor*> clouds = CloudsOldestFirst();
    if (stride_ <= 1 && full_ms_ > budget) stride_ = int(std::ceil(full_ms_ / budget));
    stride_ = std::max(1, std::min(stride_, int(clouds.size())));
    if (stride_ <= 1) return;
    // The newest 1 / stride of the clouds are drawn, the newest always among them.
    const std::size_t drawn = (clouds.size() + std::size_t(stride_) - 1) / std::size_t(stride_);
    for (std::size_t i = 0; i + drawn < clouds.size(); ++i) {
      clouds[i]->VisibilityOff();
      hidden_.push_back(clouds[i]);
    }
  }

  // The clouds are hidden only while a frame is drawn: between frames every cloud is visible, so whatever
  // reads the scene (the camera's clipping range fitted at each move, picking, the still render) sees them all.
  void OnRenderEnd() {
    const double ms = double(started_.nsecsElapsed()) / 1e6;
    const double budget = BudgetMs();
    last_reduced_ = !hidden_.empty();
    ShowAll();
    if (!last_reduced_) {
      if (budget <= 0 || stride_ <= 1) full_ms_ = ms;
    } else if (budget > 0 && ms > budget) {
      // Still too slow: thin out further for the next frame.
      stride_ = int(std::ceil(stride_ * ms / budget));
    } else if (stream_ && budget > 0) {
      // In time: the next frame draws as many clouds as fit in 80 % of the time (the time of a frame grows
      // with the clouds it draws).
      stride_ = std::max(1, std::min(stride_, int(std::ceil(stride_ * ms / (0.8 * budget)))));
    }
  }

  // The visible cloud actors in the order they were added (the renderer keeps that order; an added cloud gets
  // a new actor).
  std::vector<vtkActor*> CloudsOldestFirst() const {
    std::vector<vtkActor*> out;
    pcl::visualization::CloudActorMapPtr clouds = viewer_.getCloudActorMap();
    vtkRenderer* renderer = viewer_.getRendererCollection()->GetFirstRenderer();
    if (!renderer || !clouds || clouds->size() < 2) return out;
    std::vector<vtkActor*> cloud_actors;
    for (const auto& entry : *clouds)
      if (entry.first.empty()) continue;  // the picked points stay
      else cloud_actors.push_back(entry.second.actor.GetPointer());
    std::sort(cloud_actors.begin(), cloud_actors.end());
    vtkActorCollection* actors = renderer->GetActors();
    actors->InitTraversal();
    for (vtkActor* a = actors->GetNextActor(); a; a = actors->GetNextActor())
      if (a->GetVisibility() && std::binary_search(cloud_actors.begin(), cloud_actors.end(), a)) out.push_back(a);
    return out;
  }

  void ShowAll() {
    for (vtkActor* a : hidden_) a->VisibilityOn();
    hidden_.clear();
  }

  pcl::visualization::ORQ_pcl_visualizer& viewer_;
  vtkRenderWindow* window_;
  vtkNew<vtkCallbackCommand> start_;
  vtkNew<vtkCallbackCommand> end_;
  unsigned long start_tag_ = 0;
  unsigned long end_tag_ = 0;
  QElapsedTimer started_;
  double full_ms_ = 0;  // the last render that drew every cloud
  int stride_ = 1;      // a reduced render draws the newest 1 / stride of the clouds
  bool stream_ = false;
  bool last_reduced_ = false;
  // Hidden for this render only.
  std::vector<vtkSmartPointer<vtkActor>> hidden_;
};

struct OrqScene::Impl {
  // The view is a native OpenGL window inside the widget tree, not an OpenGL widget composed into the main
  // window: with an OpenGL widget every repaint of any widget of the window (a status text, the time label)
  // makes Qt compose the whole window through OpenGL and swap it, which on a software renderer costs the
  // GUI thread tens of milliseconds per repaint. A native window swaps only the view's own area.
  QPointer<QVTKOpenGLStereoWidget> widget;
  std::unique_ptr<pcl::visualization::ORQ_pcl_visualizer> viewer;
  boost::signals2::connection pick_connection;
  std::unique_ptr<OrqRenderDetail> render_detail;
  // At the end of every render (ours, the interactor's, the widget's): the mappers' packed upload copies go,
  // and the quiet timer starts again.
  vtkNew<vtkCallbackCommand> rendered;
  unsigned long rendered_tag = 0;
  // Render requests are coalesced into at most one render per display refresh; these renders draw arriving
  // frames, at reduced detail when a full frame misses its time.
  QTimer render_timer;
  // Once frames stop arriving, a render of every cloud follows a reduced one.
  QTimer settle_timer;
  static constexpr int kSettleMs = 500;
  // A second after the last render (frames stopped, the view left alone) the memory a software renderer freed
  // after its frames goes back to the system: once per quiet spell, never while frames are drawn.
  QTimer quiet_timer;
  static constexpr int kQuietMs = 1000;
  QElapsedTimer since_render;
  int renders = 0;
};

void OrqScene::prepare_default_surface_format() {
  // A frame drawn outside the view's paint (each move of a drag, each render of arriving frames) reaches the
  // screen when Qt delivers the update the view then asks for. Without a display that paces updates (X11),
  // Qt delivers it by a timer, 5 ms later by default: when a drag's next pointer move was already waiting by
  // then, as it is whenever a frame takes longer than the moves come, the next frame was drawn first and the
  // one before it was never shown (every second frame of a drag was lost). At 0 the update is delivered at the
  // next turn of the event loop, ahead of the waiting move; updates asked for in one turn are still shown once.
  if (!qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME")) qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
  QSurfaceFormat format = QVTKOpenGLStereoWidget::defaultFormat();
  // The view draws into VTK's own framebuffer (its samples are the render window's); the window it is shown
  // in needs none.
  format.setSamples(0);
  QSurfaceFormat::setDefaultFormat(format);
}

OrqScene::OrqScene(QWidget* parent, const std::string& name) : QObject(parent), d_(std::make_unique<Impl>()) {
  qRegisterMetaType<OrqAreaPickResult>("OrqAreaPickResult");
  // PCL's cloud upload makes VTK print deprecation warnings for every cloud.
  vtkObject::GlobalWarningDisplayOff();

  d_->widget = new QVTKOpenGLStereoWidget(parent);
  d_->viewer = std::make_unique<pcl::visualization::ORQ_pcl_visualizer>(name);
  auto* window = vtkGenericOpenGLRenderWindow::SafeDownCast(d_->viewer->getRenderWindow());
  // No multisampling: VTK asks for eight samples per pixel by default, and a software renderer (a machine or
  // a remote session without a graphics card) fills every one of them; that fill took most of the time of a
  // frame. Points and grid lines are one pixel wide and need no smoothed edges.
  window->SetMultiSamples(0);
  d_->widget->setRenderWindow(window);
  d_->viewer->setupInteractor(d_->widget->interactor(), d_->widget->renderWindow());
  d_->render_detail = std::make_unique<OrqRenderDetail>(*d_->viewer, window);
  d_->rendered->SetClientData(d_.get());
  d_->rendered->SetCallback([](vtkObject*, unsigned long, void* impl, void*) {
    Impl* d = static_cast<Impl*>(impl);
    d->viewer->release_upload_copies();
    d->quiet_timer.start(Impl::kQuietMs);
  });
  d_->rendered_tag = window->AddObserver(vtkCommand::EndEvent, d_->rendered);

  if (pcl::visualization::ORQ_pcl_visualizer_interactor_style* style = d_->viewer->orq_style()) {
    d_->pick_connection = style->registerOrqAreaPickingCallback(
        [this](const pcl::visualization::OrqAreaPickingEvent& event) {
          OrqAreaPickResult result;
          result.count = event.count;
          result.indices = event.indices;
          if (event.actors) {
            event.actors->InitTraversal();
            for (vtkActor* actor = event.actors->GetNextActor(); actor; actor = event.actors->GetNextActor())
              result.cloud_ids.push_back(orq_scene_cloud_id_of(*d_->viewer, actor));
          }
          result.cloud_ids.resize(result.indices.size());
          emit MsgAreaPicked(result);
        });
  }

  d_->render_timer.setSingleShot(true);
  QObject::connect(&d_->render_timer, &QTimer::timeout, this, [this] {
    d_->render_detail->SetStream(true);
    render();
    d_->render_detail->SetStream(false);
    if (d_->render_detail->LastReduced()) d_->settle_timer.start(Impl::kSettleMs);
  });
  d_->settle_timer.setSingleShot(true);
  QObject::connect(&d_->settle_timer, &QTimer::timeout, this, [this] { render(); });
  d_->quiet_timer.setSingleShot(true);
  QObject::connect(&d_->quiet_timer, &QTimer::timeout, this, [] { memory_pages::ReturnFreeHeap(); });
}

OrqScene::~OrqScene() {
  d_->pick_connection.disconnect();
  d_->render_detail.reset();
  if (vtkRenderWindow* window = d_->viewer->getRenderWindow()) window->RemoveObserver(d_->rendered_tag);
  d_->viewer.reset();
  if (d_->widget) {
    d_->widget->setRenderWindow(static_cast<vtkGenericOpenGLRenderWindow*>(nullptr));
    // Made without a parent: nobody else deletes it.
    if (!d_->widget->parent()) delete d_->widget;
  }
}

QWidget* OrqScene::widget() const { return d_->widget; }

pcl::visualization::ORQ_pcl_visualizer* OrqScene::visualizer() const { return d_->viewer.get(); }

void OrqScene::apply_start_up_view() {
  global_coordinate_enable(true);
  InitFrameUpdateRate(0);
  set_gradient_background_color(0.0, 0.0, 0.0, 0.0, 0.0, 0.2, 0);
  create_background_grid();
  reset_view_camera();
  create_color_bar(COLOR_BAR_REFLECTIVITY);
  render();
}

// ---- clouds ----

bool OrqScene::add_point_cloud(const std::string& id, const DisplayPoint* points, std::size_t count) {
  return d_->viewer->add_display_cloud(id, points, count);
}

bool OrqScene::replace_point_cloud(const std::string& id, const DisplayPoint* points, std::size_t count) {
  if (!points && count > 0) return false;
  d_->viewer->remove_display_cloud(id);
  return d_->viewer->add_display_cloud(id, points, count);
}

bool OrqScene::remove_point_cloud(const std::string& id) { return d_->viewer->remove_display_cloud(id); }

void OrqScene::remove_all_point_clouds() { d_->viewer->removeAllPointClouds(0); }

bool OrqScene::contains_point_cloud(const std::string& id) const {
  pcl::visualization::CloudActorMapPtr clouds = d_->viewer->getCloudActorMap();
  return clouds->find(id) != clouds->end();
}

bool OrqScene::set_point_size(const std::string& id, double size) {
  if (!contains_point_cloud(id)) return false;
  return d_->viewer->setPointCloudRenderingProperties(pcl::visualization::PCL_VISUALIZER_POINT_SIZE, size, id);
}

void OrqScene::set_cloud_point_pickable(const std::string& id, bool pickable) {
  d_->viewer->set_cloud_point_pickable(id, pickable);
}

void OrqScene::ClearCloudOutlineFilter(const std::string& id) { d_->viewer->ClearCloudOutlineFilter(id); }

// ---- extrinsics ----

void OrqScene::SetPointCloudExtrinsic(const std::map<std::string, ExtrinsicParam>& extrinsics) {
  d_->viewer->SetPointCloudExtrinsic(extrinsics);
}

void OrqScene::UpdateCloudExtrinsic(const std::string& id) { d_->viewer->UpdateCloudExtrinsic(id); }

std::map<std::string, ExtrinsicParam> OrqScene::point_cloud_extrinsics() const { return d_->viewer->extrinsics(); }

// ---- view ----

void OrqScene::InitFrameUpdateRate(int rate) { d_->viewer->InitFrameUpdateRate(rate); }

void OrqScene::set_gradient_background_color(double r1, double g1, double b1, double r2, double g2, double b2,
                                             int viewport) {
  d_->viewer->set_gradient_background_color(r1, g1, b1, r2, g2, b2, viewport);
}

void OrqScene::global_coordinate_enable(bool enable) {
  d_->viewer->global_coordinate_enable(enable, d_->widget ? d_->widget->interactor() : nullptr);
}

void OrqScene::reset_view_camera() { d_->viewer->reset_view_camera(); }
void OrqScene::reset_top_view_camera() { d_->viewer->reset_top_view_camera(); }
void OrqScene::reset_right_view_camera() { d_->viewer->reset_right_view_camera(); }
void OrqScene::reset_front_view_camera() { d_->viewer->reset_front_view_camera(); }
void OrqScene::reset_back_view_camera() { d_->viewer->reset_back_view_camera(); }
void OrqScene::reset_camera() { d_->viewer->reset_camera_to_content(); }

void OrqScene::render() {
  d_->render_timer.stop();
  d_->settle_timer.stop();
  // Rendering draws into the view's window and presents it: no separate repaint needed.
  if (vtkRenderWindow* window = d_->viewer->getRenderWindow()) window->Render();
  d_->viewer->drop_spare_clouds();
  d_->since_render.start();
  ++d_->renders;
}

void OrqScene::request_render() {
  d_->settle_timer.stop();  // frames arrive again: the render below draws them
  if (d_->render_timer.isActive()) return;  // one render is due already: it shows this change too
  const QScreen* screen = d_->widget && d_->widget->screen() ? d_->widget->screen() : QGuiApplication::primaryScreen();
  const double hz = screen && screen->refreshRate() > 1.0 ? screen->refreshRate() : 60.0;
  const int period = int(1000.0 / hz);
  const int elapsed = d_->since_render.isValid() ? int(d_->since_render.elapsed()) : period;
  // A render that ran late (a slow renderer) lets the next one start at once; changes that arrive while it
  // runs wait in the scene and are drawn together by that next render.
  d_->render_timer.start(std::max(0, period - elapsed));
}

int OrqScene::render_count() const { return d_->renders; }

void OrqScene::set_cursor(Qt::CursorShape shape) {
  if (!d_->widget) return;
  d_->widget->setCursor(shape);
  if (QVTKOpenGLWindow* window = d_->widget->embeddedOpenGLWindow()) window->setCursor(shape);
}

QObject* OrqScene::input_window() const { return d_->widget ? d_->widget->embeddedOpenGLWindow() : nullptr; }

QImage OrqScene::grab_frame() const { return d_->widget ? d_->widget->grabFramebuffer() : QImage(); }

// ---- colour bar ----

void OrqScene::set_color_bar_depth_range(double min, double max) { d_->viewer->set_color_bar_depth_range(min, max); }
void OrqScene::set_color_bar_height_range(double min, double max) {
  d_->viewer->set_color_bar_height_range(min, max);
}
void OrqScene::create_color_bar(ColorBarType bar) { d_->viewer->create_color_bar(bar); }
void OrqScene::delete_color_bar() { d_->viewer->delete_color_bar(); }
bool OrqScene::is_color_bar_shown() const { return d_->viewer->is_color_bar_shown(); }

// ---- grid ----

void OrqScene::set_background_grid_type(BackgroundGridType grid_type) { d_->viewer->set_background_grid_type(grid_type); }
void OrqScene::set_circle_grid_max_radius(int radius) { d_->viewer->set_circle_grid_max_radius(radius); }
void OrqScene::set_circle_grid_division_count(int count_0_100, int count_100_200, int count_200_500) {
  d_->viewer->set_circle_grid_division_count(count_0_100, count_100_200, count_200_500);
}
void OrqScene::set_rec_grid_range(int grid_range) { d_->viewer->set_rec_grid_range(grid_range); }
void OrqScene::set_rec_grid_size(int grid_size) { d_->viewer->set_rec_grid_size(grid_size); }
void OrqScene::set_grid_color(double r, double g, double b) { d_->viewer->set_grid_color(r, g, b); }
void OrqScene::create_background_grid() { d_->viewer->create_background_grid(); }
void OrqScene::update_background_grid() { d_->viewer->update_background_grid(); }
void OrqScene::delete_background_grid() { d_->viewer->delete_background_grid(); }
bool OrqScene::is_background_grid_shown() const { return d_->viewer->is_background_grid_shown(); }
void OrqScene::create_coordinate_note(int count) { d_->viewer->create_coordinate_note(count); }
void OrqScene::delete_coordinate_note() { d_->viewer->delete_coordinate_note(); }

// ---- picking ----

void OrqScene::set_area_pick_enable(bool enable) { d_->viewer->set_area_pick_enable(enable); }

bool OrqScene::is_area_pick_enabled() const {
  pcl::visualization::ORQ_pcl_visualizer_interactor_style* style = d_->viewer->orq_style();
  return style && style->is_area_picking();
}
