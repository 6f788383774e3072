#pragma once
// Colour of one point by the chosen mode: solid, elevation, distance, reflectivity, laser id or sensor palette.

#include <QColor>
#include <QObject>
#include <QVector>
#include <cmath>
#include <cstdint>

#include "compute/color_ramps.h"

// What LidarColorCoding::compute_color gives for each point under the coder's settings of the moment, as a
// packed colour word (see color_word()), without state per point: a table for reflectivity, the distance
// (one square root) only in the distance mode, one word for the modes whose colour does not depend on the point.
class ColorRun {
 public:
  // White with the alpha of `highlighted`, whatever the point (the colour of points decoded without a coder).
  static ColorRun White(bool highlighted) {
    return ColorRun(Kind::kFixed, uint32_t(highlighted ? 255 : 30) << 24, color_ramps::Rgb(255, 255, 255),
                    color_ramps::Elevation(0, 1), color_ramps::Distance(0, 1));
  }
  // Calls body(colour) with this run's colouring as a callable colour(x, y, z, reflectivity) -> colour word, of
  // a type of its own for each mode, so that a loop over many points in `body` is compiled once per mode with
  // the mode's work inlined. Returns what body returns.
  template <typename Body>
  decltype(auto) Visit(Body&& body) const {
    const uint32_t alpha = alpha_;
    switch (kind_) {
      case Kind::kReflectivity:
        return body([alpha](float, float, float, uint8_t reflectivity) {
          return alpha | color_ramps::kReflectivityRgb[reflectivity];
        });
      case Kind::kElevation:
        return body([alpha, e = elevation_](float, float, float z, uint8_t) { return alpha | e.RgbOf(z); });
      case Kind::kDistance:
        return body([alpha, d = distance_](float x, float y, float z, uint8_t) {
          return alpha | d.RgbOf(std::sqrt(x * x + y * y + z * z));
        });
      case Kind::kFixed:
        break;
    }
    const uint32_t word = alpha | fixed_;
    return body([word](float, float, float, uint8_t) { return word; });
  }

  uint32_t Color(float x, float y, float z, uint8_t reflectivity) const {
    return Visit([&](const auto& colour) { return colour(x, y, z, reflectivity); });
  }

 private:
  friend class LidarColorCoding;
  enum class Kind { kFixed, kReflectivity, kElevation, kDistance };
  ColorRun(Kind kind, uint32_t alpha, uint32_t fixed, color_ramps::Elevation elevation, color_ramps::Distance distance)
      : kind_(kind), alpha_(alpha), fixed_(fixed), elevation_(elevation), distance_(distance) {}
  Kind kind_;
  uint32_t alpha_;  // in bits 24-31
  uint32_t fixed_;  // red, green, blue of the fixed modes
  color_ramps::Elevation elevation_;
  color_ramps::Distance distance_;
};

// One coder belongs to one computing thread: it keeps its inputs and its last result as state. The owner makes
// writes of the mode, the ranges, the lidar id and the palette safe against that thread's computation.
class LidarColorCoding : public QObject {
  Q_OBJECT

 public:
  enum COLOR_CODING_MODE {
    NONE_MODE = 0,          // the previous red, green and blue stay; only alpha is set
    SOLID_MODE = 1,         // white
    AXIS_Z_MODE = 2,        // elevation: z over the height range
    DEPTH_MODE = 3,         // distance: range over the depth range
    REFLECTIVITY_MODE = 4,  // reflectivity 0..255
    LASER_ID_MODE = 5,      // laser id 0..5
    LIDAR_ID_MODE = 6,      // the sensor's palette entry
  };
  static constexpr int kPaletteSize = 27;

  LidarColorCoding();

  void set_color_coding_mode(COLOR_CODING_MODE mode) { mode_ = mode; }
  COLOR_CODING_MODE color_coding_mode() const { return mode_; }
  void set_depth_limit(float min, float max) { depth_min_ = min, depth_max_ = max; }
  void set_height_limit(float min, float max) { height_min_ = min, height_max_ = max; }
  void set_axis_limit(float min, float max) { axis_min_ = min, axis_max_ = max; }
  void get_depth_limit(float& min, float& max) const { min = depth_min_, max = depth_max_; }
  void get_height_limit(float& min, float& max) const { min = height_min_, max = height_max_; }
  // The palette index; 27 or more becomes 0 (a negative index is kept and colours white).
  void set_lidar_id(int id) { lidar_id_ = id >= kPaletteSize ? 0 : id; }
  int lidar_id() const { return lidar_id_; }
  // Copies entry i of `colors` into palette entry i while both have one; later entries keep their colour.
  void SetLidarIdColors(const QVector<QColor>& colors);
  QColor LidarIdColor(int index) const;

  // Stores the inputs, range = sqrt(x^2 + y^2 + z^2), red, green and blue by the mode, then alpha 255 when
  // highlighted, else 30.
  void compute_color(bool highlighted, float x, float y, float z, int reflectivity, int laser_id);
  // The last result; always 1.
  int get_color_result(int& r, int& g, int& b, int& a) const {
    r = red_, g = green_, b = blue_, a = alpha_;
    return 1;
  }
  // Makes `color_word` (packed as color_word() packs) the last result, as if the point it was computed for
  // had been coloured by compute_color: what a run of points coloured through Run() leaves behind.
  void set_last_result(uint32_t color_word) {
    alpha_ = int(color_word >> 24), red_ = int((color_word >> 16) & 0xFF), green_ = int((color_word >> 8) & 0xFF),
    blue_ = int(color_word & 0xFF);
  }
  // The last result packed for a display point (alpha 24-31, red 16-23, green 8-15, blue 0-7).
  uint32_t color_word() const {
    return (uint32_t(uint8_t(alpha_)) << 24) | (uint32_t(uint8_t(red_)) << 16) | (uint32_t(uint8_t(green_)) << 8) |
           uint32_t(uint8_t(blue_));
  }

  // The colouring of the current settings for many points at once: run.Color(x, y, z, reflectivity) equals the
  // colour word of compute_color(highlighted, x, y, z, reflectivity, 0). Valid until a setting changes; the
  // coder's last result is not updated.
  ColorRun Run(bool highlighted) const;

  // One colouring per mode; each writes red, green and blue only.
  void compute_in_solid_mode();
  void compute_in_axis_x_mode() {}
  void compute_in_axis_y_mode() {}
  void compute_in_axis_z_mode();
  void compute_in_depth_mode();
  void compute_in_reflectivity_mode();
  void compute_in_laser_id_mode();
  void compute_in_lidar_id_mode();
  void compute_in_cali_mode();

 private:
  bool cali_chosen_ = false;
  float depth_max_ = 200.0f, depth_min_ = 0.0f;
  float axis_max_ = 20.0f, axis_min_ = 0.0f;
  float height_max_ = 15.0f, height_min_ = -10.0f;
  float x_ = 0, y_ = 0, z_ = 0;
  float range_ = 0;
  int reflectivity_ = 0;
  int laser_id_ = 0;
  int red_ = 0, green_ = 0, blue_ = 0, alpha_ = 0;
  int lidar_id_ = 0;
  COLOR_CODING_MODE mode_ = SOLID_MODE;
  QColor palette_[kPaletteSize];
  // The palette as plain bytes for the hot path (kept in step with palette_).
  uint8_t palette_rgb_[kPaletteSize][3];
};
