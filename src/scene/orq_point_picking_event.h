#pragma once
// Mouse callback of the scene's interactor style: PCL's single and pair point picking in orient mode,
// rectangle (area) picking per picked actor in select mode. Render layer only (includes PCL).

#include <cstddef>
#include <memory>
#include <vector>

#include <pcl/visualization/point_picking_event.h>
#include <vtkSmartPointer.h>

class QTimer;
class vtkActorCollection;
class vtkRenderWindowInteractor;

namespace pcl {
namespace visualization {

class ORQ_pcl_visualizer_interactor_style;
class OrqAreaSelection;

class ORQ_PointPickingCallback : public PointPickingCallback {
 public:
  static ORQ_PointPickingCallback* New() { return new ORQ_PointPickingCallback; }
  ~ORQ_PointPickingCallback() override;

  void Execute(vtkObject* caller, unsigned long event_id, void* call_data) override;

  // Index of the point under the interactor's event position, or -1; fills x, y, z when a data set was hit.
  int performSinglePick(vtkRenderWindowInteractor* interactor, float& x, float& y, float& z);

  // Picks the rectangle from the press position to the current event position, whole, before it returns.
  // Returns the total number of picked points; `indices` gets one list per picked actor, `actors` the actors
  // in the same order. Returns 0 with nothing picked when the interactor's picker is not an area picker.
  int performAreaPick(vtkRenderWindowInteractor* interactor, std::vector<std::vector<int>>& indices,
                      vtkSmartPointer<vtkActorCollection>& actors);

  // The area pick of a release in select mode: the points inside the rectangle are found in slices of about
  // kSliceMs, one per turn of the event loop, so the window answers input while a pick over millions of points
  // runs; the style's area-picking signal is emitted when the last slice is done (before Execute returns when
  // the first slice finds them all). A new press, area picking switched off or a picked cloud leaving the
  // scene meanwhile ends the pick with no signal.
  bool area_pick_running() const { return bool(selection_); }
  void cancel_area_pick();
  // Points one slice tests (0: as many as it tests in kSliceMs); tests set it to see slices at small clouds.
  void set_pick_slice_points(std::size_t points) { slice_points_ = points; }
  static constexpr int kSliceMs = 20;

  // Press position of the rectangle (window pixels), normally set by a left-button press in select mode.
  void set_press_position(int px, int py) {
    x_ = static_cast<float>(px);
    y_ = static_cast<float>(py);
  }

 protected:
  ORQ_PointPickingCallback();

 private:
  void start_area_pick(ORQ_pcl_visualizer_interactor_style* style, vtkRenderWindowInteractor* interactor);
  // Tests the next slice of the running pick; emits its signal when it is done, else asks for the next turn.
  void continue_area_pick();

  std::unique_ptr<OrqAreaSelection> selection_;  // the running area pick, if any
  ORQ_pcl_visualizer_interactor_style* selection_style_ = nullptr;
  std::unique_ptr<QTimer> next_slice_;
  std::size_t slice_points_ = 0;

  // First point of an Alt pair; in select mode x_ and y_ hold the press position in window pixels.
  float x_ = 0.0f;
  float y_ = 0.0f;
  float z_ = 0.0f;
  int idx_ = -1;
  bool pick_first_ = false;
};

}  // namespace visualization
}  // namespace pcl
