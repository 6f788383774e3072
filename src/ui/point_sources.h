#pragma once
// The three producers of shown points (live pipeline, recording player, point-file loader) as the windows
// that change colouring reach them.

// Recomputes what the producer of `play_mode` shows (1 live, 2 recording, 3 and 4 point file; 0 nothing).
void RecomputeShownPoints(int play_mode);
