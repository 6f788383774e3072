#include "point_sources.h"

#include "base/play_mode_state.h"
#include "compute/compute_pcl_module.h"
#include "files/convert/point_loader.h"
#include "files/playback/zub_player.h"

void PointSources::Recompute(int play_mode) const {
  switch (play_mode) {
    case PlayModeState::kPlayLive:
      if (compute != nullptr) compute->RecomputeCurPcl();
      break;
    case PlayModeState::kPlayRecording:
      if (player != nullptr) player->RecomputePcl();
      break;
    case PlayModeState::kPlayCsv:
    case PlayModeState::kPlayLas:
      if (loader != nullptr) loader->RecomputePoints();
      break;
    default: break;
  }
}
