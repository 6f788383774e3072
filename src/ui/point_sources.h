#pragma once
// The three producers of shown points (live pipeline, recording player, point-file loader) as the windows
// that change colouring are handed them. Any of them may be missing (null).

#include <functional>

class ComputePclModule;
class DisplaySettingsHolder;
class PointLoader;
class ZubPlayer;

struct PointSources {
  ComputePclModule* compute = nullptr;
  ZubPlayer* player = nullptr;
  PointLoader* loader = nullptr;

  // Applies `change` once to each display-settings holder the producers read (in the viewer they share one).
  void ChangeDisplaySettings(const std::function<void(DisplaySettingsHolder&)>& change) const;
  // Recomputes what the producer of `play_mode` shows (1 live, 2 recording, 3 and 4 point file; 0 nothing).
  void Recompute(int play_mode) const;
};
