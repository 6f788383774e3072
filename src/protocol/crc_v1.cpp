/*
 * Computes, verifies and appends the CRC-8 and CRC-16 of classic frames. Verify and append work
 * over everything before the trailing checksum with the fixed seeds, while the get functions take
 * the seed from the caller.
 */
#include "crc_v1.h"

#include "crc_tables.h"

const uint8_t CRC8_INIT = 0x77;
const uint16_t CRC_INIT = 0x3692;

namespace {
constexpr auto CRC8_TAB = crc_tables::Reflected8(0x8C);
constexpr auto wCRC_Table = crc_tables::Reflected16(0x8408);
}  // namespace

uint8_t Get_CRC8_Check_Sum(const uint8_t* buf, unsigned len, uint8_t seed) {
  if (!buf) return seed;
  uint8_t reg = seed;
  // Register and byte are both 8 bits wide, so the index stays within 0 to 255 without a mask.
  for (unsigned i = 0; i < len; ++i) reg = CRC8_TAB[reg ^ buf[i]];
  return reg;
}

unsigned Verify_CRC8_Check_Sum(const uint8_t* buf, unsigned len) {
  if (!buf || len <= 2) return 0;
  return Get_CRC8_Check_Sum(buf, len - 1, CRC8_INIT) == buf[len - 1] ? 1 : 0;
}

// A null buffer or a length of 2 or less is left untouched, with no sign to the caller.
void Append_CRC8_Check_Sum(uint8_t* buf, unsigned len) {
  if (!buf || len <= 2) return;
  buf[len - 1] = Get_CRC8_Check_Sum(buf, len - 1, CRC8_INIT);
}

uint16_t Get_CRC16_Check_Sum(const uint8_t* buf, unsigned len, uint16_t seed) {
  // Null yields 0xFFFF whatever the seed, unlike the CRC-8, which returns the seed.
  if (!buf) return 0xFFFF;
  return crc_tables::RunReflected16(wCRC_Table, buf, len, seed);
}

unsigned Verify_CRC16_Check_Sum(const uint8_t* buf, unsigned len) {
  if (!buf || len <= 2) return 0;
  const uint16_t crc = Get_CRC16_Check_Sum(buf, len - 2, CRC_INIT);
  return (buf[len - 2] == (crc & 0xFF) && buf[len - 1] == (crc >> 8)) ? 1 : 0;
}

void Append_CRC16_Check_Sum(uint8_t* buf, unsigned len) {
  if (!buf || len <= 2) return;
  const uint16_t crc = Get_CRC16_Check_Sum(buf, len - 2, CRC_INIT);
  buf[len - 2] = static_cast<uint8_t>(crc & 0xFF);
  buf[len - 1] = static_cast<uint8_t>(crc >> 8);
}
