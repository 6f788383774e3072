/*
 * Turns grid settings into ring radii, square line counts and note counts; these work on a clamped
 * copy, while extent takes the settings as given.
 */
#include "orq_grid_geometry.h"

#include <algorithm>

namespace orq_grid {

GridSettings clamped(const GridSettings& s) {
  GridSettings c = s;
  c.count_0_100 = std::clamp(s.count_0_100, 1, kMaxCount0To100);
  c.count_100_200 = std::clamp(s.count_100_200, 1, kMaxCount100To200);
  c.count_200_up = std::clamp(s.count_200_up, 1, kMaxCount200Up);
  c.rec_size = std::max(s.rec_size, kMinSquareSize);
  // Only the upper end is bounded: zero or negative passes through, and circle_radii and
  // square_steps then give nothing.
  c.max_radius = std::min(s.max_radius, kMaxExtent);
  c.rec_range = std::min(s.rec_range, kMaxExtent);
  return c;
}

int extent(const GridSettings& s) {
  switch (s.type) {
    case kCircles: return s.max_radius;
    case kSquares: return s.rec_range;
    case kBoth: return std::max(s.max_radius, s.rec_range);
    default: return 0;
  }
}

std::vector<int> circle_radii(const GridSettings& s) {
  std::vector<int> radii;
  if ((s.type != kCircles && s.type != kBoth) || s.max_radius <= 0) return radii;
  const GridSettings c = clamped(s);
  int radius = 0;
  while (radius < c.max_radius) {
    int step;
    // The last ring placed picks the step, cut to whole metres: 30 divisions give step 3, so rings
    // run 99, 102, then follow the next band. The final ring may pass max_radius.
    if (radius < 100)
      step = 100 / c.count_0_100;
    else if (radius < 200)
      step = 100 / c.count_100_200;
    else
      step = 300 / c.count_200_up;
    radius += step;  // every step is at least 1 m after clamping
    radii.push_back(radius);
  }
  return radii;
}

int square_steps(const GridSettings& s) {
  if (s.type != kSquares && s.type != kBoth) return 0;
  const GridSettings c = clamped(s);
  if (c.rec_range <= 0) return 0;
  return c.rec_range / c.rec_size;
}

int note_group_count(const GridSettings& s, int requested) {
  int count = requested;
  // Whole hundreds count: extent 250 gives 2. Other types keep the requested count.
  if (s.type == kCircles || s.type == kSquares || s.type == kBoth) count = extent(clamped(s)) / 100;
  return std::clamp(count, 0, 5);
}

}  // namespace orq_grid
