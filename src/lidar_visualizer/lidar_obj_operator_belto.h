#pragma once
// Draws the Belto model files (importer type 4): one field of view, scale 0.03.
#include <utility>

#include "lidar_obj_operator.h"

class LidarObjOperatorBelto : public LidarObjOperatorSets {
 public:
  explicit LidarObjOperatorBelto(std::string name)
      : LidarObjOperatorSets(std::move(name), Kind{4, {"fov"}, 0.03, true}) {}
};
