#include "orq_point_picking_event.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <string>

#include <pcl/console/print.h>
#include <vtkActor.h>
#include <vtkActorCollection.h>
#include <vtkAreaPicker.h>
#include <vtkDataSet.h>
#include <vtkFloatArray.h>
#include <vtkDoubleArray.h>
#include <vtkIdTypeArray.h>
#include <vtkMapper.h>
#include <vtkMatrix4x4.h>
#include <vtkPlanes.h>
#include <vtkPoints.h>
#include <vtkPointData.h>
#include <vtkPointPicker.h>
#include <vtkPolyData.h>
#include <vtkProp3DCollection.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkType.h>

#include "orq_pcl_visualizer_interactor_style.h"

namespace pcl {
namespace visualization {

// One plane of the picker's frustum: its normal and a point on it.
struct OrqPickPlane {
  double n[3];
  double o[3];
};

namespace {
bool orq_pick_is_identity(vtkMatrix4x4* m) {
  if (!m) return true;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (m->GetElement(r, c) != (r == c ? 1.0 : 0.0)) return false;
  return true;
}

// Whether the point `x`, placed by the rows `m` of its actor's matrix when it has one, lies inside the `count`
// planes (`P` of them when P is not 0). The test is the one VTK's geometry extraction makes with the frustum as
// implicit function, in the same double arithmetic: the point is inside when no plane finds it on or in front
// of it (n . (x - o) >= 0); so a point with a coordinate that is not a number counts as inside, as it did there.
template <int P>
inline bool orq_pick_inside(const double in[3], const OrqPickPlane* planes, int count, const double* m) {
  double x[3] = {in[0], in[1], in[2]};
  if (m) {
    x[0] = m[0] * in[0] + m[1] * in[1] + m[2] * in[2] + m[3];
    x[1] = m[4] * in[0] + m[5] * in[1] + m[6] * in[2] + m[7];
    x[2] = m[8] * in[0] + m[9] * in[1] + m[10] * in[2] + m[11];
  }
  const int n = P > 0 ? P : count;
  for (int p = 0; p < n; ++p) {
    const OrqPickPlane& q = planes[p];
    if (q.n[0] * (x[0] - q.o[0]) + q.n[1] * (x[1] - q.o[1]) + q.n[2] * (x[2] - q.o[2]) >= 0.0) return false;
  }
  return true;
}

// Appends to `out` the index of every point i in [begin, end) of `xyz` (three values a point) that is inside.
template <int P, typename T>
void orq_pick_select(const T* xyz, vtkIdType begin, vtkIdType end, const OrqPickPlane* planes, int count,
                     const double* m, std::vector<int>& out) {
  for (vtkIdType i = begin; i < end; ++i) {
    const double x[3] = {double(xyz[3 * i]), double(xyz[3 * i + 1]), double(xyz[3 * i + 2])};
    if (orq_pick_inside<P>(x, planes, count, m)) out.push_back(int(i));
  }
}
}  // namespace

// The points of the picked actors inside the area picker's frustum, found a slice at a time. Each actor is
// tested point by point straight from its coordinates, in one pass, writing only the indices it keeps (no
// copy of the cloud, nothing allocated per point); the lists grow geometrically.
class OrqAreaSelection {
 public:
  // The picker's candidate props that are pickable actors, in its order, each with its points numbered for
  // tracing (the "Indices" array). Null when the picker has no candidates.
  static std::unique_ptr<OrqAreaSelection> Begin(vtkAreaPicker* picker, ORQ_pcl_visualizer_interactor_style* style) {
    vtkProp3DCollection* props = picker->GetProp3Ds();
    if (!props || props->GetNumberOfItems() == 0) return nullptr;
    std::unique_ptr<OrqAreaSelection> s(new OrqAreaSelection);
    vtkPlanes* frustum = picker->GetFrustum();
    for (int i = 0; frustum && i < frustum->GetNumberOfPlanes(); ++i) {
      OrqPickPlane plane;
      frustum->GetNormals()->GetTuple(i, plane.n);
      frustum->GetPoints()->GetPoint(i, plane.o);
      s->planes_.push_back(plane);
    }
    CloudActorMapPtr clouds = style ? style->getCloudActorMap() : nullptr;
    props->InitTraversal();
    for (vtkProp3D* prop = props->GetNextProp3D(); prop; prop = props->GetNextProp3D()) {
      auto* actor = vtkActor::SafeDownCast(prop);
      if (!actor || !actor->GetPickable()) continue;
      Picked p;
      p.actor = actor;
      if (clouds)
        for (const auto& entry : *clouds)
          if (entry.second.actor.GetPointer() == actor) p.cloud_id = entry.first;
      vtkMapper* mapper = actor->GetMapper();
      p.data = mapper ? vtkPolyData::SafeDownCast(mapper->GetInput()) : nullptr;
      if (p.data && p.data->GetPoints()) {
        p.xyz = p.data->GetPoints()->GetData();
        p.n = p.data->GetNumberOfPoints();
        if (style)
          style->number_points(p.data);
        else
          NumberPoints(p.data);
        // The frustum is in world coordinates, the points in the actor's own: an actor placed by a transform has
        // each point mapped into the world before it is tested.
        vtkMatrix4x4* placement = actor->GetMatrix();
        p.placed = !orq_pick_is_identity(placement);
        for (int r = 0; p.placed && r < 3; ++r)
          for (int c = 0; c < 4; ++c) p.m[4 * r + c] = placement->GetElement(r, c);
      }
      s->picked_.push_back(std::move(p));
    }
    return s;
  }

  // True while every picked cloud is still the one shown under its id (its points are those the pick began
  // with).
  bool StillShown(ORQ_pcl_visualizer_interactor_style* style) const {
    CloudActorMapPtr clouds = style ? style->getCloudActorMap() : nullptr;
    for (const Picked& p : picked_) {
      if (p.cloud_id.empty()) continue;
      if (!clouds) return false;
      auto it = clouds->find(p.cloud_id);
      if (it == clouds->end() || it->second.actor.GetPointer() != p.actor.GetPointer()) return false;
    }
    return true;
  }

  // Tests up to `max_points` points (0: no limit) and for `max_ms` at most (0: no limit); true once every
  // point has been tested.
  bool Run(std::size_t max_points, int max_ms) {
    QElapsedTimer clock;
    clock.start();
    constexpr vtkIdType kChunk = 65536;  // points tested between looks at the clock
    std::size_t tested = 0;
    while (next_ < picked_.size()) {
      Picked& p = picked_[next_];
      if (p.done >= p.n) {
        ++next_;
        continue;
      }
      if ((max_points && tested >= max_points) || (max_ms && clock.elapsed() >= max_ms)) return false;
      vtkIdType count = std::min(kChunk, p.n - p.done);
      if (max_points) count = std::min<vtkIdType>(count, vtkIdType(max_points - tested));
      Select(p, p.done, p.done + count);
      p.done += count;
      tested += std::size_t(count);
    }
    return true;
  }

  // The result: the total, one list per picked actor and the actors, in the picker's order.
  int Take(std::vector<std::vector<int>>& indices, vtkActorCollection* actors) {
    int total = 0;
    for (Picked& p : picked_) {
      actors->AddItem(p.actor);
      total += int(p.list.size());
      indices.push_back(std::move(p.list));
    }
    picked_.clear();
    return total;
  }

 private:
  struct Picked {
    vtkSmartPointer<vtkActor> actor;
    std::string cloud_id;  // the id it is shown under, empty when it shows no cloud of the scene
    vtkSmartPointer<vtkPolyData> data;
    vtkSmartPointer<vtkDataArray> xyz;
    vtkIdType n = 0;     // its points
    vtkIdType done = 0;  // those tested so far
    bool placed = false;
    double m[12] = {};  // rows 0 to 2 of its matrix, when placed
    std::vector<int> list;
  };

  OrqAreaSelection() = default;

  // A pick without the scene's style numbers the points in an array of their own.
  static void NumberPoints(vtkPolyData* data) {
    const char* name = ORQ_pcl_visualizer_interactor_style::kPickIndicesArray;
    if (data->GetPointData()->HasArray(name)) data->GetPointData()->RemoveArray(name);
    const vtkIdType n = data->GetNumberOfPoints();
    vtkSmartPointer<vtkIdTypeArray> numbers = vtkSmartPointer<vtkIdTypeArray>::New();
    numbers->SetName(name);
    numbers->SetNumberOfTuples(n);
    for (vtkIdType i = 0; i < n; ++i) numbers->SetValue(i, i);
    data->GetPointData()->AddArray(numbers);
  }

  template <int P>
  void SelectIn(Picked& p, vtkIdType begin, vtkIdType end) {
    const double* m = p.placed ? p.m : nullptr;
    const int count = int(planes_.size());
    if (auto* f = vtkFloatArray::SafeDownCast(p.xyz)) {
      orq_pick_select<P>(f->GetPointer(0), begin, end, planes_.data(), count, m, p.list);
    } else if (auto* d = vtkDoubleArray::SafeDownCast(p.xyz)) {
      orq_pick_select<P>(d->GetPointer(0), begin, end, planes_.data(), count, m, p.list);
    } else {
      double x[3];
      for (vtkIdType i = begin; i < end; ++i) {
        p.xyz->GetTuple(i, x);
        if (orq_pick_inside<P>(x, planes_.data(), count, m)) p.list.push_back(int(i));
      }
    }
  }

  void Select(Picked& p, vtkIdType begin, vtkIdType end) {
    if (!p.xyz || p.xyz->GetNumberOfComponents() != 3) return;
    // The frustum of an area pick has six planes.
    if (planes_.size() == 6)
      SelectIn<6>(p, begin, end);
    else
      SelectIn<0>(p, begin, end);
  }

  std::vector<OrqPickPlane> planes_;
  std::vector<Picked> picked_;
  std::size_t next_ = 0;
};

ORQ_PointPickingCallback::ORQ_PointPickingCallback() = default;

ORQ_PointPickingCallback::~ORQ_PointPickingCallback() = default;

void ORQ_PointPickingCallback::Execute(vtkObject* caller, unsigned long event_id, void* /*call_data*/) {
  auto* style = ORQ_pcl_visualizer_interactor_style::SafeDownCast(caller);
  if (!style) return;
  vtkRenderWindowInteractor* iren = style->GetInteractor();
  if (!iren) return;

  if (style->is_area_picking()) {
    if (event_id == vtkCommand::LeftButtonPressEvent) {
      cancel_area_pick();  // a new rectangle
      style->base_left_button_down();
      set_press_position(iren->GetEventPosition()[0], iren->GetEventPosition()[1]);
    } else if (event_id == vtkCommand::LeftButtonReleaseEvent) {
      style->base_left_button_up();
      start_area_pick(style, iren);
    }
    return;
  }
  if (event_id == vtkCommand::LeftButtonPressEvent) {
    if (iren->GetShiftKey()) {
      float x = 0.0f, y = 0.0f, z = 0.0f;
      const int idx = performSinglePick(iren, x, y, z);
      if (idx != -1) style->emit_point_picking(PointPickingEvent(idx, x, y, z));
    } else if (iren->GetAltKey()) {
      pick_first_ = !pick_first_;
      float x = 0.0f, y = 0.0f, z = 0.0f;
      int idx = -1;
      if (pick_first_)
        idx_ = performSinglePick(iren, x_, y_, z_);
      else
        idx = performSinglePick(iren, x, y, z);
      style->emit_point_picking(PointPickingEvent(idx_, idx, x_, y_, z_, x, y, z));
    }
    style->base_left_button_down();
  } else if (event_id == vtkCommand::LeftButtonReleaseEvent) {
    style->base_left_button_up();
  }
}

int ORQ_PointPickingCallback::performSinglePick(vtkRenderWindowInteractor* interactor, float& x, float& y, float& z) {
  auto* picker = interactor ? vtkPointPicker::SafeDownCast(interactor->GetPicker()) : nullptr;
  if (!picker) {
    pcl::console::print_error("Point picker not available, not selecting any points!\n");
    return -1;
  }
  const int mouse_x = interactor->GetEventPosition()[0];
  const int mouse_y = interactor->GetEventPosition()[1];
  interactor->StartPickCallback();
  vtkRenderer* renderer = interactor->FindPokedRenderer(mouse_x, mouse_y);
  picker->Pick(mouse_x, mouse_y, 0.0, renderer);
  const vtkIdType id = picker->GetPointId();
  vtkDataSet* data = picker->GetDataSet();
  if (data && id >= 0 && id < data->GetNumberOfPoints()) {
    double p[3];
    data->GetPoint(id, p);
    x = static_cast<float>(p[0]);
    y = static_cast<float>(p[1]);
    z = static_cast<float>(p[2]);
  }
  return static_cast<int>(id);
}

int ORQ_PointPickingCallback::performAreaPick(vtkRenderWindowInteractor* interactor,
                                              std::vector<std::vector<int>>& indices,
                                              vtkSmartPointer<vtkActorCollection>& actors) {
  if (!actors)
    actors = vtkSmartPointer<vtkActorCollection>::New();
  else
    actors->RemoveAllItems();
  indices.clear();

  // Only an area picker can pick a rectangle; anything else picks nothing.
  auto* picker = interactor ? vtkAreaPicker::SafeDownCast(interactor->GetPicker()) : nullptr;
  if (!picker) return 0;

  const int* pos = interactor->GetEventPosition();
  vtkRenderer* renderer = interactor->FindPokedRenderer(pos[0], pos[1]);
  picker->AreaPick(x_, y_, pos[0], pos[1], renderer);
  std::unique_ptr<OrqAreaSelection> selection = OrqAreaSelection::Begin(
      picker, ORQ_pcl_visualizer_interactor_style::SafeDownCast(interactor->GetInteractorStyle()));
  if (!selection) return 0;
  selection->Run(0, 0);
  return selection->Take(indices, actors);
}

void ORQ_PointPickingCallback::cancel_area_pick() {
  if (next_slice_) next_slice_->stop();
  selection_.reset();
  selection_style_ = nullptr;
}

void ORQ_PointPickingCallback::start_area_pick(ORQ_pcl_visualizer_interactor_style* style,
                                               vtkRenderWindowInteractor* interactor) {
  cancel_area_pick();
  auto* picker = vtkAreaPicker::SafeDownCast(interactor->GetPicker());
  if (picker) {
    const int* pos = interactor->GetEventPosition();
    vtkRenderer* renderer = interactor->FindPokedRenderer(pos[0], pos[1]);
    picker->AreaPick(x_, y_, pos[0], pos[1], renderer);
    selection_ = OrqAreaSelection::Begin(picker, style);
  }
  selection_style_ = style;
  if (!selection_) {
    // Nothing under the rectangle: the signal says so at once.
    OrqAreaPickingEvent event;
    event.actors = vtkSmartPointer<vtkActorCollection>::New();
    style->emit_area_picking(event);
    selection_style_ = nullptr;
    return;
  }
  continue_area_pick();
}

void ORQ_PointPickingCallback::continue_area_pick() {
  if (!selection_ || !selection_style_) return;
  ORQ_pcl_visualizer_interactor_style* style = selection_style_;
  if (!selection_->StillShown(style)) {
    // A picked cloud left the scene: what the rectangle covered is no longer shown.
    cancel_area_pick();
    return;
  }
  if (!selection_->Run(slice_points_, slice_points_ ? 0 : kSliceMs)) {
    if (!next_slice_) {
      next_slice_ = std::make_unique<QTimer>();
      next_slice_->setSingleShot(true);
      QObject::connect(next_slice_.get(), &QTimer::timeout, next_slice_.get(), [this] { continue_area_pick(); });
    }
    next_slice_->start(0);
    return;
  }
  OrqAreaPickingEvent event;
  event.actors = vtkSmartPointer<vtkActorCollection>::New();
  event.count = selection_->Take(event.indices, event.actors);
  cancel_area_pick();
  style->emit_area_picking(event);
}

}  // namespace visualization
}  // namespace pcl
