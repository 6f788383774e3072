#pragma once
// The text of the CSV point files: numbers, the timestamp and status columns, and whole lines, written straight
// into a caller's buffer in the C locale (no locale, no padding beyond the status word's). One writer for the
// viewer's export, the recording converter and the point table.
//
// The writers store whole 4- and 8-byte words of digits: they may write up to kSlack bytes past the text they
// return the end of, so every buffer keeps that much room behind the longest text put into it.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "compute/pcl_point_detail.h"

namespace csv_format {

constexpr int kSlack = 8;
// The header lines, CR LF included: the viewer's export, and the converter's (five spaces before "Data Type",
// which the CSV loader reads as well).
constexpr char kExportHeader[] =
    "Version,Slot ID,LiDAR Index,Rsvd,Error Code,Timestamp Type,Data Type,Timestamp,X,Y,Z,Reflectivity,Tag,"
    "Ori_x,Ori_y,Ori_z,Ori_radius,Ori_theta,Ori_phi\r\n";
constexpr char kConverterHeader[] =
    "Version,Slot ID,LiDAR Index,Rsvd,Error Code,Timestamp Type,     Data Type,Timestamp,X,Y,Z,Reflectivity,Tag,"
    "Ori_x,Ori_y,Ori_z,Ori_radius,Ori_theta,Ori_phi\r\n";

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "digit words are laid out for a little-endian machine");

// 0 to 999: `lead` holds the digits without leading zeros in bytes 0 to 2 and their count in byte 3, `pad` the
// three digits with leading zeros ("%03u").
struct DigitTables {
  uint32_t lead[1000];
  uint32_t pad[1000];
  constexpr DigitTables() : lead(), pad() {
    for (uint32_t v = 0; v < 1000; ++v) {
      const uint32_t d0 = '0' + v / 100, d1 = '0' + v / 10 % 10, d2 = '0' + v % 10;
      pad[v] = d0 | d1 << 8 | d2 << 16;
      lead[v] = v >= 100 ? pad[v] | 3u << 24 : v >= 10 ? (d1 | d2 << 8 | 2u << 24) : (d2 | 1u << 24);
    }
  }
};
inline constexpr DigitTables kDigits{};

namespace detail {
// `v` < 1000 as "%u" writes it.
inline char* Put3(char* p, uint32_t v) {
  const uint32_t w = kDigits.lead[v];
  std::memcpy(p, &w, 4);
  return p + (w >> 24);
}
// `v` < 1000 as "%03u" writes it.
inline char* PutPad3(char* p, uint32_t v) {
  std::memcpy(p, &kDigits.pad[v], 4);
  return p + 3;
}
}  // namespace detail

// "%u": three digits at a time, one table word each.
inline char* PutUnsigned(char* p, uint32_t v) {
  using detail::Put3;
  using detail::PutPad3;
  if (v < 1000u) return Put3(p, v);
  if (v < 1000000u) {
    const uint32_t high = v / 1000u;
    return PutPad3(Put3(p, high), v - high * 1000u);
  }
  const uint32_t high = v / 1000000u;  // up to 4294
  const uint32_t rest = v - high * 1000000u;
  const uint32_t mid = rest / 1000u;
  p = high < 1000u ? Put3(p, high) : PutPad3(Put3(p, high / 1000u), high % 1000u);
  return PutPad3(PutPad3(p, mid), rest - mid * 1000u);
}

// "%d". The sign is written without a branch: the signs of a cloud's coordinates are as good as random.
inline char* PutSigned(char* p, int32_t v) {
  const bool negative = v < 0;
  *p = '-';
  p += negative;
  return PutUnsigned(p, negative ? uint32_t(0) - uint32_t(v) : uint32_t(v));
}

// "%llu" and "%lld".
inline char* PutUnsigned64(char* p, uint64_t v) { return std::to_chars(p, p + 24, v).ptr; }
inline char* PutSigned64(char* p, int64_t v) { return std::to_chars(p, p + 24, v).ptr; }

// "%f": fixed notation, 6 decimals, the single-precision value widened to double.
// A float times 10^6 is exact in double (24 + 14 significant bits), so rounding that product to an integer
// (ties to even, as printf rounds exact ties) gives printf's digits; huge values and NaN take the slow path.
inline char* PutFixed(char* p, float f) {
  const double v = static_cast<double>(f);
  const double scaled = std::fabs(v * 1e6);
  if (!(scaled < 9.0e18)) return std::to_chars(p, p + 64, v, std::chars_format::fixed, 6).ptr;
  *p = '-';
  p += std::signbit(v);  // no branch, as for the integers
  // Below 2^52 adding and taking away 2^52 rounds to the nearest integer, ties to even (the default
  // rounding mode); from 2^52 on every double is an integer already.
  constexpr double k2p52 = 4503599627370496.0;
  const double rounded = scaled < k2p52 ? (scaled + k2p52) - k2p52 : scaled;
  const uint64_t n = static_cast<uint64_t>(rounded);
  const uint64_t whole = n / 1000000u;
  if (whole < 1000u) {
    p = detail::Put3(p, uint32_t(whole));
  } else {
    p = whole <= UINT32_MAX ? PutUnsigned(p, uint32_t(whole)) : PutUnsigned64(p, whole);
  }
  // ".dddddd" in one 8-byte store: the point, then two groups of three digits.
  const uint32_t frac = uint32_t(n - whole * 1000000u);
  const uint32_t frac_high = frac / 1000u;
  const uint64_t word = uint64_t('.') | uint64_t(kDigits.pad[frac_high]) << 8 |
                        uint64_t(kDigits.pad[frac - frac_high * 1000u]) << 32;
  std::memcpy(p, &word, 8);
  return p + 7;
}

// "%g": 6 significant digits, trailing zeros removed, exponent form (at least two digits) below 1e-4 and from
// 1e6 on.
inline char* PutGeneral(char* p, float v) {
  return std::to_chars(p, p + 40, static_cast<double>(v), std::chars_format::general, 6).ptr;
}

// The status word: "0x" and exactly 8 hexadecimal digits, lower case ("0x%08x") or upper case ("0x%08X").
enum class HexCase { kLower, kUpper };
inline char* PutStatusWord(char* p, uint32_t v, HexCase hex_case) {
  static constexpr char kLowerDigits[] = "0123456789abcdef";
  static constexpr char kUpperDigits[] = "0123456789ABCDEF";
  const char* digits = hex_case == HexCase::kUpper ? kUpperDigits : kLowerDigits;
  *p++ = '0';
  *p++ = 'x';
  for (int shift = 28; shift >= 0; shift -= 4) *p++ = digits[(v >> shift) & 0xF];
  return p;
}

// The 8 timestamp bytes by their type, in the forms the CSV loader reads back to the same bytes: type 3 the
// first four bytes and the last four as one unsigned 32-bit number, joined by "-"; type 4 a signed 64-bit
// number; any other type an unsigned 64-bit number (all little-endian).
char* PutTimestamp(char* p, uint8_t timestamp_type, const uint8_t timestamp[8]);

// The columns of a record's packet header, Version to Timestamp, each followed by ",".
char* PutLineHead(char* p, const PclPointDetail& r, HexCase hex_case);

// A whole line of the viewer's export (CR LF included): X, Y, Z in "%g", the record's own tag and raw columns.
char* PutExportLine(char* p, const PclPointDetail& r);

// The columns of a converted return, X to the line end (CR LF included): X, Y, Z in "%f", tag 0; Cartesian
// returns write their transformed coordinates in millimetres (`mm`) and no depth or angles, spherical returns
// no millimetres and their measured depth and angles.
inline char* PutConvertedTail(char* p, float x, float y, float z, uint8_t reflectivity, bool spherical,
                              const int32_t mm[3], uint32_t depth, uint32_t theta, uint32_t phi) {
  p = PutFixed(p, x);
  *p++ = ',';
  p = PutFixed(p, y);
  *p++ = ',';
  p = PutFixed(p, z);
  *p++ = ',';
  p = PutUnsigned(p, reflectivity);
  *p++ = ',';
  *p++ = '0';  // tag
  *p++ = ',';
  if (spherical) {
    std::memcpy(p, "0,0,0,", 6);
    p += 6;
    p = PutUnsigned(p, depth);
    *p++ = ',';
    p = PutUnsigned(p, theta);
    *p++ = ',';
    p = PutUnsigned(p, phi);
  } else {
    p = PutSigned(p, mm[0]);
    *p++ = ',';
    p = PutSigned(p, mm[1]);
    *p++ = ',';
    p = PutSigned(p, mm[2]);
    std::memcpy(p, ",0,0,0", 6);
    p += 6;
  }
  *p++ = '\r';
  *p++ = '\n';
  return p;
}

}  // namespace csv_format
