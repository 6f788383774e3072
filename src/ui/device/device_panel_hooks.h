#pragma once
// How the device panel and its rows reach the live point pipeline and the player. The application sets
// these when it creates ComputePclModule and ZubPlayer (ui/device does not link those libraries); an unset
// hook does nothing, and an unset playing question answers "not playing".
#include <QString>
#include <functional>

class DeviceManager;

struct DevicePanelHooks {
  // ComputePclModule::SetLidarPointEnable(code, enable)
  std::function<void(const QString& code, bool enable)> set_lidar_point_enable;
  // ComputePclModule::RecomputeCurPcl()
  std::function<void()> recompute_cur_pcl;
  // ZubPlayer::IsPlay()
  std::function<bool()> is_playing;

  static DevicePanelHooks& Get();

  static void SetLidarPointEnable(const QString& code, bool enable);
  static void RecomputeCurPcl();
  // A change of point visibility shows at once, without new data, unless sampling runs.
  static void RecomputeUnlessSampling();
  // The registry of connected devices that the core holds; null without a running core.
  static DeviceManager* Registry();
  // Play mode 2 (recording playback) while the player plays: connects and disconnects are refused.
  static bool IsPlaybackRunning();
};
