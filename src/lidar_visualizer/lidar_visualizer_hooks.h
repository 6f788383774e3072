#pragma once
// What the sensor-model view needs of the application core, which it does not link: the start-up loader
// that holds the model files and the current play mode. The core sets both when it creates the registry; an
// unset hook answers "no loader" and play mode 0.
#include <functional>

class LidarObjIniter;

struct LidarVisualizerHooks {
  enum PlayMode { kPlayNothing = 0, kPlayLive = 1, kPlayRecording = 2 };

  // ViewerIniter::Instance()->GetLidarObjIniter()
  std::function<LidarObjIniter*()> obj_initer;
  // ViewerCore::Instance()->PlayMode()
  std::function<int()> play_mode;

  static LidarVisualizerHooks& Get();
  static LidarObjIniter* ObjIniter();
  static int PlayMode();
};
