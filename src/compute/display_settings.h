#pragma once
// The display settings that colour and filter points (colour mode, distance and elevation ranges, sensor-id
// palette, tag filter), one value for the whole viewer. A holder publishes each change as a new immutable
// snapshot; every decoding pass (live computers, recorded devices, point-file loads) takes the snapshot once at
// its start, so a setting never changes in the middle of a pass.

#include <QColor>
#include <QVector>
#include <cstdint>
#include <memory>
#include <mutex>

#include "compute/display_point.h"
#include "compute/lidar_color_coding.h"

struct DisplaySettings {
  LidarColorCoding::COLOR_CODING_MODE color_mode = LidarColorCoding::REFLECTIVITY_MODE;
  // The mode point files are coloured by: the last mode chosen that files offer (the laser-id and sensor-id
  // modes are not offered for them and leave it as it was).
  LidarColorCoding::COLOR_CODING_MODE file_color_mode = LidarColorCoding::REFLECTIVITY_MODE;
  float depth_min = 0.0f, depth_max = 200.0f;
  float height_min = -10.0f, height_max = 15.0f;
  // Sensor-id palette entries chosen so far (entry i from the last palette that had one); empty: the coder's own.
  QVector<QColor> palette;
  TagDetail tag_filter;
  // Counts the changes: 0 for the defaults, one more for every change published.
  uint64_t version = 0;

  // The mode files offer: none to reflectivity.
  static bool FileMode(LidarColorCoding::COLOR_CODING_MODE mode) {
    return mode >= LidarColorCoding::NONE_MODE && mode <= LidarColorCoding::REFLECTIVITY_MODE;
  }
  // Gives a colour coder the ranges, the palette and `mode`.
  void ApplyTo(LidarColorCoding& coder, LidarColorCoding::COLOR_CODING_MODE mode) const;
  void ApplyTo(LidarColorCoding& coder) const { ApplyTo(coder, color_mode); }
};

// Thread-safe holder of the current display settings. Setters run on any thread (the windows' thread in the
// viewer); each publishes a new snapshot. Readers keep the snapshot they took for the whole of a pass.
class DisplaySettingsHolder {
 public:
  DisplaySettingsHolder();

  std::shared_ptr<const DisplaySettings> Snapshot() const;
  uint64_t Version() const { return Snapshot()->version; }

  void SetColorCodingMode(LidarColorCoding::COLOR_CODING_MODE mode);
  void SetDepthRange(float min, float max);
  void SetHeightRange(float min, float max);
  // Entry i of `colors` replaces palette entry i; later entries stay as they were.
  void SetLidarIdColors(const QVector<QColor>& colors);
  void SetFilterTag(TagDetail tag);

 private:
  template <typename F>
  void Change(F&& change);

  mutable std::mutex mutex_;
  std::shared_ptr<const DisplaySettings> current_;
};

// What a reader keeps between passes: the snapshot of its last pass, and whether the coder has it already.
class DisplaySettingsReader {
 public:
  explicit DisplaySettingsReader(std::shared_ptr<DisplaySettingsHolder> holder = nullptr);

  DisplaySettingsHolder* holder() const { return holder_.get(); }
  const std::shared_ptr<DisplaySettingsHolder>& shared_holder() const { return holder_; }
  // Takes the current snapshot (start of a pass). True when it differs from the one taken before.
  bool Take();
  // The snapshot of the last Take() (the defaults before the first).
  const DisplaySettings& current() const { return *current_; }

 private:
  std::shared_ptr<DisplaySettingsHolder> holder_;
  std::shared_ptr<const DisplaySettings> current_;
};
