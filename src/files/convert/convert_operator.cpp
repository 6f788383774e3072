#include "convert_operator.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

#include "las_saver_impl.h"
#include "recording_format.h"

namespace {
template <typename T>
char* ConvPutInt(char* p, T v) {
  return std::to_chars(p, p + 24, v).ptr;
}
// "%f": fixed notation, 6 decimals, C locale, the single-precision value widened to double.
// A float times 10^6 is exact in double (24 + 14 significant bits), so rounding that product to an integer
// (ties to even, as printf rounds exact ties) gives printf's digits; huge values and NaN take the slow path.
char* ConvPutFixed(char* p, float f) {
  const double v = static_cast<double>(f);
  const double scaled = v * 1e6;
  if (!(std::fabs(scaled) < 9.0e18)) return std::to_chars(p, p + 64, v, std::chars_format::fixed, 6).ptr;
  if (std::signbit(v)) *p++ = '-';
  const uint64_t n = static_cast<uint64_t>(std::nearbyint(std::fabs(scaled)));
  p = std::to_chars(p, p + 24, n / 1000000u).ptr;
  *p++ = '.';
  uint64_t frac = n % 1000000u;
  for (int i = 5; i >= 0; --i) {
    p[i] = char('0' + frac % 10);
    frac /= 10;
  }
  return p + 6;
}
int32_t ConvMillimetres(float metres) {
  int32_t v = 0;
  tvk_format::MetresToScaledInt(metres, 1000.0f, &v);  // NaN leaves 0
  return v;
}
template <typename T>
void ConvPutLe(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}
// Metres to millimetres as the single-precision product truncated toward zero, clamped to int32; false for NaN.
inline bool LasMillimetres(float metres, int32_t* out) {
  const float product = metres * 1000.0f;
  if (product > -2147483648.0f && product < 2147483648.0f) {
    *out = static_cast<int32_t>(product);
    return true;
  }
  return tvk_format::MetresToScaledInt(metres, 1000.0f, out);
}
// The reflectivity colour ramp of the LAS files as little-endian 16-bit red, green, blue per reflectivity.
struct LasRamp {
  uint8_t rgb[256][6];
  LasRamp() {
    for (int r = 0; r < 256; ++r) {
      int red, green, blue;
      LasSaverImpl::ColorCodingByIntensity(r, red, green, blue);
      const uint16_t v[3] = {uint16_t(red), uint16_t(green), uint16_t(blue)};
      std::memcpy(rgb[r], v, 6);
    }
  }
};
}  // namespace

constexpr char TvkToCsvTask::kHeader[];
constexpr int TvkToCsvTask::kBufferSize;
constexpr int TvkToLasTask::kHeaderSize;
constexpr int TvkToLasTask::kRecordSize;
constexpr int TvkToLasTask::kBufferSize;

// ---------------------------------------------------------------------------------------------------------
ConvertOperator::ConvertOperator(int format_version, QObject* parent) : QObject(parent), source_(format_version) {}

ConvertOperator::~ConvertOperator() = default;

int ConvertOperator::InitSrcFile() {
  const int r = source_.InitSrcFile(src_name_);
  if (r < 0) last_error_ = source_.LastError();
  return r;
}

void ConvertOperator::ReportFrameProgress(int frame, int frame_count) {
  if (frame_count <= 0) return;
  const unsigned p = unsigned(uint64_t(frame) * 100u / unsigned(frame_count));
  if (p > last_percent_) {
    last_percent_ = p;
    emit MsgConvertPercent(int(p));
  }
}

bool ConvertOperator::OpenTarget() {
  if (dst_file_.isOpen()) dst_file_.close();
  dst_file_.setFileName(dst_name_);
  if (!dst_file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
    last_error_ = QString("cannot open %1: %2").arg(dst_name_, dst_file_.errorString());
    return false;
  }
  return true;
}

bool ConvertOperator::WriteAll(const char* data, qint64 n) {
  if (n <= 0) return true;
  if (dst_file_.write(data, n) != n) {
    last_error_ = QString("writing %1 failed: %2").arg(dst_name_, dst_file_.errorString());
    return false;
  }
  return true;
}

template <typename Sink, typename Limit, typename Failed>
int ConvertOperator::ForEachFrame(Sink&& sink, Limit&& limit_reached, Failed&& write_failed) {
  const ConvertSource::Sink fn = sink;
  const int n = source_.FrameCount();
  for (int i = 0; i < n; ++i) {
    if (StopRequested()) return kProperStopped;
    if (source_.ReadFrame(i, fn) < 0) {
      last_error_ = QString("frame %1 of %2 lies outside the file").arg(i).arg(src_name_);
      return kProperBadFrame;
    }
    if (write_failed()) return kProperWriteFailed;
    if (limit_reached()) return kProperPointLimit;
    ReportFrameProgress(i, n);
  }
  return kProperDone;
}

void ConvertOperator::Convert() {
  last_percent_ = 0;
  point_counter_ = 0;
  last_error_.clear();
  const int r = InitSrcFile();
  if (r < 0) {
    result_code_ = r == -2 ? kConvertSrcOpenFailed : kConvertInvalidSrc;
  } else {
    const int c = ConvertProper();
    switch (c) {
      case kProperDone:
        result_code_ = kConvertOk;
        emit MsgConvertPercent(100);
        break;
      case kProperStopped:
        result_code_ = kConvertStopped;
        break;
      case kProperBadFrame:
        result_code_ = kConvertSrcDamaged;
        emit MsgConvertPercent(-1);
        break;
      case kProperPointLimit:
        result_code_ = kConvertTooManyPoints;
        emit MsgConvertPercent(-1);
        break;
      default:  // target not opened or a write failed
        result_code_ = kConvertDstFailed;
        emit MsgConvertPercent(-1);
        break;
    }
  }
  source_.Close();
  if (dst_file_.isOpen()) {
    dst_file_.close();
    if (dst_file_.error() != QFileDevice::NoError && result_code_ == kConvertOk) {
      last_error_ = QString("closing %1 failed: %2").arg(dst_name_, dst_file_.errorString());
      result_code_ = kConvertDstFailed;
    }
  }
}

// ---------------------------------------------------------------------------------------------------------
TvkToCsvTask::TvkToCsvTask(int format_version, QObject* parent)
    : ConvertOperator(format_version, parent), buffer_(new char[kBufferSize]) {}

TvkToCsvTask::~TvkToCsvTask() { delete[] buffer_; }

int TvkToCsvTask::FormatLine(const PclPointDetail& r, const ConvertSource::Point& pt, bool spherical, char* out) {
  static const char kHex[] = "0123456789ABCDEF";
  char* p = out;
  p = ConvPutInt(p, int(r.version));
  *p++ = ',';
  p = ConvPutInt(p, int(r.slot_id));
  *p++ = ',';
  p = ConvPutInt(p, int(r.sensor_id));
  *p++ = ',';
  p = ConvPutInt(p, int(r.reserved));
  *p++ = ',';
  *p++ = '0';
  *p++ = 'x';
  for (int shift = 28; shift >= 0; shift -= 4) *p++ = kHex[(r.status_code >> shift) & 0xF];
  *p++ = ',';
  p = ConvPutInt(p, int(r.timestamp_type));
  *p++ = ',';
  p = ConvPutInt(p, int(r.data_type));
  *p++ = ',';
  // The timestamp in the forms the CSV loader reads back to the same bytes: type 3 four bytes and an unsigned
  // 32-bit tail joined by "-", type 4 signed 64 bits, any other type unsigned 64 bits.
  if (r.timestamp_type == 3) {
    for (int i = 0; i < 4; ++i) {
      p = ConvPutInt(p, unsigned(r.timestamp[i]));
      *p++ = '-';
    }
    uint32_t tail;
    std::memcpy(&tail, r.timestamp + 4, 4);
    p = ConvPutInt(p, tail);
  } else if (r.timestamp_type == 4) {
    int64_t v;
    std::memcpy(&v, r.timestamp, 8);
    p = ConvPutInt(p, v);
  } else {
    uint64_t v;
    std::memcpy(&v, r.timestamp, 8);
    p = ConvPutInt(p, v);
  }
  *p++ = ',';
  p = ConvPutFixed(p, pt.x);
  *p++ = ',';
  p = ConvPutFixed(p, pt.y);
  *p++ = ',';
  p = ConvPutFixed(p, pt.z);
  *p++ = ',';
  p = ConvPutInt(p, int(pt.reflectivity));
  *p++ = ',';
  *p++ = '0';  // tag
  *p++ = ',';
  if (spherical) {
    std::memcpy(p, "0,0,0,", 6);
    p += 6;
    p = ConvPutInt(p, pt.depth);
    *p++ = ',';
    p = ConvPutInt(p, unsigned(pt.theta));
    *p++ = ',';
    p = ConvPutInt(p, unsigned(pt.phi));
  } else {
    p = ConvPutInt(p, ConvMillimetres(pt.x));
    *p++ = ',';
    p = ConvPutInt(p, ConvMillimetres(pt.y));
    *p++ = ',';
    p = ConvPutInt(p, ConvMillimetres(pt.z));
    std::memcpy(p, ",0,0,0", 6);
    p += 6;
  }
  *p++ = '\r';
  *p++ = '\n';
  return int(p - out);
}

int TvkToCsvTask::ConvertTvkToCsv() {
  point_counter_ = 0;
  fill_ = 0;
  write_failed_ = false;
  if (!OpenTarget()) return kProperDstNotOpened;
  if (!WriteAll(kHeader, qint64(sizeof(kHeader) - 1))) return kProperWriteFailed;
  auto flush = [&]() {
    if (fill_ > 0 && !write_failed_) write_failed_ = !WriteAll(buffer_, fill_);
    fill_ = 0;
  };
  auto sink = [&](const ConvertSource::Package& pkg) {
    if (write_failed_) return;
    for (int i = 0; i < pkg.count; ++i) {
      fill_ += FormatLine(pkg.header, pkg.points[i], pkg.spherical, buffer_ + fill_);
      ++point_counter_;
      if (fill_ > kFlushMark) flush();
    }
  };
  const int c = ForEachFrame(sink, [] { return false; }, [&] { return write_failed_; });
  // Whatever was converted before a stop or a bad frame reaches the file.
  flush();
  if (write_failed_) return kProperWriteFailed;
  return c;
}

// ---------------------------------------------------------------------------------------------------------
TvkToLasTask::TvkToLasTask(int format_version, QObject* parent)
    : ConvertOperator(format_version, parent), buffer_(new uint8_t[kBufferSize]) {}

TvkToLasTask::~TvkToLasTask() { delete[] buffer_; }

bool TvkToLasTask::BuildRecord(float x, float y, float z, uint8_t reflectivity, uint8_t* out, int32_t xyz[3]) {
  static const LasRamp ramp;
  if (!LasMillimetres(x, &xyz[0]) || !LasMillimetres(y, &xyz[1]) || !LasMillimetres(z, &xyz[2])) return false;
  ConvPutLe<int32_t>(out, xyz[0]);
  ConvPutLe<int32_t>(out + 4, xyz[1]);
  ConvPutLe<int32_t>(out + 8, xyz[2]);
  ConvPutLe<uint16_t>(out + 12, reflectivity);
  out[14] = 0x49;  // return 1 of 1, scan direction 1
  out[15] = 0;     // classification
  out[16] = 0;     // scan angle rank
  out[17] = 0;     // user data
  ConvPutLe<uint16_t>(out + 18, 0);  // point source ID
  std::memcpy(out + 20, ramp.rgb[reflectivity], 6);
  return true;
}

void TvkToLasTask::BuildHeader(uint8_t* h, uint32_t count, const int32_t min[3], const int32_t max[3], bool empty) {
  std::memset(h, 0, kHeaderSize);
  std::memcpy(h, "LASF", 4);
  h[24] = 1;
  h[25] = 2;
  ConvPutLe<uint16_t>(h + 94, kHeaderSize);
  ConvPutLe<uint32_t>(h + 96, kHeaderSize);
  ConvPutLe<uint32_t>(h + 100, 0);
  h[104] = 2;
  ConvPutLe<uint16_t>(h + 105, kRecordSize);
  ConvPutLe<uint32_t>(h + 107, count);
  ConvPutLe<double>(h + 131, 0.001);
  ConvPutLe<double>(h + 139, 0.001);
  ConvPutLe<double>(h + 147, 0.001);
  for (int axis = 0; axis < 3; ++axis) {
    ConvPutLe<double>(h + 179 + axis * 16, empty ? 0.0 : max[axis] * 0.001);
    ConvPutLe<double>(h + 187 + axis * 16, empty ? 0.0 : min[axis] * 0.001);
  }
}

bool TvkToLasTask::Flush() {
  if (fill_ == 0 || write_failed_) return !write_failed_;
  if (!WriteAll(reinterpret_cast<const char*>(buffer_), fill_)) {
    write_failed_ = true;
    return false;
  }
  committed_ += uint64_t(batch_count_);
  if (!batch_empty_) {
    for (int a = 0; a < 3; ++a) {
      if (empty_ || batch_min_[a] < min_[a]) min_[a] = batch_min_[a];
      if (empty_ || batch_max_[a] > max_[a]) max_[a] = batch_max_[a];
    }
    empty_ = false;
  }
  batch_empty_ = true;
  batch_count_ = 0;
  fill_ = 0;
  return true;
}

bool TvkToLasTask::Finish() {
  if (dst_file_.isSequential()) return false;  // a pipe or device: the header cannot be rewritten
  if (write_failed_) {
    // Keep a valid file of the records that reached the disk: cut a partial batch.
    dst_file_.resize(kHeaderSize + qint64(committed_) * kRecordSize);
  }
  uint8_t header[kHeaderSize];
  BuildHeader(header, uint32_t(std::min<uint64_t>(committed_, 0xFFFFFFFFull)), min_, max_, empty_);
  return dst_file_.seek(0) && dst_file_.write(reinterpret_cast<const char*>(header), kHeaderSize) == kHeaderSize;
}

int TvkToLasTask::ConvertTvkToLas() {
  point_counter_ = 0;
  fill_ = 0;
  write_failed_ = false;
  committed_ = 0;
  empty_ = true;
  batch_empty_ = true;
  batch_count_ = 0;
  for (int a = 0; a < 3; ++a) min_[a] = max_[a] = batch_min_[a] = batch_max_[a] = 0;
  const uint64_t limit = std::min<uint64_t>(point_limit_, 0xFFFFFFFFull);
  if (!OpenTarget()) return kProperDstNotOpened;
  std::memset(buffer_, 0, kHeaderSize);
  if (!WriteAll(reinterpret_cast<const char*>(buffer_), kHeaderSize)) {
    write_failed_ = true;
    Finish();
    return kProperWriteFailed;
  }
  static const LasRamp ramp;
  auto sink = [&](const ConvertSource::Package& pkg) {
    if (write_failed_ || point_counter_ >= limit) return;
    const int n = int(std::min<uint64_t>(uint64_t(pkg.count), limit - point_counter_));
    if (fill_ + n * kRecordSize > kBufferSize - 1 && !Flush()) return;
    int32_t mn[3], mx[3];
    for (int a = 0; a < 3; ++a) {
      mn[a] = batch_empty_ ? INT32_MAX : batch_min_[a];
      mx[a] = batch_empty_ ? INT32_MIN : batch_max_[a];
    }
    uint8_t* out = buffer_ + fill_;
    int written = 0;
    for (int i = 0; i < n; ++i) {
      const ConvertSource::Point& pt = pkg.points[i];
      int32_t xyz[3];
      if (!LasMillimetres(pt.x, &xyz[0]) || !LasMillimetres(pt.y, &xyz[1]) || !LasMillimetres(pt.z, &xyz[2])) {
        continue;  // not a number: no record
      }
      for (int a = 0; a < 3; ++a) {
        mn[a] = std::min(mn[a], xyz[a]);
        mx[a] = std::max(mx[a], xyz[a]);
      }
      std::memcpy(out, xyz, 12);
      const uint16_t intensity = pt.reflectivity;
      std::memcpy(out + 12, &intensity, 2);
      static constexpr uint8_t kFlagsAndSource[6] = {0x49, 0, 0, 0, 0, 0};  // return 1 of 1, scan direction 1
      std::memcpy(out + 14, kFlagsAndSource, 6);
      std::memcpy(out + 20, ramp.rgb[pt.reflectivity], 6);
      out += kRecordSize;
      ++written;
    }
    if (written > 0) {
      for (int a = 0; a < 3; ++a) {
        batch_min_[a] = mn[a];
        batch_max_[a] = mx[a];
      }
      batch_empty_ = false;
    }
    fill_ += written * kRecordSize;
    batch_count_ += written;
    point_counter_ += uint64_t(written);
  };
  int c = ForEachFrame(sink, [&] { return point_counter_ >= limit; }, [&] { return write_failed_; });
  // Every ending writes what was converted and a header that counts it, so the file stays valid.
  Flush();
  if (!Finish()) {
    last_error_ = QString("writing the header of %1 failed: %2").arg(dst_name_, dst_file_.errorString());
    write_failed_ = true;
  }
  if (write_failed_) return kProperWriteFailed;
  return c;
}
