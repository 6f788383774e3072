/*
 * Publishes display settings as immutable snapshots: each setter goes through Change, which copies
 * the current value under the mutex, edits the copy and swaps it in. A reader's Take fetches the
 * pointer and keeps that snapshot alive until its next Take. ApplyTo hands a snapshot's values to
 * a colour coder.
 */
#include "display_settings.h"

#include <algorithm>
#include <utility>

void DisplaySettings::ApplyTo(LidarColorCoding& coder, LidarColorCoding::COLOR_CODING_MODE mode) const {
  coder.set_color_coding_mode(mode);
  coder.set_depth_limit(depth_min, depth_max);
  coder.set_height_limit(height_min, height_max);
  if (!palette.isEmpty()) coder.SetLidarIdColors(palette);
}

DisplaySettingsHolder::DisplaySettingsHolder() : current_(std::make_shared<const DisplaySettings>()) {}

std::shared_ptr<const DisplaySettings> DisplaySettingsHolder::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

// `change` runs with the mutex held, so it must not call back into the holder: the mutex is not
// recursive.
template <typename F>
void DisplaySettingsHolder::Change(F&& change) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto next = std::make_shared<DisplaySettings>(*current_);
  change(*next);
  next->palette.detach();  // no share of a palette with a snapshot still read on another thread
  ++next->version;
  current_ = std::move(next);
}

void DisplaySettingsHolder::SetColorCodingMode(LidarColorCoding::COLOR_CODING_MODE mode) {
  Change([mode](DisplaySettings& s) {
    s.color_mode = mode;
    if (DisplaySettings::FileMode(mode)) s.file_color_mode = mode;
  });
}

void DisplaySettingsHolder::SetDepthRange(float min, float max) {
  Change([=](DisplaySettings& s) {
    s.depth_min = min;
    s.depth_max = max;
  });
}

void DisplaySettingsHolder::SetHeightRange(float min, float max) {
  Change([=](DisplaySettings& s) {
    s.height_min = min;
    s.height_max = max;
  });
}

void DisplaySettingsHolder::SetLidarIdColors(const QVector<QColor>& colors) {
  Change([&colors](DisplaySettings& s) {
    // With 3 entries held, 2 new colours replace entries 0 and 1 and leave entry 2; colours past
    // kPaletteSize are ignored.
    const int n = std::min(colors.size(), int(LidarColorCoding::kPaletteSize));
    if (s.palette.size() < n) s.palette.resize(n);
    for (int i = 0; i < n; ++i) s.palette[i] = colors[i];
  });
}

void DisplaySettingsHolder::SetFilterTag(TagDetail tag) {
  Change([tag](DisplaySettings& s) { s.tag_filter = tag; });
}

DisplaySettingsReader::DisplaySettingsReader(std::shared_ptr<DisplaySettingsHolder> holder)
    : holder_(holder ? std::move(holder) : std::make_shared<DisplaySettingsHolder>()),
      current_(std::make_shared<const DisplaySettings>()) {}

bool DisplaySettingsReader::Take() {
  std::shared_ptr<const DisplaySettings> next = holder_->Snapshot();
  // Compares pointers, not values: setting a range to its present limits still counts as a change,
  // and the first Take() returns true because the constructor made its own defaults object.
  const bool changed = next != current_;
  current_ = std::move(next);
  return changed;
}
