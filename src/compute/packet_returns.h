#pragma once
// The one walk over the returns of a raw point packet, by data type: every reader of raw points (the live and
// playback decoder, the recording converter) visits a packet's returns through it; the display decoder reads
// the Cartesian types through its column form, CartesianColumnsOf.
//   raw_packet::ForEachReturn(packet, data_type, [&](const raw_packet::PacketReturn& r) { ... });
// The visitor is inlined into the walk of each data type, so fields it does not read cost nothing.

#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "compute/angle_math.h"
#include "base/byte_order.h"
#include "compute/pcl_point_detail.h"

namespace raw_packet {

// Millimetres to metres: float(mm) / 1000 in single precision, computed as a double product, which gives the
// same float for every value a packet can carry (integers up to 2^32 in magnitude: the exact quotient never lies
// within 2^-32 of a midpoint between two floats, the product errs by at most 2^-52) and costs a multiplication
// instead of a division.
inline float MillimetresToMetres(float mm) { return float(double(mm) * 0.001); }

// One return as its packet carries it, with its coordinates in metres before any transform.
struct PacketReturn {
  float x, y, z;                // metres
  int32_t raw_x, raw_y, raw_z;  // millimetres for the Cartesian types, else 0
  uint32_t depth;               // millimetres for the spherical types, else 0
  uint16_t theta, phi;          // hundredths of a degree for the spherical types, else 0
  uint8_t reflectivity;
  uint8_t tag;  // 0 for data types 0 and 1
};

// Visits the returns of one packet of data type kType (`packet` at its 18-byte header, kPacketLength[kType]
// readable bytes), points in order, the returns of a point in order. The IMU type has none.
// Cartesian: x, y, z = float(millimetres) / 1000. Spherical: r = float(depth) / 1000 and the angles' sine and
// cosine from the exact table; x = r·sinθ·cosφ, y = r·sinθ·sinφ, z = r·cosθ, where the returns of a
// multi-return point share the direction terms (sinθ·cosφ, sinθ·sinφ, cosθ), computed once per point.
template <int kType, typename Visitor>
inline void ForEachReturnOf(const uint8_t* packet, Visitor&& visit) {
  static_assert(kType >= 0 && kType < kDataTypeCount, "data types 0..8");
  constexpr int kPoints = kPointsPerPacket[kType];
  constexpr int kStride = kPointSize[kType];
  constexpr int kReturns = kReturnsPerPoint[kType];
  const uint8_t* p = packet + kHeaderSize;
  if constexpr (kType == kImuDataType) {
    (void)p;
  } else if constexpr (!IsSpherical(kType)) {
    // x, y, z (i32 mm), reflectivity, tag (not in type 0); returns 14 bytes apart.
    for (int i = 0; i < kPoints; ++i, p += kStride) {
      for (int k = 0; k < kReturns; ++k) {
        const uint8_t* q = p + 14 * k;
        PacketReturn r;
        r.raw_x = le::ReadI32(q);
        r.raw_y = le::ReadI32(q + 4);
        r.raw_z = le::ReadI32(q + 8);
        r.reflectivity = q[12];
        r.tag = kType == 0 ? 0 : q[13];
        r.x = MillimetresToMetres(float(r.raw_x));
        r.y = MillimetresToMetres(float(r.raw_y));
        r.z = MillimetresToMetres(float(r.raw_z));
        r.depth = 0;
        r.theta = r.phi = 0;
        visit(r);
      }
    }
  } else if constexpr (kReturns == 1) {
    // depth (u32 mm), theta, phi (u16, 0.01 degree), reflectivity, tag (not in type 1).
    const tvk_math::SinCosPair* table = tvk_math::CentidegreeSinCosTable();
    for (int i = 0; i < kPoints; ++i, p += kStride) {
      PacketReturn r;
      r.depth = le::ReadU32(p);
      r.theta = le::ReadU16(p + 4);
      r.phi = le::ReadU16(p + 6);
      r.reflectivity = p[8];
      r.tag = kType == 1 ? 0 : p[9];
      const tvk_math::SinCosPair t = table[r.theta], f = table[r.phi];
      const float range = MillimetresToMetres(float(r.depth));
      r.x = range * t.sin * f.cos;
      r.y = range * t.sin * f.sin;
      r.z = range * t.cos;
      r.raw_x = r.raw_y = r.raw_z = 0;
      visit(r);
    }
  } else {
    // theta, phi, then per return depth (u32 mm), reflectivity, tag; returns 6 bytes apart.
    const tvk_math::SinCosPair* table = tvk_math::CentidegreeSinCosTable();
    for (int i = 0; i < kPoints; ++i, p += kStride) {
      const uint16_t theta = le::ReadU16(p), phi = le::ReadU16(p + 2);
      const tvk_math::SinCosPair t = table[theta], f = table[phi];
      const float ux = t.sin * f.cos, uy = t.sin * f.sin, uz = t.cos;
      for (int k = 0; k < kReturns; ++k) {
        const uint8_t* q = p + 4 + 6 * k;
        PacketReturn r;
        r.depth = le::ReadU32(q);
        r.theta = theta;
        r.phi = phi;
        r.reflectivity = q[4];
        r.tag = q[5];
        const float range = MillimetresToMetres(float(r.depth));
        r.x = range * ux;
        r.y = range * uy;
        r.z = range * uz;
        r.raw_x = r.raw_y = r.raw_z = 0;
        visit(r);
      }
    }
  }
}

// The same walk for the Cartesian types in columns, the display decoder's form: x, y, z in millimetres as the
// packet carries them, reflectivity and tag (0 in type 0), return n at index n. The returns lie 14 bytes apart
// (13 in type 0), also across the points of the multi-return types, so four are read at a time: four 16-byte
// loads (a return and the first bytes of the next) transposed into x, y, z and a word of reflectivity and tag.
// The last return is read alone, so that no load reaches past the packet. Columns of x, y and z 16-byte aligned.
template <int kType>
inline void CartesianColumnsOf(const uint8_t* packet, int32_t* x, int32_t* y, int32_t* z, uint8_t* reflectivity,
                               uint8_t* tag) {
  static_assert(kType != kImuDataType && !IsSpherical(kType), "a Cartesian data type");
  constexpr int kCount = kPointsPerPacket[kType] * kReturnsPerPoint[kType];
  constexpr int kStride = kType == 0 ? 13 : 14;
  static_assert(kPointSize[kType] == kStride * kReturnsPerPoint[kType], "Cartesian returns follow each other");
  const uint8_t* const q = packet + kHeaderSize;
  int n = 0;
#if defined(__SSE2__)
  const __m128i low_byte = _mm_set1_epi32(0xFF);
  for (; n + 4 < kCount; n += 4) {
    const uint8_t* r = q + n * kStride;
    __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r)));
    __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + kStride)));
    __m128 c = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 2 * kStride)));
    __m128 d = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 3 * kStride)));
    _MM_TRANSPOSE4_PS(a, b, c, d);
    _mm_store_si128(reinterpret_cast<__m128i*>(x + n), _mm_castps_si128(a));
    _mm_store_si128(reinterpret_cast<__m128i*>(y + n), _mm_castps_si128(b));
    _mm_store_si128(reinterpret_cast<__m128i*>(z + n), _mm_castps_si128(c));
    const __m128i word = _mm_castps_si128(d);
    __m128i bytes = _mm_and_si128(word, low_byte);
    bytes = _mm_packus_epi16(_mm_packs_epi32(bytes, bytes), bytes);
    const int32_t reflectivity4 = _mm_cvtsi128_si32(bytes);
    std::memcpy(reflectivity + n, &reflectivity4, 4);
    int32_t tag4 = 0;
    if constexpr (kType != 0) {
      bytes = _mm_and_si128(_mm_srli_epi32(word, 8), low_byte);
      bytes = _mm_packus_epi16(_mm_packs_epi32(bytes, bytes), bytes);
      tag4 = _mm_cvtsi128_si32(bytes);
    }
    std::memcpy(tag + n, &tag4, 4);
  }
#endif
  for (; n < kCount; ++n) {
    const uint8_t* r = q + n * kStride;
    x[n] = le::ReadI32(r);
    y[n] = le::ReadI32(r + 4);
    z[n] = le::ReadI32(r + 8);
    reflectivity[n] = r[12];
    tag[n] = kType == 0 ? 0 : r[13];
  }
}

// Calls `body(std::integral_constant<int, T>())` for the packet's data type T (0..8); false for an unknown
// type. Lets a caller instantiate its own per-type code around ForEachReturnOf.
template <typename Body>
inline bool WithDataType(int data_type, Body&& body) {
  switch (data_type) {
    case 0: body(std::integral_constant<int, 0>()); return true;
    case 1: body(std::integral_constant<int, 1>()); return true;
    case 2: body(std::integral_constant<int, 2>()); return true;
    case 3: body(std::integral_constant<int, 3>()); return true;
    case 4: body(std::integral_constant<int, 4>()); return true;
    case 5: body(std::integral_constant<int, 5>()); return true;
    case 6: body(std::integral_constant<int, 6>()); return true;
    case 7: body(std::integral_constant<int, 7>()); return true;
    case 8: body(std::integral_constant<int, 8>()); return true;
    default: return false;
  }
}

// ForEachReturnOf by the runtime data type; false (and nothing visited) for an unknown type. The caller has
// checked that kPacketLength[data_type] bytes are readable.
template <typename Visitor>
inline bool ForEachReturn(const uint8_t* packet, int data_type, Visitor&& visit) {
  return WithDataType(data_type, [&](auto type) { ForEachReturnOf<decltype(type)::value>(packet, visit); });
}

}  // namespace raw_packet
