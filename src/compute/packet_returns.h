#pragma once
// The one walk over the returns of a raw point packet, by data type: every reader of raw points (the live and
// playback decoder, the recording converter) visits a packet's returns through it; the display decoder reads
// packets through its column forms, CartesianColumnsOf and SphericalColumnsOf, which give the very same values.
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

// The column forms below carry a return's reflectivity and tag in one attribute word: reflectivity in bits 0-7,
// the tag in bits 8-15 (0 for data types 0 and 1); bits 16-31 hold whatever followed in the packet.
inline uint32_t AttributeWord(uint8_t reflectivity, uint8_t tag) { return uint32_t(reflectivity) | uint32_t(tag) << 8; }
inline uint8_t ReflectivityOf(uint32_t attributes) { return uint8_t(attributes); }
inline uint8_t TagOf(uint32_t attributes) { return uint8_t(attributes >> 8); }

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

#if defined(__SSE2__)
// Sine and cosine of four angles in four lanes: the table entries of (word >> shift) & 0xFFFF for each word.
inline void SinCosOf4(const tvk_math::SinCosPair* table, const uint32_t* words, int shift, __m128& sines,
                      __m128& cosines) {
  const auto at = [&](int k) { return reinterpret_cast<const __m64*>(table + ((words[k] >> shift) & 0xFFFF)); };
  const __m128 p01 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), at(0)), at(1));
  const __m128 p23 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), at(2)), at(3));
  sines = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
  cosines = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
}

// Four 32-bit depths in millimetres to metres, each the float of MillimetresToMetres(float(depth)): the high and
// low 16 bits are exact floats and their sum is rounded once, which is float(depth) for every 32-bit depth; the
// single-precision quotient by 1000 then equals MillimetresToMetres.
inline __m128 DepthMetresOf4(__m128i depth) {
  const __m128 high = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(depth, 16)), _mm_set1_ps(65536.0f));
  const __m128 low = _mm_cvtepi32_ps(_mm_and_si128(depth, _mm_set1_epi32(0xFFFF)));
  return _mm_div_ps(_mm_add_ps(high, low), _mm_set1_ps(1000.0f));
}

// Four loads of 16 bytes at `at(k)`, transposed: lane k of word j is bytes 4j..4j+3 of load k.
template <typename At>
inline void Transpose4(At&& at, __m128i words[4]) {
  __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at(0))));
  __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at(1))));
  __m128 c = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at(2))));
  __m128 d = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at(3))));
  _MM_TRANSPOSE4_PS(a, b, c, d);
  words[0] = _mm_castps_si128(a);
  words[1] = _mm_castps_si128(b);
  words[2] = _mm_castps_si128(c);
  words[3] = _mm_castps_si128(d);
}

// Four returns' attribute words from the word that starts at their reflectivity byte (the tag byte follows it):
// without tags (data types 0 and 1) only the reflectivity byte is kept.
template <bool kTags>
inline void StoreAttributes4(__m128i word, uint32_t* attributes) {
  if constexpr (!kTags) word = _mm_and_si128(word, _mm_set1_epi32(0xFF));
  _mm_store_si128(reinterpret_cast<__m128i*>(attributes), word);
}
#endif

// Lanes the column forms below fill for a packet of data type `type`: with SSE2 the lanes of whole groups of
// four (returns of the Cartesian types, points of the spherical ones), else the returns alone. Lanes past the
// last return hold values of no meaning, but defined ones. The columns must have room for them.
constexpr int ColumnLanes(int type) {
#if defined(__SSE2__)
  return IsSpherical(type) ? (kPointsPerPacket[type] + 3) / 4 * 4 * kReturnsPerPoint[type]
                           : (kPointsPerPacket[type] * kReturnsPerPoint[type] + 3) / 4 * 4;
#else
  return kPointsPerPacket[type] * kReturnsPerPoint[type];
#endif
}

#if defined(__SSE2__)
// Runs `group(r, first)` on groups of `kItemSize`-byte items (returns or points) four at a time, r at the group's
// first item and `first` its index; once a group's 16-byte loads (up to `kReach` bytes past its last item's
// start) would reach past the `count` items, on a zero-padded copy of the rest instead (at most four items).
template <int kItemSize, int kReach, typename Group>
inline void ForEachGroupOfFour(const uint8_t* items, int count, Group&& group) {
  static_assert(kReach <= 2 * kItemSize, "the loads of a group reach no further than the next two items");
  int first = 0;
  for (; (first + 3) * kItemSize + kReach <= count * kItemSize; first += 4) group(items + first * kItemSize, first);
  if (first < count) {
    alignas(16) uint8_t rest[4 * kItemSize + kReach] = {};
    std::memcpy(rest, items + first * kItemSize, size_t(count - first) * kItemSize);
    group(rest, first);
  }
}
#endif

// The same walk for the Cartesian types in columns, the display decoder's form: x, y, z in millimetres as the
// packet carries them and the attribute words, return n at index n, ColumnLanes lanes. The returns lie 14 bytes
// apart (13 in type 0), also across the points of the multi-return types, so four are read at a time: four
// 16-byte loads (a return and the first bytes of the next) transposed into x, y, z and the attribute word. All
// four columns 16-byte aligned.
template <int kType>
inline void CartesianColumnsOf(const uint8_t* packet, int32_t* x, int32_t* y, int32_t* z, uint32_t* attributes) {
  static_assert(kType != kImuDataType && !IsSpherical(kType), "a Cartesian data type");
  constexpr int kCount = kPointsPerPacket[kType] * kReturnsPerPoint[kType];
  constexpr int kStride = kType == 0 ? 13 : 14;
  static_assert(kPointSize[kType] == kStride * kReturnsPerPoint[kType], "Cartesian returns follow each other");
  const uint8_t* const q = packet + kHeaderSize;
#if defined(__SSE2__)
  ForEachGroupOfFour<kStride, 16>(q, kCount, [&](const uint8_t* r, int n) {
    __m128i words[4];
    Transpose4([&](int k) { return r + k * kStride; }, words);
    StoreAttributes4<kType != 0>(words[3], attributes + n);
    _mm_store_si128(reinterpret_cast<__m128i*>(x + n), words[0]);
    _mm_store_si128(reinterpret_cast<__m128i*>(y + n), words[1]);
    _mm_store_si128(reinterpret_cast<__m128i*>(z + n), words[2]);
  });
#else
  for (int n = 0; n < kCount; ++n) {
    const uint8_t* r = q + n * kStride;
    x[n] = le::ReadI32(r);
    y[n] = le::ReadI32(r + 4);
    z[n] = le::ReadI32(r + 8);
    attributes[n] = AttributeWord(r[12], kType == 0 ? 0 : r[13]);
  }
#endif
}

// The same walk for the spherical types in columns, the display decoder's form: x, y, z in metres, the very
// floats of ForEachReturnOf, and the attribute words, return n at index n, ColumnLanes lanes. All four columns
// 16-byte aligned. Four points are read at a time, each with a 16-byte load (single-return types: the point;
// multi-return types: the angles, then each return), transposed into lanes.
template <int kType>
inline void SphericalColumnsOf(const uint8_t* packet, float* x, float* y, float* z, uint32_t* attributes) {
  static_assert(IsSpherical(kType), "a spherical data type");
  constexpr int kPoints = kPointsPerPacket[kType];
  constexpr int kReturns = kReturnsPerPoint[kType];
  constexpr int kStride = kPointSize[kType];
  const uint8_t* const q = packet + kHeaderSize;
#if defined(__SSE2__)
  const tvk_math::SinCosPair* const table = tvk_math::CentidegreeSinCosTable();
  // The last 16-byte load of a point starts this far into it.
  constexpr int kLastLoad = kReturns == 1 ? 0 : 4 + 6 * (kReturns - 1);
  ForEachGroupOfFour<kStride, kLastLoad + 16>(q, kPoints, [&](const uint8_t* r, int i) {
    alignas(16) uint32_t angles[4];
    __m128 theta_sin, theta_cos, phi_sin, phi_cos;
    if constexpr (kReturns == 1) {
      // depth (u32 mm), theta, phi (u16, 0.01 degree), reflectivity, tag (not in type 1)
      __m128i words[4];
      Transpose4([&](int k) { return r + k * kStride; }, words);
      StoreAttributes4<kType != 1>(words[2], attributes + i);
      _mm_store_si128(reinterpret_cast<__m128i*>(angles), words[1]);
      SinCosOf4(table, angles, 0, theta_sin, theta_cos);
      SinCosOf4(table, angles, 16, phi_sin, phi_cos);
      const __m128 range = DepthMetresOf4(words[0]);
      const __m128 across = _mm_mul_ps(range, theta_sin);  // x = (range · sinθ) · cosφ, as the walk
      _mm_store_ps(x + i, _mm_mul_ps(across, phi_cos));
      _mm_store_ps(y + i, _mm_mul_ps(across, phi_sin));
      _mm_store_ps(z + i, _mm_mul_ps(range, theta_cos));
    } else {
      // theta, phi, then per return depth (u32 mm), reflectivity, tag; returns 6 bytes apart. The returns of a
      // point share its direction terms, which lane k of return group g takes from point (4g + k) / kReturns.
      static_assert(kReturns == 2 || kReturns == 3, "two or three returns a point");
      for (int k = 0; k < 4; ++k) std::memcpy(&angles[k], r + k * kStride, 4);
      SinCosOf4(table, angles, 0, theta_sin, theta_cos);
      SinCosOf4(table, angles, 16, phi_sin, phi_cos);
      const __m128 ux = _mm_mul_ps(theta_sin, phi_cos), uy = _mm_mul_ps(theta_sin, phi_sin), uz = theta_cos;
      const auto spread = [&](__m128 u, int g) {
        if constexpr (kReturns == 2) return g == 0 ? _mm_unpacklo_ps(u, u) : _mm_unpackhi_ps(u, u);
        else if (g == 0) return _mm_shuffle_ps(u, u, _MM_SHUFFLE(1, 0, 0, 0));
        else if (g == 1) return _mm_shuffle_ps(u, u, _MM_SHUFFLE(2, 2, 1, 1));
        else return _mm_shuffle_ps(u, u, _MM_SHUFFLE(3, 3, 3, 2));
      };
      for (int g = 0; g < kReturns; ++g) {
        const int n = i * kReturns + 4 * g;
        __m128i words[4];
        const auto at = [&](int k) {
          const int j = 4 * g + k;
          return r + (j / kReturns) * kStride + 4 + 6 * (j % kReturns);
        };
        Transpose4(at, words);
        StoreAttributes4<true>(words[1], attributes + n);
        const __m128 range = DepthMetresOf4(words[0]);
        _mm_store_ps(x + n, _mm_mul_ps(range, spread(ux, g)));
        _mm_store_ps(y + n, _mm_mul_ps(range, spread(uy, g)));
        _mm_store_ps(z + n, _mm_mul_ps(range, spread(uz, g)));
      }
    }
  });
#else
  int n = 0;
  ForEachReturnOf<kType>(packet, [&](const PacketReturn& r) {
    x[n] = r.x;
    y[n] = r.y;
    z[n] = r.z;
    attributes[n] = AttributeWord(r.reflectivity, r.tag);
    ++n;
  });
#endif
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
