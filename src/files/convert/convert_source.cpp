#include "convert_source.h"

#include <cstring>

#include "point_packet_decoder.h"
#include "ray_converter.h"
#include "recording_format.h"

namespace {
constexpr int kVer10FrameHeader = 32;
constexpr int kVer11FrameHeader = 24;
constexpr int kVer10Package = 1319;
constexpr int kVer10Points = 100;
constexpr int kVer10PointSize = 13;
constexpr int kPackageHeader = 19;  // device index + 18-byte packet header

bool ConvertSourceSignatureOk(const char* head24) {
  int len = 0;
  while (len < 24 && head24[len] != 0) ++len;
  return QByteArray(head24, len) == tvk_format::kSignature;
}
}  // namespace

ConvertSource::ConvertSource(int format_version) : format_version_(format_version) {}

ConvertSource::~ConvertSource() = default;

void ConvertSource::Close() {
  if (file_.isOpen()) file_.close();
}

int ConvertSource::InitSrcFile(const QString& path) {
  Close();
  last_error_.clear();
  device_count_ = 0;
  device_list_.clear();
  frame_list_.clear();
  converters_.clear();
  decoders_.clear();
  file_.setFileName(path);
  if (!file_.open(QIODevice::ReadOnly)) {
    last_error_ = QString("cannot open %1: %2").arg(path, file_.errorString());
    return -2;
  }
  return format_version_ == tvk_format::kFormatVer11 ? IndexVer11() : IndexVer10();
}

int ConvertSource::IndexVer10() {
  char head[24] = {};
  if (file_.read(head, 24) != 24 || !ConvertSourceSignatureOk(head)) {
    last_error_ = "not a version 1.0 recording";
    return -1;
  }
  uint8_t count = 0;
  if (file_.read(reinterpret_cast<char*>(&count), 1) != 1) {
    last_error_ = "device count missing";
    return -1;
  }
  device_count_ = count;
  char record[tvk_format::kOldDeviceRecordSize];
  for (int i = 0; i < device_count_; ++i) {
    if (file_.read(record, sizeof(record)) != qint64(sizeof(record))) {
      last_error_ = "device records cut short";
      return -1;
    }
  }
  const uint64_t size = uint64_t(file_.size());
  uint64_t pos = 25 + uint64_t(tvk_format::kOldDeviceRecordSize) * device_count_;
  uint8_t h[kVer10FrameHeader];
  while (pos < size) {
    if (!file_.seek(qint64(pos)) || file_.read(reinterpret_cast<char*>(h), sizeof(h)) != qint64(sizeof(h))) break;
    const uint64_t cur = tvk_format::ReadU64(h);
    const uint64_t next = tvk_format::ReadU64(h + 8);
    const uint64_t stored_count = tvk_format::ReadU64(h + 24);
    if (cur >= size || next > size || next < cur) break;
    // Every listed frame moves the listing forward, so a header pointing back at itself ends it.
    if (next <= pos) break;
    const uint64_t k = (next - cur - kVer10FrameHeader) / kVer10Package;
    if (next - cur < uint64_t(kVer10FrameHeader) || k != stored_count) break;
    FrameDetail f;
    f.offset = int64_t(cur);
    f.length = int64_t(next - cur);
    f.package_count = int(k);
    frame_list_.append(f);
    pos = next;
  }
  return 1;
}

int ConvertSource::IndexVer11() {
  char head[tvk_format::kVer11HeaderSize] = {};
  if (file_.read(head, sizeof(head)) != qint64(sizeof(head)) || !ConvertSourceSignatureOk(head)) {
    last_error_ = "not a version 1.1 recording";
    return -1;
  }
  device_count_ = uint8_t(head[28]);
  for (int i = 0; i < device_count_; ++i) {
    Tvk11DeviceInfo info;
    if (file_.read(reinterpret_cast<char*>(&info), sizeof(info)) != qint64(sizeof(info))) {
      last_error_ = "device records cut short";
      return -1;
    }
    device_list_.append(info);
    auto converter = std::make_unique<RayConverter>();
    ExternalDeviation dev;
    dev.roll = info.roll;
    dev.pitch = info.pitch;
    dev.yaw = info.yaw;
    dev.x = info.x;
    dev.y = info.y;
    dev.z = info.z;
    converter->set_external_deviations(dev);  // applied whatever the record's extrinsic flag
    auto decoder = std::make_unique<PointPacketDecoder>(converter.get(), nullptr);
    decoder->settings.device_index = info.device_index;
    decoder->settings.extrinsic_flag = 1;
    decoder->settings.apply_transform = true;
    decoder->settings.tag_filter = TagDetail(0);  // every return is converted
    converters_.push_back(std::move(converter));
    decoders_.push_back(std::move(decoder));
  }
  const uint64_t size = uint64_t(file_.size());
  uint64_t pos = tvk_format::kVer11HeaderSize + uint64_t(tvk_format::kVer11DeviceRecordSize) * device_count_;
  uint8_t h[kVer11FrameHeader];
  while (pos < size) {
    if (!file_.seek(qint64(pos)) || file_.read(reinterpret_cast<char*>(h), sizeof(h)) != qint64(sizeof(h))) break;
    const uint64_t cur = tvk_format::ReadU64(h);
    const uint64_t next = tvk_format::ReadU64(h + 8);
    if (cur >= size || next > size || next < cur) break;
    if (next <= pos) break;  // no progress: a damaged header would list the same frame for ever
    FrameDetail f;
    f.offset = int64_t(cur);
    f.length = int64_t(next - cur);
    frame_list_.append(f);
    pos = next;
  }
  return 1;
}

void ConvertSource::DecodeVer10Package(const uint8_t* package) {
  PclPointDetail base;
  base.SetHeader(package + 1);
  base.device_index = package[0];
  returns_.resize(kVer10Points);
  PclPointDetail* out = returns_.data();
  const uint8_t* p = package + kPackageHeader;
  for (int i = 0; i < kVer10Points; ++i, p += kVer10PointSize) {
    PclPointDetail& r = out[i];
    r = base;
    std::memcpy(&r.x, p, 4);
    std::memcpy(&r.y, p + 4, 4);
    std::memcpy(&r.z, p + 8, 4);
    r.ori_x = r.x;
    r.ori_y = r.y;
    r.ori_z = r.z;
    r.reflectivity = p[12];
    r.index = i;
  }
  (*sink_)(returns_);
}

void ConvertSource::DecodeVer11Package(const uint8_t* package, int length) {
  const int d = package[0];
  if (d >= int(decoders_.size())) return;  // no record for this device index: skipped
  returns_.clear();
  cloud_.clear();
  indices_.clear();
  PointBatch batch(&returns_, &cloud_, &indices_);
  if (decoders_[d]->DecodePacket(package + 1, length - 1, batch) > 0) (*sink_)(returns_);
}

int ConvertSource::ReadFrame(int index, const Sink& sink) {
  if (index < 0 || index >= frame_list_.size()) return -1;
  const FrameDetail e = frame_list_[index];
  const int64_t size = file_.size();
  if (e.length <= 0 || e.offset <= 0 || e.offset > size) return -1;
  const bool ver11 = format_version_ == tvk_format::kFormatVer11;
  const int header = ver11 ? kVer11FrameHeader : kVer10FrameHeader;
  if (e.length <= header) return 1;
  int64_t pos = e.offset + header;
  const int64_t end = e.offset + e.length;  // may lie beyond a file that shrank since indexing
  if (!file_.seek(pos)) return 1;
  if (piece_.size() < size_t(kReadPiece)) piece_.resize(size_t(kReadPiece));
  sink_ = &sink;
  int64_t carry = 0;
  int packages = 0;
  bool stop = false;
  while (pos < end && !stop) {
    const int64_t want = std::min<int64_t>(kReadPiece - carry, end - pos);
    const qint64 n = file_.read(piece_.data() + carry, want);
    if (n <= 0) break;
    pos += n;
    const int64_t avail = carry + n;
    const auto* data = reinterpret_cast<const uint8_t*>(piece_.data());
    int64_t off = 0;
    if (!ver11) {
      while (off + kVer10Package <= avail && packages < e.package_count) {
        DecodeVer10Package(data + off);
        off += kVer10Package;
        ++packages;
      }
      if (packages >= e.package_count) stop = true;
    } else {
      while (off + kPackageHeader <= avail) {
        const int type = data[off + tvk_format::kPackageDataTypePos];
        const int length = tvk_format::PackageLength(type);
        if (length < 0) {  // unknown data type: its length is unknown, the rest of the frame is lost
          stop = true;
          break;
        }
        if (off + length > avail) break;
        DecodeVer11Package(data + off, length);
        off += length;
      }
    }
    carry = avail - off;
    if (carry > 0 && off > 0) std::memmove(piece_.data(), piece_.data() + off, size_t(carry));
    if (n < want) break;  // the file ends early: what was whole is decoded
  }
  sink_ = nullptr;
  return 1;
}
