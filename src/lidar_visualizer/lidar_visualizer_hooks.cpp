/*
 * Holds one program-wide set of hooks, created on first use; the loader is null while its hook is
 * unset.
 */
#include "lidar_visualizer_hooks.h"

LidarVisualizerHooks& LidarVisualizerHooks::Get() {
  static LidarVisualizerHooks hooks;
  return hooks;
}

LidarObjIniter* LidarVisualizerHooks::ObjIniter() { return Get().obj_initer ? Get().obj_initer() : nullptr; }
