#pragma once
// Draws the Corra model files (importer type 0): one field of view, scale 0.0004.
#include <utility>

#include "lidar_obj_operator.h"

class LidarObjOperatorCorra : public LidarObjOperatorSets {
 public:
  explicit LidarObjOperatorCorra(std::string name)
      : LidarObjOperatorSets(std::move(name), Kind{0, {"fov"}, 0.0004, true}) {}
};
