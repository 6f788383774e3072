#pragma once
// The LAS 1.2 layout both LAS writers use: point data format 2, a 227-byte header without variable-length
// records, 26-byte point records, coordinates as millimetres with scale 0.001 and offset 0.
#include <cstdint>

namespace las_format {

constexpr int kHeaderSize = 227;
constexpr int kRecordSize = 26;

// Fills the whole header for `count` records; the bounds (in millimetres) are written as metres, all zero
// when `empty`.
void BuildHeader(uint8_t* header, uint32_t count, const int32_t min[3], const int32_t max[3], bool empty);

// Bytes 0..19 of a record: coordinates, intensity, return 1 of 1 with scan direction 1, classification,
// scan angle rank and user data 0, then the point source ID. The colour (bytes 20..25) is the caller's.
void PutRecordFields(uint8_t* out, const int32_t xyz[3], uint16_t intensity, uint16_t source_id);

}  // namespace las_format
