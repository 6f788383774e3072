#pragma once
// The colour ramps of the points (elevation, distance, reflectivity), shared by everything that colours points.
// (The scene's colour bar draws ramps of its own, each entry's fractions computed from its index.)

#include <array>
#include <cstdint>

namespace color_ramps {

// (value - a) / b * 255 truncated toward zero, low 8 bits; values outside the 32-bit range (only reachable
// with unusual ranges) give 0 instead of an undefined conversion.
inline uint32_t Up(float value, float a, float b) {
  const float f = (value - a) / b * 255.0f;
  if (!(f > -2147483648.0f && f < 2147483648.0f)) return 0;
  return uint32_t(static_cast<int32_t>(f)) & 0xFF;
}
// Low 8 bits of the complement of the Up integer (255 - v for v in 0..255).
inline uint32_t Down(float value, float a, float b) {
  const float f = (value - a) / b * 255.0f;
  if (!(f > -2147483648.0f && f < 2147483648.0f)) return 0xFF;
  return ~uint32_t(static_cast<int32_t>(f)) & 0xFF;
}
constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }

// Elevation: blue below the range, to cyan at its middle, to white at its top.
struct Elevation {
  float min, h, mid, top;
  Elevation(float lo, float hi) : min(lo), h((hi - lo) * 0.5f), mid(lo + h), top(lo + (h + h)) {}
  uint32_t RgbOf(float z) const {
    if (z < min) return Rgb(0, 0, 255);
    if (z < mid) return Rgb(0, Up(z, min, h), 255);
    if (z < top) return Rgb(Up(z, mid, h), 255, 255);
    return Rgb(255, 255, 255);
  }
};

// Distance: blue, cyan, green, yellow, red, magenta in five equal bands.
struct Distance {
  float min, s, b1, b2, b3, b4, b5;
  Distance(float lo, float hi)
      : min(lo), s((hi - lo) / 5.0f), b1(lo + s), b2((s + s) + lo), b3(3.0f * s + lo), b4(4.0f * s + lo),
        b5(5.0f * s + lo) {}
  uint32_t RgbOf(float v) const {
    if (v < min) return Rgb(0, 0, 255);
    if (v < b1) return Rgb(0, Up(v, min, s), 255);
    if (v < b2) return Rgb(0, 255, Down(v, b1, s));
    if (v < b3) return Rgb(Up(v, b2, s), 255, 0);
    if (v < b4) return Rgb(255, Down(v, b3, s), 0);
    if (v < b5) return Rgb(255, 0, Up(v, b4, s));
    return Rgb(255, 0, 255);
  }
};

namespace detail {
// Integer arithmetic with truncating division.
constexpr uint32_t ReflectivityRgbOf(int v) {
  if (v <= 29) return Rgb(0, uint32_t(v * 255 / 30), 255);
  if (v <= 89) return Rgb(0, 255, uint32_t((90 - v) * 255 / 60));
  if (v <= 149) return Rgb(uint32_t((v - 90) * 255 / 60), 255, 0);
  return Rgb(255, uint32_t((255 - v) * 255 / 106), 0);
}
constexpr std::array<uint32_t, 256> MakeReflectivityTable() {
  std::array<uint32_t, 256> t{};
  for (int v = 0; v < 256; ++v) t[size_t(v)] = ReflectivityRgbOf(v);
  return t;
}
}  // namespace detail

// Reflectivity 0..255 to red, green and blue (blue, cyan, green, yellow, red).
inline constexpr std::array<uint32_t, 256> kReflectivityRgb = detail::MakeReflectivityTable();

}  // namespace color_ramps
