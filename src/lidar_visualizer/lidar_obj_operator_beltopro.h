#pragma once
// Draws the Myrt model files (importer type 5): one field of view, scale 0.005.
#include <utility>

#include "lidar_obj_operator.h"

class LidarObjOperatorBeltoPro : public LidarObjOperatorSets {
 public:
  explicit LidarObjOperatorBeltoPro(std::string name)
      : LidarObjOperatorSets(std::move(name), Kind{5, {"fov"}, 0.005, true}) {}
};
