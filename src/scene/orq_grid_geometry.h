#pragma once
// Geometry of the scene's background grid, free of VTK: which circles, which square lines and how many
// distance notes the current settings give. Settings from a hand-edited configuration are clamped here
// so that no ring step becomes 0 m and no loop runs away.

#include <vector>

namespace orq_grid {

// Grid kinds (same values as the scene's BackgroundGridType).
constexpr int kCircles = 1;
constexpr int kSquares = 2;
constexpr int kBoth = 3;

// Valid ranges of the settings.
constexpr int kMaxCount0To100 = 100;     // rings below 100 m: step 100 / count >= 1 m
constexpr int kMaxCount100To200 = 100;   // rings from 100 m to 199 m: step 100 / count >= 1 m
constexpr int kMaxCount200Up = 300;      // rings from 200 m on: step 300 / count >= 1 m
constexpr int kMinSquareSize = 1;        // square cell size, metres
constexpr int kMaxExtent = 5000;         // largest circle radius / square half-range, metres

struct GridSettings {
  int type = kCircles;
  int max_radius = 500;
  int count_0_100 = 10;
  int count_100_200 = 2;
  int count_200_up = 3;
  int rec_range = 300;
  int rec_size = 10;
};

// Settings moved into their valid ranges (division counts, square size, extents).
GridSettings clamped(const GridSettings& s);

// Half-extent of the grid (axis lines from -E to E): radius, square range, the larger of both, or 0.
int extent(const GridSettings& s);

// Radii of the circles, in metres, innermost first; empty for a square grid or a radius <= 0.
std::vector<int> circle_radii(const GridSettings& s);

// Number k of square lines on each side of each axis (R / S), 0 when no squares are drawn.
int square_steps(const GridSettings& s);

// Number of distance notes ("100m", "150m" + "200m", "300m", "400m", "500m" groups) for the
// requested count: for grid kinds 1..3 the count is extent / 100; at most 5.
int note_group_count(const GridSettings& s, int requested);

}  // namespace orq_grid
