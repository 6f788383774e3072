#include "file_lidar_computer.h"

#include <QThread>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "base/soft_check.h"
#include "files/files_log.h"
#include "files/tvk/pcl_saver.h"
#include "files/tvk/recording_format.h"

namespace {
using PlaybackFrameGuard = std::lock_guard<TimedMutex>;
constexpr int kPlaybackDrainIntervalMs = 10;
}  // namespace

FileLidarComputer::FileLidarComputer(int device_index, std::shared_ptr<DisplaySettingsHolder> display)
    : device_index_(device_index),
      drain_buffer_(new uint8_t[kDrainSize]),
      ring_(0),
      decoder_(&converter_, &coder_),
      display_(std::move(display)) {
  input_ring_.InitBuffer(kInputRingSize);
  coder_.set_color_coding_mode(LidarColorCoding::REFLECTIVITY_MODE);
  ring_.LinkRing(2);
  window_size_.store(2);
}

FileLidarComputer::~FileLidarComputer() { delete timer_; }

int FileLidarComputer::InputRawData(const uint8_t* data, int length, int wait_ms) {
  if (TVK_FAIL_IF(!data || length <= 0, lcFiles, "no packet data")) return -1;
  if (TVK_FAIL_IF(uint32_t(length) >= input_ring_.Capacity(), lcFiles,
                  "the input ring cannot take the packet"))
    return -1;
  if (input_ring_.InputData(data, uint32_t(length)) == length) return length;
  // The worker drains every 10 ms (and at once when the frame is handed over): wait for room.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (input_ring_.InputData(data, uint32_t(length)) == length) return length;
  }
  return -1;
}

void FileLidarComputer::UpdateFramePoints(PclSaver* saver) {
  PlaybackFrameGuard lock(frame_lock_);
  ring_.CloseFrame();
  if (saver) saver->AddCurrentFrameData(&record_buffer_);
  record_buffer_.Clear();
}

void FileLidarComputer::DiscardWorkingFrame() {
  PlaybackFrameGuard lock(frame_lock_);
  if (PointDataOperator* node = ring_.current()) node->ClearWorking();
  record_buffer_.Clear();
}

bool FileLidarComputer::SetFrameWindowSize(int n) {
  if (n < 1) return false;
  PlaybackFrameGuard lock(frame_lock_);
  if (n != ring_.ring_size())
    ring_.LinkRing(n);
  else
    ring_.ResetCurrent();
  ring_.ClearRing();
  window_size_.store(n);
  return true;
}

void FileLidarComputer::ClearData() {
  PlaybackFrameGuard lock(frame_lock_);
  ring_.ClearRing();
}

void FileLidarComputer::SetExtrinsicParam(const ExternalDeviation& param) {
  PlaybackFrameGuard lock(frame_lock_);
  extrinsic_ = param;
  converter_.set_external_deviations(param);
}

void FileLidarComputer::GetLastFrameData(QVector<PclPointDetail>& details) {
  if (!visible_.load()) return;
  PlaybackFrameGuard lock(frame_lock_);
  if (const PointDataOperator* node = ring_.newest()) node->AppendShownRecords(details);
}

void FileLidarComputer::GetLastFramePcl(DisplayCloud& cloud) {
  if (!visible_.load()) return;
  PlaybackFrameGuard lock(frame_lock_);
  if (const PointDataOperator* node = ring_.newest()) node->AppendPoints(cloud);
}

void FileLidarComputer::GetWindowFrameData(int k, QVector<PclPointDetail>& details) {
  if (!visible_.load()) return;
  PlaybackFrameGuard lock(frame_lock_);
  if (const PointDataOperator* node = ring_.WindowNode(k)) node->AppendShownRecords(details);
}

void FileLidarComputer::GetWindowFramePoint(int k, DisplayCloud& cloud) {
  if (!visible_.load()) return;
  PlaybackFrameGuard lock(frame_lock_);
  if (const PointDataOperator* node = ring_.WindowNode(k)) node->AppendPoints(cloud);
}

void FileLidarComputer::GetUnfilteredFrameData(int k, QVector<PclPointDetail>& details) {
  if (!visible_.load()) return;
  PlaybackFrameGuard lock(frame_lock_);
  if (const PointDataOperator* node = ring_.WindowNode(k)) node->AppendAllRecords(details);
}

void FileLidarComputer::MsgSetComputeStateHandle(bool is_compute) {
  if (!timer_) {
    timer_ = new QTimer;
    timer_->setInterval(kPlaybackDrainIntervalMs);
    connect(timer_, &QTimer::timeout, this, &FileLidarComputer::ComputeTimeoutHandle);
  }
  if (is_compute) {
    timer_->start();
    return;
  }
  timer_->stop();
  DrainAndCompute();
  emit MsgAllDataComputeFinished();
}

void FileLidarComputer::StopWork() {
  if (timer_) timer_->stop();
}

void FileLidarComputer::ComputeTimeoutHandle() { DrainAndCompute(); }

void FileLidarComputer::DrainAndCompute() {
  const int got = input_ring_.OutputData(drain_buffer_.get(), kDrainSize);
  if (got > 0) ComputeRawData(drain_buffer_.get(), got);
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
  // Waits for the lock: a pass is never thrown away because a getter or a frame close held it.
  PlaybackFrameGuard lock(frame_lock_);
  PointDataOperator* node = ring_.current();
  if (!node) return;
  TakeDisplaySettings();
  decoder_.settings = PassSettings(apply_extrinsic_);
  PointBatch batch = node->WorkingBatch();
  raw_packet::WalkPackets(data, length, 1, [&](const uint8_t* package, int package_length, int) {
    record_buffer_.InputData(package, uint64_t(package_length));
    decoder_.DecodePacket(package + 1, package_length - 1, batch, int(package[0]));
  });
}

// ---------------------------------------------------------------------------------------------------------------
// Version 1.0 and "zub_V1.0"

TvkVer10LidarComputer::TvkVer10LidarComputer(const QString& serial, int device_index,
                                             std::shared_ptr<DisplaySettingsHolder> display)
    : FileLidarComputer(device_index, std::move(display)) {
  Q_UNUSED(serial);
}

void TvkVer10LidarComputer::ComputeRawData(const uint8_t* data, int length) {
  if (!data || length < kPackageSize) return;
  PlaybackFrameGuard lock(frame_lock_);
  PointDataOperator* node = ring_.current();
  if (!node) return;
  TakeDisplaySettings();
  const bool highlight = highlight_.load();
  const int packages = length / kPackageSize;
  uint8_t converted[kPackageSize];
  int64_t skipped = 0;
  for (int p = 0; p < packages; ++p) {
    const uint8_t* package = data + int64_t(p) * kPackageSize;
    // Header copy: the package is re-recorded (and its records typed) as data type 0.
    std::memcpy(converted, package, tvk_format::kMinPackageSize);
    converted[tvk_format::kPackageDataTypePos] = 0;
    PclPointDetail base;
    base.SetHeader(converted + 1);
    base.device_index = uint8_t(device_index_);
    base.extrinsic_enable = 0;
    base.index = 0;
    coder_.set_lidar_id(int(package[0]));
    const uint8_t* point = package + tvk_format::kMinPackageSize;
    uint8_t* out = converted + tvk_format::kMinPackageSize;
    for (int i = 0; i < kPoints; ++i, point += 13, out += 13) {
      float xyz[3];
      std::memcpy(xyz, point, 12);
      const uint8_t reflectivity = point[12];
      int32_t raw[3] = {0, 0, 0};
      const bool finite = std::isfinite(xyz[0]) && std::isfinite(xyz[1]) && std::isfinite(xyz[2]);
      if (finite) {
        for (int c = 0; c < 3; ++c) tvk_format::MetresToScaledInt(xyz[c], 1000.0f, &raw[c]);
      }
      std::memcpy(out, raw, 12);
      out[12] = reflectivity;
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
      coder_.compute_color(highlight, rec.x, rec.y, rec.z, reflectivity, 0);
      DisplayPoint dp;
      dp.x = rec.x;
      dp.y = rec.y;
      dp.z = rec.z;
      dp.rgba = coder_.color_word();
      node->working_indices->append(node->working_details->size());
      node->working_cloud->push_back(dp);
      node->working_details->append(rec);
    }
    record_buffer_.InputData(converted, kPackageSize);
  }
  if (skipped) skipped_points_.fetch_add(skipped);
}

QByteArray FileLidarComputer::PendingRecordBytes() {
  PlaybackFrameGuard lock(frame_lock_);
  if (record_buffer_.Size() == 0) return QByteArray();
  return QByteArray(reinterpret_cast<const char*>(record_buffer_.Data()), int(record_buffer_.Size()));
}
