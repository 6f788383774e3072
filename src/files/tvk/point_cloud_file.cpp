#include "point_cloud_file.h"

#include <limits>

namespace {
// Far above any real frame (a full hub sends about 1.5 MB per 50 ms); a longer one is damage.
constexpr uint64_t kMaxFrameLength = 256ull << 20;
}  // namespace

PointCloudFile::PointCloudFile(int format_version, QObject* parent)
    : QObject(parent), format_version_(format_version) {}

PointCloudFile::~PointCloudFile() = default;

bool PointCloudFile::OpenFile(const QString& path) {
  std::lock_guard<std::recursive_mutex> lock(file_lock_);
  external_device_ = nullptr;
  if (file_.isOpen()) file_.close();
  file_.setFileName(path);
  file_name_ = path;
  return file_.open(QIODevice::ReadOnly);
}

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
  qint64 done = 0;
  while (done < n) {
    const qint64 got = dev->read(dst + done, n - done);
    if (got <= 0) return false;
    done += got;
  }
  return true;
}

void PointCloudFile::Fail(const QString& reason) {
  last_error_ = reason;
  emit MsgInitFilePercent(-1);
}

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

void PointCloudFile::ListFrames(
    qint64 start, int header_size,
    const std::function<void(uint64_t offset, uint64_t length, const uint8_t* header)>& add) {
  const qint64 size = DeviceSize();
  uint8_t header[32];
  int last_percent = 0;
  qint64 pos = start;
  while (pos < size) {
    if (!ReadAt(pos, reinterpret_cast<char*>(header), header_size)) {
      last_error_ = QString("frame header at %1 is incomplete").arg(pos);
      break;
    }
    uint64_t current = 0, next = 0;
    std::memcpy(&current, header, 8);
    std::memcpy(&next, header + 8, 8);
    // A frame describes its own position and ends after its header, inside the file: anything else
    // (offsets pointing back, at itself or past the end) ends the list with the frames before it.
    if (current != static_cast<uint64_t>(pos) || next > static_cast<uint64_t>(size) ||
        next < current + static_cast<uint64_t>(header_size) ||
        next - current > kMaxFrameLength) {
      last_error_ = QString("frame at %1 has invalid offsets (%2, %3)").arg(pos).arg(current).arg(next);
      break;
    }
    add(current, next - current, header);
    pos = static_cast<qint64>(next);
    const int percent = static_cast<int>((static_cast<unsigned __int128>(pos) * 100u) / static_cast<uint64_t>(size));
    if (percent > last_percent) {
      last_percent = percent;
      emit MsgInitFilePercent(percent);
    }
  }
  emit MsgInitFilePercent(101);
}

int PointCloudFile::ReadRange(uint64_t offset, uint64_t length, QByteArray& data) {
  if (length > static_cast<uint64_t>(std::numeric_limits<int>::max())) return -1;
  std::lock_guard<std::recursive_mutex> lock(file_lock_);
  QIODevice* dev = Device();
  if (!dev->isOpen()) return -1;
  QByteArray buffer;
  buffer.resize(static_cast<int>(length));
  if (buffer.size() != static_cast<int>(length)) return -1;
  if (!ReadAt(static_cast<qint64>(offset), buffer.data(), static_cast<qint64>(length))) return -1;
  data.swap(buffer);
  return 1;
}
