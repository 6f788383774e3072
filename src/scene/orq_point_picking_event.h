#pragma once
// Mouse callback of the scene's interactor style: PCL's single and pair point picking in orient mode,
// rectangle (area) picking per picked actor in select mode. Render layer only (includes PCL).

#include <vector>

#include <pcl/visualization/point_picking_event.h>
#include <vtkSmartPointer.h>

class vtkActorCollection;
class vtkRenderWindowInteractor;

namespace pcl {
namespace visualization {

class ORQ_PointPickingCallback : public PointPickingCallback {
 public:
  static ORQ_PointPickingCallback* New() { return new ORQ_PointPickingCallback; }
  ~ORQ_PointPickingCallback() override = default;

  void Execute(vtkObject* caller, unsigned long event_id, void* call_data) override;

  // Index of the point under the interactor's event position, or -1; fills x, y, z when a data set was hit.
  int performSinglePick(vtkRenderWindowInteractor* interactor, float& x, float& y, float& z);

  // Picks the rectangle from the press position to the current event position. Returns the total number
  // of picked points; `indices` gets one list per picked actor, `actors` the actors in the same order.
  // Returns 0 with nothing picked when the interactor's picker is not an area picker.
  int performAreaPick(vtkRenderWindowInteractor* interactor, std::vector<std::vector<int>>& indices,
                      vtkSmartPointer<vtkActorCollection>& actors);

  // Press position of the rectangle (window pixels), normally set by a left-button press in select mode.
  void set_press_position(int px, int py) {
    x_ = static_cast<float>(px);
    y_ = static_cast<float>(py);
  }

 protected:
  ORQ_PointPickingCallback() = default;

 private:
  // First point of an Alt pair; in select mode x_ and y_ hold the press position in window pixels.
  float x_ = 0.0f;
  float y_ = 0.0f;
  float z_ = 0.0f;
  int idx_ = -1;
  bool pick_first_ = false;
};

}  // namespace visualization
}  // namespace pcl
