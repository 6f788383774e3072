#pragma once
// Draws the three-head Trimmo model files (importer type 1): three fields of view, left, middle and right,
// scale 0.0004; only the left set's look is captured, and adding to a renderer leaves the marks' visibility
// as it is.
#include <utility>

#include "lidar_obj_operator.h"

class LidarObjOperatorTrimmo : public LidarObjOperatorSets {
 public:
  explicit LidarObjOperatorTrimmo(std::string name)
      : LidarObjOperatorSets(std::move(name), Kind{1, {"fov_left", "fov_middle", "fov_right"}, 0.0004, false}) {}
};
