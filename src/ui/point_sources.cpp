#include "point_sources.h"

#include "app/viewer_core.h"
#include "compute/compute_pcl_module.h"
#include "files/convert/point_loader.h"
#include "files/playback/zub_player.h"

void RecomputeShownPoints(int play_mode) {
  switch (play_mode) {
    case ViewerCore::kPlayLive:
      if (ComputePclModule* compute = ComputePclModule::Instance()) compute->RecomputeCurPcl();
      break;
    case ViewerCore::kPlayRecording:
      if (ZubPlayer* player = ZubPlayer::Instance()) player->RecomputePcl();
      break;
    case ViewerCore::kPlayCsv:
    case ViewerCore::kPlayLas:
      if (PointLoader* loader = PointLoader::Instance()) loader->RecomputePoints();
      break;
    default: break;
  }
}
