#include "file_lidar_computer.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "base/soft_check.h"
#include "files/files_log.h"
#include "compute/grow_capacity.h"
#include "compute/point_recorder.h"
#include "files/tvk/recording_format.h"

void FramePackages::Share(const QByteArray& bytes, int offset, int length) {
  if (TVK_FAIL_IF(offset < 0 || length <= 0 || offset > bytes.size() - length, lcFiles,
                  "the package lies outside the frame"))
    return;
  int part = int(parts_.size()) - 1;
  if (part < 0 || parts_[part].constData() != bytes.constData()) {
    parts_.append(bytes);
    part = int(parts_.size()) - 1;
  }
  packages_.push_back(Package{part, offset, length});
}

void FramePackages::Clear() {
  parts_.clear();
  packages_.clear();
}

FileLidarComputer::FileLidarComputer(int device_index, std::shared_ptr<DisplaySettingsHolder> display)
    : device_index_(device_index), decoder_(&converter_, &coder_), display_(std::move(display)) {
  coder_.set_color_coding_mode(LidarColorCoding::REFLECTIVITY_MODE);
  window_.SetFrameWindowSize(2);
  window_size_.store(2);
}

void FileLidarComputer::UpdateFramePoints(PointRecorder* saver) {
  // The played window waits for its frame lock: the time given to a live close's try does not apply.
  constexpr int kTryMs = 0;
  if (saver)
    window_.UpdatePointFrame(kTryMs, [saver](SelfAdaptBuffer& packages) { saver->AddCurrentFrameData(&packages); });
  else
    window_.UpdatePointFrame(kTryMs);
}

void FileLidarComputer::DiscardWorkingFrame() { window_.DiscardFilling(); }

bool FileLidarComputer::SetFrameWindowSize(int n) {
  if (n < 1) return false;
  window_.SetFrameWindowSize(n);  // waits for the frame lock
  window_size_.store(n);
  return true;
}

void FileLidarComputer::ClearData() { window_.ClearData(); }

void FileLidarComputer::SetExtrinsicParam(const ExternalDeviation& param) {
  std::lock_guard<std::mutex> lock(pass_lock_);
  converter_.set_external_deviations(param);
}

void FileLidarComputer::ComputeFrame(const FramePackages& frame, bool close_after) {
  frame.ForEach([this](const uint8_t* package, int length) { ComputeRawData(package, length); });
  if (close_after) UpdateFramePoints(nullptr);
  emit MsgAllDataComputeFinished();
}

void FileLidarComputer::TakeDisplaySettings() {
  if (display_.Take()) display_.current().ApplyTo(coder_);
}
PointDecodeSettings FileLidarComputer::PassSettings(bool apply_transform) const {
  PointDecodeSettings s;
  s.device_index = uint8_t(device_index_);
  s.extrinsic_flag = 0;
  s.apply_transform = apply_transform;
  s.highlight = highlight_.load();
  s.tag_filter = display_.current().tag_filter;
  return s;
}

// ---------------------------------------------------------------------------------------------------------------
// Version 1.1

TvkVer11LidarComputer::TvkVer11LidarComputer(const QString& serial, int device_index, int extrinsic_flag,
                                             std::shared_ptr<DisplaySettingsHolder> display)
    : FileLidarComputer(device_index, std::move(display)), apply_extrinsic_(extrinsic_flag == 1) {
  Q_UNUSED(serial);
}

void TvkVer11LidarComputer::ComputeRawData(const uint8_t* data, int length) {
  if (!data || length <= 0) return;
  std::lock_guard<std::mutex> lock(pass_lock_);
  TakeDisplaySettings();
  decoder_.settings = PassSettings(apply_extrinsic_);
  // The window keeps the display points and the packages; records are decoded again from the packages when asked
  // for, so a shown point costs its display point and its share of the package bytes.
  window_.DecodeRecordedIntoCurrentFrame(decoder_, data, length);
}

// ---------------------------------------------------------------------------------------------------------------
// Version 1.0 and "zub_V1.0"

TvkVer10LidarComputer::TvkVer10LidarComputer(const QString& serial, int device_index,
                                             std::shared_ptr<DisplaySettingsHolder> display)
    : FileLidarComputer(device_index, std::move(display)) {
  Q_UNUSED(serial);
}

namespace {
constexpr int kVer10PackageSize = TvkVer10LidarComputer::kPackageSize;

// Walks one version 1.0 package of device `device_index`: `converted` (when not null) gets its data type 0
// form, and `point` is called with the record of every point whose coordinates are finite. Returns the
// points skipped (not finite).
template <typename F>
int WalkVer10Package(const uint8_t* package, uint8_t device_index, uint8_t* converted, F&& point) {
  // Header copy: the package is re-recorded (and its records typed) as data type 0.
  uint8_t header[tvk_format::kMinPackageSize];
  std::memcpy(header, package, tvk_format::kMinPackageSize);
  header[tvk_format::kPackageDataTypePos] = 0;
  if (converted) std::memcpy(converted, header, tvk_format::kMinPackageSize);
  PclPointDetail base;
  base.SetHeader(header + 1);
  base.device_index = device_index;
  base.extrinsic_enable = 0;
  base.index = 0;
  const uint8_t* in = package + tvk_format::kMinPackageSize;
  uint8_t* out = converted ? converted + tvk_format::kMinPackageSize : nullptr;
  int skipped = 0;
  for (int i = 0; i < TvkVer10LidarComputer::kPoints; ++i, in += 13) {
    float xyz[3];
    std::memcpy(xyz, in, 12);
    const uint8_t reflectivity = in[12];
    int32_t raw[3] = {0, 0, 0};
    const bool finite = std::isfinite(xyz[0]) && std::isfinite(xyz[1]) && std::isfinite(xyz[2]);
    if (finite) {
      for (int c = 0; c < 3; ++c) tvk_format::MetresToScaledInt(xyz[c], 1000.0f, &raw[c]);
    }
    if (out) {
      std::memcpy(out, raw, 12);
      out[12] = reflectivity;
      out += 13;
    }
    if (!finite) {
      // A damaged point: neither shown nor listed; re-recorded at the origin so the package keeps its size.
      ++skipped;
      continue;
    }
    PclPointDetail rec = base;
    rec.raw_x = raw[0];
    rec.raw_y = raw[1];
    rec.raw_z = raw[2];
    rec.x = xyz[0];
    rec.y = xyz[1];
    rec.z = xyz[2];
    rec.reflectivity = reflectivity;
    point(rec);
  }
  return skipped;
}

// The records of version 1.0 packages a window frame kept, decoded again as they were first.
void AppendVer10Records(const uint8_t* packages, size_t length, uint8_t device_index, QVector<PclPointDetail>& out) {
  const size_t count = length / size_t(kVer10PackageSize);
  GrowCapacity(out, int64_t(count) * TvkVer10LidarComputer::kPoints);
  for (size_t p = 0; p < count; ++p)
    WalkVer10Package(packages + p * size_t(kVer10PackageSize), device_index, nullptr,
                     [&](const PclPointDetail& rec) { out.append(rec); });
}
}  // namespace

void TvkVer10LidarComputer::ComputeRawData(const uint8_t* data, int length) {
  if (!data || length < kPackageSize) return;
  std::lock_guard<std::mutex> pass(pass_lock_);
  std::lock_guard<TimedMutex> lock(window_.frame_lock());
  WindowFrame* frame = window_.FillingLocked();
  if (!frame) return;
  TakeDisplaySettings();
  const bool highlight = highlight_.load();
  const int packages = length / kPackageSize;
  // The frame keeps the packages as they came (13.19 bytes a point) and decodes their records again when asked
  // for; a record kept as it is would take 84.
  frame->kept_decoder = &AppendVer10Records;
  frame->kept_device_index = uint8_t(device_index_);
  uint8_t converted[kPackageSize];
  int64_t skipped = 0;
  for (int p = 0; p < packages; ++p) {
    const uint8_t* package = data + int64_t(p) * kPackageSize;
    coder_.set_lidar_id(int(package[0]));
    skipped += WalkVer10Package(package, uint8_t(device_index_), converted, [&](const PclPointDetail& rec) {
      coder_.compute_color(highlight, rec.x, rec.y, rec.z, rec.reflectivity, 0);
      DisplayPoint dp;
      dp.x = rec.x;
      dp.y = rec.y;
      dp.z = rec.z;
      dp.rgba = coder_.color_word();
      frame->cloud.push_back(dp);
      ++frame->records;
    });
    frame->kept_packages.insert(frame->kept_packages.end(), package, package + kPackageSize);
    window_.RecordLocked(converted, kPackageSize);
  }
  if (skipped) skipped_points_.fetch_add(skipped);
}
