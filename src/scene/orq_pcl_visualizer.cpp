#include "orq_pcl_visualizer.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <GL/gl.h>
#include <vtkActor.h>
#include <vtkActor2DCollection.h>
#include <vtkAxesActor.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkCommand.h>
#include <vtkFloatArray.h>
#include <vtkFollower.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkLODActor.h>
#include <vtkLookupTable.h>
#include <vtkMatrix4x4.h>
#include <vtkOpenGLHelper.h>
#include <vtkOpenGLIndexBufferObject.h>
#include <vtkOpenGLPolyDataMapper.h>
#include <vtkOpenGLVertexBufferObject.h>
#include <vtkOpenGLVertexBufferObjectGroup.h>
#include <vtkOpenGLVertexArrayObject.h>
#include <vtkShaderProgram.h>
#include <vtkMaskPoints.h>
#include <vtkObjectFactory.h>
#include <vtkOrientationMarkerWidget.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProp.h>
#include <vtkPropCollection.h>
#include <vtkProperty.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkRendererCollection.h>
#include <vtkScalarBarActor.h>
#include <vtkTextActor.h>
#include <vtkTextProperty.h>
#include <vtkTypeInt32Array.h>
#include <vtkUnsignedCharArray.h>
#include <vtkVectorText.h>

#include "orq_grid_geometry.h"
#include "orq_pcl_visualizer_interactor_style.h"

namespace pcl {
namespace visualization {

// What the clouds' mappers draw: every point, or the reduced-detail half of each cloud.
class OrqCloudDrawShare {
 public:
  bool reduced = false;
  std::size_t drawn = 0;  // points the clouds' mappers drew, added up by them
};


namespace {

// The base reads no command-line options: it gets an empty argument list.
int& orq_visualizer_no_args() {
  static int argc = 0;
  argc = 0;
  return argc;
}

vtkSmartPointer<vtkRenderer> orq_visualizer_renderer(vtkRenderer* given) {
  if (given) return given;
  return vtkSmartPointer<vtkRenderer>::New();
}

vtkSmartPointer<vtkRenderWindow> orq_visualizer_window(vtkRenderWindow* given) {
  if (given) return given;
  return vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New();
}

// Made here and handed to the base, which keeps its own reference.
ORQ_pcl_visualizer_interactor_style* orq_visualizer_new_style() { return ORQ_pcl_visualizer_interactor_style::New(); }

struct OrqNoteLabel {
  const char* text;
  double x;
  int min_groups;  // shown when the note count reaches this
};
constexpr OrqNoteLabel kOrqNoteLabels[6] = {{"100m", 102.0, 1}, {"150m", 152.0, 2}, {"200m", 202.0, 2},
                                            {"300m", 302.0, 3}, {"400m", 402.0, 4}, {"500m", 502.0, 5}};

template <typename Fn>
void orq_for_each_renderer(vtkRendererCollection* rens, Fn fn) {
  if (!rens) return;
  rens->InitTraversal();
  int index = 0;
  for (vtkRenderer* ren = rens->GetNextItem(); ren; ren = rens->GetNextItem()) fn(ren, index++);
}

}  // namespace

ORQ_pcl_visualizer::ORQ_pcl_visualizer(const std::string& name, vtkRenderer* renderer, vtkRenderWindow* window)
    : PCLVisualizer(orq_visualizer_no_args(), nullptr, orq_visualizer_renderer(renderer), orq_visualizer_window(window),
                    name, orq_visualizer_new_style(), false) {
  if (vtkSmartPointer<PCLVisualizerInteractorStyle> style = getInteractorStyle()) {
    // The base holds the style now; drop the reference New() gave us.
    style->UnRegister(nullptr);
    // The base switches the style's timers on: while a mouse button is held, a 10 ms timer then drew the
    // whole scene twice per tick besides the render of every mouse move, so a drag drew three times per move
    // and kept drawing while the mouse stood still. Each move draws once without them.
    style->UseTimersOff();
  }

  grid_actor_ = vtkSmartPointer<vtkActor>::New();
  grid_actor_->PickableOff();
  for (auto& note : notes_) {
    note = vtkSmartPointer<vtkFollower>::New();
    note->PickableOff();
    note->RotateZ(-90.0);
  }
  color_bar_ = vtkSmartPointer<vtkScalarBarActor>::New();
  cloud_lod_filter_ = vtkSmartPointer<vtkMaskPoints>::New();
  draw_share_ = std::make_unique<OrqCloudDrawShare>();

  color_bar_->SetVerticalTitleSeparation(18);
  color_bar_->SetOrientationToVertical();
  color_bar_->GetPositionCoordinate()->SetCoordinateSystemToNormalizedViewport();
  color_bar_->SetPosition(0.85, 0.05);
  color_bar_->SetWidth(0.05);
  color_bar_->SetHeight(0.4);
  color_bar_->SetNumberOfLabels(6);
  color_bar_->UnconstrainedFontSizeOn();
  color_bar_->SetLabelFormat("%.2f");
  color_bar_->GetLabelTextProperty()->SetFontSize(18);
  color_bar_->GetTitleTextProperty()->SetFontSize(24);
  color_bar_->PickableOff();

  // No frames-per-second text: drop the base's text actor and its per-frame update.
  vtkRenderer* first = getRendererCollection()->GetFirstRenderer();
  if (first) {
    vtkTextActor* fps = nullptr;
    vtkPropCollection* props = first->GetViewProps();
    props->InitTraversal();
    for (vtkProp* prop = props->GetNextProp(); prop && !fps; prop = props->GetNextProp())
      fps = vtkTextActor::SafeDownCast(prop);
    if (fps) {
      first->RemoveAllObservers();
      first->RemoveViewProp(fps);
    }
  }
}

ORQ_pcl_visualizer::~ORQ_pcl_visualizer() {
  extrinsics_.clear();
  global_coordinate_enable(false, nullptr);
  // Break the reference cycle render window -> interactor -> style -> render window.
  if (ORQ_pcl_visualizer_interactor_style* style = orq_style()) {
    style->release_render_window();
    vtkRenderWindowInteractor* iren = style->GetInteractor();
    if (iren && iren->GetInteractorStyle() == style) iren->SetInteractorStyle(nullptr);
  }
}

ORQ_pcl_visualizer_interactor_style* ORQ_pcl_visualizer::orq_style() const {
  return ORQ_pcl_visualizer_interactor_style::SafeDownCast(
      const_cast<ORQ_pcl_visualizer*>(this)->getInteractorStyle());
}

void ORQ_pcl_visualizer::InitFrameUpdateRate(int rate) {
  vtkRenderWindowInteractor* iren = getRenderWindow() ? getRenderWindow()->GetInteractor() : nullptr;
  if (!iren) return;
  iren->SetDesiredUpdateRate(rate);
  iren->SetStillUpdateRate(0.0001);
}

void ORQ_pcl_visualizer::set_gradient_background_color(const double& r1, const double& g1, const double& b1,
                                                       const double& r2, const double& g2, const double& b2,
                                                       int viewport) {
  orq_for_each_renderer(getRendererCollection(), [&](vtkRenderer* ren, int index) {
    ren->GradientBackgroundOn();
    if (viewport == 0 || index == viewport) {
      ren->SetBackground(r1, g1, b1);   // bottom
      ren->SetBackground2(r2, g2, b2);  // top
    }
  });
}

void ORQ_pcl_visualizer::global_coordinate_enable(bool enable, vtkRenderWindowInteractor* interactor) {
  if (orientation_marker_) {
    if (orientation_marker_->GetInteractor()) orientation_marker_->SetEnabled(0);
    orientation_marker_->Delete();
    orientation_marker_ = nullptr;
  }
  if (marker_axes_) {
    marker_axes_->Delete();
    marker_axes_ = nullptr;
  }
  if (!enable || !interactor) return;
  marker_axes_ = vtkAxesActor::New();
  orientation_marker_ = vtkOrientationMarkerWidget::New();
  orientation_marker_->SetOutlineColor(0.93, 0.57, 0.13);
  orientation_marker_->SetOrientationMarker(marker_axes_);
  orientation_marker_->SetInteractor(interactor);
  orientation_marker_->SetViewport(0.0, 0.0, 0.25, 0.25);
  orientation_marker_->SetEnabled(1);
  orientation_marker_->InteractiveOff();
}

void ORQ_pcl_visualizer::set_area_pick_enable(bool enable) {
  if (ORQ_pcl_visualizer_interactor_style* style = orq_style()) style->set_area_picking_status(enable);
}

void ORQ_pcl_visualizer::add_actor_to_renderer(const vtkSmartPointer<vtkProp>& prop, int viewport) {
  if (!prop) return;
  orq_for_each_renderer(getRendererCollection(), [&](vtkRenderer* ren, int index) {
    if (viewport == 0 || index == viewport) ren->AddViewProp(prop);
  });
}

void ORQ_pcl_visualizer::delete_actor_from_renderer(const vtkSmartPointer<vtkProp>& prop, int viewport) {
  if (!prop) return;
  orq_for_each_renderer(getRendererCollection(), [&](vtkRenderer* ren, int index) {
    if (viewport == 0) {
      ren->RemoveViewProp(prop);
    } else if (index == viewport && vtkFollower::SafeDownCast(prop) && ren->GetViewProps()->IsItemPresent(prop)) {
      ren->RemoveViewProp(prop);
    }
  });
}

namespace {
enum class OrqPreset { Default, Top, Right, Front, Back };

void orq_apply_camera_preset(vtkRendererCollection* rens, vtkRenderWindow* win, OrqPreset preset) {
  orq_for_each_renderer(rens, [&](vtkRenderer* ren, int) {
    vtkCamera* cam = ren->GetActiveCamera();
    double p[3];
    cam->GetPosition(p);
    const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    switch (preset) {
      case OrqPreset::Default: cam->SetPosition(-70.0, 0.0, 30.0); break;
      case OrqPreset::Top: cam->SetPosition(0.0, 0.0, r); break;
      case OrqPreset::Right: cam->SetPosition(0.0, -r, 0.0); break;
      case OrqPreset::Front: cam->SetPosition(r, 0.0, 0.0); break;
      case OrqPreset::Back: cam->SetPosition(-r, 0.0, 0.0); break;
    }
    cam->SetFocalPoint(0.0, 0.0, 0.0);
    if (preset == OrqPreset::Top)
      cam->SetViewUp(1.0, 0.0, 0.0);
    else
      cam->SetViewUp(0.0, 0.0, 1.0);
    ren->ResetCameraClippingRange();
  });
  if (win) win->Render();
}
}  // namespace

void ORQ_pcl_visualizer::reset_view_camera() {
  orq_apply_camera_preset(getRendererCollection(), getRenderWindow(), OrqPreset::Default);
}
void ORQ_pcl_visualizer::reset_top_view_camera() {
  orq_apply_camera_preset(getRendererCollection(), getRenderWindow(), OrqPreset::Top);
}
void ORQ_pcl_visualizer::reset_right_view_camera() {
  orq_apply_camera_preset(getRendererCollection(), getRenderWindow(), OrqPreset::Right);
}
void ORQ_pcl_visualizer::reset_front_view_camera() {
  orq_apply_camera_preset(getRendererCollection(), getRenderWindow(), OrqPreset::Front);
}
void ORQ_pcl_visualizer::reset_back_view_camera() {
  orq_apply_camera_preset(getRendererCollection(), getRenderWindow(), OrqPreset::Back);
}

void ORQ_pcl_visualizer::reset_camera_to_content() {
  std::vector<vtkProp*> decor = {grid_actor_};
  for (const auto& note : notes_) decor.push_back(note);
  std::vector<bool> used(decor.size());
  for (std::size_t i = 0; i < decor.size(); ++i) {
    used[i] = decor[i]->GetUseBounds();
    decor[i]->UseBoundsOff();
  }
  orq_for_each_renderer(getRendererCollection(), [](vtkRenderer* ren, int) { ren->ResetCamera(); });
  for (std::size_t i = 0; i < decor.size(); ++i) decor[i]->SetUseBounds(used[i]);
  // The grid stays inside the clipping range.
  orq_for_each_renderer(getRendererCollection(), [](vtkRenderer* ren, int) { ren->ResetCameraClippingRange(); });
}

// ---- clouds of display points ----

namespace {

// Sizes `array` to `tuples` tuples without keeping its old values: storage is kept while it is at most half as
// large again as needed (a cloud refilled with a frame of about the same size allocates nothing), otherwise
// it is given back and made to measure.
void orq_fit_array(vtkDataArray* array, vtkIdType tuples) {
  const vtkIdType values = tuples * array->GetNumberOfComponents();
  if (array->GetSize() > values + values / 2) array->Initialize();
  array->SetNumberOfTuples(tuples);
}

// The mapper of a cloud of display points. Its bounds are the ones its points were written with (every point of
// a cloud is one of its vertices, so they are the bounds VTK would find): VTK finds them by walking every
// vertex cell of each new cloud, which took a twelfth of the GUI thread's time while nine sensors played.
//
// Every point of a cloud is one vertex, in order (its cells view the shared ids 0, 1, 2, ...), so the mapper
// draws its points as one run of its vertex buffer and builds no index buffer of its own: VTK's would hold a
// 32-bit index per point in the OpenGL driver for as long as the cloud is shown.
//
// At reduced detail (while the view is dragged) it draws the first two of every four points of its cloud, in
// two runs: one with its vertex attributes pointed at every fourth tuple of their buffers from the first, one
// from the second. The decoders keep the returns of a point next to each other, so every second point alone
// would be the first returns of a dual-return sensor and none of its second ones; two of every four are both
// returns of every second point there, and of a triple-return sensor each return alike. Every cloud keeps its
// place on screen with half of its points, and nothing per cloud is uploaded or rebuilt when the detail
// changes.
class OrqCloudMapper : public vtkOpenGLPolyDataMapper {
 public:
  static OrqCloudMapper* New();
  vtkTypeMacro(OrqCloudMapper, vtkOpenGLPolyDataMapper)
  void SetCloudBounds(const double bounds[6]) {
    std::copy(bounds, bounds + 6, cloud_bounds_);
    Modified();
  }
  void SetDrawShare(OrqCloudDrawShare* share) { share_ = share; }
  // Draws only the points [begin, end) of those it draws (every point, or the reduced-detail half); end 0: all.
  void SetDrawRange(std::size_t begin, std::size_t end) {
    range_begin_ = begin;
    range_end_ = end;
  }

 protected:
  OrqCloudMapper() = default;
  ~OrqCloudMapper() override = default;
  void ComputeBounds() override { std::copy(cloud_bounds_, cloud_bounds_ + 6, Bounds); }

  // The cloud's vertices are its points in order: nothing to build but their count. The count stands in the
  // points' index buffer, which uploads nothing: VTK connects the vertex attributes of a primitive only when
  // its index count is not zero.
  void BuildIBO(vtkRenderer*, vtkActor*, vtkPolyData* poly) override {
    vtkCellArray* verts = poly ? poly->GetVerts() : nullptr;
    vertices_ = verts ? std::size_t(verts->GetNumberOfCells()) : 0;
    Primitives[PrimitivePoints].IBO->IndexCount = vertices_;
  }

  // The same draw as VTK's for vertices: a run of the vertex buffer; at reduced detail two runs over every
  // fourth vertex of it, from the first and from the second (the vertex attributes step over the others).
  void RenderPieceDraw(vtkRenderer* ren, vtkActor* actor) override {
    const std::size_t uploaded = VBOs ? std::size_t(VBOs->GetNumberOfTuples("vertexMC")) : 0;
    const std::size_t n = std::min(vertices_, uploaded);
    if (n == 0) return;
    const bool reduced = share_ && share_->reduced;
    const std::size_t count = ORQ_pcl_visualizer::cloud_points_drawn(n, reduced);
    std::size_t begin = 0, end = count;
    if (range_end_ > 0) {
      begin = std::min(range_begin_, count);
      end = std::min(range_end_, count);
    }
    if (end <= begin) return;
    DrawingVertices = false;
    DrawingSelection = false;
    vtkOpenGLHelper& points = Primitives[PrimitivePoints];
    UpdateShaders(points, ren, actor);
    if (reduced && StepAttributes(points, kReducedPeriod, 0)) {
      // Drawn point j is vertex 4 * (j / 2) + j % 2: the even ones from the first run, the odd from the second.
      const std::size_t even[2] = {(begin + 1) / 2, (end + 1) / 2}, odd[2] = {begin / 2, end / 2};
      std::size_t drawn = 0;
      if (even[1] > even[0]) {
        glDrawArrays(GL_POINTS, static_cast<GLint>(even[0]), static_cast<GLsizei>(even[1] - even[0]));
        drawn += even[1] - even[0];
      }
      if (odd[1] > odd[0] && StepAttributes(points, kReducedPeriod, 1)) {
        glDrawArrays(GL_POINTS, static_cast<GLint>(odd[0]), static_cast<GLsizei>(odd[1] - odd[0]));
        drawn += odd[1] - odd[0];
      }
      StepAttributes(points, 1, 0);
      if (share_) share_->drawn += drawn;
      return;
    }
    if (reduced) {
      // The attributes could not step: the part is drawn with every point, from the vertex of its first drawn
      // point to the one after its last's.
      const auto vertex = [](std::size_t j) { return kReducedPeriod * (j / 2) + j % 2; };
      begin = vertex(begin);
      end = std::min(n, vertex(end - 1) + 1);
    }
    glDrawArrays(GL_POINTS, static_cast<GLint>(begin), static_cast<GLsizei>(end - begin));
    if (share_) share_->drawn += end - begin;
  }

  // Points the vertex attributes of `points` at every `step`-th tuple of their buffers from tuple `first` (1,
  // 0: every tuple, as VTK set them). False when an attribute could not be set; the attributes are then as VTK
  // set them.
  bool StepAttributes(vtkOpenGLHelper& points, unsigned step, unsigned first) {
    if (!VBOs || !points.Program || !points.VAO) return false;
    for (const char* name : {"vertexMC", "scalarColor"}) {
      vtkOpenGLVertexBufferObject* vbo = VBOs->GetVBO(name);
      if (!vbo || !points.Program->IsAttributeUsed(name)) continue;
      if (!points.VAO->AddAttributeArrayWithDivisor(points.Program, vbo, name, int(vbo->GetStride() * first),
                                                    vbo->GetStride() * step, vbo->GetDataType(),
                                                    int(vbo->GetNumberOfComponents()), true, 0, false)) {
        if (step != 1 || first != 0) StepAttributes(points, 1, 0);
        return false;
      }
    }
    return true;
  }

 private:
  static constexpr unsigned kReducedPeriod = 4;  // at reduced detail, the first two of every four points
  double cloud_bounds_[6] = {1.0, -1.0, 1.0, -1.0, 1.0, -1.0};  // no points: uninitialised, as VTK has them
  OrqCloudDrawShare* share_ = nullptr;  // the scene's, which outlives its clouds
  std::size_t vertices_ = 0;            // the cloud's vertices (its points) at the last build
  std::size_t range_begin_ = 0;
  std::size_t range_end_ = 0;
};
vtkStandardNewMacro(OrqCloudMapper);

vtkSmartPointer<vtkPolyData> orq_new_cloud_data() {
  auto xyz = vtkSmartPointer<vtkFloatArray>::New();
  xyz->SetNumberOfComponents(3);
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetData(xyz);
  auto verts = vtkSmartPointer<vtkCellArray>::New();
  verts->Use32BitStorage();
  auto data = vtkSmartPointer<vtkPolyData>::New();
  data->SetPoints(points);
  data->SetVerts(verts);
  return data;
}

// Points the vertex cells of `data` at the first `n` + 1 of the shared ids (offsets 0..n, connectivity 0..n-1:
// one vertex per point). The arrays only view the ids; they never own or write them.
void orq_view_vertex_ids(vtkPolyData* data, vtkTypeInt32Array* ids, vtkIdType n) {
  vtkCellArray* verts = data->GetVerts();
  if (verts->IsStorage64Bit()) verts->Use32BitStorage();
  vtkTypeInt32Array* offsets = verts->GetOffsetsArray32();
  vtkTypeInt32Array* connectivity = verts->GetConnectivityArray32();
  int32_t* first = ids->GetPointer(0);
  if (offsets->GetPointer(0) != first || offsets->GetNumberOfTuples() != n + 1)
    offsets->SetArray(first, n + 1, /*save=*/1);
  if (connectivity->GetPointer(0) != first || connectivity->GetNumberOfTuples() != n)
    connectivity->SetArray(first, n, /*save=*/1);
  verts->Modified();
}

// Fills `data` from the display points, reusing its arrays: float coordinates, RGBA colours with the alpha
// made opaque (the colour word's alpha is not drawn) and one vertex cell per point viewing the shared `ids`.
// Point data other than the colours (a pick's index array) goes. `bounds` gets the points' bounds
// (uninitialised for no points; a coordinate that is not a number takes no part).
void orq_fill_cloud_data(vtkPolyData* data, const DisplayPoint* in, vtkIdType n, vtkTypeInt32Array* ids,
                         double bounds[6]) {
  auto* xyz = vtkFloatArray::SafeDownCast(data->GetPoints()->GetData());
  orq_fit_array(xyz, n);
  float* p = xyz->GetPointer(0);

  vtkSmartPointer<vtkUnsignedCharArray> rgba = vtkUnsignedCharArray::SafeDownCast(data->GetPointData()->GetScalars());
  data->GetPointData()->Initialize();
  if (!rgba) {
    rgba = vtkSmartPointer<vtkUnsignedCharArray>::New();
    rgba->SetNumberOfComponents(4);
    rgba->SetName("RGBA");
  }
  orq_fit_array(rgba, n);
  unsigned char* c = rgba->GetPointer(0);
  data->GetPointData()->SetScalars(rgba);

  float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (vtkIdType i = 0; i < n; ++i) {
    const DisplayPoint& d = in[i];
    p[3 * i] = d.x;
    p[3 * i + 1] = d.y;
    p[3 * i + 2] = d.z;
    c[4 * i] = d.r();
    c[4 * i + 1] = d.g();
    c[4 * i + 2] = d.b();
    c[4 * i + 3] = 255;
    const float point[3] = {d.x, d.y, d.z};
    for (int k = 0; k < 3; ++k) {
      lo[k] = point[k] < lo[k] ? point[k] : lo[k];
      hi[k] = point[k] > hi[k] ? point[k] : hi[k];
    }
  }
  for (int k = 0; k < 3; ++k) {
    const bool any = lo[k] <= hi[k];
    bounds[2 * k] = any ? double(lo[k]) : 1.0;
    bounds[2 * k + 1] = any ? double(hi[k]) : -1.0;
  }
  orq_view_vertex_ids(data, ids, n);

  xyz->Modified();
  data->GetPoints()->Modified();
  rgba->Modified();
  data->DeleteCells();  // the cell map of the previous points, if picking built one
  data->Modified();
}

}  // namespace

bool ORQ_pcl_visualizer::add_display_cloud(const std::string& id, const DisplayPoint* points, std::size_t count) {
  if (contains(id) || (!points && count > 0)) return false;
  // The vertex ids are 32-bit: the point limit of the display window is far below.
  if (count >= std::size_t(INT32_MAX)) return false;

  vtkSmartPointer<vtkPolyDataMapper> mapper;
  if (!spare_mappers_.empty()) {
    // The spare with the most room: the newest frame replaces the oldest, which is the largest as often as not.
    auto room = [](const vtkSmartPointer<vtkPolyDataMapper>& m) {
      return vtkPolyData::SafeDownCast(m->GetInput())->GetPoints()->GetData()->GetSize();
    };
    auto best = std::max_element(spare_mappers_.begin(), spare_mappers_.end(),
                                 [&](const auto& a, const auto& b) { return room(a) < room(b); });
    mapper = *best;
    spare_mappers_.erase(best);
  } else {
    auto cloud_mapper = vtkSmartPointer<OrqCloudMapper>::New();
    cloud_mapper->SetDrawShare(draw_share_.get());
    mapper = cloud_mapper;
    mapper->SetInputData(orq_new_cloud_data());
    // The colours are unsigned char: drawn as they are, not through a lookup table.
    mapper->SetScalarModeToUsePointData();
    mapper->SetScalarRange(0.0, 255.0);
    mapper->SetInterpolateScalarsBeforeMapping(false);
    mapper->ScalarVisibilityOn();
  }
  reserve_vertex_ids(vtkIdType(count) + 1);
  vtkPolyData* data = vtkPolyData::SafeDownCast(mapper->GetInput());
  double bounds[6];
  orq_fill_cloud_data(data, points, vtkIdType(count), vertex_ids_, bounds);
  OrqCloudMapper::SafeDownCast(mapper)->SetCloudBounds(bounds);
  mapper->Modified();

  // As PCL makes the actor of a cloud: a level-of-detail actor with flat shading whose medium detail is a tenth
  // of the points, placed by an identity viewpoint matrix.
  auto actor = vtkSmartPointer<vtkLODActor>::New();
  actor->SetNumberOfCloudPoints(int(std::max<vtkIdType>(1, vtkIdType(count) / 10)));
  actor->GetProperty()->SetInterpolationToFlat();
  actor->SetMapper(mapper);
  add_actor_to_renderer(actor, 0);

  CloudActor& entry = (*getCloudActorMap())[id];
  entry.actor = actor;
  entry.viewpoint_transformation_ = vtkSmartPointer<vtkMatrix4x4>::New();
  actor->SetUserMatrix(entry.viewpoint_transformation_);
  actor->Modified();
  return true;
}

bool ORQ_pcl_visualizer::remove_display_cloud(const std::string& id) {
  CloudActorMapPtr clouds = getCloudActorMap();
  auto it = clouds->find(id);
  if (it == clouds->end()) return false;
  vtkSmartPointer<vtkPolyDataMapper> mapper =
      it->second.actor ? vtkPolyDataMapper::SafeDownCast(it->second.actor->GetMapper()) : nullptr;
  if (!removePointCloud(id)) return false;
  if (OrqCloudMapper::SafeDownCast(mapper) && vtkPolyData::SafeDownCast(mapper->GetInput()) &&
      vtkPolyData::SafeDownCast(mapper->GetInput())->GetPoints())
    spare_mappers_.push_back(mapper);
  return true;
}

void ORQ_pcl_visualizer::drop_spare_clouds() { spare_mappers_.clear(); }

void ORQ_pcl_visualizer::reserve_vertex_ids(vtkIdType count) {
  if (vertex_ids_ && vertex_ids_->GetNumberOfTuples() >= count) return;
  // Room for frames somewhat larger than this one, so a window of frames of varying size settles on one run.
  const vtkIdType old = vertex_ids_ ? vertex_ids_->GetNumberOfTuples() : 0;
  const vtkIdType size = std::min<vtkIdType>(std::max(count + count / 8, old + old / 2), vtkIdType(INT32_MAX));
  auto ids = vtkSmartPointer<vtkTypeInt32Array>::New();
  ids->SetNumberOfTuples(size);
  int32_t* v = ids->GetPointer(0);
  for (vtkIdType i = 0; i < size; ++i) v[i] = int32_t(i);
  // Every cloud viewing the old run (none other: a cloud PCL made has cells of its own) views the new one
  // before the old run is freed.
  const int32_t* old_first = vertex_ids_ ? vertex_ids_->GetPointer(0) : nullptr;
  auto repoint = [&](vtkMapper* mapper) {
    vtkPolyData* data = mapper ? vtkPolyData::SafeDownCast(mapper->GetInput()) : nullptr;
    vtkCellArray* verts = data ? data->GetVerts() : nullptr;
    if (!old_first || !verts || verts->IsStorage64Bit() || verts->GetOffsetsArray32()->GetPointer(0) != old_first)
      return;
    orq_view_vertex_ids(data, ids, verts->GetNumberOfCells());
  };
  for (const auto& entry : *getCloudActorMap())
    if (entry.second.actor) repoint(entry.second.actor->GetMapper());
  for (const auto& mapper : spare_mappers_) repoint(mapper);
  vertex_ids_ = ids;
}

void ORQ_pcl_visualizer::set_cloud_reduced_detail(bool reduced) { draw_share_->reduced = reduced; }

bool ORQ_pcl_visualizer::cloud_reduced_detail() const { return draw_share_->reduced; }

std::size_t ORQ_pcl_visualizer::cloud_points_drawn(std::size_t points, bool reduced) {
  // The first two of every four: (points + 3) / 4 from the first run, (points + 2) / 4 from the second.
  return reduced ? (points + 3) / 4 + (points + 2) / 4 : points;
}

bool ORQ_pcl_visualizer::set_cloud_draw_range(vtkActor* actor, std::size_t begin, std::size_t end) {
  auto* mapper = actor ? OrqCloudMapper::SafeDownCast(actor->GetMapper()) : nullptr;
  if (!mapper) return false;
  mapper->SetDrawRange(begin, end);
  return true;
}

std::size_t ORQ_pcl_visualizer::take_drawn_cloud_points() {
  const std::size_t drawn = draw_share_->drawn;
  draw_share_->drawn = 0;
  return drawn;
}

void ORQ_pcl_visualizer::release_upload_copies() {
  for (const auto& entry : *getCloudActorMap()) {
    auto* mapper = entry.second.actor ? vtkOpenGLPolyDataMapper::SafeDownCast(entry.second.actor->GetMapper()) : nullptr;
    vtkOpenGLVertexBufferObjectGroup* vbos = mapper ? mapper->GetVBOs() : nullptr;
    if (!vbos) continue;
    for (const char* name : {"vertexMC", "scalarColor"})
      if (vtkOpenGLVertexBufferObject* vbo = vbos->GetVBO(name)) std::vector<float>().swap(vbo->GetPackedVBO());
  }
}

void ORQ_pcl_visualizer::ActorExternalTransform(vtkActor* actor, ExtrinsicParam p) {
  if (!actor) return;
  actor->RotateZ(p.yaw);
  actor->RotateY(p.pitch);
  actor->RotateX(p.roll);
  actor->SetPosition(p.x, p.y, p.z);
}

void ORQ_pcl_visualizer::ActorInverseExternalTransform(vtkActor* actor, ExtrinsicParam p) {
  if (!actor) return;
  actor->SetPosition(0.0, 0.0, 0.0);
  actor->RotateX(-p.roll);
  actor->RotateY(-p.pitch);
  actor->RotateZ(-p.yaw);
}

void ORQ_pcl_visualizer::SetPointCloudExtrinsic(std::map<std::string, ExtrinsicParam> extrinsics) {
  CloudActorMapPtr clouds = getCloudActorMap();
  for (const auto& entry : extrinsics_) {
    auto it = clouds->find(entry.first);
    if (it != clouds->end()) ActorInverseExternalTransform(it->second.actor, entry.second);
  }
  extrinsics_.clear();
  for (const auto& entry : extrinsics) {
    extrinsics_[entry.first] = entry.second;
    auto it = clouds->find(entry.first);
    if (it != clouds->end()) ActorExternalTransform(it->second.actor, entry.second);
  }
}

void ORQ_pcl_visualizer::UpdateCloudExtrinsic(std::string id) {
  CloudActorMapPtr clouds = getCloudActorMap();
  auto cloud = clouds->find(id);
  auto ext = extrinsics_.find(id);
  if (cloud == clouds->end() || ext == extrinsics_.end()) return;
  ActorExternalTransform(cloud->second.actor, ext->second);
}

void ORQ_pcl_visualizer::ClearCloudOutlineFilter(std::string id) {
  CloudActorMapPtr clouds = getCloudActorMap();
  auto cloud = clouds->find(id);
  if (cloud == clouds->end() || !cloud->second.actor) return;  // nothing shown under this id
  vtkLODActor* actor = cloud->second.actor;
  cloud_lod_filter_->RandomModeOn();
  cloud_lod_filter_->SetOnRatio(1);
  cloud_lod_filter_->GenerateVerticesOn();
  cloud_lod_filter_->SetMaximumNumberOfPoints(actor->GetNumberOfCloudPoints() / 2);
  actor->SetLowResFilter(cloud_lod_filter_);
}

void ORQ_pcl_visualizer::set_cloud_point_pickable(std::string id, bool pickable) {
  CloudActorMapPtr clouds = getCloudActorMap();
  auto cloud = clouds->find(id);
  if (cloud == clouds->end() || !cloud->second.actor) return;
  cloud->second.actor->SetPickable(pickable ? 1 : 0);
}

// ---- colour bar ----

void ORQ_pcl_visualizer::set_color_bar_depth_range(double min, double max) {
  color_bar_depth_range_[0] = min;
  color_bar_depth_range_[1] = max;
}

void ORQ_pcl_visualizer::set_color_bar_height_range(double min, double max) {
  color_bar_height_range_[0] = min;
  color_bar_height_range_[1] = max;
}

void ORQ_pcl_visualizer::create_color_bar(ColorBarType bar) {
  if (bar != COLOR_BAR_REFLECTIVITY && bar != COLOR_BAR_DISTANCE && bar != COLOR_BAR_ELEVATION) return;
  if (color_bar_shown_) delete_color_bar();

  // The bar's table: its own ramp of each type, every fraction computed in double precision from the integer
  // entry i (each opaque).
  vtkSmartPointer<vtkLookupTable> lut = vtkSmartPointer<vtkLookupTable>::New();
  const char* title = "";
  const auto fill = [&](int entries, auto entry) {
    lut->SetNumberOfTableValues(entries);
    for (int i = 0; i < entries; ++i) {
      double rgb[3];
      entry(double(i), rgb);
      lut->SetTableValue(i, rgb[0], rgb[1], rgb[2], 1.0);
    }
  };
  const auto set = [](double* rgb, double r, double g, double b) {
    rgb[0] = r;
    rgb[1] = g;
    rgb[2] = b;
  };
  if (bar == COLOR_BAR_REFLECTIVITY) {
    // Blue, cyan, green, yellow, red; 255 entries, the last ramp over 105 of them.
    title = "Reflectivity";
    lut->SetTableRange(0.0, 255.0);
    fill(255, [&](double i, double* rgb) {
      if (i < 30)
        set(rgb, 0.0, i / 30.0, 1.0);
      else if (i < 90)
        set(rgb, 0.0, 1.0, (90.0 - i) / 60.0);
      else if (i < 150)
        set(rgb, (i - 90.0) / 60.0, 1.0, 0.0);
      else
        set(rgb, 1.0, (255.0 - i) / 105.0, 0.0);
    });
  } else if (bar == COLOR_BAR_DISTANCE) {
    // Blue, cyan, green, yellow, red, magenta in five bands of 40 entries.
    title = "Distance(m)";
    lut->SetTableRange(color_bar_depth_range_[0], color_bar_depth_range_[1]);
    fill(200, [&](double i, double* rgb) {
      if (i < 40)
        set(rgb, 0.0, i / 40.0, 1.0);
      else if (i < 80)
        set(rgb, 0.0, 1.0, 1.0 - (i - 40.0) / 40.0);
      else if (i < 120)
        set(rgb, (i - 80.0) / 40.0, 1.0, 0.0);
      else if (i < 160)
        set(rgb, 1.0, 1.0 - (i - 120.0) / 40.0, 0.0);
      else
        set(rgb, 1.0, 0.0, (i - 160.0) / 40.0);
    });
  } else {
    // Blue, cyan, white.
    title = "Elevation(m)";
    lut->SetTableRange(color_bar_height_range_[0], color_bar_height_range_[1]);
    fill(200, [&](double i, double* rgb) {
      if (i < 100)
        set(rgb, 0.0, i / 100.0, 1.0);
      else
        set(rgb, (i - 100.0) / 100.0, 1.0, 1.0);
    });
  }
  lut->Build();
  color_bar_->SetTitle(title);
  color_bar_->SetLookupTable(lut);

  orq_for_each_renderer(getRendererCollection(), [&](vtkRenderer* ren, int) { ren->AddActor2D(color_bar_); });
  if (getRenderWindow()) getRenderWindow()->Render();
  color_bar_shown_ = true;
}

void ORQ_pcl_visualizer::delete_color_bar() {
  if (color_bar_shown_)
    orq_for_each_renderer(getRendererCollection(), [&](vtkRenderer* ren, int) { ren->RemoveActor2D(color_bar_); });
  color_bar_shown_ = false;
}

// ---- background grid ----

void ORQ_pcl_visualizer::set_background_grid_type(BackgroundGridType grid_type) { grid_type_ = grid_type; }
void ORQ_pcl_visualizer::set_circle_grid_max_radius(int radius) { circle_max_radius_ = radius; }
void ORQ_pcl_visualizer::set_circle_grid_division_count(int count_0_100, int count_100_200, int count_200_500) {
  circle_count_0_100_ = count_0_100;
  circle_count_100_200_ = count_100_200;
  circle_count_200_500_ = count_200_500;
}
void ORQ_pcl_visualizer::set_rec_grid_range(int grid_range) { rec_grid_range_ = grid_range; }
void ORQ_pcl_visualizer::set_rec_grid_size(int grid_size) { rec_grid_size_ = grid_size; }
void ORQ_pcl_visualizer::set_grid_color(const double& r, const double& g, const double& b) {
  grid_color_[0] = r;
  grid_color_[1] = g;
  grid_color_[2] = b;
}

namespace {
orq_grid::GridSettings orq_grid_settings(int type, int radius, int c0, int c1, int c2, int range, int size) {
  orq_grid::GridSettings s;
  s.type = type;
  s.max_radius = radius;
  s.count_0_100 = c0;
  s.count_100_200 = c1;
  s.count_200_up = c2;
  s.rec_range = range;
  s.rec_size = size;
  return orq_grid::clamped(s);
}
}  // namespace

vtkSmartPointer<vtkPolyData> ORQ_pcl_visualizer::create_grid() {
  const orq_grid::GridSettings s =
      orq_grid_settings(grid_type_, circle_max_radius_, circle_count_0_100_, circle_count_100_200_,
                        circle_count_200_500_, rec_grid_range_, rec_grid_size_);
  const double e = orq_grid::extent(s);

  vtkSmartPointer<vtkPoints> points = vtkSmartPointer<vtkPoints>::New();
  vtkSmartPointer<vtkCellArray> lines = vtkSmartPointer<vtkCellArray>::New();
  auto add_line = [&](double x0, double y0, double x1, double y1) {
    const vtkIdType ids[2] = {points->InsertNextPoint(x0, y0, 0.0), points->InsertNextPoint(x1, y1, 0.0)};
    lines->InsertNextCell(2, ids);
  };

  // Axis lines through the origin.
  add_line(-e, 0.0, e, 0.0);
  add_line(0.0, -e, 0.0, e);

  // Circles in the ground plane: one closed polyline of 361 points (1 degree apart) each.
  constexpr int kArcResolution = 360;
  std::vector<vtkIdType> ids(kArcResolution + 1);
  for (int radius : orq_grid::circle_radii(s)) {
    for (int k = 0; k <= kArcResolution; ++k) {
      const double a = 2.0 * M_PI * k / kArcResolution;
      ids[k] = points->InsertNextPoint(radius * std::cos(a), radius * std::sin(a), 0.0);
    }
    lines->InsertNextCell(kArcResolution + 1, ids.data());
  }

  // Square grid.
  const int steps = orq_grid::square_steps(s);
  const double range = s.rec_range;
  for (int k = 1; k <= steps; ++k) {
    const double d = static_cast<double>(k) * s.rec_size;
    add_line(-range, d, range, d);
    add_line(-range, -d, range, -d);
    add_line(d, -range, d, range);
    add_line(-d, -range, -d, range);
  }

  vtkSmartPointer<vtkPolyData> grid = vtkSmartPointer<vtkPolyData>::New();
  grid->SetPoints(points);
  grid->SetLines(lines);
  return grid;
}

void ORQ_pcl_visualizer::create_background_grid() {
  vtkSmartPointer<vtkPolyDataMapper> mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
  mapper->SetInputData(create_grid());
  grid_actor_->SetMapper(mapper);
  grid_actor_->GetProperty()->SetColor(grid_color_[0], grid_color_[1], grid_color_[2]);
  grid_actor_->GetProperty()->SetPointSize(1);
  grid_actor_->GetProperty()->SetLineWidth(1);
  grid_actor_->GetProperty()->SetRepresentationToSurface();
  add_actor_to_renderer(grid_actor_, 0);
  create_coordinate_note(0);
  background_grid_shown_ = true;
}

void ORQ_pcl_visualizer::update_background_grid() {
  if (!background_grid_shown_) return;
  delete_actor_from_renderer(grid_actor_, 0);
  delete_coordinate_note();
  create_background_grid();
}

void ORQ_pcl_visualizer::delete_background_grid() {
  delete_actor_from_renderer(grid_actor_, 0);
  delete_coordinate_note();
  background_grid_shown_ = false;
}

void ORQ_pcl_visualizer::create_coordinate_note(int count) {
  const orq_grid::GridSettings s =
      orq_grid_settings(grid_type_, circle_max_radius_, circle_count_0_100_, circle_count_100_200_,
                        circle_count_200_500_, rec_grid_range_, rec_grid_size_);
  const int groups = orq_grid::note_group_count(s, count);
  for (int i = 0; i < 6; ++i) {
    if (groups < kOrqNoteLabels[i].min_groups) break;
    vtkSmartPointer<vtkVectorText> text = vtkSmartPointer<vtkVectorText>::New();
    text->SetText(kOrqNoteLabels[i].text);
    vtkSmartPointer<vtkPolyDataMapper> mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    mapper->SetInputConnection(text->GetOutputPort());
    notes_[i]->SetMapper(mapper);
    notes_[i]->SetPosition(kOrqNoteLabels[i].x, 0.5, 0.0);
    notes_[i]->SetScale(5.0, 5.0, 5.0);
    add_actor_to_renderer(notes_[i], 0);
  }
}

void ORQ_pcl_visualizer::delete_coordinate_note() {
  for (auto& note : notes_) delete_actor_from_renderer(note, 0);
}

}  // namespace visualization
}  // namespace pcl
