#pragma once
// Layout of the ".tvk" recording: recognition of the three layouts, header constants, package lengths
// and small little-endian helpers shared by the writer, the readers and the converters.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstring>
#include <functional>

#include "base/byte_order.h"
#include "compute/pcl_point_detail.h"

namespace tvk_format {

// The kinds of recording this viewer reads.
enum class RecordingKind { kUnsupported = 0, kZubV10 = 1, kVer10 = 2, kVer11 = 3 };

// Format version as the readers and play taskers number it: 0 unsupported, 1 "zub_V1.0" and 1.0, 2 version 1.1.
constexpr int kFormatUnsupported = 0;
constexpr int kFormatVer10 = 1;
constexpr int kFormatVer11 = 2;

constexpr int kPublicHeaderSize = 24;
constexpr int kSignatureSize = 16;
constexpr char kSignature[] = "tavik_tech";
constexpr char kOldSignature[] = "zub_V1.0";
constexpr uint32_t kMagicCode = 0xAC0EA767u;
constexpr int kVer11PrivateHeaderSize = 5;
constexpr int kVer11HeaderSize = kPublicHeaderSize + kVer11PrivateHeaderSize;  // 29
constexpr int kVer11DeviceRecordSize = 59;
constexpr int kVer11FrameHeaderSize = 24;
constexpr uint32_t kFrameDurationMs = 50;

constexpr int kOldHeaderSize = 44;        // "zub_V1.0" header
constexpr int kOldDataOffsetPos = 16;     // u32 offset of the first frame in the "zub_V1.0" header
constexpr int kOldDeviceRecordSize = 58;  // device record of 1.0 and "zub_V1.0"
constexpr int kOldFrameHeaderSize = 32;
constexpr int kOldPackageSize = 1319;  // device index + 18-byte header + 100 points of 13 bytes
constexpr int kOldPackagePoints = 100;

constexpr int kMaxDeviceIndex = 26;      // 9 hub slots x 3 sensor ids
constexpr int kPackageDataTypePos = 10;  // data type byte inside a package (after the device-index byte)
constexpr int kMinPackageSize = 19;

// Package length (device-index byte + raw packet) by data type, -1 for an unknown type.
constexpr int PackageLength(int data_type) {
  return (data_type >= 0 && data_type < raw_packet::kDataTypeCount) ? 1 + raw_packet::kPacketLength[data_type] : -1;
}

// Recognises a recording from its first bytes (missing bytes count as zero).
RecordingKind DetectKind(const QByteArray& head);
// Reads the first 24 bytes of `path`: -2 when the file cannot be opened, else the format version (0, 1 or 2).
int CheckFileFormat(const QString& path);
int FormatVersionOf(RecordingKind kind);

// Serial number of a device record field: the characters before the first zero byte, at most 16.
QString SerialFromField(const char* field16);
// Fills a 16-byte field with at most 15 characters of `serial` (Latin-1), the rest zero.
void SerialToField(const QString& serial, char* field16);

// The 29-byte start of a version 1.1 file (public and private header) for `device_count` records.
QByteArray Ver11FileHeader(uint8_t device_count, uint32_t frame_duration_ms = kFrameDurationMs);

using le::ReadU32;
using le::ReadU64;
using le::WriteU32;
using le::WriteU64;

// Receives one package of a frame: its device index, its bytes (device-index byte first) and length.
using PackageSink = std::function<void(int device_index, const uint8_t* package, int length)>;

// Splits a version 1.1 frame (its 24-byte header included) into packages by their data type's length and
// hands every package whose device index is below `device_count` to `take`. A data type above 8 ends the
// split, and so does a package running past the frame's end (it is dropped). Returns the packages handed over.
int SplitVer11Frame(const uint8_t* frame, size_t length, int device_count, const PackageSink& take);
// Splits a frame of the older layouts (32-byte header) into its whole 1319-byte packages; bytes after the
// last whole package are ignored. Returns the packages handed over.
int SplitOldFrame(const uint8_t* frame, size_t length, int device_count, const PackageSink& take);

// Metres (single precision) to a signed 32-bit integer in units of 1/`per_metre`: the single-precision product
// truncated toward zero and clamped to the int32 range. Returns false (and leaves `out`) for NaN.
bool MetresToScaledInt(float metres, float per_metre, int32_t* out);

}  // namespace tvk_format
