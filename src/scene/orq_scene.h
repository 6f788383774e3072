#pragma once
// The 3D scene as the rest of the application uses it. Light header: no PCL, VTK or Eigen headers;
// the scene itself (ORQ_pcl_visualizer, render layer) lives behind a pimpl.
//
// All members run on the GUI thread.

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include <QObject>
#include <Qt>

#include "compute/display_point.h"
#include "extrinsic_param.h"
#include "orq_scene_types.h"

class QImage;
class QWidget;

namespace pcl {
namespace visualization {
class ORQ_pcl_visualizer;
}  // namespace visualization
}  // namespace pcl

class OrqScene : public QObject {
  Q_OBJECT
 public:
  // Call once in main() before the QApplication is constructed: sets the OpenGL surface format the
  // scene's widget needs as the application default, and has Qt show each drawn frame at the next turn of the
  // event loop.
  static void prepare_default_surface_format();

  // Creates the scene (named `name`) and the widget that shows it, both as children of `parent`; the
  // scene is deleted with its parent before the widget. Without a parent the scene deletes the widget.
  explicit OrqScene(QWidget* parent, const std::string& name = "Viewer");
  ~OrqScene() override;

  OrqScene(const OrqScene&) = delete;
  OrqScene& operator=(const OrqScene&) = delete;

  // The widget showing the scene (owned by `parent`; put it into a layout).
  QWidget* widget() const;

  // The start-up look of the main window: orientation marker, full detail while interacting, gradient
  // background black to dark blue, background grid, default camera, reflectivity colour bar, one render.
  void apply_start_up_view();

  // ---- clouds of display points (colours from each point's colour word, drawn opaque) ----
  // Adds `count` points under a new id: the scene fills its render arrays from them once and keeps no copy
  // of the points. False when the id is taken or `points` is null while `count` is not 0.
  bool add_point_cloud(const std::string& id, const DisplayPoint* points, std::size_t count);
  bool add_point_cloud(const std::string& id, const DisplayCloud& cloud) {
    return add_point_cloud(id, cloud.data(), cloud.size());
  }
  // Shows the points under `id`, replacing a cloud shown under that id (its point size and pickability are
  // reset; call UpdateCloudExtrinsic / ClearCloudOutlineFilter again as after an add). The replaced cloud's
  // render arrays are refilled.
  bool replace_point_cloud(const std::string& id, const DisplayPoint* points, std::size_t count);
  bool replace_point_cloud(const std::string& id, const DisplayCloud& cloud) {
    return replace_point_cloud(id, cloud.data(), cloud.size());
  }
  // Shows the points of `cloud` under `id` a piece at a time, over the next turns of the event loop (about 20 ms
  // of them each), so a cloud of millions of points never holds the window up while its render arrays are
  // filled, nor while a frame draws them (each piece is a cloud of its own, whose arrays are uploaded in the
  // slice that first draws it). The id is taken at once: contains_point_cloud, remove_point_cloud,
  // set_point_size, set_cloud_point_pickable and ClearCloudOutlineFilter of `id` act on every piece, those still
  // to come included. A cloud of one piece is added at once. False when the id is taken.
  bool add_point_cloud_in_pieces(const std::string& id, std::shared_ptr<const DisplayCloud> cloud);
  // Points of one piece of add_point_cloud_in_pieces.
  static constexpr std::size_t kPiecePoints = 100000;
  // Pieces of added clouds still to come.
  bool is_adding_pieces() const;
  // A removed cloud's render arrays are kept until the next render, for a cloud added meanwhile.
  bool remove_point_cloud(const std::string& id);
  void remove_all_point_clouds();
  bool contains_point_cloud(const std::string& id) const;
  // Point size in pixels of the cloud `id`; false when no such cloud is shown.
  bool set_point_size(const std::string& id, double size);
  void set_cloud_point_pickable(const std::string& id, bool pickable);
  // Low-detail drawing of the cloud `id` while the view moves: a random half of its cloud points.
  void ClearCloudOutlineFilter(const std::string& id);

  // ---- extrinsic transforms per cloud id ----
  void SetPointCloudExtrinsic(const std::map<std::string, ExtrinsicParam>& extrinsics);
  void UpdateCloudExtrinsic(const std::string& id);
  std::map<std::string, ExtrinsicParam> point_cloud_extrinsics() const;

  // ---- view ----
  // The frame rate asked for while the view is dragged: above 0 (windows of 10 frames and more) a drag draws
  // half of every cloud (the first two of every four points, so every kind of return alike); 0: a drag draws
  // every point. Every other render draws every point.
  void InitFrameUpdateRate(int rate);
  void set_gradient_background_color(double r1, double g1, double b1, double r2, double g2, double b2,
                                     int viewport = 0);
  void global_coordinate_enable(bool enable);
  void reset_view_camera();
  void reset_top_view_camera();
  void reset_right_view_camera();
  void reset_front_view_camera();
  void reset_back_view_camera();
  // Fits the camera to the bounds of the clouds and other content shown; the background grid and its
  // distance notes are left out of the fit (but stay inside the clipping range).
  void reset_camera();
  // Renders now (views, grid, colour bar: one-off changes the user asked for). A frame too large to draw
  // within one slice of the event loop is drawn in slices over the next turns of the event loop and shown
  // when complete; a render asked for meanwhile is drawn by the next frame.
  void render();
  // Asks for a render after a change of the shown clouds: requests are coalesced into at most one render per
  // display refresh, so a renderer slower than the incoming frames draws the window as it stands next, with
  // every frame that arrived meanwhile, instead of one render per frame. Every such render draws every point
  // of every cloud.
  void request_render();
  // Frames drawn and shown so far (for tests and measurements).
  int render_count() const;
  // Points one slice of a frame may draw (0: the scene's own figure, from what its points took to draw).
  void set_slice_points(std::size_t points);
  // A frame is being drawn in slices, or a render asked for waits until the frame drawn in slices before it is
  // shown (one held back by hold_frames does not count).
  bool is_drawing_frame() const;
  // Holds back every frame while the clouds shown are being changed in steps that must not be seen apart (a
  // window taken over several turns of the event loop after frames that never came): no frame begins until the
  // hold ends, a frame being drawn is finished, and the renders asked for meanwhile are drawn as one then.
  void hold_frames(bool held);
  bool frames_held() const;
  // The mouse cursor over the view.
  void set_cursor(Qt::CursorShape shape);
  // The native window that receives the view's keyboard and mouse input (its events bypass widget()).
  QObject* input_window() const;
  // The last rendered frame of the widget.
  QImage grab_frame() const;

  // ---- colour bar ----
  void set_color_bar_depth_range(double min, double max);
  void set_color_bar_height_range(double min, double max);
  void create_color_bar(ColorBarType bar);
  void delete_color_bar();
  bool is_color_bar_shown() const;

  // ---- background grid and distance notes ----
  void set_background_grid_type(BackgroundGridType grid_type);
  void set_circle_grid_max_radius(int radius);
  void set_circle_grid_division_count(int count_0_100, int count_100_200, int count_200_500);
  void set_rec_grid_range(int grid_range);
  void set_rec_grid_size(int grid_size);
  void set_grid_color(double r, double g, double b);
  void create_background_grid();
  void update_background_grid();
  void delete_background_grid();
  bool is_background_grid_shown() const;
  void create_coordinate_note(int count);
  void delete_coordinate_note();

  // ---- picking ----
  // Area picking on: each left-button drag picks the points inside the rectangle and emits MsgAreaPicked.
  // The points are found in slices of about 20 ms, one per turn of the event loop, so the window answers input
  // while a rectangle over millions of points is picked; a pick the first slice finishes emits before the
  // handling of the release returns. Another press, area picking switched off or a picked cloud removed
  // meanwhile ends the pick without a signal.
  void set_area_pick_enable(bool enable);
  bool is_area_pick_enabled() const;
  // An area pick is being found in slices.
  bool is_area_pick_running() const;
  // Points one slice of an area pick tests (0: as many as it tests in about 20 ms); for tests.
  void set_pick_slice_points(std::size_t points);

  // The render layer underneath (for code that includes orq_pcl_visualizer.h).
  pcl::visualization::ORQ_pcl_visualizer* visualizer() const;

 signals:
  // Emitted on the GUI thread at the end of every area pick (also when nothing was picked).
  void MsgAreaPicked(const OrqAreaPickResult& result);
  // Emitted when a frame drew part of the points of its clouds (`drawn` of `points`: a drag at reduced detail),
  // and for the first frame that drew all of them again.
  void MsgFrameDrawn(qint64 drawn, qint64 points);
  // Emitted when a frame has been drawn whole (its last slice, or its one pass) and goes to the screen.
  void MsgFramePresented();
  // Emitted once the view is at rest (a second after the last render, frames stopped and the view left alone):
  // what it shows lives in the scene's arrays and the driver's buffers, so a source may give back what it
  // composed for the display.
  void MsgAtRest();

 private:
  void add_next_pieces();
  bool remove_shown_cloud(const std::string& id);

  struct Impl;
  std::unique_ptr<Impl> d_;
};

Q_DECLARE_METATYPE(OrqAreaPickResult)
