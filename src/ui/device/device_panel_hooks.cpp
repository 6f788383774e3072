/*
 * Forwards calls from the device panel to optional callables held in one shared object, which is
 * created on first use, and asks CoreServices for the play mode and the device registry.
 */
#include "device_panel_hooks.h"

#include "base/core_services.h"
#include "device/device_manager.h"

DevicePanelHooks& DevicePanelHooks::Get() {
  static DevicePanelHooks hooks;
  return hooks;
}

void DevicePanelHooks::SetLidarPointEnable(const QString& code, bool enable) {
  if (Get().set_lidar_point_enable) Get().set_lidar_point_enable(code, enable);
}

void DevicePanelHooks::RecomputeCurPcl() {
  if (Get().recompute_cur_pcl) Get().recompute_cur_pcl();
}

bool DevicePanelHooks::IsPlaybackRunning() {
  if (CoreServices::CurrentPlayMode() != CoreServices::kPlayRecording) return false;
  return Get().is_playing ? Get().is_playing() : false;
}

DeviceManager* DevicePanelHooks::Registry() { return CoreServices::Manager<DeviceManager>(); }

void DevicePanelHooks::RecomputeUnlessSampling() {
  DeviceManager* manager = Registry();
  // Without a registry sampling cannot be running, so the recompute goes ahead.
  if (manager == nullptr || !manager->IsSample()) RecomputeCurPcl();
}
