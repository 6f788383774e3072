#pragma once
// Little-endian reads and writes at any alignment: the byte order of both sensor protocols, the raw point
// packet, the recording format, LAS and the firmware files. One set of helpers for every codec.
//   le::Read<uint32_t>(p), le::Write<float>(p, v), le::ReadU16(p) ...   raw memory
//   le::Append<uint16_t>(bytes, v)                                      at the end of a QByteArray

#include <QByteArray>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace le {

namespace detail {
template <typename U>
inline U FromHost(U v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  if constexpr (sizeof(U) == 2) return U(__builtin_bswap16(v));
  if constexpr (sizeof(U) == 4) return U(__builtin_bswap32(v));
  if constexpr (sizeof(U) == 8) return U(__builtin_bswap64(v));
#endif
  return v;
}
template <typename T>
struct Bits {
  static_assert(std::is_arithmetic<T>::value || std::is_enum<T>::value, "plain numbers only");
  using type = std::conditional_t<sizeof(T) == 1, uint8_t,
               std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
};
}  // namespace detail

// The value of type T stored little-endian at p.
template <typename T>
inline T Read(const void* p) {
  typename detail::Bits<T>::type bits;
  std::memcpy(&bits, p, sizeof(bits));
  bits = detail::FromHost(bits);
  T v;
  std::memcpy(&v, &bits, sizeof(v));
  return v;
}

// Stores v little-endian at p.
template <typename T>
inline void Write(void* p, T v) {
  typename detail::Bits<T>::type bits;
  std::memcpy(&bits, &v, sizeof(bits));
  bits = detail::FromHost(bits);
  std::memcpy(p, &bits, sizeof(bits));
}

// Appends v little-endian to bytes.
template <typename T>
inline void Append(QByteArray& bytes, T v) {
  char raw[sizeof(T)];
  Write<T>(raw, v);
  bytes.append(raw, int(sizeof(T)));
}

inline uint16_t ReadU16(const void* p) { return Read<uint16_t>(p); }
inline uint32_t ReadU32(const void* p) { return Read<uint32_t>(p); }
inline uint64_t ReadU64(const void* p) { return Read<uint64_t>(p); }
inline int16_t ReadI16(const void* p) { return Read<int16_t>(p); }
inline int32_t ReadI32(const void* p) { return Read<int32_t>(p); }
inline float ReadF32(const void* p) { return Read<float>(p); }
inline void WriteU16(void* p, uint16_t v) { Write(p, v); }
inline void WriteU32(void* p, uint32_t v) { Write(p, v); }
inline void WriteU64(void* p, uint64_t v) { Write(p, v); }
inline void WriteI32(void* p, int32_t v) { Write(p, v); }
inline void WriteF32(void* p, float v) { Write(p, v); }

}  // namespace le
