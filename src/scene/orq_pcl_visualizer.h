#pragma once
// The 3D scene: PCL's visualizer with a gradient background, an orientation marker, camera presets,
// per-cloud extrinsic transforms, frame-rate control, a colour bar, background grids and distance notes.
// Render layer only (includes PCL); the rest of the application uses OrqScene (orq_scene.h).

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pcl/visualization/pcl_visualizer.h>
#include <vtkSmartPointer.h>

#include "compute/display_point.h"
#include "extrinsic_param.h"
#include "orq_scene_types.h"

class vtkActor;
class vtkAxesActor;
class vtkFollower;
class vtkMaskPoints;
class vtkOrientationMarkerWidget;
class vtkPolyData;
class vtkPolyDataMapper;
class vtkProp;
class vtkRenderWindow;
class vtkRenderWindowInteractor;
class vtkRenderer;
class vtkScalarBarActor;
class vtkTypeInt32Array;

namespace pcl {
namespace visualization {

class ORQ_pcl_visualizer_interactor_style;
class OrqCloudDrawShare;

class ORQ_pcl_visualizer : public PCLVisualizer {
 public:
  using ExtrinsicParam = ::ExtrinsicParam;
  using ColorBarType = ::ColorBarType;
  using BackgroundGridType = ::BackgroundGridType;

  // Builds the scene on the given renderer and render window; when either is null the scene makes its
  // own (a generic OpenGL render window, which a QVTKOpenGLNativeWidget can show). No interactor is
  // created: attach one with setupInteractor().
  ORQ_pcl_visualizer(const std::string& name, vtkRenderer* renderer = nullptr, vtkRenderWindow* window = nullptr);
  ~ORQ_pcl_visualizer() override;

  // Frame-rate control: desired update rate `rate` (VTK keeps it >= 0.0001), still update rate 0.0001.
  void InitFrameUpdateRate(int rate);

  void set_gradient_background_color(const double& r1, const double& g1, const double& b1, const double& r2,
                                     const double& g2, const double& b2, int viewport);
  void global_coordinate_enable(bool enable, vtkRenderWindowInteractor* interactor);
  void set_area_pick_enable(bool enable);

  void add_actor_to_renderer(const vtkSmartPointer<vtkProp>& prop, int viewport);
  void delete_actor_from_renderer(const vtkSmartPointer<vtkProp>& prop, int viewport);

  // Camera presets.
  void reset_view_camera();
  void reset_top_view_camera();
  void reset_right_view_camera();
  void reset_front_view_camera();
  void reset_back_view_camera();
  // Fits the camera to the clouds and other content, leaving out the background grid and its distance
  // notes (a grid of several hundred metres would shrink the clouds to a few pixels in the middle of the
  // view, which also makes software GL draw them far more slowly); the clipping range still covers the grid.
  void reset_camera_to_content();

  // Clouds of display points. Each is one level-of-detail actor in PCL's cloud-actor map (so PCL's pickers,
  // point size and removal see it) over a polydata whose float points and RGBA colours (drawn opaque) are
  // filled from the display points once; the points themselves are not kept. Its vertex cells (one per point,
  // 32-bit ids) are views of one shared run of ids 0, 1, 2, ... that every cloud uses.
  // False when `id` is taken or `points` is null while `count` is not 0.
  bool add_display_cloud(const std::string& id, const DisplayPoint* points, std::size_t count);
  // Removes the cloud `id`; its render arrays are kept for the next cloud added before the next render
  // (a window that drops its oldest cloud and adds the newest refills the same arrays).
  bool remove_display_cloud(const std::string& id);
  // Frees the render arrays kept by removals (each render does).
  void drop_spare_clouds();
  // Points drawn of each cloud of display points: all, or at reduced detail half of them, the first two of
  // every four (of a sensor with several returns a point, whose returns follow each other, every return alike).
  // The scene draws a reduced view this way while it is dragged.
  void set_cloud_reduced_detail(bool reduced);
  bool cloud_reduced_detail() const;
  // Points drawn of a cloud of `points` points: all of them, or at reduced detail (points + 3) / 4 +
  // (points + 2) / 4, at least half.
  static std::size_t cloud_points_drawn(std::size_t points, bool reduced);
  // Draws only the points [begin, end) of the cloud of display points shown by `actor` (counted among those
  // it draws at the detail set); end 0: all of them. False when the actor shows no cloud of display points.
  bool set_cloud_draw_range(vtkActor* actor, std::size_t begin, std::size_t end);
  // Points the clouds of display points drew since the last call.
  std::size_t take_drawn_cloud_points();
  // Frees the copies of the clouds' coordinates that the mappers packed for their last upload to the GPU (the
  // GPU has its own; a mapper packs again when its cloud changes). Each render does.
  void release_upload_copies();

  // Extrinsic transforms of clouds.
  void ActorExternalTransform(vtkActor* actor, ExtrinsicParam p);
  void ActorInverseExternalTransform(vtkActor* actor, ExtrinsicParam p);
  void SetPointCloudExtrinsic(std::map<std::string, ExtrinsicParam> extrinsics);
  void UpdateCloudExtrinsic(std::string id);
  void ClearCloudOutlineFilter(std::string id);
  void set_cloud_point_pickable(std::string id, bool pickable);

  // Colour bar.
  void set_color_bar_depth_range(double min, double max);
  void set_color_bar_height_range(double min, double max);
  void create_color_bar(ColorBarType bar);
  void delete_color_bar();

  // Background grid and distance notes.
  void set_background_grid_type(BackgroundGridType grid_type);
  void set_circle_grid_max_radius(int radius);
  void set_circle_grid_division_count(int count_0_100, int count_100_200, int count_200_500);
  void set_rec_grid_range(int grid_range);
  void set_rec_grid_size(int grid_size);
  void set_grid_color(const double& r, const double& g, const double& b);
  vtkSmartPointer<vtkPolyData> create_grid();
  void create_background_grid();
  void update_background_grid();
  void delete_background_grid();
  void create_coordinate_note(int count);
  void delete_coordinate_note();

  // State, for the facade and for checks.
  bool is_color_bar_shown() const { return color_bar_shown_; }
  bool is_background_grid_shown() const { return background_grid_shown_; }
  const std::map<std::string, ExtrinsicParam>& extrinsics() const { return extrinsics_; }
  vtkSmartPointer<vtkActor> grid_actor() const { return grid_actor_; }
  vtkSmartPointer<vtkScalarBarActor> color_bar() const { return color_bar_; }
  const std::array<vtkSmartPointer<vtkFollower>, 6>& note_followers() const { return notes_; }
  vtkOrientationMarkerWidget* orientation_marker() const { return orientation_marker_; }
  ORQ_pcl_visualizer_interactor_style* orq_style() const;

 private:
  vtkOrientationMarkerWidget* orientation_marker_ = nullptr;  // owned
  vtkAxesActor* marker_axes_ = nullptr;                      // owned
  vtkSmartPointer<vtkActor> grid_actor_;
  std::array<vtkSmartPointer<vtkFollower>, 6> notes_;
  vtkSmartPointer<vtkScalarBarActor> color_bar_;
  vtkSmartPointer<vtkMaskPoints> cloud_lod_filter_;
  BackgroundGridType grid_type_ = BACKGROUND_GRID_CIRCLES;
  int circle_max_radius_ = 500;
  int circle_count_0_100_ = 10;
  int circle_count_100_200_ = 2;
  int circle_count_200_500_ = 3;
  int rec_grid_range_ = 300;
  int rec_grid_size_ = 10;
  double grid_color_[3] = {0.3, 0.3, 0.3};
  double color_bar_depth_range_[2] = {0.0, 200.0};
  double color_bar_height_range_[2] = {-10.0, 15.0};
  bool color_bar_shown_ = false;
  bool background_grid_shown_ = false;
  std::map<std::string, ExtrinsicParam> extrinsics_;
  // Mappers (with their polydata and arrays) of clouds removed since the last render.
  std::vector<vtkSmartPointer<vtkPolyDataMapper>> spare_mappers_;
  // The ids 0, 1, 2, ... that the vertex cells of every cloud view (offsets and connectivity alike); it grows
  // with the largest cloud and is never written after it was made.
  vtkSmartPointer<vtkTypeInt32Array> vertex_ids_;
  // Shared by every cloud's mapper: how much of its cloud it draws, and what it drew.
  std::unique_ptr<OrqCloudDrawShare> draw_share_;
  // Makes vertex_ids_ hold at least `count` ids; a new run is viewed by every cloud and spare at once.
  void reserve_vertex_ids(vtkIdType count);
};

}  // namespace visualization
}  // namespace pcl
