#pragma once
// Result of one area pick in the 3D scene: the picked point indices per picked actor.
// Light header: only vtkSmartPointer.h, the actor collection is forward-declared.

#include <vector>

#include <vtkSmartPointer.h>

class vtkActorCollection;

namespace pcl {
namespace visualization {

struct OrqAreaPickingEvent {
  // Total number of picked points over all picked actors; 0 when nothing was picked.
  int count = 0;
  // One list per picked actor, in the order of `actors`: indices of points in that actor's poly data
  // (for a point cloud, the index of the point in the cloud that was added).
  std::vector<std::vector<int>> indices;
  // The picked actors.
  vtkSmartPointer<vtkActorCollection> actors;
};

}  // namespace visualization
}  // namespace pcl
