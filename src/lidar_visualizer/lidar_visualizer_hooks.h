#pragma once
// What the sensor-model view needs of the application's start-up, which it does not link: the loader that
// holds the model files (owned by ViewerIniter). The core sets it when it creates the registry; unset, there
// is no loader and no model files.
#include <functional>

class LidarObjIniter;

struct LidarVisualizerHooks {
  // ViewerIniter::Instance()->GetLidarObjIniter()
  std::function<LidarObjIniter*()> obj_initer;

  static LidarVisualizerHooks& Get();
  static LidarObjIniter* ObjIniter();
};
