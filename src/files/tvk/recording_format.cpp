/*
 * Recognises recordings by their first 24 bytes, builds the version 1.1 file header, cuts frames
 * into packages and converts serial numbers and lengths. The functions keep no state between
 * calls. Both splitters hand out pointers into the caller's frame rather than copies, so these are
 * valid only as long as that buffer.
 */
#include "recording_format.h"

#include <QFile>
#include <cmath>
#include <limits>

namespace tvk_format {

// Copying into a zeroed buffer lets a short head be examined at fixed positions. The old signature
// decides alone; the newer one also needs the version bytes 1,0,0,0 or 1,1,0,0.
RecordingKind DetectKind(const QByteArray& head) {
  char bytes[kPublicHeaderSize] = {};
  std::memcpy(bytes, head.constData(), std::min<int>(head.size(), kPublicHeaderSize));
  int len = 0;
  while (len < kPublicHeaderSize && bytes[len] != 0) ++len;
  const QByteArray text(bytes, len);
  if (text == kOldSignature) return RecordingKind::kZubV10;
  if (text != kSignature) return RecordingKind::kUnsupported;
  const auto* u = reinterpret_cast<const uint8_t*>(bytes);
  if (u[16] == 1 && u[17] == 0 && u[18] == 0 && u[19] == 0) return RecordingKind::kVer10;
  if (u[16] == 1 && u[17] == 1 && u[18] == 0 && u[19] == 0) return RecordingKind::kVer11;
  return RecordingKind::kUnsupported;
}

int FormatVersionOf(RecordingKind kind) {
  switch (kind) {
    case RecordingKind::kZubV10:
    case RecordingKind::kVer10:
      return kFormatVer10;
    case RecordingKind::kVer11:
      return kFormatVer11;
    default:
      return kFormatUnsupported;
  }
}

// An empty file that opens gives 0, not -2.
int CheckFileFormat(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return -2;
  const QByteArray head = file.read(kPublicHeaderSize);
  return FormatVersionOf(DetectKind(head));
}

QString SerialFromField(const char* field16) {
  int len = 0;
  while (len < 16 && field16[len] != 0) ++len;
  return QString::fromLatin1(field16, len);
}

void SerialToField(const QString& serial, char* field16) {
  std::memset(field16, 0, 16);
  // Stopping at 15 keeps the last byte zero, so a 16-character serial comes back from
  // SerialFromField one character shorter.
  const QByteArray bytes = serial.toLatin1().left(15);
  std::memcpy(field16, bytes.constData(), bytes.size());
}

QByteArray Ver11FileHeader(uint8_t device_count, uint32_t frame_duration_ms) {
  uint8_t p[kVer11HeaderSize] = {};
  std::memcpy(p, kSignature, sizeof(kSignature) - 1);
  p[16] = 1;
  p[17] = 1;
  p[18] = 0;
  p[19] = 0;
  WriteU32(p + 20, kMagicCode);
  WriteU32(p + 24, frame_duration_ms);
  p[28] = device_count;
  return QByteArray(reinterpret_cast<const char*>(p), kVer11HeaderSize);
}

int SplitVer11Frame(const uint8_t* frame, size_t length, int device_count, const PackageSink& take) {
  int handed = 0;
  size_t pos = kVer11FrameHeaderSize;
  // Testing `pos` first keeps the unsigned subtraction from wrapping when the frame is shorter
  // than its header; 19 remaining bytes guarantee that the type byte at 10 can be read.
  while (pos < length && length - pos >= static_cast<size_t>(kMinPackageSize)) {
    const uint8_t* package = frame + pos;
    const int package_length = PackageLength(package[kPackageDataTypePos]);
    if (package_length < 0 || static_cast<size_t>(package_length) > length - pos) break;
    if (package[0] < device_count) {
      take(package[0], package, package_length);
      ++handed;
    }
    pos += static_cast<size_t>(package_length);
  }
  return handed;
}

int SplitOldFrame(const uint8_t* frame, size_t length, int device_count, const PackageSink& take) {
  if (length < static_cast<size_t>(kOldFrameHeaderSize)) return 0;
  // A length of 3170 leaves 3138 after the header: two packages are taken and 500 bytes ignored.
  const size_t count = (length - kOldFrameHeaderSize) / kOldPackageSize;
  int handed = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* package = frame + kOldFrameHeaderSize + i * kOldPackageSize;
    if (package[0] < device_count) {
      take(package[0], package, kOldPackageSize);
      ++handed;
    }
  }
  return handed;
}

bool MetresToScaledInt(float metres, float per_metre, int32_t* out) {
  const float product = metres * per_metre;
  // NaN would fail both range comparisons below and reach the cast, which is undefined for it. As
  // an ordinary case, -2.75 at 10 per metre gives -27.5 and is stored as -27.
  if (std::isnan(product)) return false;
  // 2147483520 is the largest float below 2^31; anything at or above 2^31 saturates.
  if (product >= 2147483648.0f) {
    *out = std::numeric_limits<int32_t>::max();
  } else if (product <= -2147483648.0f) {
    *out = std::numeric_limits<int32_t>::min();
  } else {
    *out = static_cast<int32_t>(product);  // truncation toward zero, in range
  }
  return true;
}

}  // namespace tvk_format
