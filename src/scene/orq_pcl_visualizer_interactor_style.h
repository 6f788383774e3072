#pragma once
// The scene's interactor style: PCL's style with a reduced keyboard (camera save/restore, handler
// switching, zoom keys), area picking switched by the application and an area-picking signal that
// reports the picked points per actor. Render layer only (includes PCL).

#include <functional>

#include <boost/signals2.hpp>
#include <pcl/visualization/interactor_style.h>

#include "orq_area_picking_event.h"

class vtkAbstractPicker;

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

  // Drops the style's own references to the render window (its snapshot filter and window slot) so that
  // window, interactor and style do not keep each other alive once the scene is gone.
  void release_render_window();

  boost::signals2::connection registerOrqAreaPickingCallback(
      std::function<void(const OrqAreaPickingEvent&)> callback);

 protected:
  ORQ_pcl_visualizer_interactor_style();

  void OnKeyDown() override;

 private:
  friend class ORQ_PointPickingCallback;

  // Hooks for the mouse callback (the base handlers are protected).
  void base_left_button_down() { PCLVisualizerInteractorStyle::OnLeftButtonDown(); }
  void base_left_button_up() { PCLVisualizerInteractorStyle::OnLeftButtonUp(); }
  void emit_point_picking(const PointPickingEvent& event) { point_picking_signal_(event); }
  void emit_area_picking(const OrqAreaPickingEvent& event) { orq_area_picking_signal_(event); }

  boost::signals2::signal<void(const OrqAreaPickingEvent&)> orq_area_picking_signal_;
  // The picker in use before area picking was switched on (normally the base's point picker).
  vtkSmartPointer<vtkAbstractPicker> kept_picker_;
};

}  // namespace visualization
}  // namespace pcl
