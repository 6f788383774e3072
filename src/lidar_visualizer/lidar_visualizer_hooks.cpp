#include "lidar_visualizer_hooks.h"

LidarVisualizerHooks& LidarVisualizerHooks::Get() {
  static LidarVisualizerHooks hooks;
  return hooks;
}

LidarObjIniter* LidarVisualizerHooks::ObjIniter() { return Get().obj_initer ? Get().obj_initer() : nullptr; }

int LidarVisualizerHooks::PlayMode() { return Get().play_mode ? Get().play_mode() : kPlayNothing; }
