/*
 * Lays out the LAS header and the point record fields byte by byte. Coordinates are stored as
 * whole millimetres, and the header's scale of 0.001 lets a reader turn them back into metres:
 * 1500 reads as 1.5.
 */
#include "las_format.h"

#include <cstring>

namespace {
template <typename T>
void LasPutLe(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof(T));  // little-endian host
}
}  // namespace

namespace las_format {

void BuildHeader(uint8_t* h, uint32_t count, const int32_t min[3], const int32_t max[3], bool empty) {
  std::memset(h, 0, kHeaderSize);
  std::memcpy(h, "LASF", 4);
  h[24] = 1;
  h[25] = 2;
  LasPutLe<uint16_t>(h + 94, kHeaderSize);
  LasPutLe<uint32_t>(h + 96, kHeaderSize);
  LasPutLe<uint32_t>(h + 100, 0);
  h[104] = 2;
  LasPutLe<uint16_t>(h + 105, kRecordSize);
  LasPutLe<uint32_t>(h + 107, count);
  LasPutLe<double>(h + 131, 0.001);
  LasPutLe<double>(h + 139, 0.001);
  LasPutLe<double>(h + 147, 0.001);
  // offsets 155..178 stay 0
  for (int axis = 0; axis < 3; ++axis) {
    // Each axis takes 16 bytes, maximum first: x at 179 and 187, z at 211 and 219, which ends the
    // header at 227. When empty is set, the given limits are not read.
    LasPutLe<double>(h + 179 + axis * 16, empty ? 0.0 : max[axis] * 0.001);
    LasPutLe<double>(h + 187 + axis * 16, empty ? 0.0 : min[axis] * 0.001);
  }
}

// Fills bytes 0 to 19 only; bytes 20 to 25, the colour in format 2, are left to the caller.
void PutRecordFields(uint8_t* out, const int32_t xyz[3], uint16_t intensity, uint16_t source_id) {
  LasPutLe<int32_t>(out, xyz[0]);
  LasPutLe<int32_t>(out + 4, xyz[1]);
  LasPutLe<int32_t>(out + 8, xyz[2]);
  LasPutLe<uint16_t>(out + 12, intensity);
  out[14] = 0x49;  // return 1 of 1, scan direction 1
  out[15] = 0;     // classification
  out[16] = 0;     // scan angle rank
  out[17] = 0;     // user data
  LasPutLe<uint16_t>(out + 18, source_id);
}

}  // namespace las_format
