#pragma once
#include <cstdint>

// Checksums of the SDK protocol: reflected CCITT CRC-16 and the zlib-style CRC-32, seeded by the caller.
extern const uint16_t sdk_crc16_init;  // 0x5441, frame header
extern const uint32_t sdk_crc32_init;  // 0x56494B0A, whole frame

uint16_t get_crc16_checksum(const uint8_t* buf, unsigned len, uint16_t seed);
// 1 when the last two bytes hold the CRC-16 of the bytes before them (low byte first); 0 otherwise,
// also for a null buffer or a range shorter than the checksum.
int verify_crc16_checksum(const uint8_t* buf, unsigned len, uint16_t seed);
// Writes the CRC-16 of the first len - 2 bytes into the last two; returns 0 (nothing written) when len < 2.
int append_crc16_checksum(uint8_t* buf, unsigned len, uint16_t seed);
uint16_t get_itu_crc16_checksum(const uint8_t* buf, unsigned len, uint16_t seed);
uint32_t get_crc32_checksum(const uint8_t* buf, unsigned len, uint32_t seed);
int verify_crc32_checksum(const uint8_t* buf, unsigned len, uint32_t seed);
int append_crc32_checksum(uint8_t* buf, unsigned len, uint32_t seed);
