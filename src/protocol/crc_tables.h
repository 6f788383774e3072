/*
 * Builds 256-entry CRC tables in which entry i is the result of eight single-bit steps on byte i,
 * so a checksum loop needs one lookup per byte. The reflected builders shift right and expect a
 * bit-reversed polynomial; the MSB-first one shifts left.
 */
#pragma once
#include <array>
#include <cstdint>

// Table builders shared by both checksum families; evaluated at compile time.
namespace crc_tables {

constexpr std::array<uint16_t, 256> Reflected16(uint16_t poly_reflected) {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t r = static_cast<uint16_t>(i);
    // With 0x8408, i = 0x80 becomes 1 after seven plain shifts and the eighth step gives 0x8408.
    for (int b = 0; b < 8; ++b) r = (r & 1) ? static_cast<uint16_t>((r >> 1) ^ poly_reflected) : static_cast<uint16_t>(r >> 1);
    t[i] = r;
  }
  return t;
}

constexpr std::array<uint16_t, 256> Msb16(uint16_t poly) {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    // Bits leave at the top, so the byte starts in the high half: with 0x1021, i = 1 starts as
    // 0x0100, reaches 0x8000 after seven shifts and ends as 0x1021.
    uint16_t r = static_cast<uint16_t>(i << 8);
    for (int b = 0; b < 8; ++b) r = (r & 0x8000) ? static_cast<uint16_t>((r << 1) ^ poly) : static_cast<uint16_t>(r << 1);
    t[i] = r;
  }
  return t;
}

constexpr std::array<uint32_t, 256> Reflected32(uint32_t poly_reflected) {
  std::array<uint32_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int b = 0; b < 8; ++b) r = (r & 1) ? (r >> 1) ^ poly_reflected : r >> 1;
    t[i] = r;
  }
  return t;
}

constexpr std::array<uint8_t, 256> Reflected8(uint8_t poly_reflected) {
  std::array<uint8_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint8_t r = static_cast<uint8_t>(i);
    for (int b = 0; b < 8; ++b) r = (r & 1) ? static_cast<uint8_t>((r >> 1) ^ poly_reflected) : static_cast<uint8_t>(r >> 1);
    t[i] = r;
  }
  return t;
}

// Does not test buf, so callers must rule out null unless len is 0, which returns reg unchanged.
inline uint16_t RunReflected16(const std::array<uint16_t, 256>& t, const uint8_t* buf, unsigned len, uint16_t reg) {
  for (unsigned i = 0; i < len; ++i) reg = static_cast<uint16_t>((reg >> 8) ^ t[(reg ^ buf[i]) & 0xFF]);
  return reg;
}

}  // namespace crc_tables
