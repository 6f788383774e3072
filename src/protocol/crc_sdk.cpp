/*
 * Computes, verifies and appends the CRC-16 and CRC-32 trailers of SDK frames. Verify and append
 * both run the matching get function over the bytes before the trailer and treat the trailer as
 * low byte first, so both sides must use the same seed. The MSB-first CRC-16 stands apart and has
 * no verify or append here.
 */
#include "crc_sdk.h"

#include "crc_tables.h"

// The extern declarations in crc_sdk.h give both constants external linkage; without that include
// a namespace-scope const would be local to this file.
const uint16_t sdk_crc16_init = 0x5441;
const uint32_t sdk_crc32_init = 0x56494B0A;

namespace {
constexpr auto crc16_table = crc_tables::Reflected16(0x8408);
constexpr auto crc16_table_itu = crc_tables::Msb16(0x1021);
constexpr auto crc32_tab = crc_tables::Reflected32(0xEDB88320u);
}  // namespace

uint16_t get_crc16_checksum(const uint8_t* buf, unsigned len, uint16_t seed) {
  if (!buf) return seed;
  return crc_tables::RunReflected16(crc16_table, buf, len, seed);
}

int verify_crc16_checksum(const uint8_t* buf, unsigned len, uint16_t seed) {
  if (!buf || len < 2) return 0;
  const uint16_t crc = get_crc16_checksum(buf, len - 2, seed);
  return (buf[len - 2] == (crc & 0xFF) && buf[len - 1] == (crc >> 8)) ? 1 : 0;
}

int append_crc16_checksum(uint8_t* buf, unsigned len, uint16_t seed) {
  if (!buf || len < 2) return 0;
  const uint16_t crc = get_crc16_checksum(buf, len - 2, seed);
  buf[len - 2] = static_cast<uint8_t>(crc & 0xFF);
  buf[len - 1] = static_cast<uint8_t>(crc >> 8);
  return 1;
}

// Shifts left and indexes by the register's high byte, so its results are not interchangeable with
// get_crc16_checksum.
uint16_t get_itu_crc16_checksum(const uint8_t* buf, unsigned len, uint16_t seed) {
  if (!buf) return seed;
  uint16_t reg = seed;
  for (unsigned i = 0; i < len; ++i)
    reg = static_cast<uint16_t>((reg << 8) ^ crc16_table_itu[((reg >> 8) ^ buf[i]) & 0xFF]);
  return reg;
}

// The inversions on entry and exit cancel between calls, so a result can seed the next call to
// continue over a second buffer; an empty range returns the seed.
uint32_t get_crc32_checksum(const uint8_t* buf, unsigned len, uint32_t seed) {
  if (!buf) return seed;
  uint32_t reg = ~seed;
  for (unsigned i = 0; i < len; ++i) reg = (reg >> 8) ^ crc32_tab[(reg ^ buf[i]) & 0xFF];
  return ~reg;
}

int verify_crc32_checksum(const uint8_t* buf, unsigned len, uint32_t seed) {
  if (!buf || len < 4) return 0;
  const uint32_t crc = get_crc32_checksum(buf, len - 4, seed);
  const uint32_t stored = uint32_t(buf[len - 4]) | (uint32_t(buf[len - 3]) << 8) | (uint32_t(buf[len - 2]) << 16) |
                          (uint32_t(buf[len - 1]) << 24);
  return crc == stored ? 1 : 0;
}

int append_crc32_checksum(uint8_t* buf, unsigned len, uint32_t seed) {
  if (!buf || len < 4) return 0;
  const uint32_t crc = get_crc32_checksum(buf, len - 4, seed);
  // A CRC of 0x11223344 is stored as 44 33 22 11.
  for (int i = 0; i < 4; ++i) buf[len - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
  return 1;
}
