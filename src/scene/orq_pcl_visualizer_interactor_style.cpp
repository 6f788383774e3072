/*
 * Interactor style that adds area picking, a shared run of point numbers for picking, and its own
 * key handling to PCL's style. Initialize must run first: it installs the mouse callback that area
 * picking goes through, and OnKeyDown refuses to work without it. Switching area picking on or off
 * swaps the interactor's picker together with CurrentMode, so the two always change as a pair
 * here. number_points gives each cloud passed to it an array of point indices that views one run
 * owned by the style. Key presses go to camera save and restore, handler switching or zoom, and
 * all but digits then reach the registered keyboard callbacks.
 */
#include "orq_pcl_visualizer_interactor_style.h"

#include <algorithm>
#include <cctype>
#include <string>

#include <pcl/console/print.h>
#include <pcl/visualization/keyboard_event.h>
#include <pcl/visualization/point_cloud_handlers.h>
#include <vtkAbstractPicker.h>
#include <vtkAreaPicker.h>
#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkIdTypeArray.h>
#include <vtkLODActor.h>
#include <vtkMapper.h>
#include <vtkObjectFactory.h>
#include <vtkPNGWriter.h>
#include <vtkPointData.h>
#include <vtkPointPicker.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRendererCollection.h>
#include <vtkWindowToImageFilter.h>

#include "orq_point_picking_event.h"

namespace pcl {
namespace visualization {

namespace {
// Values of vtkInteractorStyleRubberBandPick::CurrentMode.
constexpr int kStyleOrientMode = 0;
constexpr int kStyleSelectMode = 1;
}  // namespace

vtkStandardNewMacro(ORQ_pcl_visualizer_interactor_style);

ORQ_pcl_visualizer_interactor_style::ORQ_pcl_visualizer_interactor_style() = default;

// Cancels an area pick still in progress while the style's members exist, then drops the
// subscribers. Before Initialize there is no callback of our type, so the cancel is skipped.
ORQ_pcl_visualizer_interactor_style::~ORQ_pcl_visualizer_interactor_style() {
  if (ORQ_PointPickingCallback* callback = area_pick_callback()) callback->cancel_area_pick();
  orq_area_picking_signal_.disconnect_all_slots();
}

// Null when no callback is set or when it is still the base's, so callers test the result before
// use.
ORQ_PointPickingCallback* ORQ_pcl_visualizer_interactor_style::area_pick_callback() const {
  return dynamic_cast<ORQ_PointPickingCallback*>(mouse_callback_.GetPointer());
}

void ORQ_pcl_visualizer_interactor_style::Initialize() {
  PCLVisualizerInteractorStyle::Initialize();
  // Replace the base's mouse callback by ours, for the same two events.
  if (mouse_callback_) RemoveObserver(mouse_callback_);
  vtkSmartPointer<ORQ_PointPickingCallback> callback = vtkSmartPointer<ORQ_PointPickingCallback>::New();
  mouse_callback_ = callback;
  AddObserver(vtkCommand::LeftButtonPressEvent, mouse_callback_);
  AddObserver(vtkCommand::LeftButtonReleaseEvent, mouse_callback_);
}

// Read from the inherited mode rather than a flag of our own, so it cannot disagree with what the
// rubber band style is doing.
bool ORQ_pcl_visualizer_interactor_style::is_area_picking() const { return CurrentMode == kStyleSelectMode; }

// Each branch requires the opposite mode, so repeating a call changes nothing. A second enable
// would otherwise store the area picker in kept_picker_ and lose the original one.
void ORQ_pcl_visualizer_interactor_style::set_area_picking_status(bool picking_status) {
  if (!Interactor) return;
  if (picking_status && CurrentMode == kStyleOrientMode) {
    kept_picker_ = Interactor->GetPicker();
    point_picker_ = vtkPointPicker::SafeDownCast(Interactor->GetPicker());
    Interactor->SetPicker(vtkSmartPointer<vtkAreaPicker>::New());
    CurrentMode = kStyleSelectMode;
  } else if (!picking_status && CurrentMode == kStyleSelectMode) {
    // Cancelled while the mode is still select and the area picker is still installed; the
    // original picker comes back afterwards.
    if (ORQ_PointPickingCallback* callback = area_pick_callback()) callback->cancel_area_pick();
    CurrentMode = kStyleOrientMode;
    Interactor->SetPicker(kept_picker_);
    kept_picker_ = nullptr;
  }
}

// Detaches the style and its snapshot filter from the window. The next key press gives the filter
// the interactor's current window again.
void ORQ_pcl_visualizer_interactor_style::release_render_window() {
  win_ = nullptr;
  if (wif_) wif_->SetInput(nullptr);
}

// The returned connection lets the caller unsubscribe alone; the destructor disconnects whoever is
// left.
boost::signals2::connection ORQ_pcl_visualizer_interactor_style::registerOrqAreaPickingCallback(
    std::function<void(OrqAreaPickingEvent&)> callback) {
  return orq_area_picking_signal_.connect(callback);
}

// Attaches point indices 0 to n-1 to the polydata without copying them: the array is a view of the
// start of pick_numbers_, which grows when a cloud exceeds it. Call it again after the number of
// points changes, as the view's length is fixed here.
void ORQ_pcl_visualizer_interactor_style::number_points(vtkPolyData* data) {
  if (!data) return;
  vtkPointData* point_data = data->GetPointData();
  if (point_data->HasArray(kPickIndicesArray)) point_data->RemoveArray(kPickIndicesArray);
  const vtkIdType n = data->GetNumberOfPoints();
  const vtkIdType had = pick_numbers_ ? pick_numbers_->GetNumberOfTuples() : 0;
  if (had < n) {
    // Room for clouds somewhat larger; the clouds viewing the old run view the new one before it goes (a cloud
    // that left the scene meanwhile is refilled, its arrays dropped unread, before it is shown again).
    auto numbers = vtkSmartPointer<vtkIdTypeArray>::New();
    // Growing by at least half keeps a slowly increasing cloud size from reallocating each time.
    // From nothing, 800,000 points reserve 900,000; a later cloud of 1,000,000 then reserves
    // max(1,125,000, 1,350,000) = 1,350,000.
    numbers->SetNumberOfTuples(std::max(n + n / 8, had + had / 2));
    vtkIdType* v = numbers->GetPointer(0);
    for (vtkIdType i = 0; i < numbers->GetNumberOfTuples(); ++i) v[i] = i;
    const vtkIdType* old_first = pick_numbers_ ? pick_numbers_->GetPointer(0) : nullptr;
    if (old_first && cloud_actors_)
      for (const auto& entry : *cloud_actors_) {
        vtkMapper* mapper = entry.second.actor ? entry.second.actor->GetMapper() : nullptr;
        auto* cloud = mapper ? vtkPolyData::SafeDownCast(mapper->GetInput()) : nullptr;
        auto* view = cloud ? vtkIdTypeArray::SafeDownCast(cloud->GetPointData()->GetArray(kPickIndicesArray)) : nullptr;
        // The view keeps its length and its values, since both runs hold the same numbers from 0.
        // The pointer test leaves alone arrays that do not view the old run.
        if (view && view->GetPointer(0) == old_first) view->SetArray(v, view->GetNumberOfTuples(), /*save=*/1);
      }
    // May free the old run, so it has to follow the loop that moves the views off it.
    pick_numbers_ = numbers;
  }
  auto view = vtkSmartPointer<vtkIdTypeArray>::New();
  view->SetName(kPickIndicesArray);
  // With save set to 1 the view does not free memory that belongs to pick_numbers_. An empty cloud
  // gets an empty array; the run may not even exist then.
  if (n > 0) view->SetArray(pick_numbers_->GetPointer(0), n, /*save=*/1);
  point_data->AddArray(view);
}

void ORQ_pcl_visualizer_interactor_style::OnKeyDown() {
  if (!init_) {
    pcl::console::print_error(
        "[PCLVisualizerInteractorStyle] Interactor style not initialized. Please call Initialize () before "
        "continuing.\n");
    return;
  }
  if (!rens_) {
    pcl::console::print_error(
        "[PCLVisualizerInteractorStyle] No renderer collection given! Use SetRendererCollection () before "
        "continuing.\n");
    return;
  }
  if (!Interactor) return;

  // Makes the renderer under the mouse pointer the current one, for style operations that act on
  // it.
  FindPokedRenderer(Interactor->GetEventPosition()[0], Interactor->GetEventPosition()[1]);
  // The filter has no input after release_render_window, or before its first use.
  if (wif_ && wif_->GetInput() == nullptr) {
    wif_->SetInput(Interactor->GetRenderWindow());
    wif_->Modified();
    if (snapshot_writer_) snapshot_writer_->Modified();
  }
  if (win_height_ == -1 || win_width_ == -1) {
    const int* win_size = Interactor->GetRenderWindow()->GetSize();
    win_height_ = win_size[0];
    win_width_ = win_size[1];
  }

  const bool shift = Interactor->GetShiftKey() != 0;
  const bool ctrl = Interactor->GetControlKey() != 0;
  const bool alt = Interactor->GetAltKey() != 0;
  bool keymod = false;
  switch (modifier_) {
    case INTERACTOR_KB_MOD_ALT: keymod = alt; break;
    case INTERACTOR_KB_MOD_CTRL: keymod = ctrl; break;
    case INTERACTOR_KB_MOD_SHIFT: keymod = shift; break;
  }

  const char* sym = Interactor->GetKeySym();
  // An absent key symbol becomes an empty string and first becomes '\0', which matches none of the
  // tests below; the event is still signalled.
  const std::string key = sym ? sym : "";
  const char first = key.empty() ? '\0' : key[0];

  // Ctrl+S: remember the camera.
  if ((first == 'S' || first == 's') && ctrl && !alt && !shift) {
    getCameraParameters(camera_);
    camera_saved_ = true;
    pcl::console::print_info("Camera parameters saved, you can press CTRL + R to restore.\n");
  }
  // Ctrl+R: restore it.
  if ((first == 'R' || first == 'r') && ctrl && !alt && !shift) {
    if (camera_saved_) {
      setCameraParameters(camera_);
      pcl::console::print_info("Camera parameters restored.\n");
    } else {
      pcl::console::print_info("No camera parameters saved for restoring.\n");
    }
  }

  // Digits: switch geometry handlers (with the handler modifier) or colour handlers.
  if (std::isdigit(static_cast<unsigned char>(first))) {
    // Key 1 selects handler 0, key 9 handler 8 and key 0 handler 9; Ctrl adds ten, so Ctrl+3
    // selects handler 12.
    int index = first - '0' - 1;
    if (index == -1) index = 9;
    if (ctrl) index += 10;
    if (cloud_actors_) {
      if (keymod) {
        for (auto& entry : *cloud_actors_) {
          CloudActor* act = &entry.second;
          // Clouds with fewer handlers, or none, keep what they show while the others switch.
          if (index >= static_cast<int>(act->geometry_handlers.size())) continue;
          act->geometry_handler_index_ = index;
          vtkSmartPointer<vtkPoints> points;
          act->geometry_handlers[index]->getGeometry(points);
          if (!points) continue;
          vtkSmartPointer<vtkCellArray> vertices = vtkSmartPointer<vtkCellArray>::New();
          // One vertex cell per point, because polydata points without cells are not drawn.
          for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i) vertices->InsertNextCell(1, &i);
          vtkSmartPointer<vtkPolyData> data = vtkSmartPointer<vtkPolyData>::New();
          data->SetPoints(points);
          data->SetVerts(vertices);
          if (act->actor->GetMapper()) act->actor->GetMapper()->SetInputDataObject(data);
          act->actor->Modified();
        }
      } else {
        for (auto& entry : *cloud_actors_) {
          CloudActor* act = &entry.second;
          if (index >= static_cast<int>(act->color_handlers.size())) continue;
          act->color_handler_index_ = index;
          vtkSmartPointer<vtkDataArray> scalars = act->color_handlers[index]->getColor();
          vtkMapper* mapper = act->actor->GetMapper();
          if (!scalars || !mapper) continue;
          double minmax[2];
          // The mapper's range follows the new scalars, so its colour table spans their actual
          // minimum to maximum instead of the previous handler's.
          scalars->GetRange(minmax);
          auto* data = vtkPolyData::SafeDownCast(mapper->GetInput());
          if (data) data->GetPointData()->SetScalars(scalars);
          mapper->SetScalarRange(minmax);
          mapper->SetScalarModeToUsePointData();
          mapper->ScalarVisibilityOn();
        }
      }
    }
    // Digits end here, so keyboard callbacks do not receive them, even when no cloud had such a
    // handler.
    Interactor->Render();
    return;
  }

  if (key.find("XF86ZoomIn") != std::string::npos)
    zoomIn();
  else if (key.find("XF86ZoomOut") != std::string::npos)
    zoomOut();

  KeyboardEvent event(true, key, Interactor->GetKeyCode(), alt, ctrl, shift);
  // Signalled before rendering, so scene changes made by the callbacks appear in this frame.
  // Ctrl+S, Ctrl+R and the zoom keys arrive here too, after their own action.
  keyboard_signal_(event);
  rens_->Render();
  Interactor->Render();
}

}  // namespace visualization
}  // namespace pcl
