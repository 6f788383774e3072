#include "orq_scene.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QSurfaceFormat>
#include <QTimer>
#include <QWindow>
#include <QVTKOpenGLStereoWidget.h>
#include <QVTKOpenGLWindow.h>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>
#include <vector>

#include <pcl/visualization/pcl_visualizer.h>
#include <vtkActor.h>
#include <vtkActor2D.h>
#include <vtkActorCollection.h>
#include <vtkCamera.h>
#include <vtkDataSet.h>
#include <vtkMapper.h>
#include <vtkObjectFactory.h>
#include <vtkPropCollection.h>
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
#include "orq_point_picking_event.h"

namespace {
// Id of the cloud shown by `actor`, or an empty string when the actor shows no cloud of the scene.
std::string orq_scene_cloud_id_of(pcl::visualization::ORQ_pcl_visualizer& viewer, vtkActor* actor) {
  pcl::visualization::CloudActorMapPtr clouds = viewer.getCloudActorMap();
  for (const auto& entry : *clouds)
    if (entry.second.actor.GetPointer() == actor) return entry.first;
  return std::string();
}
}  // namespace

class OrqFramePainter;

// The view's render window. Every render asked of it (a move of a drag, the widget's paint, a camera preset,
// the scene's own renders of arriving frames) goes to the frame painter, which draws the frame whole at once
// or in slices; the painter draws each pass through RenderPass.
class OrqRenderWindow : public vtkGenericOpenGLRenderWindow {
 public:
  static OrqRenderWindow* New();
  vtkTypeMacro(OrqRenderWindow, vtkGenericOpenGLRenderWindow)
  void SetPainter(OrqFramePainter* painter) { painter_ = painter; }
  void Render() override;
  void RenderPass() { Superclass::Render(); }

 protected:
  OrqRenderWindow() = default;
  ~OrqRenderWindow() override = default;

 private:
  OrqFramePainter* painter_ = nullptr;
};
vtkStandardNewMacro(OrqRenderWindow);

// Draws every frame of the view with every point of every cloud, and keeps the window answering input while
// it does.
//
// A software renderer takes about 100 ns a point: a window of 60 frames of nine sensors (6.5 million points)
// takes over half a second to draw, far longer than the 100 ms within which a click must be answered. A frame
// that would take longer than one slice (kSliceMs) is therefore drawn in slices, one per turn of the event
// loop: each slice draws some of the clouds, oldest first (a cloud larger than a slice in parts), into the
// render framebuffer without clearing it
// (the first slice clears it and draws the background, grid and notes; the last adds the colour bar and then
// presents the frame). Input is handled between slices, so it waits for one slice at most. A slice is 80 ms:
// with the menu's own drawing a click is still answered within about 100 ms, and each slice costs the renderer
// more than its points (it rasterises a slice only once it has the whole of it, and then waits), so that
// shorter slices draw fewer points a second (at 40 ms, up to a third fewer). Only a finished
// frame is presented: the framebuffer the widget shows is written when the last slice ends, so the user never
// sees a half-drawn frame.
//
// A frame is drawn with the camera the view had when it began; a drag that moves the camera meanwhile, and
// frames that arrive meanwhile, are drawn by the next frame, which starts as soon as this one is presented (at
// most one frame waits: requests coalesce). Clouds removed while a frame is drawn are drawn by it all the same
// when their slice is still to come, and leave the renderer when the frame ends.
//
// While the view is dragged with a desired update rate above the still rate (InitFrameUpdateRate(20), windows
// of 10 frames and more), a frame that would not be drawn whole within the time a frame has at that rate (1 /
// rate: 50 ms at 20) at the renderer's measured speed draws half of every cloud, the first two of every four
// points (both returns of every second point of a dual-return sensor, whose returns follow each other; every
// return alike of a triple-return one), so every frame of the window, every sensor and every kind of return
// keeps its place on screen. As with a level-of-detail
// actor, detail is reduced only where the whole frame would miss the desired rate: a window the renderer draws
// in time is dragged with every point (in one slice, as a slice is longer than 50 ms; at full detail, in slices
// when it is larger than one). The still render at the release
// draws every point. Renders of arriving frames always draw every point.
class OrqFramePainter {
 public:
  struct Frame {
    std::size_t drawn = 0;   // points drawn by the clouds' mappers
    std::size_t points = 0;  // points of the clouds the frame showed
    bool thinned = false;
  };

  OrqFramePainter(pcl::visualization::ORQ_pcl_visualizer& viewer, OrqRenderWindow* window,
                  std::function<void(const Frame&)> presented)
      : viewer_(viewer), window_(window), presented_(std::move(presented)) {
    next_.setSingleShot(true);
    QObject::connect(&next_, &QTimer::timeout, [this] { Continue(); });
  }
  ~OrqFramePainter() { Abort(); }
  OrqFramePainter(const OrqFramePainter&) = delete;
  OrqFramePainter& operator=(const OrqFramePainter&) = delete;

  // A render was asked for: drawn now when nothing is being drawn, else by the next frame. A frame drawn in
  // slices is on the screen before the next one starts (Shown, at most kShowMs), so no slice of the next is
  // drawn while the view still waits to show it.
  void Request() {
    if (in_pass_) return;  // a render asked for while a pass draws (VTK would skip it too)
    if (frame_ || showing_ || held_) {
      pending_ = true;
      return;
    }
    Begin();
  }

  // Something drew into the render framebuffer outside the painter: the frame being drawn starts over.
  void Damaged() {
    if (!frame_) return;
    DropRetired();
    frame_.reset();
    pending_ = true;
    next_.start(0);
  }

  // Stops the frame being drawn (the clouds were all removed); the next request draws what is left.
  void Abort() {
    next_.stop();
    showing_ = false;
    DropRetired();
    frame_.reset();
  }

  // The cloud actor `actor` is about to leave the scene: true when the frame being drawn still has to draw it,
  // in which case the painter takes it over (it is hidden from then on but for its slice, and removed from the
  // renderers when the frame ends).
  bool Retire(vtkActor* actor) {
    if (!frame_ || !actor) return false;
    for (std::size_t s = frame_->next; s < frame_->slices.size(); ++s)
      for (const Piece& p : frame_->slices[s])
        if (p.actor.GetPointer() == actor) {
          actor->VisibilityOff();
          retired_.emplace_back(actor);
          return true;
        }
    return false;
  }

  // A frame is being drawn in slices, or a render asked for waits for the one before it to be shown (and begins
  // then: not while held).
  bool Drawing() const { return bool(frame_) || (showing_ && pending_ && !held_); }

  // While held, no frame begins (a frame being drawn is finished): renders asked for wait, and are drawn as one
  // when the hold ends.
  void Hold(bool held) {
    if (held_ == held) return;
    held_ = held;
    if (!held_ && !frame_ && !showing_ && pending_) next_.start(0);
  }
  bool Held() const { return held_; }

  // The window that shows the frames (its frameSwapped calls Shown).
  void SetShownWindow(QWindow* window) { shown_window_ = window; }

  // The view showed a frame: a render asked for while the last frame was drawn starts now.
  void Shown() {
    if (!frame_ && showing_ && next_.isActive()) next_.start(0);
  }

  // Tells whether the buttons of a drag that came through the view's window are still held (a drag whose
  // release went elsewhere is no drag: its frames are drawn whole).
  void SetDragHeld(std::function<bool()> held) { drag_held_ = std::move(held); }

  // Points one slice may draw; tests set it to see slices at small clouds (0: the painter's own figure).
  void SetSlicePoints(std::size_t points) { slice_points_ = points; }
  std::size_t SlicePoints() const {
    if (slice_points_) return slice_points_;
    return std::max<std::size_t>(kMinSlicePoints, std::size_t(kSliceMs * 1e6 / ns_per_point_));
  }

 private:
  static constexpr double kSliceMs = 80;  // see above
  static constexpr std::size_t kMinSlicePoints = 100000;
  // A cloud drawn for the first time since its points changed (a new frame) costs this many times a drawn one
  // per point: its coordinates are packed and its buffers built and handed to the driver first. Slices count
  // it so, and what a pass took is measured against it, so a frame of new clouds keeps its slices short.
  static constexpr std::size_t kNewCloudWeight = 4;
  static constexpr int kShowMs = 500;

  // A cloud, or the part [begin, end) of the points a cloud draws (end 0: the whole cloud), and what drawing it
  // costs (points, weighted: Cost).
  struct Piece {
    vtkSmartPointer<vtkActor> actor;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t cost = 0;
  };
  using Slice = std::vector<Piece>;
  struct Plan {
    std::vector<Slice> slices;
    std::size_t next = 0;  // the next slice to draw
    std::size_t points = 0;
    std::size_t drawn = 0;
    bool thinned = false;
    vtkNew<vtkCamera> camera;  // the view's camera as the frame began
    int size[2] = {0, 0};      // the window's size as the frame began
  };

  vtkRenderer* Renderer() const { return viewer_.getRendererCollection()->GetFirstRenderer(); }

  // The view is dragged with reduced detail allowed: the interactor's desired rate, above its still rate, is in
  // force.
  bool ReducedDetailAllowed() const {
    vtkRenderWindowInteractor* iren = window_->GetInteractor();
    if (!iren) return false;
    const double rate = window_->GetDesiredUpdateRate();
    return rate > iren->GetStillUpdateRate() * 1.0001 && rate > 0 && (!drag_held_ || drag_held_());
  }
  // Reduced detail is allowed and the whole frame, `whole` points, would miss the desired rate: more points
  // than the renderer draws in the time one frame has at that rate.
  bool Reduced(std::size_t whole) const {
    if (!ReducedDetailAllowed()) return false;
    const double frame_ms = 1000.0 / window_->GetDesiredUpdateRate();
    return double(whole) > double(SlicePoints()) * frame_ms / kSliceMs;
  }

  // Points the cloud of `actor` draws, at reduced detail or whole.
  static std::size_t PointsOf(vtkActor* actor, bool reduced) {
    vtkMapper* mapper = actor->GetMapper();
    vtkDataSet* data = mapper ? mapper->GetInput() : nullptr;
    const std::size_t n = data ? std::size_t(data->GetNumberOfPoints()) : 0;
    return pcl::visualization::ORQ_pcl_visualizer::cloud_points_drawn(n, reduced);
  }

  // What drawing `points` points of cloud `actor` costs, in points drawn before: a cloud whose points changed
  // since it was drawn last counts kNewCloudWeight times.
  std::size_t Cost(vtkActor* actor, std::size_t points) const {
    vtkMapper* mapper = actor->GetMapper();
    vtkDataSet* data = mapper ? mapper->GetInput() : nullptr;
    const auto it = drawn_data_.find(actor);
    const bool drawn = data && it != drawn_data_.end() && it->second >= data->GetMTime();
    return drawn ? points : points * kNewCloudWeight;
  }
  // `actor` was drawn with its points as they are now.
  void MarkDrawn(vtkActor* actor) {
    vtkMapper* mapper = actor->GetMapper();
    if (vtkDataSet* data = mapper ? mapper->GetInput() : nullptr) drawn_data_[actor] = data->GetMTime();
  }

  // The cloud actors of the scene (and those retired), as a set.
  std::vector<vtkActor*> CloudActors() const {
    std::vector<vtkActor*> out;
    for (const auto& entry : *viewer_.getCloudActorMap())
      if (entry.second.actor) out.push_back(entry.second.actor.GetPointer());
    for (const auto& a : retired_) out.push_back(a.GetPointer());
    std::sort(out.begin(), out.end());
    return out;
  }

  void Begin() {
    vtkRenderer* renderer = Renderer();
    std::vector<vtkActor*> clouds;
    if (renderer) {
      const std::vector<vtkActor*> all = CloudActors();
      vtkActorCollection* actors = renderer->GetActors();
      actors->InitTraversal();
      for (vtkActor* a = actors->GetNextActor(); a; a = actors->GetNextActor())
        if (a->GetVisibility() && std::binary_search(all.begin(), all.end(), a)) clouds.push_back(a);
    }
    const std::size_t budget = SlicePoints();
    const std::size_t whole = PointsOf(clouds, false);
    const bool thinned = Reduced(whole);
    // Clouds that left the scene are forgotten; a cloud whose points changed since it was drawn costs more.
    const std::vector<vtkActor*> present = CloudActors();
    for (auto it = drawn_data_.begin(); it != drawn_data_.end();)
      it = std::binary_search(present.begin(), present.end(), it->first) ? std::next(it) : drawn_data_.erase(it);
    std::size_t cost = 0;
    for (vtkActor* a : clouds) cost += Cost(a, PointsOf(a, thinned));
    if (cost <= budget || !renderer) {
      // One pass draws it all.
      viewer_.set_cloud_reduced_detail(thinned);
      viewer_.take_drawn_cloud_points();
      Pass(nullptr, {}, true, true, cost);
      viewer_.set_cloud_reduced_detail(false);
      for (vtkActor* a : clouds) MarkDrawn(a);
      presented_({viewer_.take_drawn_cloud_points(), whole, thinned});
      return;
    }
    frame_ = std::make_unique<Plan>();
    frame_->thinned = thinned;
    frame_->points = whole;
    frame_->camera->DeepCopy(renderer->GetActiveCamera());
    std::copy(window_->GetSize(), window_->GetSize() + 2, frame_->size);
    // Slices of at most `budget` points: the clouds oldest first, a cloud larger than that in parts of it.
    Slice slice;
    std::size_t in_slice = 0;
    const auto close_slice = [&] {
      frame_->slices.push_back(std::move(slice));
      slice.clear();
      in_slice = 0;
    };
    for (vtkActor* a : clouds) {
      const std::size_t n = PointsOf(a, thinned);
      const std::size_t weight = Cost(a, 1);
      if (n * weight > budget && viewer_.set_cloud_draw_range(a, 0, 0)) {
        // Parts that fill the slices: the first takes the room the slice has left. A slice draws one part of a
        // cloud at most (a pass draws a cloud over one range): a slice without room for one more point of it
        // (what a point weighs need not divide the room) is closed.
        for (std::size_t begin = 0; begin < n;) {
          if (!slice.empty() && in_slice + weight > budget) close_slice();
          const std::size_t room = budget > in_slice ? (budget - in_slice) / weight : 0;
          const std::size_t end = std::min(n, begin + std::max<std::size_t>(1, room));
          slice.push_back({a, begin, end, (end - begin) * weight});
          in_slice += (end - begin) * weight;
          begin = end;
        }
        continue;
      }
      if (!slice.empty() && in_slice + n * weight > budget) close_slice();
      slice.push_back({a, 0, 0, n * weight});
      in_slice += n * weight;
    }
    close_slice();
    DrawSlice();
  }

  static std::size_t PointsOf(const std::vector<vtkActor*>& clouds, bool reduced) {
    std::size_t n = 0;
    for (vtkActor* a : clouds) n += PointsOf(a, reduced);
    return n;
  }

  void Continue() {
    if (frame_) {
      DrawSlice();
      return;
    }
    showing_ = false;
    if (pending_ && !held_) {
      pending_ = false;
      Begin();
    }
  }

  void DrawSlice() {
    Plan& f = *frame_;
    // A resized window has new framebuffers: what the slices before drew is gone, so the frame starts over.
    if (window_->GetSize()[0] != f.size[0] || window_->GetSize()[1] != f.size[1]) {
      Damaged();
      return;
    }
    const std::size_t k = f.next++;
    const bool first = k == 0, last = f.next == f.slices.size();
    std::size_t cost = 0;
    for (const Piece& p : f.slices[k]) cost += p.cost;
    viewer_.set_cloud_reduced_detail(f.thinned);
    viewer_.take_drawn_cloud_points();
    Pass(f.camera.GetPointer(), f.slices[k], first, last, cost);
    for (const Piece& p : f.slices[k])
      if (!p.end || p.end == PointsOf(p.actor.GetPointer(), f.thinned)) MarkDrawn(p.actor.GetPointer());
    viewer_.set_cloud_reduced_detail(false);
    f.drawn += viewer_.take_drawn_cloud_points();
    if (!last) {
      next_.start(0);  // the next slice after the input that waits
      return;
    }
    const Frame done{f.drawn, f.points, f.thinned};
    DropRetired();
    frame_.reset();
    // The next frame starts once this one is on the screen. A window that is not exposed shows nothing: then at
    // once. kShowMs only guards against a repaint that never comes.
    showing_ = true;
    next_.start(shown_window_ && shown_window_->isExposed() ? kShowMs : 0);
    presented_(done);
  }

  // One render pass. With `camera`, a slice of a frame: only the clouds of `slice` are drawn (with the first
  // slice also the background and 3D decorations, with the last the 2D overlays), with that camera, over what
  // the slices before drew, and the frame is presented after the last. Without, the whole scene in one pass.
  // `cost`: what it draws, in points drawn before (Cost), against which its time is measured.
  void Pass(vtkCamera* camera, const Slice& slice, bool first, bool last, std::size_t cost) {
    struct Shown {
      vtkProp* prop;
      int visibility;
    };
    std::vector<Shown> changed;
    std::vector<vtkRenderer*> layers_off;
    vtkSmartPointer<vtkCamera> view_camera;
    vtkRenderer* renderer = Renderer();
    if (camera && renderer) {
      std::vector<vtkActor*> in_slice;
      for (const Piece& p : slice) {
        in_slice.push_back(p.actor.GetPointer());
        if (p.end) viewer_.set_cloud_draw_range(p.actor.GetPointer(), p.begin, p.end);
      }
      std::sort(in_slice.begin(), in_slice.end());
      const std::vector<vtkActor*> clouds = CloudActors();
      vtkPropCollection* props = renderer->GetViewProps();
      props->InitTraversal();
      for (vtkProp* p = props->GetNextProp(); p; p = props->GetNextProp()) {
        bool show;
        vtkActor* actor = vtkActor::SafeDownCast(p);
        if (actor && std::binary_search(clouds.begin(), clouds.end(), actor))
          show = std::binary_search(in_slice.begin(), in_slice.end(), actor);
        else
          show = p->GetVisibility() && (vtkActor2D::SafeDownCast(p) ? last : first);
        if (bool(p->GetVisibility()) != show) {
          changed.push_back({p, p->GetVisibility()});
          p->SetVisibility(show);
        }
      }
      renderer->SetErase(first);
      view_camera = renderer->GetActiveCamera();
      renderer->SetActiveCamera(camera);
      // Renderers of other layers (the orientation marker) draw over the frame once, with the last slice.
      vtkRendererCollection* all = window_->GetRenderers();
      all->InitTraversal();
      for (vtkRenderer* r = all->GetNextItem(); r; r = all->GetNextItem())
        if (r != renderer && r->GetDraw() && !last) {
          r->DrawOff();
          layers_off.push_back(r);
        }
    }
    // Every cloud draws through its full mapper: how much of it is drawn is the mappers' detail.
    const double rate = window_->GetDesiredUpdateRate();
    vtkRenderWindowInteractor* iren = window_->GetInteractor();
    window_->SetDesiredUpdateRate(iren ? iren->GetStillUpdateRate() : 0.0001);
    window_->SetSwapBuffers(last);
    QElapsedTimer t;
    t.start();
    in_pass_ = true;
    window_->RenderPass();
    // A software renderer rasterises after the draw calls: the slice ends when its points are in the buffer.
    if (!last) window_->WaitForCompletion();
    in_pass_ = false;
    const double ns = double(t.nsecsElapsed());
    window_->SetSwapBuffers(1);
    window_->SetDesiredUpdateRate(rate);
    if (renderer) {
      renderer->SetErase(1);
      if (view_camera) renderer->SetActiveCamera(view_camera);
    }
    for (const Shown& s : changed) s.prop->SetVisibility(s.visibility);
    for (vtkRenderer* r : layers_off) r->DrawOn();
    for (const Piece& p : slice)
      if (p.end) viewer_.set_cloud_draw_range(p.actor.GetPointer(), 0, 0);
    for (const auto& a : retired_) a->VisibilityOff();
    // A pass slower than expected sizes the next slices at once; a faster one only gradually, so a renderer that
    // slows down (a busier machine) does not hold the event loop for several frames' time.
    if (cost >= kMinSlicePoints / 2) {
      const double sample = ns / double(cost);
      ns_per_point_ = sample > ns_per_point_ ? sample : 0.75 * ns_per_point_ + 0.25 * sample;
    }
  }

  void DropRetired() {
    for (const auto& a : retired_) viewer_.delete_actor_from_renderer(vtkSmartPointer<vtkProp>(a.GetPointer()), 0);
    retired_.clear();
  }

  pcl::visualization::ORQ_pcl_visualizer& viewer_;
  OrqRenderWindow* window_;
  std::function<void(const Frame&)> presented_;
  std::function<bool()> drag_held_;
  QTimer next_;
  std::unique_ptr<Plan> frame_;  // the frame being drawn in slices
  std::unordered_map<vtkActor*, vtkMTimeType> drawn_data_;  // clouds drawn, with their points' time then
  bool pending_ = false;         // a render was asked for while it is drawn (or while held)
  bool held_ = false;            // no frame begins (Hold)
  bool showing_ = false;         // a frame drawn in slices is done and waits to be shown
  QPointer<QWindow> shown_window_;
  bool in_pass_ = false;
  // What a drawn point took in the last passes of many points; until measured, that of a software renderer on
  // a busy machine (a first slice of kMinSlicePoints).
  double ns_per_point_ = kSliceMs * 1e6 / double(kMinSlicePoints);
  std::size_t slice_points_ = 0;
  std::vector<vtkSmartPointer<vtkActor>> retired_;
};

void OrqRenderWindow::Render() {
  if (painter_ && GetSwapBuffers()) {
    painter_->Request();
    return;
  }
  // A render that presents nothing (a picking pass, say) draws over the frame being drawn.
  if (painter_) painter_->Damaged();
  Superclass::Render();
}

// Keeps the interactor's drags to the buttons Qt sees held. A drag of the view begins with a button's press in
// the view's window and ends with its release there; when the release goes elsewhere (a popup or another
// window took the pointer between the two, as when a starved machine handles the press late), the interactor
// would stay in its drag: the view would turn with a pointer moved over it with no button held, and frames
// would be drawn at the drag's reduced detail while nobody drags. The guard watches the view's window and ends
// such a drag as its release would have, where the view last saw the pointer: at the next mouse event the view
// gets without the button, or when a frame is drawn while Qt counts the button up. Drags begun on the
// interactor itself (not through the window) are left alone.
class OrqDragGuard : public QObject {
 public:
  explicit OrqDragGuard(vtkRenderWindowInteractor* iren) : iren_(iren) {}

  // The buttons of a drag begun through the window are held still (true, too, when there is no such drag). When
  // they are not, the drag is ended at the next turn of the event loop.
  bool Held() {
    if (!held_ || (QGuiApplication::mouseButtons() & held_) == held_) return true;
    QTimer::singleShot(0, this, [this] { EndLost(QGuiApplication::mouseButtons()); });
    return false;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseMove: {
        const auto* e = static_cast<QMouseEvent*>(event);
        // The buttons held before the event: a press's own button was up (a drag of it still going lost its
        // release), a release's own button was held (the drag it ends is not lost). The press of a double
        // click follows the press of its first click, which began the drag it continues.
        Qt::MouseButtons now = e->buttons();
        if (event->type() == QEvent::MouseButtonRelease) now |= e->button();
        if (event->type() == QEvent::MouseButtonPress) now &= ~e->button();
        EndLost(now);
        if (event->type() == QEvent::MouseButtonRelease)
          held_ &= ~e->button();
        else if (event->type() != QEvent::MouseMove)
          held_ |= kDragButtons & e->button();
        break;
      }
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  static constexpr Qt::MouseButtons kDragButtons = Qt::LeftButton | Qt::MiddleButton | Qt::RightButton;

  // Ends, with its release where the view last saw the pointer, each drag whose button is not among `now`.
  void EndLost(Qt::MouseButtons now) {
    const Qt::MouseButtons lost = held_ & ~now;
    if (!lost || !iren_) return;
    held_ &= ~lost;
    if (lost & Qt::LeftButton) iren_->InvokeEvent(vtkCommand::LeftButtonReleaseEvent);
    if (lost & Qt::MiddleButton) iren_->InvokeEvent(vtkCommand::MiddleButtonReleaseEvent);
    if (lost & Qt::RightButton) iren_->InvokeEvent(vtkCommand::RightButtonReleaseEvent);
  }

  vtkSmartPointer<vtkRenderWindowInteractor> iren_;
  Qt::MouseButtons held_;  // buttons whose press reached the view through its window, not yet released there
};

struct OrqScene::Impl {
  // The view is a native OpenGL window inside the widget tree, not an OpenGL widget composed into the main
  // window: with an OpenGL widget every repaint of any widget of the window (a status text, the time label)
  // makes Qt compose the whole window through OpenGL and swap it, which on a software renderer costs the
  // GUI thread tens of milliseconds per repaint. A native window swaps only the view's own area.
  QPointer<QVTKOpenGLStereoWidget> widget;
  std::unique_ptr<pcl::visualization::ORQ_pcl_visualizer> viewer;
  boost::signals2::connection pick_connection;
  vtkSmartPointer<OrqRenderWindow> window;
  std::unique_ptr<OrqFramePainter> painter;
  std::unique_ptr<OrqDragGuard> drag_guard;
  // At the end of every render (ours, the interactor's, the widget's): the mappers' packed upload copies go,
  // and the quiet timer starts again.
  vtkNew<vtkCallbackCommand> rendered;
  unsigned long rendered_tag = 0;
  // Render requests are coalesced into at most one render per display refresh.
  QTimer render_timer;
  bool last_thinned = false;
  // A second after the last render (frames stopped, the view left alone) the memory a software renderer freed
  // after its frames goes back to the system: once per quiet spell, never while frames are drawn.
  QTimer quiet_timer;
  static constexpr int kQuietMs = 1000;
  QElapsedTimer since_render;
  int renders = 0;
  // Clouds added in pieces: the points, how far they have been added, the pieces' ids (the first is the cloud's
  // own) and what was set for them.
  struct Pieced {
    std::shared_ptr<const DisplayCloud> cloud;
    std::size_t next = 0;
    std::vector<std::string> ids;
    double point_size = 0;  // 0: not set
    bool unpickable = false;
    bool outline = false;
  };
  std::map<std::string, Pieced> pieced;
  QTimer piece_timer;
  static constexpr int kPieceMs = 20;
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
  // A compatibility context rather than a core one: in a core context every point is rasterised as a square
  // sprite, which the software renderer bins and scans as a four-edged polygon; a compatibility context draws
  // a one-pixel point as the pixel under it (the same pixel), which it bins as a rectangle, for less. VTK's
  // shaders are the same in both.
  format.setProfile(QSurfaceFormat::CompatibilityProfile);
  format.setOption(QSurfaceFormat::DeprecatedFunctions, true);
  QSurfaceFormat::setDefaultFormat(format);
}

OrqScene::OrqScene(QWidget* parent, const std::string& name) : QObject(parent), d_(std::make_unique<Impl>()) {
  qRegisterMetaType<OrqAreaPickResult>("OrqAreaPickResult");
  // PCL's cloud upload makes VTK print deprecation warnings for every cloud.
  vtkObject::GlobalWarningDisplayOff();

  d_->widget = new QVTKOpenGLStereoWidget(parent);
  d_->window = vtkSmartPointer<OrqRenderWindow>::New();
  d_->viewer = std::make_unique<pcl::visualization::ORQ_pcl_visualizer>(name, nullptr, d_->window);
  OrqRenderWindow* window = d_->window;
  // No multisampling: VTK asks for eight samples per pixel by default, and a software renderer (a machine or
  // a remote session without a graphics card) fills every one of them; that fill took most of the time of a
  // frame. Points and grid lines are one pixel wide and need no smoothed edges.
  window->SetMultiSamples(0);
  d_->widget->setRenderWindow(window);
  d_->viewer->setupInteractor(d_->widget->interactor(), d_->widget->renderWindow());
  d_->painter = std::make_unique<OrqFramePainter>(*d_->viewer, window, [this](const OrqFramePainter::Frame& f) {
    ++d_->renders;
    if (f.thinned || d_->last_thinned) emit MsgFrameDrawn(qint64(f.drawn), qint64(f.points));
    d_->last_thinned = f.thinned;
    emit MsgFramePresented();
  });
  window->SetPainter(d_->painter.get());
  if (QVTKOpenGLWindow* shown = d_->widget->embeddedOpenGLWindow()) {
    d_->drag_guard = std::make_unique<OrqDragGuard>(d_->widget->interactor());
    shown->installEventFilter(d_->drag_guard.get());
    d_->painter->SetDragHeld([guard = d_->drag_guard.get()] { return guard->Held(); });
    d_->painter->SetShownWindow(shown);
    QObject::connect(shown, &QOpenGLWindow::frameSwapped, this, [this] { d_->painter->Shown(); });
  }
  d_->rendered->SetClientData(d_.get());
  d_->rendered->SetCallback([](vtkObject*, unsigned long, void* impl, void*) {
    Impl* d = static_cast<Impl*>(impl);
    d->viewer->release_upload_copies();
    d->quiet_timer.start(Impl::kQuietMs);
  });
  d_->rendered_tag = window->AddObserver(vtkCommand::EndEvent, d_->rendered);

  if (pcl::visualization::ORQ_pcl_visualizer_interactor_style* style = d_->viewer->orq_style()) {
    d_->pick_connection = style->registerOrqAreaPickingCallback(
        [this](pcl::visualization::OrqAreaPickingEvent& event) {
          OrqAreaPickResult result;
          result.count = event.count;
          if (event.actors) {
            event.actors->InitTraversal();
            for (vtkActor* actor = event.actors->GetNextActor(); actor; actor = event.actors->GetNextActor())
              result.cloud_ids.push_back(orq_scene_cloud_id_of(*d_->viewer, actor));
          }
          result.cloud_ids.resize(event.indices.size());
          if (!event.indices.empty())
            result.indices = std::make_shared<const OrqAreaPickResult::Lists>(std::move(event.indices));
          emit MsgAreaPicked(result);
        });
  }

  d_->render_timer.setSingleShot(true);
  QObject::connect(&d_->render_timer, &QTimer::timeout, this, [this] { render(); });
  d_->piece_timer.setSingleShot(true);
  QObject::connect(&d_->piece_timer, &QTimer::timeout, this, [this] { add_next_pieces(); });
  d_->quiet_timer.setSingleShot(true);
  QObject::connect(&d_->quiet_timer, &QTimer::timeout, this, [this] {
    emit MsgAtRest();
    memory_pages::ReturnFreeHeap();
  });
}

OrqScene::~OrqScene() {
  d_->pick_connection.disconnect();
  d_->window->SetPainter(nullptr);
  d_->painter.reset();
  if (QVTKOpenGLWindow* shown = d_->widget ? d_->widget->embeddedOpenGLWindow() : nullptr)
    shown->removeEventFilter(d_->drag_guard.get());
  d_->drag_guard.reset();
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
  remove_point_cloud(id);
  return d_->viewer->add_display_cloud(id, points, count);
}

bool OrqScene::add_point_cloud_in_pieces(const std::string& id, std::shared_ptr<const DisplayCloud> cloud) {
  if (!cloud || cloud->size() <= kPiecePoints) {
    return cloud ? add_point_cloud(id, *cloud) : add_point_cloud(id, nullptr, 0);
  }
  if (contains_point_cloud(id)) return false;
  Impl::Pieced& p = d_->pieced[id];
  p.cloud = std::move(cloud);
  d_->piece_timer.start(0);
  return true;
}

bool OrqScene::is_adding_pieces() const { return d_->piece_timer.isActive(); }

void OrqScene::add_next_pieces() {
  QElapsedTimer clock;
  clock.start();
  bool more = false;
  for (auto& entry : d_->pieced) {
    Impl::Pieced& p = entry.second;
    while (p.cloud && p.next < p.cloud->size() && clock.elapsed() < Impl::kPieceMs) {
      const std::size_t n = std::min(kPiecePoints, p.cloud->size() - p.next);
      // The first piece has the cloud's id; the others the cloud's, a unit separator and their number (no id the
      // application gives holds one).
      const std::string piece =
          p.ids.empty() ? entry.first : entry.first + '\x1f' + std::to_string(p.ids.size());
      if (!d_->viewer->add_display_cloud(piece, p.cloud->data() + p.next, n)) {
        p.next = p.cloud->size();
        break;
      }
      p.ids.push_back(piece);
      p.next += n;
      if (p.point_size > 0)
        d_->viewer->setPointCloudRenderingProperties(pcl::visualization::PCL_VISUALIZER_POINT_SIZE, p.point_size,
                                                     piece);
      if (p.unpickable) d_->viewer->set_cloud_point_pickable(piece, false);
      if (p.outline) d_->viewer->ClearCloudOutlineFilter(piece);
      request_render();
    }
    if (p.cloud && p.next < p.cloud->size())
      more = true;
    else
      p.cloud.reset();  // every piece is in: the points go; the entry stays for removing the pieces
  }
  if (more) d_->piece_timer.start(0);
}

bool OrqScene::remove_point_cloud(const std::string& id) {
  auto pieced = d_->pieced.find(id);
  if (pieced != d_->pieced.end()) {
    const std::vector<std::string> ids = std::move(pieced->second.ids);
    d_->pieced.erase(pieced);
    for (const std::string& piece : ids) remove_shown_cloud(piece);
    return true;
  }
  return remove_shown_cloud(id);
}

bool OrqScene::remove_shown_cloud(const std::string& id) {
  // A cloud the frame being drawn has yet to draw leaves the scene now and the renderer when that frame ends.
  pcl::visualization::CloudActorMapPtr clouds = d_->viewer->getCloudActorMap();
  auto it = clouds->find(id);
  if (it != clouds->end() && d_->painter->Retire(it->second.actor)) {
    clouds->erase(it);
    return true;
  }
  return d_->viewer->remove_display_cloud(id);
}

void OrqScene::remove_all_point_clouds() {
  d_->pieced.clear();
  d_->piece_timer.stop();
  d_->painter->Abort();
  d_->viewer->removeAllPointClouds(0);
}

bool OrqScene::contains_point_cloud(const std::string& id) const {
  if (d_->pieced.count(id)) return true;
  pcl::visualization::CloudActorMapPtr clouds = d_->viewer->getCloudActorMap();
  return clouds->find(id) != clouds->end();
}

bool OrqScene::set_point_size(const std::string& id, double size) {
  auto pieced = d_->pieced.find(id);
  if (pieced != d_->pieced.end()) {
    pieced->second.point_size = size;
    for (const std::string& piece : pieced->second.ids)
      d_->viewer->setPointCloudRenderingProperties(pcl::visualization::PCL_VISUALIZER_POINT_SIZE, size, piece);
    return true;
  }
  if (!contains_point_cloud(id)) return false;
  return d_->viewer->setPointCloudRenderingProperties(pcl::visualization::PCL_VISUALIZER_POINT_SIZE, size, id);
}

void OrqScene::set_cloud_point_pickable(const std::string& id, bool pickable) {
  auto pieced = d_->pieced.find(id);
  if (pieced != d_->pieced.end()) {
    pieced->second.unpickable = !pickable;
    for (const std::string& piece : pieced->second.ids) d_->viewer->set_cloud_point_pickable(piece, pickable);
    return;
  }
  d_->viewer->set_cloud_point_pickable(id, pickable);
}

void OrqScene::ClearCloudOutlineFilter(const std::string& id) {
  auto pieced = d_->pieced.find(id);
  if (pieced != d_->pieced.end()) {
    pieced->second.outline = true;
    for (const std::string& piece : pieced->second.ids) d_->viewer->ClearCloudOutlineFilter(piece);
    return;
  }
  d_->viewer->ClearCloudOutlineFilter(id);
}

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
  // Rendering draws into the view's window and presents it (a large frame over the next turns of the event
  // loop): no separate repaint needed.
  d_->window->Render();
  d_->viewer->drop_spare_clouds();
  d_->since_render.start();
}

void OrqScene::request_render() {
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

void OrqScene::set_slice_points(std::size_t points) { d_->painter->SetSlicePoints(points); }

bool OrqScene::is_drawing_frame() const { return d_->painter->Drawing(); }

void OrqScene::hold_frames(bool held) { d_->painter->Hold(held); }

bool OrqScene::frames_held() const { return d_->painter->Held(); }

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

bool OrqScene::is_area_pick_running() const {
  pcl::visualization::ORQ_pcl_visualizer_interactor_style* style = d_->viewer->orq_style();
  pcl::visualization::ORQ_PointPickingCallback* callback = style ? style->area_pick_callback() : nullptr;
  return callback && callback->area_pick_running();
}

void OrqScene::set_pick_slice_points(std::size_t points) {
  pcl::visualization::ORQ_pcl_visualizer_interactor_style* style = d_->viewer->orq_style();
  if (pcl::visualization::ORQ_PointPickingCallback* callback = style ? style->area_pick_callback() : nullptr)
    callback->set_pick_slice_points(points);
}
