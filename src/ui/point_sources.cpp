/*
 * Passes a settings change to the producers that exist and starts the recompute of the one that
 * belongs to a play mode.
 */
#include "point_sources.h"

#include "base/play_mode_state.h"
#include "compute/compute_pcl_module.h"
#include "files/convert/point_loader.h"
#include "files/playback/zub_player.h"

void PointSources::ChangeDisplaySettings(const std::function<void(DisplaySettingsHolder&)>& change) const {
  DisplaySettingsHolder* holders[] = {compute ? compute->DisplaySettingsSource().get() : nullptr,
                                      player ? player->DisplaySettingsSource().get() : nullptr,
                                      loader ? loader->DisplaySettingsSource().get() : nullptr};
  // Each holder is compared with those before it, so three pointers to one shared holder run the
  // change once; null holders are skipped.
  for (int i = 0; i < 3; ++i) {
    bool seen = holders[i] == nullptr;
    for (int j = 0; j < i && !seen; ++j) seen = holders[j] == holders[i];
    if (!seen) change(*holders[i]);
  }
}

void PointSources::Recompute(int play_mode) const {
  switch (play_mode) {
    case PlayModeState::kPlayLive:
      if (compute != nullptr) compute->RecomputeCurPcl();
      break;
    case PlayModeState::kPlayRecording:
      if (player != nullptr) player->RecomputePcl();
      break;
    // Both point-file modes are served by the loader.
    case PlayModeState::kPlayCsv:
    case PlayModeState::kPlayLas:
      if (loader != nullptr) loader->RecomputePoints();
      break;
    default: break;
  }
}
