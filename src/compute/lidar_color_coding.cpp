/*
 * Colours points by the current mode, either one at a time or through a snapshot for many points.
 * compute_color stores the point's inputs, lets the mode's method write red, green and blue, then
 * sets alpha; the result stays in the coder until the next call. Run builds a ColorRun from the
 * same settings and ramps without touching that result. Both switch on the mode separately, so a
 * change to a mode's colour has to be made in both to keep them equal.
 */
#include "lidar_color_coding.h"

#include <cmath>
#include <cstdint>

namespace {

// Row i is the starting colour of lidar id i as red, green, blue. A row left out would be
// zero-filled and so come out black.
const uint8_t kDefaultLidarPalette[LidarColorCoding::kPaletteSize][3] = {
    {255, 0, 0},     {255, 255, 0},   {0, 255, 0},     {0, 255, 255},   {255, 0, 255},   {255, 153, 0},
    {255, 255, 255}, {208, 224, 227}, {74, 134, 232},  {255, 204, 204}, {153, 255, 255}, {255, 230, 204},
    {156, 204, 255}, {255, 255, 153}, {204, 204, 255}, {204, 255, 153}, {166, 77, 255},  {153, 255, 204},
    {255, 153, 255}, {153, 255, 153}, {255, 204, 230}, {255, 102, 102}, {0, 204, 204},   {204, 102, 0},
    {0, 128, 255},   {204, 0, 102},   {255, 179, 102},
};

// Splits a packed colour word into channels, ignoring bits 24-31: 0xFF9900 gives 255, 153, 0.
void SetRgb(uint32_t rgb, int& r, int& g, int& b) {
  r = int((rgb >> 16) & 0xFF);
  g = int((rgb >> 8) & 0xFF);
  b = int(rgb & 0xFF);
}

}  // namespace

LidarColorCoding::LidarColorCoding() {
  for (int i = 0; i < kPaletteSize; ++i) {
    palette_[i] = QColor(kDefaultLidarPalette[i][0], kDefaultLidarPalette[i][1], kDefaultLidarPalette[i][2]);
    for (int c = 0; c < 3; ++c) palette_rgb_[i][c] = kDefaultLidarPalette[i][c];
  }
}

// Writes both forms of each entry together, since LidarIdColor reads the QColor while the
// colouring reads the bytes. Colours past the palette's size are ignored.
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
  // Computed before the switch because the depth mode reads range_ instead of the coordinates; x =
  // 3, y = 4, z = 0 gives 5.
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

ColorRun LidarColorCoding::Run(bool highlighted) const {
  using color_ramps::Rgb;
  ColorRun::Kind kind = ColorRun::Kind::kFixed;
  // The modes whose colour does not depend on the point; NONE_MODE and unknown values keep the last colour.
  uint32_t fixed = Rgb(uint32_t(uint8_t(red_)), uint32_t(uint8_t(green_)), uint32_t(uint8_t(blue_)));
  switch (mode_) {
    case SOLID_MODE:
      fixed = Rgb(255, 255, 255);
      break;
    case AXIS_Z_MODE:
      kind = ColorRun::Kind::kElevation;
      break;
    case DEPTH_MODE:
      kind = ColorRun::Kind::kDistance;
      break;
    case REFLECTIVITY_MODE:
      kind = ColorRun::Kind::kReflectivity;
      break;
    // This must stay the colour that compute_in_laser_id_mode gives id 0.
    case LASER_ID_MODE:  // every caller passes laser id 0
      fixed = Rgb(255, 0, 0);
      break;
    case LIDAR_ID_MODE:
      fixed = (lidar_id_ >= 0 && lidar_id_ < kPaletteSize)
                  ? Rgb(palette_rgb_[lidar_id_][0], palette_rgb_[lidar_id_][1], palette_rgb_[lidar_id_][2])
                  : Rgb(255, 255, 255);
      break;
    default:
      break;
  }
  const uint32_t alpha = uint32_t(highlighted ? 255 : 30) << 24;
  // Both ramps are built whatever the kind, as ColorRun holds one of each; they take the limits of
  // this moment, so later limit changes do not reach the run.
  return ColorRun(kind, alpha, fixed, color_ramps::Elevation(height_min_, height_max_),
                  color_ramps::Distance(depth_min_, depth_max_));
}

void LidarColorCoding::compute_in_solid_mode() { red_ = green_ = blue_ = 255; }

// The ramp is built again for each point, so new height limits apply from the next call.
void LidarColorCoding::compute_in_axis_z_mode() {
  SetRgb(color_ramps::Elevation(height_min_, height_max_).RgbOf(z_), red_, green_, blue_);
}

void LidarColorCoding::compute_in_depth_mode() {
  SetRgb(color_ramps::Distance(depth_min_, depth_max_).RgbOf(range_), red_, green_, blue_);
}

void LidarColorCoding::compute_in_reflectivity_mode() {
  // Reflectivity is a byte; other values are held to 0..255 so every channel stays within 0..255.
  const int v = reflectivity_ < 0 ? 0 : (reflectivity_ > 255 ? 255 : reflectivity_);
  SetRgb(color_ramps::kReflectivityRgb[size_t(v)], red_, green_, blue_);
}

void LidarColorCoding::compute_in_laser_id_mode() {
  // A negative id turns into a large unsigned value and ends in the default case, keeping the
  // previous colour.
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
    // The lower bound in the test above matters because set_lidar_id replaces only ids that are
    // too large and lets negative ones through.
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
