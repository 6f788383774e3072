#pragma once
// What the device panel, its rows and the settings dialog use of the rest of the viewer, handed to their
// constructors: the registry of devices, the network adapters, the recorder, the play mode, and the live
// point pipeline and the player as callables (ui/device does not link those libraries). One object is shared
// by the panel and all its rows; any member may be missing: an unset callable does nothing, an unset playing
// question answers "not playing".
#include <QString>
#include <functional>
#include <memory>

class DeviceManager;
class NetworkAdapterInfoManager;
class PclSaver;
class PlayModeState;

struct DevicePanelServices {
  DeviceManager* devices = nullptr;              // the registry of connected devices
  NetworkAdapterInfoManager* adapters = nullptr;  // the adapter the viewer uses, named in connect refusals
  PclSaver* saver = nullptr;                      // the eye boxes are locked while it records
  const PlayModeState* play_mode = nullptr;       // what feeds the display
  // ComputePclModule::SetLidarPointEnable(code, enable)
  std::function<void(const QString& code, bool enable)> set_lidar_point_enable;
  // ComputePclModule::RecomputeCurPcl()
  std::function<void()> recompute_cur_pcl;
  // ZubPlayer::IsPlay()
  std::function<bool()> is_playing;

  void SetLidarPointEnable(const QString& code, bool enable) const;
  void RecomputeCurPcl() const;
  // A change of point visibility shows at once, without new data, unless sampling runs.
  void RecomputeUnlessSampling() const;
  // Play mode 2 (recording playback) while the player plays: connects and disconnects are refused.
  bool IsPlaybackRunning() const;
};

using DevicePanelServicesPtr = std::shared_ptr<const DevicePanelServices>;
