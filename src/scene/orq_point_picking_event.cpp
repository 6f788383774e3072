#include "orq_point_picking_event.h"

#include <pcl/console/print.h>
#include <vtkActor.h>
#include <vtkActorCollection.h>
#include <vtkAreaPicker.h>
#include <vtkDataSet.h>
#include <vtkExtractGeometry.h>
#include <vtkIdTypeArray.h>
#include <vtkMapper.h>
#include <vtkMatrix4x4.h>
#include <vtkPlanes.h>
#include <vtkPointData.h>
#include <vtkPointPicker.h>
#include <vtkPolyData.h>
#include <vtkProp3DCollection.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkTransform.h>
#include <vtkVertexGlyphFilter.h>

#include "orq_pcl_visualizer_interactor_style.h"

namespace pcl {
namespace visualization {

namespace {
// Name of the per-point index array added to a cloud's data for area picking.
constexpr const char* kPickIndicesArray = "Indices";

bool orq_pick_is_identity(vtkMatrix4x4* m) {
  if (!m) return true;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (m->GetElement(r, c) != (r == c ? 1.0 : 0.0)) return false;
  return true;
}
}  // namespace

void ORQ_PointPickingCallback::Execute(vtkObject* caller, unsigned long event_id, void* /*call_data*/) {
  auto* style = ORQ_pcl_visualizer_interactor_style::SafeDownCast(caller);
  if (!style) return;
  vtkRenderWindowInteractor* iren = style->GetInteractor();
  if (!iren) return;

  if (style->is_area_picking()) {
    if (event_id == vtkCommand::LeftButtonPressEvent) {
      style->base_left_button_down();
      set_press_position(iren->GetEventPosition()[0], iren->GetEventPosition()[1]);
    } else if (event_id == vtkCommand::LeftButtonReleaseEvent) {
      style->base_left_button_up();
      OrqAreaPickingEvent event;
      event.actors = vtkSmartPointer<vtkActorCollection>::New();
      event.count = performAreaPick(iren, event.indices, event.actors);
      style->emit_area_picking(event);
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

  vtkProp3DCollection* props = picker->GetProp3Ds();
  if (!props || props->GetNumberOfItems() == 0) return 0;

  int total = 0;
  props->InitTraversal();
  for (vtkProp3D* prop = props->GetNextProp3D(); prop; prop = props->GetNextProp3D()) {
    auto* actor = vtkActor::SafeDownCast(prop);
    if (!actor || !actor->GetPickable()) continue;
    actors->AddItem(actor);
    indices.emplace_back();
    std::vector<int>& list = indices.back();

    vtkMapper* mapper = actor->GetMapper();
    auto* data = mapper ? vtkPolyData::SafeDownCast(mapper->GetInput()) : nullptr;
    if (!data) continue;

    // Number the points so that the extracted ones can be traced back to the cloud.
    if (data->GetPointData()->HasArray(kPickIndicesArray)) data->GetPointData()->RemoveArray(kPickIndicesArray);
    const vtkIdType n = data->GetNumberOfPoints();
    vtkSmartPointer<vtkIdTypeArray> numbers = vtkSmartPointer<vtkIdTypeArray>::New();
    numbers->SetNumberOfComponents(1);
    numbers->SetName(kPickIndicesArray);
    numbers->SetNumberOfTuples(n);
    for (vtkIdType i = 0; i < n; ++i) numbers->SetValue(i, i);
    data->GetPointData()->AddArray(numbers);

    // The frustum is in world coordinates; the data is in the actor's own. When the actor is placed by a
    // transform, map each point into the world before testing it.
    vtkSmartPointer<vtkPlanes> frustum = vtkSmartPointer<vtkPlanes>::New();
    frustum->SetPoints(picker->GetFrustum()->GetPoints());
    frustum->SetNormals(picker->GetFrustum()->GetNormals());
    vtkMatrix4x4* placement = actor->GetMatrix();
    if (!orq_pick_is_identity(placement)) {
      vtkSmartPointer<vtkTransform> to_world = vtkSmartPointer<vtkTransform>::New();
      to_world->SetMatrix(placement);
      frustum->SetTransform(to_world);
    }

    vtkSmartPointer<vtkExtractGeometry> extract = vtkSmartPointer<vtkExtractGeometry>::New();
    extract->SetImplicitFunction(frustum);
    extract->SetInputData(data);
    vtkSmartPointer<vtkVertexGlyphFilter> glyphs = vtkSmartPointer<vtkVertexGlyphFilter>::New();
    glyphs->SetInputConnection(extract->GetOutputPort());
    glyphs->Update();
    vtkPolyData* selected = glyphs->GetOutput();
    auto* ids = vtkIdTypeArray::SafeDownCast(selected->GetPointData()->GetArray(kPickIndicesArray));
    if (!ids) continue;
    const vtkIdType m = ids->GetNumberOfTuples();
    list.reserve(static_cast<size_t>(m));
    for (vtkIdType i = 0; i < m; ++i) list.push_back(static_cast<int>(ids->GetValue(i)));
    total += static_cast<int>(m);
  }
  return total;
}

}  // namespace visualization
}  // namespace pcl
