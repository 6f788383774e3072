/*
 * Fills the fixed LAS file header and converts the coordinates that the inline fast path in the
 * header file hands over.
 */
#include "base/byte_order.h"
#include "las_format.h"

#include <cstring>

#include "files/tvk/recording_format.h"

namespace las_format {

void BuildHeader(uint8_t* h, uint32_t count, const int32_t min[3], const int32_t max[3], bool empty) {
  std::memset(h, 0, kHeaderSize);
  std::memcpy(h, "LASF", 4);
  h[24] = 1;
  h[25] = 2;
  le::Write<uint16_t>(h + 94, kHeaderSize);
  // Point data starts right behind the header, as there are no variable-length records between
  // them.
  le::Write<uint32_t>(h + 96, kHeaderSize);
  le::Write<uint32_t>(h + 100, 0);
  h[104] = 2;
  le::Write<uint16_t>(h + 105, kRecordSize);
  le::Write<uint32_t>(h + 107, count);
  le::Write<double>(h + 131, 0.001);
  le::Write<double>(h + 139, 0.001);
  le::Write<double>(h + 147, 0.001);
  // offsets 155..178 stay 0
  for (int axis = 0; axis < 3; ++axis) {
    // Each axis takes 16 bytes, maximum before minimum: X at 179 and 187, Y at 195 and 203.
    le::Write<double>(h + 179 + axis * 16, empty ? 0.0 : max[axis] * 0.001);
    le::Write<double>(h + 187 + axis * 16, empty ? 0.0 : min[axis] * 0.001);
  }
}

bool MillimetresSlow(float metres, int32_t* out) { return tvk_format::MetresToScaledInt(metres, 1000.0f, out); }

}  // namespace las_format
