/*
 * Keeps one recording open, as a file or as a device handed in from outside, and serves its frames
 * by index. Opening only selects the source; InitFrameList then fills the listing in which
 * FrameAt, ReadFrame and CountFramePoints look frames up. Frame bytes go through ReadAt, which
 * moves the shared device position, so ReadRange and CountFramePoints hold file_lock_ while they
 * read.
 */
#include "point_cloud_file.h"

#include <limits>
#include <vector>

#include "base/soft_check.h"
#include "files/files_log.h"
#include "recording_format.h"

PointCloudFile::PointCloudFile(int format_version, QObject* parent)
    : QObject(parent), format_version_(format_version) {}

PointCloudFile::~PointCloudFile() = default;

bool PointCloudFile::OpenFile(const QString& path) {
  std::lock_guard<std::recursive_mutex> lock(file_lock_);
  // Device() prefers an external device, so it must be cleared here or later reads would still go
  // to it instead of the file.
  external_device_ = nullptr;
  if (file_.isOpen()) file_.close();
  file_.setFileName(path);
  file_name_ = path;
  return file_.open(QIODevice::ReadOnly);
}

// Passing null makes Device() fall back to file_, which has just been closed, so IsOpen() is then
// false.
void PointCloudFile::SetDevice(QIODevice* device) {
  std::lock_guard<std::recursive_mutex> lock(file_lock_);
  if (file_.isOpen()) file_.close();
  external_device_ = device;
}

bool PointCloudFile::IsOpen() const {
  std::lock_guard<std::recursive_mutex> lock(file_lock_);
  const QIODevice* dev = Device();
  return dev && dev->isOpen() && dev->isReadable();
}

uint32_t PointCloudFile::FrameDuration() const {
  std::lock_guard<std::recursive_mutex> lock(file_lock_);
  return frame_duration_;
}

QString PointCloudFile::FileName() const {
  std::lock_guard<std::recursive_mutex> lock(file_lock_);
  return file_name_;
}

QList<Tvk11DeviceInfo> PointCloudFile::DeviceList() const {
  std::lock_guard<std::recursive_mutex> lock(file_lock_);
  return device_list_;
}

QString PointCloudFile::LastError() const {
  std::lock_guard<std::recursive_mutex> lock(file_lock_);
  return last_error_;
}

QIODevice* PointCloudFile::Device() const { return external_device_ ? external_device_ : const_cast<QFile*>(&file_); }

qint64 PointCloudFile::DeviceSize() const { return Device()->size(); }

bool PointCloudFile::ReadAt(qint64 pos, char* dst, qint64 n) {
  QIODevice* dev = Device();
  if (pos < 0 || !dev->seek(pos)) return false;
  // A device may deliver fewer bytes than asked for, so the loop goes on until all have arrived.
  // After a failure `dst` may be partly filled, and the bytes that did arrive still count in
  // bytes_read_.
  qint64 done = 0;
  while (done < n) {
    const qint64 got = dev->read(dst + done, n - done);
    if (got <= 0) return false;
    done += got;
    bytes_read_.fetch_add(uint64_t(got), std::memory_order_relaxed);
  }
  return true;
}

void PointCloudFile::Fail(const QString& reason) {
  last_error_ = reason;
  emit MsgInitFilePercent(-1);
}

// Only checks: the record is not added to device_list_ here, and a refusal emits no signal, unlike
// Fail. Index 26 passes, 27 is refused.
bool PointCloudFile::AcceptDevice(const Tvk11DeviceInfo& info) {
  if (info.device_index > 26) {
    last_error_ = QString("device index %1 is above 26").arg(info.device_index);
    return false;
  }
  for (const Tvk11DeviceInfo& d : device_list_) {
    if (d.device_index == info.device_index) {
      last_error_ = QString("device index %1 appears twice").arg(info.device_index);
      return false;
    }
  }
  return true;
}

void PointCloudFile::ClearFrameList() {
  listing_ = tvk_format::FrameListing();
  data_offset_ = 0;
}

void PointCloudFile::InitFrameList(qint64 start, int header_size) {
  const qint64 size = DeviceSize();
  int last_percent = 0;
  data_offset_ = uint64_t(start);
  listing_ = tvk_format::ListFrames(*Device(), start, header_size, [&](qint64 pos) {
    // Position 50 of 200 gives 25. Starting from 0 and emitting only on a rise keeps the values
    // strictly increasing, with at most one signal per percent; 101 follows separately as the end
    // mark.
    const int percent = size > 0 ? int(100.0 * double(pos) / double(size)) : 100;
    if (percent > last_percent) {
      last_percent = percent;
      emit MsgInitFilePercent(percent);
    }
  });
  emit MsgInitFilePercent(101);
}

tvk_format::FrameListing PointCloudFile::Listing() const {
  std::lock_guard<std::recursive_mutex> lock(file_lock_);
  return listing_;
}

QString PointCloudFile::DamageText() const {
  std::lock_guard<std::recursive_mutex> lock(file_lock_);
  return listing_.Summary();
}

bool PointCloudFile::FrameAt(unsigned int index, tvk_format::FrameEntry& entry) const {
  std::lock_guard<std::recursive_mutex> lock(file_lock_);
  if (index >= unsigned(listing_.frames.size())) return false;
  entry = listing_.frames[int(index)];
  return true;
}

QVector<tvk_format::FrameEntry> PointCloudFile::FrameList() const {
  std::lock_guard<std::recursive_mutex> lock(file_lock_);
  return listing_.frames;
}

uint64_t PointCloudFile::DataOffset() const {
  std::lock_guard<std::recursive_mutex> lock(file_lock_);
  return data_offset_;
}

// Reads the frame in pieces of at most 1 MiB and looks only at the device index and, for version
// 1.1, the data type of each package. An unknown type, a package running past the frame's end or a
// failed read stops the walk, and the points counted up to there are returned.
uint64_t PointCloudFile::CountFramePoints(unsigned int index, int device_count) {
  tvk_format::FrameEntry frame;
  if (!FrameAt(index, frame) || frame.damaged) return 0;
  const bool ver11 = format_version_ == tvk_format::kFormatVer11;
  const uint64_t header = ver11 ? tvk_format::kVer11FrameHeaderSize : tvk_format::kOldFrameHeaderSize;
  if (frame.length <= header) return 0;
  constexpr uint64_t kPiece = 1 << 20;
  std::vector<char> piece(kPiece);
  std::lock_guard<std::recursive_mutex> lock(file_lock_);
  uint64_t pos = frame.offset + header;
  const uint64_t end = frame.offset + frame.length;
  uint64_t points = 0;
  while (pos < end) {
    const uint64_t n = std::min(kPiece, end - pos);
    if (n < tvk_format::kMinPackageSize || !ReadAt(qint64(pos), piece.data(), qint64(n))) break;
    const auto* p = reinterpret_cast<const uint8_t*>(piece.data());
    uint64_t off = 0;
    // Packages are walked as the split walks them; one that starts in this piece and ends in a later one is
    // counted here and skipped over.
    while (off + tvk_format::kMinPackageSize <= n) {
      int length = tvk_format::kOldPackageSize;
      int returns = tvk_format::kOldPackagePoints;
      if (ver11) {
        const int type = p[off + tvk_format::kPackageDataTypePos];
        length = tvk_format::PackageLength(type);
        // Must come before the type is used as an index: -1 means a type outside the raw_packet
        // tables.
        if (length < 0) return points;
        returns = raw_packet::kPointsPerPacket[type] * raw_packet::kReturnsPerPoint[type];
      }
      if (pos + off + uint64_t(length) > end) return points;
      if (p[off] < device_count) points += uint64_t(returns);
      off += uint64_t(length);
    }
    if (off == 0) break;
    // `off` may lie past the piece: 795 packages of 1319 bytes start in a full piece of 1048576,
    // so `pos` moves on by 1048605, 29 bytes beyond it. When fewer than 19 bytes are left over,
    // `pos` stops at that package's start and the next piece begins with it.
    pos += off;
  }
  return points;
}

int PointCloudFile::FrameCount() {
  std::lock_guard<std::recursive_mutex> lock(file_lock_);
  return listing_.frames.size();
}

int PointCloudFile::ReadFrame(unsigned int index, QByteArray& data) {
  tvk_format::FrameEntry frame;
  if (TVK_FAIL_IF(!FrameAt(index, frame), lcFiles, "FrameAt failed")) return -1;
  if (frame.damaged) {
    data.clear();
    return 0;
  }
  return ReadRange(frame.offset, frame.length, data);
}

int PointCloudFile::ReadRange(uint64_t offset, uint64_t length, QByteArray& data) {
  // The buffer is sized with an int, so a longer range would not survive the casts below.
  if (TVK_FAIL_IF(length > static_cast<uint64_t>(std::numeric_limits<int>::max()), lcFiles,
                  "range longer than one read can hold"))
    return -1;
  std::lock_guard<std::recursive_mutex> lock(file_lock_);
  QIODevice* dev = Device();
  if (TVK_FAIL_IF(!dev->isOpen(), lcFiles, "the file is not open")) return -1;
  QByteArray buffer;
  buffer.resize(static_cast<int>(length));
  if (TVK_FAIL_IF(buffer.size() != static_cast<int>(length), lcFiles, "the file ended before the range")) return -1;
  if (TVK_FAIL_IF(!ReadAt(static_cast<qint64>(offset), buffer.data(), static_cast<qint64>(length)), lcFiles,
                  "ReadAt failed"))
    return -1;
  // Swapped in only after a complete read, so the failures above leave `data` as it was.
  data.swap(buffer);
  return 1;
}
