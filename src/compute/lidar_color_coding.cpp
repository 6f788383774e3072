#include "lidar_color_coding.h"

#include <cmath>
#include <cstdint>

namespace {

const uint8_t kDefaultLidarPalette[LidarColorCoding::kPaletteSize][3] = {
    {255, 0, 0},     {255, 255, 0},   {0, 255, 0},     {0, 255, 255},   {255, 0, 255},   {255, 153, 0},
    {255, 255, 255}, {208, 224, 227}, {74, 134, 232},  {255, 204, 204}, {153, 255, 255}, {255, 230, 204},
    {156, 204, 255}, {255, 255, 153}, {204, 204, 255}, {204, 255, 153}, {166, 77, 255},  {153, 255, 204},
    {255, 153, 255}, {153, 255, 153}, {255, 204, 230}, {255, 102, 102}, {0, 204, 204},   {204, 102, 0},
    {0, 128, 255},   {204, 0, 102},   {255, 179, 102},
};

// Truncates toward zero and keeps the low 8 bits. Values outside the 32-bit range (only reachable with
// unusual ranges) give 0 instead of an undefined conversion.
inline int ColorLow8(float f) {
  if (!(f > -2147483648.0f && f < 2147483648.0f)) return 0;
  return int(static_cast<int32_t>(f)) & 0xFF;
}
// (value - a) / b * 255.0 -> integer, low 8 bits
inline int ColorRamp(float value, float a, float b) { return ColorLow8((value - a) / b * 255.0f); }
// Low 8 bits of the complement of the ramp integer (255 - v for v in 0..255).
inline int ColorRampDown(float value, float a, float b) {
  const float f = (value - a) / b * 255.0f;
  if (!(f > -2147483648.0f && f < 2147483648.0f)) return 0xFF;
  return ~static_cast<int32_t>(f) & 0xFF;
}

}  // namespace

LidarColorCoding::LidarColorCoding() {
  for (int i = 0; i < kPaletteSize; ++i) {
    palette_[i] = QColor(kDefaultLidarPalette[i][0], kDefaultLidarPalette[i][1], kDefaultLidarPalette[i][2]);
    for (int c = 0; c < 3; ++c) palette_rgb_[i][c] = kDefaultLidarPalette[i][c];
  }
}

void LidarColorCoding::SetLidarIdColors(const QVector<QColor>& colors) {
  for (int i = 0; i < kPaletteSize && i < colors.size(); ++i) {
    palette_[i] = colors[i];
    palette_rgb_[i][0] = uint8_t(colors[i].red());
    palette_rgb_[i][1] = uint8_t(colors[i].green());
    palette_rgb_[i][2] = uint8_t(colors[i].blue());
  }
}

QColor LidarColorCoding::LidarIdColor(int index) const {
  return (index >= 0 && index < kPaletteSize) ? palette_[index] : QColor(255, 255, 255);
}

void LidarColorCoding::compute_color(bool highlighted, float x, float y, float z, int reflectivity, int laser_id) {
  x_ = x;
  y_ = y;
  z_ = z;
  reflectivity_ = reflectivity;
  laser_id_ = laser_id;
  range_ = std::sqrt(x * x + y * y + z * z);
  switch (mode_) {
    case SOLID_MODE:
      compute_in_solid_mode();
      break;
    case AXIS_Z_MODE:
      compute_in_axis_z_mode();
      break;
    case DEPTH_MODE:
      compute_in_depth_mode();
      break;
    case REFLECTIVITY_MODE:
      compute_in_reflectivity_mode();
      break;
    case LASER_ID_MODE:
      compute_in_laser_id_mode();
      break;
    case LIDAR_ID_MODE:
      compute_in_lidar_id_mode();
      break;
    default:  // NONE_MODE and unknown values keep the previous colour
      break;
  }
  alpha_ = highlighted ? 255 : 30;
}

void LidarColorCoding::compute_in_solid_mode() { red_ = green_ = blue_ = 255; }

void LidarColorCoding::compute_in_axis_z_mode() {
  const float min = height_min_;
  const float h = (height_max_ - height_min_) * 0.5f;
  const float z = z_;
  if (z < min) {
    red_ = 0, green_ = 0, blue_ = 255;
  } else if (z < min + h) {
    red_ = 0, green_ = ColorRamp(z, min, h), blue_ = 255;
  } else if (z < min + (h + h)) {
    red_ = ColorRamp(z, min + h, h), green_ = 255, blue_ = 255;
  } else {
    red_ = 255, green_ = 255, blue_ = 255;
  }
}

void LidarColorCoding::compute_in_depth_mode() {
  const float min = depth_min_;
  const float s = (depth_max_ - depth_min_) / 5.0f;
  const float b1 = min + s;
  const float b2 = (s + s) + min;
  const float b3 = 3.0f * s + min;
  const float b4 = 4.0f * s + min;
  const float b5 = 5.0f * s + min;
  const float v = range_;
  if (v < min) {
    red_ = 0, green_ = 0, blue_ = 255;
  } else if (v < b1) {
    red_ = 0, green_ = ColorRamp(v, min, s), blue_ = 255;
  } else if (v < b2) {
    red_ = 0, green_ = 255, blue_ = ColorRampDown(v, b1, s);
  } else if (v < b3) {
    red_ = ColorRamp(v, b2, s), green_ = 255, blue_ = 0;
  } else if (v < b4) {
    red_ = 255, green_ = ColorRampDown(v, b3, s), blue_ = 0;
  } else if (v < b5) {
    red_ = 255, green_ = 0, blue_ = ColorRamp(v, b4, s);
  } else {
    red_ = 255, green_ = 0, blue_ = 255;
  }
}

void LidarColorCoding::compute_in_reflectivity_mode() {
  // Reflectivity is a byte; other values are held to 0..255 so every channel stays within 0..255.
  const int v = reflectivity_ < 0 ? 0 : (reflectivity_ > 255 ? 255 : reflectivity_);
  if (v <= 29) {
    red_ = 0, green_ = v * 255 / 30, blue_ = 255;
  } else if (v <= 89) {
    red_ = 0, green_ = 255, blue_ = (90 - v) * 255 / 60;
  } else if (v <= 149) {
    red_ = (v - 90) * 255 / 60, green_ = 255, blue_ = 0;
  } else {
    red_ = 255, green_ = (255 - v) * 255 / 106, blue_ = 0;
  }
}

void LidarColorCoding::compute_in_laser_id_mode() {
  switch (static_cast<unsigned>(laser_id_)) {
    case 0:
      red_ = 255, green_ = 0, blue_ = 0;
      break;
    case 1:
      red_ = 255, green_ = 128, blue_ = 0;
      break;
    case 2:
      red_ = 255, green_ = 255, blue_ = 0;
      break;
    case 3:
      red_ = 0, green_ = 255, blue_ = 0;
      break;
    case 4:
      red_ = 0, green_ = 255, blue_ = 255;
      break;
    case 5:
      red_ = 255, green_ = 255, blue_ = 255;
      break;
    default:  // other ids leave the previous colour
      break;
  }
}

void LidarColorCoding::compute_in_lidar_id_mode() {
  // Only 0..26 name a palette entry; anything else is white.
  if (lidar_id_ >= 0 && lidar_id_ < kPaletteSize) {
    red_ = palette_rgb_[lidar_id_][0];
    green_ = palette_rgb_[lidar_id_][1];
    blue_ = palette_rgb_[lidar_id_][2];
  } else {
    red_ = green_ = blue_ = 255;
  }
}

void LidarColorCoding::compute_in_cali_mode() {
  if (cali_chosen_) {
    red_ = 255, green_ = 0, blue_ = 0;
  } else {
    red_ = green_ = blue_ = 255;
  }
}
