#include "convert_source.h"

#include <cstring>

#include "compute/packet_returns.h"
#include "compute/ray_converter.h"
#include "files/tvk/recording_format.h"

namespace {
constexpr int kConvVer10FrameHeader = 32;
constexpr int kConvVer11FrameHeader = 24;
constexpr int kConvVer10Package = 1319;
constexpr int kConvVer10Points = 100;
constexpr int kConvVer10PointSize = 13;
constexpr int kConvPackageHeader = 19;  // device index + 18-byte packet header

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
  listing_ = tvk_format::FrameListing();
  frame_list_.clear();
  next_frame_ = 0;
  in_frame_ = false;
  carry_.clear();
  file_size_ = -1;
  bad_frame_ = -1;
  empty_frames_ = 0;
  read_damage_.clear();
  converters_.clear();
  file_.setFileName(path);
  // Unbuffered: pieces are read straight into their buffers, frame headers where they lie.
  if (!file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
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
  listing_ = tvk_format::ListFrames(file_, 25 + qint64(tvk_format::kOldDeviceRecordSize) * device_count_,
                                    kConvVer10FrameHeader);
  frame_list_ = listing_.frames;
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
    auto converter = std::make_unique<RayConverter>();
    converter->set_external_deviations(PoseOf(info));  // applied whatever the record's extrinsic flag
    converters_.push_back(std::move(converter));
  }
  listing_ = tvk_format::ListFrames(
      file_, tvk_format::kVer11HeaderSize + qint64(tvk_format::kVer11DeviceRecordSize) * device_count_,
      kConvVer11FrameHeader);
  frame_list_ = listing_.frames;
  return 1;
}

void ConvertSource::DecodeVer10Package(const uint8_t* package, const Sink& sink) const {
  Point points[kConvVer10Points];
  Package pkg;
  pkg.header.SetHeader(package + 1);
  pkg.header.device_index = package[0];
  pkg.spherical = false;
  const uint8_t* p = package + kConvPackageHeader;
  for (int i = 0; i < kConvVer10Points; ++i, p += kConvVer10PointSize) {
    Point& r = points[i];
    std::memcpy(&r.x, p, 4);
    std::memcpy(&r.y, p + 4, 4);
    std::memcpy(&r.z, p + 8, 4);
    r.reflectivity = p[12];
    r.depth = 0;
    r.theta = r.phi = 0;
  }
  pkg.points = points;
  pkg.count = kConvVer10Points;
  sink(pkg);
}

// `package` holds the device-index byte and a whole raw packet of a known data type (0..8).
void ConvertSource::DecodeVer11Package(const uint8_t* package, int length, const Sink& sink) const {
  Package pkg;
  const int d = package[0];
  if (d >= int(converters_.size())) return;  // no record for this device index: skipped
  const uint8_t* h = package + 1;
  const int type = h[9];
  if (type >= raw_packet::kDataTypeCount || type == raw_packet::kImuDataType) return;
  if (length < 1 + raw_packet::kPacketLength[type]) return;
  const RayConverter& rc = *converters_[size_t(d)];
  pkg.header.SetHeader(h);
  pkg.header.device_index = uint8_t(d);
  pkg.spherical = raw_packet::IsSpherical(type);
  // Returns go to a local array and the transform to a local copy: the stores cannot alias the transform,
  // which stays in registers.
  Point points[kMaxReturnsPerPackage];
  int n = 0;
  const RayConverter::Affine affine = rc.affine();
  raw_packet::ForEachReturn(h, type, [&](const raw_packet::PacketReturn& ret) {
    Point& r = points[n++];
    affine.Apply(ret.x, ret.y, ret.z, r.x, r.y, r.z);
    r.reflectivity = ret.reflectivity;
    r.depth = ret.depth;
    r.theta = ret.theta;
    r.phi = ret.phi;
  });
  pkg.points = points;
  pkg.count = n;
  sink(pkg);
}

bool ConvertSource::SeekTo(int64_t pos) { return file_.pos() == pos || file_.seek(pos); }

void ConvertSource::MarkEmpty(int frame, bool beyond_end) {
  // Nothing of such a frame is converted; the frames behind it are.
  if (bad_frame_ < 0) {
    bad_frame_ = frame;
    if (beyond_end) read_damage_ = QStringLiteral("Frame %1 lies beyond the end of the file").arg(frame + 1);
  }
  ++empty_frames_;
}

int ConvertSource::NextPiece(Piece* piece) {
  piece->bytes.clear();
  piece->spans.clear();
  piece->ended_first = next_frame_;
  piece->ended_count = 0;
  if (in_frame_) {
    ReadLargeFramePart(piece);
    return 1;
  }
  if (next_frame_ >= frame_list_.size()) return 0;
  if (file_size_ < 0) file_size_ = file_.size();
  ReadFrames(piece);
  return 1;
}

void ConvertSource::ReadFrames(Piece* piece) {
  const int header = format_version_ == tvk_format::kFormatVer11 ? kConvVer11FrameHeader : kConvVer10FrameHeader;
  // Plan one read: frames that follow one another in the file, up to kPieceSize bytes together. Damaged
  // frames and frames beyond the end of the file take no bytes and do not break the run.
  int64_t begin = -1, end = -1;
  int planned = 0;  // frames of this piece, from next_frame_ on
  std::vector<Span>& spans = piece->spans;
  for (int k = next_frame_; k < frame_list_.size(); ++k) {
    const FrameDetail& e = frame_list_[k];
    const bool beyond_end = !e.damaged && int64_t(e.offset) >= file_size_;
    if (e.damaged || beyond_end) {
      ++planned;
      spans.emplace_back();  // empty
      continue;
    }
    const int64_t offset = int64_t(e.offset), length = int64_t(e.length);
    if (begin >= 0 && (offset != end || end - begin + length > kPieceSize)) break;
    if (begin < 0 && length > kPieceSize) {
      if (planned > 0) break;  // the large frame starts the next piece
      // A frame larger than a piece is read in parts of whole packages, the first from its header on (read
      // and skipped, so that no seek is needed).
      pos_ = offset;
      skip_ = std::min<int64_t>(header, length);
      end_ = offset + length;  // may lie beyond a file that shrank since indexing
      // The whole packages the frame's length holds (playback takes the same); a package count stored in the
      // header that disagrees with the length is not used.
      packages_left_ = int(std::min<uint64_t>((e.length - uint64_t(header)) / kConvVer10Package, INT32_MAX));
      carry_.clear();
      in_frame_ = true;
      if (!SeekTo(pos_)) pos_ = end_;  // nothing to read
      ReadLargeFramePart(piece);
      return;
    }
    if (begin < 0) begin = end = offset;
    Span span;
    span.begin = uint32_t(std::min<int64_t>(offset + header, offset + length) - begin);
    span.end = uint32_t(offset + length - begin);
    end = offset + length;
    spans.push_back(span);
    ++planned;
  }
  ConvertBytes& b = piece->bytes;
  if (begin >= 0 && end > begin) {
    const int64_t want = end - begin;
    qint64 n = 0;
    if (SeekTo(begin)) {
      b.resize(size_t(want));
      n = file_.read(reinterpret_cast<char*>(b.data()), want);
      if (n < 0) n = 0;
      b.resize(size_t(n));
    }
    if (n < want) file_size_ = std::min<int64_t>(file_size_, begin + n);  // the file shrank: it ends here
  }
  // Frames that lie beyond what could be read are empty; a frame read in part keeps its whole packages.
  for (int i = 0; i < planned; ++i) {
    const int k = next_frame_ + i;
    const FrameDetail& e = frame_list_[k];
    Span& span = spans[size_t(i)];
    if (e.damaged || int64_t(e.offset) >= file_size_) {
      MarkEmpty(k, !e.damaged);
      span = Span();
      continue;
    }
    span.end = std::min<uint32_t>(span.end, uint32_t(b.size()));
    span.begin = std::min(span.begin, span.end);
  }
  next_frame_ += planned;
  piece->ended_count = planned;
}

void ConvertSource::ReadLargeFramePart(Piece* piece) {
  const bool ver11 = format_version_ == tvk_format::kFormatVer11;
  ConvertBytes& b = piece->bytes;
  b.swap(carry_);
  carry_.clear();
  bool done = pos_ >= end_;
  if (!done) {
    const int64_t want = std::min<int64_t>(kPieceSize - int64_t(b.size()), end_ - pos_);
    const size_t old = b.size();
    b.resize(old + size_t(want));
    qint64 n = file_.read(reinterpret_cast<char*>(b.data() + old), want);
    if (n < 0) n = 0;
    b.resize(old + size_t(n));
    pos_ += n;
    if (n < want) done = true;  // the file ends early: what is whole is decoded
    if (pos_ >= end_) done = true;
  }
  // Keep whole packages; a partial one waits for the next piece (or is dropped at the frame's end).
  const size_t skip = std::min(size_t(skip_), b.size());
  skip_ = 0;
  size_t off = skip;
  if (ver11) {
    while (off + kConvPackageHeader <= b.size()) {
      const int length = tvk_format::PackageLength(b[off + tvk_format::kPackageDataTypePos]);
      if (length < 0) {  // unknown data type: its length is unknown, the rest of the frame is lost
        done = true;
        break;
      }
      if (off + size_t(length) > b.size()) break;
      off += size_t(length);
    }
  } else {
    while (packages_left_ > 0 && off + kConvVer10Package <= b.size()) {
      off += kConvVer10Package;
      --packages_left_;
    }
    if (packages_left_ == 0) done = true;
  }
  if (!done) carry_.assign(b.begin() + int64_t(off), b.end());
  b.resize(off);
  Span span;
  span.begin = uint32_t(skip);
  span.end = uint32_t(off);
  piece->spans.push_back(span);
  if (done) {
    in_frame_ = false;
    piece->ended_first = next_frame_++;
    piece->ended_count = 1;
    carry_.clear();
  }
}

QString ConvertSource::DamageText() const {
  if (listing_.Damaged()) return listing_.FirstDamage() + QStringLiteral(".");
  return read_damage_.isEmpty() ? QString() : read_damage_ + QStringLiteral(".");
}

QString ConvertSource::ConvertedText() const {
  if (DamageText().isEmpty()) return QString();
  const int listed = frame_list_.size();
  const int converted = listed - empty_frames_;
  const int behind = listing_.chain_broken ? listing_.unreachable_frames : 0;
  const int total = listed + (listing_.chain_broken ? 1 + behind : 0);
  QString text = QStringLiteral("%1 of %2 %3 converted")
                     .arg(converted)
                     .arg(total)
                     .arg(total == 1 ? QStringLiteral("frame was") : converted == 1 ? QStringLiteral("frames was")
                                                                                   : QStringLiteral("frames were"));
  if (empty_frames_ == 1) text += QStringLiteral("; 1 was damaged");
  if (empty_frames_ > 1) text += QStringLiteral("; %1 were damaged").arg(empty_frames_);
  if (listing_.chain_broken) {
    const int broken = listed + 1;  // counted from 1
    if (behind == 0) {
      text += QStringLiteral("; frame %1 could not be read").arg(broken);
    } else {
      text += QStringLiteral("; frame %1 and the %2 behind it could not be reached")
                  .arg(broken)
                  .arg(behind == 1 ? QStringLiteral("frame") : QStringLiteral("%1 frames").arg(behind));
    }
  }
  return text + '.';
}

void ConvertSource::DecodePiece(const Piece& piece, const Sink& sink) const {
  for (const Span& span : piece.spans) {
    const uint8_t* data = piece.bytes.data() + span.begin;
    const size_t size = span.end - span.begin;
    size_t off = 0;
    if (format_version_ == tvk_format::kFormatVer11) {
      while (off + kConvPackageHeader <= size) {
        const int length = tvk_format::PackageLength(data[off + tvk_format::kPackageDataTypePos]);
        if (length < 0 || off + size_t(length) > size) break;
        DecodeVer11Package(data + off, length, sink);
        off += size_t(length);
      }
    } else {
      for (; off + kConvVer10Package <= size; off += kConvVer10Package) DecodeVer10Package(data + off, sink);
    }
  }
}
