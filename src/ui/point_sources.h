#pragma once
// The three producers of shown points (live pipeline, recording player, point-file loader) as the windows
// that change colouring are handed them. Any of them may be missing (null).

class ComputePclModule;
class PointLoader;
class ZubPlayer;

struct PointSources {
  ComputePclModule* compute = nullptr;
  ZubPlayer* player = nullptr;
  PointLoader* loader = nullptr;

  // Recomputes what the producer of `play_mode` shows (1 live, 2 recording, 3 and 4 point file; 0 nothing).
  void Recompute(int play_mode) const;
};
