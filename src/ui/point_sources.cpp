#include "point_sources.h"

#include "base/core_services.h"
#include "compute/compute_pcl_module.h"
#include "files/convert/point_loader.h"
#include "files/playback/zub_player.h"

void RecomputeShownPoints(int play_mode) {
  switch (play_mode) {
    case CoreServices::kPlayLive:
      if (ComputePclModule* compute = ComputePclModule::Instance()) compute->RecomputeCurPcl();
      break;
    case CoreServices::kPlayRecording:
      if (ZubPlayer* player = ZubPlayer::Instance()) player->RecomputePcl();
      break;
    case CoreServices::kPlayCsv:
    case CoreServices::kPlayLas:
      if (PointLoader* loader = PointLoader::Instance()) loader->RecomputePoints();
      break;
    default: break;
  }
}
