#pragma once
// The scene's interactor style: PCL's style with a reduced keyboard (camera save/restore, handler
// switching, zoom keys), area picking switched by the application and an area-picking signal that
// reports the picked points per actor. Render layer only (includes PCL).

#include <functional>

#include <boost/signals2.hpp>
#include <pcl/visualization/interactor_style.h>

#include "orq_area_picking_event.h"

class vtkAbstractPicker;
class vtkIdTypeArray;
class vtkPolyData;

namespace pcl {
namespace visualization {

class ORQ_PointPickingCallback;

class ORQ_pcl_visualizer_interactor_style : public PCLVisualizerInteractorStyle {
 public:
  static ORQ_pcl_visualizer_interactor_style* New();
  vtkTypeMacro(ORQ_pcl_visualizer_interactor_style, PCLVisualizerInteractorStyle)

  ~ORQ_pcl_visualizer_interactor_style() override;

  // Base initialisation, with our own mouse callback for left-button press and release.
  void Initialize() override;

  // Switches area picking on (area picker, select mode) or off (point picker back, orient mode).
  void set_area_picking_status(bool picking_status);

  // True while area picking is on (select mode).
  bool is_area_picking() const;

  // Name of the array that numbers a picked cloud's points 0, 1, ..., n - 1 (it stays on the cloud's data).
  static constexpr const char* kPickIndicesArray = "Indices";
  // Gives `data` its "Indices" array (in place of one it had): a view of the style's one run of numbers, which
  // grows with the largest cloud picked, so numbering a cloud costs no bytes of its own.
  void number_points(vtkPolyData* data);

  // The area pick of the last release, while it runs in slices (null when none runs).
  ORQ_PointPickingCallback* area_pick_callback() const;

  // Drops the style's own references to the render window (its snapshot filter and window slot) so that
  // window, interactor and style do not keep each other alive once the scene is gone.
  void release_render_window();

  // The subscriber gets the event of each finished area pick; it may take the index lists out of it (the
  // scene hands them on without a copy).
  boost::signals2::connection registerOrqAreaPickingCallback(std::function<void(OrqAreaPickingEvent&)> callback);

 protected:
  ORQ_pcl_visualizer_interactor_style();

  void OnKeyDown() override;

 private:
  friend class ORQ_PointPickingCallback;

  // Hooks for the mouse callback (the base handlers are protected).
  void base_left_button_down() { PCLVisualizerInteractorStyle::OnLeftButtonDown(); }
  void base_left_button_up() { PCLVisualizerInteractorStyle::OnLeftButtonUp(); }
  void emit_point_picking(const PointPickingEvent& event) { point_picking_signal_(event); }
  void emit_area_picking(OrqAreaPickingEvent& event) { orq_area_picking_signal_(event); }

  boost::signals2::signal<void(OrqAreaPickingEvent&)> orq_area_picking_signal_;
  // The picker in use before area picking was switched on (normally the base's point picker).
  vtkSmartPointer<vtkAbstractPicker> kept_picker_;
  // 0, 1, 2, ...: what every picked cloud's "Indices" array views.
  vtkSmartPointer<vtkIdTypeArray> pick_numbers_;
};

}  // namespace visualization
}  // namespace pcl
