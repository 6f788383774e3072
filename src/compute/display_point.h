#pragma once
// Display point and tag-filter setting shared by the live point computers, the players and the scene.
// Plain value types: no PCL, no Qt widgets.

#include <cstdint>
#include <type_traits>
#include <vector>

#include "base/default_init_allocator.h"

// One shown point: coordinates in metres after the extrinsic transform and its display colour.
// The colour word is packed the way the scene's point type packs it: alpha in bits 24-31, red 16-23,
// green 8-15, blue 0-7, so the scene copies it unchanged.
// A plain value, as a float is: `DisplayPoint p;` leaves it unwritten and `DisplayPoint{}` is all zeros.
struct DisplayPoint {
  float x, y, z;
  uint32_t rgba;

  static constexpr uint32_t Pack(int r, int g, int b, int a) {
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(r)) << 16) | (uint32_t(uint8_t(g)) << 8) |
           uint32_t(uint8_t(b));
  }
  uint8_t r() const { return uint8_t(rgba >> 16); }
  uint8_t g() const { return uint8_t(rgba >> 8); }
  uint8_t b() const { return uint8_t(rgba); }
  uint8_t a() const { return uint8_t(rgba >> 24); }
};
static_assert(sizeof(DisplayPoint) == 16, "display point is 16 bytes");
static_assert(std::is_trivial<DisplayPoint>::value, "a display point is a plain value");

// The points of one display cloud, in order. Growing it by resize() leaves the new points unwritten (the
// decoders write each point once, in place); DisplayCloud(n, DisplayPoint{}) gives zeros.
using DisplayCloud = std::vector<DisplayPoint, DefaultInitAllocator<DisplayPoint>>;

// Tag filter setting (one byte): bits 0-1 the false-point level, bits 2-3 the atmospheric-noise level.
// A return is hidden when a non-zero level in its tag's bits 0-1 (or 2-3) is at or below the setting's
// level in the same bits; a setting of 0 hides nothing and a tag of 0 is always kept.
struct TagDetail {
  uint8_t value = 0;

  constexpr TagDetail() = default;
  constexpr explicit TagDetail(uint8_t v) : value(v) {}
  static constexpr TagDetail FromLevels(int false_point_level, int noise_level) {
    return TagDetail(uint8_t((false_point_level & 3) | ((noise_level & 3) << 2)));
  }
  constexpr int FalsePointLevel() const { return value & 3; }
  constexpr int NoiseLevel() const { return (value >> 2) & 3; }
  constexpr bool operator==(TagDetail o) const { return value == o.value; }
  constexpr bool operator!=(TagDetail o) const { return value != o.value; }
};

// 1 keeps a return with this tag under the setting, -1 drops it.
constexpr int FilterPointsByTag(TagDetail setting, uint8_t tag) {
  const int a = tag & 3;
  if (a != 0 && (setting.value & 3) >= a) return -1;
  const int b = tag & 0x0C;
  if (b != 0 && (setting.value & 0x0C) >= b) return -1;
  return 1;
}
