#pragma once
// Draws the Essal model files (importer type 3): one field of view, scale 0.0006.
#include <utility>

#include "lidar_obj_operator.h"

class LidarObjOperatorEssal : public LidarObjOperatorSets {
 public:
  explicit LidarObjOperatorEssal(std::string name)
      : LidarObjOperatorSets(std::move(name), Kind{3, {"fov"}, 0.0006, true}) {}
};
