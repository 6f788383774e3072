#include "device_panel_hooks.h"

#include "device_manager.h"
#include "viewer_core.h"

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
  ViewerCore* core = ViewerCore::Instance();
  if (core == nullptr || core->PlayMode() != ViewerCore::kPlayRecording) return false;
  return Get().is_playing ? Get().is_playing() : false;
}

DeviceManager* DevicePanelHooks::Registry() {
  ViewerCore* core = ViewerCore::Instance();
  return core ? core->device_manager_ : nullptr;
}

void DevicePanelHooks::RecomputeUnlessSampling() {
  DeviceManager* manager = Registry();
  if (manager == nullptr || !manager->IsSample()) RecomputeCurPcl();
}
