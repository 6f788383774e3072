/*
 * Reads one CSV line back into a point record. ParseLine cuts the text at commas into CsvField
 * ranges that point into the caller's data, and converts them only when the column count is right.
 * The helpers trim the ranges and use std::from_chars, so the result does not depend on the
 * locale. CsvTimestamp needs the timestamp type, which is why that column is converted before it.
 */
#include "csv_point_parser.h"

#include <charconv>
#include <cstring>

namespace {

bool CsvIsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

struct CsvField {
  const char* b;
  const char* e;
  void Trim() {
    while (b < e && CsvIsSpace(*b)) ++b;
    while (e > b && CsvIsSpace(e[-1])) --e;
  }
};

bool CsvSigned(CsvField f, int64_t* out) {
  f.Trim();
  // std::from_chars takes a minus sign but no plus sign, so a plus is stepped over here.
  if (f.b < f.e && *f.b == '+') ++f.b;
  int64_t v = 0;
  const auto r = std::from_chars(f.b, f.e, v);
  // The whole field has to be consumed: "12a" fails instead of giving 12, and so does an empty
  // field.
  if (r.ec != std::errc() || r.ptr != f.e || f.b == f.e) return false;
  *out = v;
  return true;
}

bool CsvUnsigned(CsvField f, uint64_t* out, int base = 10) {
  f.Trim();
  if (f.b < f.e && *f.b == '+') ++f.b;
  uint64_t v = 0;
  const auto r = std::from_chars(f.b, f.e, v, base);
  if (r.ec != std::errc() || r.ptr != f.e || f.b == f.e) return false;
  *out = v;
  return true;
}

// A decimal integer, 0 when it does not convert.
int64_t CsvInt(CsvField f) {
  int64_t v = 0;
  return CsvSigned(f, &v) ? v : 0;
}
// An unsigned decimal, 0 when it does not convert.
uint64_t CsvUInt(CsvField f) {
  uint64_t v = 0;
  return CsvUnsigned(f, &v) ? v : 0;
}

// Values out of float range, such as "1e50", give 0 like text that is not a number.
float CsvFloat(CsvField f) {
  f.Trim();
  if (f.b < f.e && *f.b == '+') ++f.b;
  float v = 0;
  const auto r = std::from_chars(f.b, f.e, v);
  if (r.ec != std::errc() || r.ptr != f.e || f.b == f.e) return 0.0f;
  return v;
}

// The prefix is removed first because std::from_chars does not accept "0x". Parsing into 64 bits
// lets a value above 32 bits, such as "0x100000000", become 0 instead of losing its high bits.
uint32_t CsvHex32(CsvField f) {
  f.Trim();
  if (f.e - f.b >= 2 && f.b[0] == '0' && (f.b[1] == 'x' || f.b[1] == 'X')) f.b += 2;
  uint64_t v = 0;
  if (!CsvUnsigned(f, &v, 16) || v > 0xFFFFFFFFull) return 0;
  return uint32_t(v);
}

void CsvTimestamp(CsvField f, int type, uint8_t* ts) {
  std::memset(ts, 0, 8);
  if (type == 3) {
    // Four bytes and a 32-bit tail joined by "-"; missing parts count as 0.
    const char* p = f.b;
    // Parts 0 to 3 fill one byte each and part 4 the last four bytes. "24-5-17" ends the loop
    // after part 2, and the remaining bytes keep the zeros set above.
    for (int part = 0; part < 5; ++part) {
      const char* q = p;
      while (q < f.e && *q != '-') ++q;
      const CsvField piece{p, q};
      if (part < 4) {
        ts[part] = uint8_t(CsvInt(piece));
      } else {
        uint64_t u = 0;
        int64_t s = 0;
        uint32_t tail = 0;
        if (CsvUnsigned(piece, &u)) tail = uint32_t(u);
        else if (CsvSigned(piece, &s)) tail = uint32_t(s);
        std::memcpy(ts + 4, &tail, 4);
      }
      if (q >= f.e) break;
      p = q + 1;
    }
    return;
  }
  // Type 4 is written signed, the others unsigned; either form reads back to the same eight bytes.
  uint64_t u = 0;
  int64_t s = 0;
  uint64_t bits = 0;
  // The second attempt catches values outside the first type's range: for type 4,
  // "18446744073709551615" does not fit a signed number, but read as unsigned it gives the same
  // bytes as "-1".
  if (type == 4) {
    if (CsvSigned(f, &s)) bits = uint64_t(s);
    else if (CsvUnsigned(f, &u)) bits = u;
  } else {
    if (CsvUnsigned(f, &u)) bits = u;
    else if (CsvSigned(f, &s)) bits = uint64_t(s);
  }
  std::memcpy(ts, &bits, 8);
}

}  // namespace

namespace csv_points {

// An empty line counts as blank, and so does one whose first byte is zero.
bool IsBlank(const char* data, int length) {
  for (int i = 0; i < length && data[i] != 0; ++i) {
    if (!CsvIsSpace(data[i])) return false;
  }
  return true;
}

int ParseLine(const char* data, int length, PclPointDetail* rec) {
  const void* zero = std::memchr(data, 0, size_t(length > 0 ? length : 0));
  const char* end = zero ? static_cast<const char*>(zero) : data + (length > 0 ? length : 0);
  CsvField f[kFieldCount];
  int count = 0;
  const char* p = data;
  for (;;) {
    const char* q = p;
    while (q < end && *q != ',') ++q;
    // Fields past the array are counted but not stored, so the returned number is the true one
    // even for overlong lines. An empty line counts as one field.
    if (count < kFieldCount) f[count] = CsvField{p, q};
    ++count;
    if (q >= end) break;
    p = q + 1;
  }
  if (count != kFieldCount) return count;
  PclPointDetail r;
  // The cast keeps the low eight bits, so 300 becomes 44.
  r.version = uint8_t(CsvInt(f[0]));
  r.slot_id = uint8_t(CsvInt(f[1]));
  r.sensor_id = uint8_t(CsvInt(f[2]));
  r.reserved = uint8_t(CsvInt(f[3]));
  r.status_code = CsvHex32(f[4]);
  r.timestamp_type = uint8_t(CsvInt(f[5]));
  r.data_type = uint8_t(CsvInt(f[6]));
  CsvTimestamp(f[7], r.timestamp_type, r.timestamp);
  r.x = CsvFloat(f[8]);
  r.y = CsvFloat(f[9]);
  r.z = CsvFloat(f[10]);
  r.reflectivity = uint8_t(CsvInt(f[11]));
  r.tag = uint8_t(CsvInt(f[12]));
  // Going through uint32_t keeps the low 32 bits: 4294967295 becomes -1.
  r.raw_x = int32_t(uint32_t(CsvInt(f[13])));
  r.raw_y = int32_t(uint32_t(CsvInt(f[14])));
  r.raw_z = int32_t(uint32_t(CsvInt(f[15])));
  r.depth = uint32_t(CsvUInt(f[16]));
  r.theta = uint32_t(CsvUInt(f[17]));
  r.phi = uint32_t(CsvUInt(f[18]));
  // No column carries these members, so they are set to 0.
  r.device_index = 0;
  r.ori_x = r.ori_y = r.ori_z = 0;
  r.index = 0;
  r.extrinsic_enable = 0;
  *rec = r;
  return count;
}

}  // namespace csv_points
