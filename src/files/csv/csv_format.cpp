/*
 * Builds CSV text by passing a write pointer from writer to writer, each returning the end of its
 * own text. PutExportLine starts with PutLineHead, which calls PutTimestamp for the eighth column,
 * and then adds coordinates and raw columns. No terminating zero is written and no length is
 * checked, so the caller must provide enough room.
 */
#include "csv_format.h"

namespace csv_format {

char* PutTimestamp(char* p, uint8_t timestamp_type, const uint8_t timestamp[8]) {
  if (timestamp_type == 3) {
    for (int i = 0; i < 4; ++i) {
      p = PutUnsigned(p, timestamp[i]);
      *p++ = '-';
    }
    // The bytes 24, 5, 17, 9, 16, 39, 0, 0 give "24-5-17-9-10000", since the tail is 16 + 39 *
    // 256.
    uint32_t tail;
    std::memcpy(&tail, timestamp + 4, 4);
    return PutUnsigned(p, tail);
  }
  if (timestamp_type == 4) {
    int64_t v;
    std::memcpy(&v, timestamp, 8);
    return PutSigned64(p, v);
  }
  uint64_t v;
  std::memcpy(&v, timestamp, 8);
  return PutUnsigned64(p, v);
}

char* PutLineHead(char* p, const PclPointDetail& r, HexCase hex_case) {
  p = PutUnsigned(p, r.version);
  *p++ = ',';
  p = PutUnsigned(p, r.slot_id);
  *p++ = ',';
  p = PutUnsigned(p, r.sensor_id);
  *p++ = ',';
  p = PutUnsigned(p, r.reserved);
  *p++ = ',';
  p = PutStatusWord(p, r.status_code, hex_case);
  *p++ = ',';
  p = PutUnsigned(p, r.timestamp_type);
  *p++ = ',';
  p = PutUnsigned(p, r.data_type);
  *p++ = ',';
  p = PutTimestamp(p, r.timestamp_type, r.timestamp);
  *p++ = ',';
  return p;
}

char* PutExportLine(char* p, const PclPointDetail& r) {
  p = PutLineHead(p, r, HexCase::kLower);
  p = PutGeneral(p, r.x);
  *p++ = ',';
  p = PutGeneral(p, r.y);
  *p++ = ',';
  p = PutGeneral(p, r.z);
  *p++ = ',';
  p = PutUnsigned(p, r.reflectivity);
  *p++ = ',';
  p = PutUnsigned(p, r.tag);
  *p++ = ',';
  p = PutSigned(p, r.raw_x);
  *p++ = ',';
  p = PutSigned(p, r.raw_y);
  *p++ = ',';
  p = PutSigned(p, r.raw_z);
  *p++ = ',';
  p = PutUnsigned(p, r.depth);
  *p++ = ',';
  p = PutUnsigned(p, r.theta);
  *p++ = ',';
  p = PutUnsigned(p, r.phi);
  *p++ = '\r';
  *p++ = '\n';
  return p;
}

}  // namespace csv_format
