/*
 * Guards each optional member, so that panel and rows can call these methods without checking what
 * was supplied.
 */
#include "device_panel_services.h"

#include "base/play_mode_state.h"
#include "device/device_manager.h"

void DevicePanelServices::SetLidarPointEnable(const QString& code, bool enable) const {
  if (set_lidar_point_enable) set_lidar_point_enable(code, enable);
}

void DevicePanelServices::RecomputeCurPcl() const {
  if (recompute_cur_pcl) recompute_cur_pcl();
}

bool DevicePanelServices::IsPlaybackRunning() const {
  // The player is asked only in recording mode; in other modes its state does not matter.
  if (PlayModeState::ModeOf(play_mode) != PlayModeState::kPlayRecording) return false;
  return is_playing ? is_playing() : false;
}

void DevicePanelServices::RecomputeUnlessSampling() const {
  if (devices == nullptr || !devices->IsSample()) RecomputeCurPcl();
}
