#pragma once
// Draws the Dravo model files (importer type 2): one field of view, scale 0.0008.
#include <utility>

#include "lidar_obj_operator.h"

class LidarObjOperatorDravo : public LidarObjOperatorSets {
 public:
  explicit LidarObjOperatorDravo(std::string name)
      : LidarObjOperatorSets(std::move(name), Kind{2, {"fov"}, 0.0008, true}) {}
};
