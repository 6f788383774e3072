/*
 * Reads LAS files with point data format 2. ParseHeader checks the header and returns an error
 * text, or an empty string once LasInfo is complete. ParseRecord then turns one raw record into a
 * point using the scale and offset from that LasInfo, so it must run after a successful
 * ParseHeader.
 */
#include "base/byte_order.h"
#include "base/count_text.h"
#include "las_point_reader.h"

#include <cmath>
#include <cstring>

namespace las_points {

QString ParseHeader(const uint8_t* h, int64_t size, int64_t file_size, LasInfo* info) {
  if (size < kMinHeaderSize)
    return QString("the file is too short for a LAS header (%1)").arg(CountText(size, "byte", "bytes"));
  if (std::memcmp(h, "LASF", 4) != 0) return "not a LAS file (no \"LASF\" signature)";
  const int major = h[24], minor = h[25];
  if (major != 1 || minor > 4) return QString("LAS version %1.%2 is not supported").arg(major).arg(minor);
  const uint16_t header_size = le::Read<uint16_t>(h + 94);
  const uint32_t point_offset = le::Read<uint32_t>(h + 96);
  const uint8_t format = h[104];
  const uint16_t record_length = le::Read<uint16_t>(h + 105);
  const uint32_t count = le::Read<uint32_t>(h + 107);
  if (format != 2) {
    // The top bit marks compression and is masked out of the number shown: 130 is reported as
    // format 2 with compressed data.
    return QString("LAS point data format %1 is not supported (only format 2)").arg(format & 0x7F) +
           ((format & 0x80) ? QString(", and compressed data cannot be read") : QString());
  }
  if (header_size < kMinHeaderSize) return QString("LAS header size %1 is too small").arg(header_size);
  if (record_length < kMinRecordLength) return QString("LAS record length %1 is too small").arg(record_length);
  if (point_offset < header_size || int64_t(point_offset) > file_size) {
    return QString("LAS point data offset %1 lies outside the file").arg(point_offset);
  }
  // Counts the whole records that fit behind the offset. The checks above keep the divisor and the
  // difference valid. Extra bytes after the last counted record are accepted.
  const int64_t room = (file_size - point_offset) / record_length;
  if (int64_t(count) > room) {
    return QString("the LAS file is cut short: its header counts %1, the file holds %2")
        .arg(CountText(count, "point", "points"))
        .arg(room);
  }
  for (int a = 0; a < 3; ++a) {
    info->scale[a] = le::Read<double>(h + 131 + 8 * a);
    info->offset[a] = le::Read<double>(h + 155 + 8 * a);
    // A zero scale would collapse all points onto the offset. On failure here, info may already
    // hold values of earlier axes.
    if (!std::isfinite(info->scale[a]) || info->scale[a] == 0.0 || !std::isfinite(info->offset[a])) {
      return "the LAS header holds an invalid scale or offset";
    }
  }
  info->point_count = count;
  info->point_offset = point_offset;
  info->record_length = record_length;
  return QString();
}

// Reads the first 20 bytes of the record; the colour behind them is not used.
void ParseRecord(const uint8_t* p, const LasInfo& info, PclPointDetail* out) {
  PclPointDetail r;
  // The sum is formed in double and narrowed last, which keeps precision with large offsets. A
  // stored 12345 with scale 0.001 and offset 0 gives 12.345.
  r.x = float(le::Read<int32_t>(p) * info.scale[0] + info.offset[0]);
  r.y = float(le::Read<int32_t>(p + 4) * info.scale[1] + info.offset[1]);
  r.z = float(le::Read<int32_t>(p + 8) * info.scale[2] + info.offset[2]);
  const uint16_t intensity = le::Read<uint16_t>(p + 12);
  // Clamped, not cut to the low byte: 300 becomes 255 instead of 44. The source ID below is
  // treated the same way.
  r.reflectivity = uint8_t(intensity > 255 ? 255 : intensity);
  const uint16_t source = le::Read<uint16_t>(p + 18);
  r.device_index = uint8_t(source > 255 ? 255 : source);
  r.extrinsic_enable = 0;
  *out = r;
}

}  // namespace las_points
