#pragma once
// The LAS 1.2 layout every LAS writer uses (the viewer's export and the recording converter): point data
// format 2, a 227-byte header without variable-length records, 26-byte point records, coordinates as
// millimetres with scale 0.001 and offset 0, colour from the reflectivity ramp.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace las_format {

constexpr int kHeaderSize = 227;
constexpr int kRecordSize = 26;

// The extents of the written records, in millimetres; empty while no record was added.
struct Bounds {
  int32_t min[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
  int32_t max[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
  bool Empty() const { return min[0] > max[0]; }
  void Add(const int32_t v[3]) {
    for (int a = 0; a < 3; ++a) {
      min[a] = std::min(min[a], v[a]);
      max[a] = std::max(max[a], v[a]);
    }
  }
  void Merge(const Bounds& b) {
    for (int a = 0; a < 3; ++a) {
      min[a] = std::min(min[a], b.min[a]);
      max[a] = std::max(max[a], b.max[a]);
    }
  }
};

// Fills the whole header for `count` records; the bounds (in millimetres) are written as metres, all zero
// when `empty`.
void BuildHeader(uint8_t* header, uint32_t count, const int32_t min[3], const int32_t max[3], bool empty);
inline void BuildHeader(uint8_t* header, uint32_t count, const Bounds& bounds) {
  BuildHeader(header, count, bounds.min, bounds.max, bounds.Empty());
}

// Metres to the record's millimetres: the single-precision product truncated toward zero, clamped to the
// int32 range. False (and `out` left) for NaN.
bool MillimetresSlow(float metres, int32_t* out);
inline bool Millimetres(float metres, int32_t* out) {
  const float product = metres * 1000.0f;
  if (product > -2147483648.0f && product < 2147483648.0f) {
    *out = static_cast<int32_t>(product);
    return true;
  }
  return MillimetresSlow(metres, out);
}

// The reflectivity colour ramp, integer arithmetic with truncating division.
constexpr void ColorRamp(int r, int& red, int& green, int& blue) {
  if (r < 30) {
    red = 0;
    green = r * 255 / 30;
    blue = 255;
  } else if (r < 90) {
    red = 0;
    green = 255;
    blue = (90 - r) * 255 / 60;
  } else if (r < 150) {
    red = (r - 90) * 255 / 60;
    green = 255;
    blue = 0;
  } else {
    red = 255;
    green = (255 - r) * 255 / 106;  // 106, not 105: the colour bar of the scene has its own ramp
    blue = 0;
  }
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are laid out for a little-endian machine");

// Bytes 14..25 of a record by reflectivity: return 1 of 1 with scan direction 1, classification, scan angle
// rank and user data 0, a point source ID 0, then red, green and blue of the ramp as 16-bit numbers.
struct RecordTails {
  uint8_t bytes[256][12];
  constexpr RecordTails() : bytes() {
    for (int r = 0; r < 256; ++r) {
      int red = 0, green = 0, blue = 0;
      ColorRamp(r, red, green, blue);
      bytes[r][0] = 0x49;
      const int rgb[3] = {red, green, blue};
      for (int c = 0; c < 3; ++c) {
        bytes[r][6 + 2 * c] = uint8_t(rgb[c] & 0xFF);
        bytes[r][7 + 2 * c] = uint8_t(rgb[c] >> 8);
      }
    }
  }
};
inline constexpr RecordTails kRecordTails{};

// The 26-byte record of a return at `xyz` millimetres: coordinates, intensity (the reflectivity, unscaled),
// flags, point source ID, colour.
inline void PutRecord(uint8_t* out, const int32_t xyz[3], uint8_t reflectivity, uint16_t source_id) {
  std::memcpy(out, xyz, 12);
  const uint16_t intensity = reflectivity;
  std::memcpy(out + 12, &intensity, 2);
  std::memcpy(out + 14, kRecordTails.bytes[reflectivity], 12);
  std::memcpy(out + 18, &source_id, 2);
}

// The record of a return at x, y, z metres, with its millimetres in `xyz`; false, and nothing written, when a
// coordinate is not a number.
inline bool PutPointRecord(uint8_t* out, float x, float y, float z, uint8_t reflectivity, uint16_t source_id,
                           int32_t xyz[3]) {
  if (!Millimetres(x, &xyz[0]) || !Millimetres(y, &xyz[1]) || !Millimetres(z, &xyz[2])) return false;
  PutRecord(out, xyz, reflectivity, source_id);
  return true;
}

}  // namespace las_format
