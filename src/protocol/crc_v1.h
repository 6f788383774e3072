#pragma once
#include <cstdint>

// Checksums of the classic protocol: CRC-8 (Maxim) and reflected CCITT CRC-16 with fixed seeds.
extern const uint8_t CRC8_INIT;  // 0x77, frame header
extern const uint16_t CRC_INIT;  // 0x3692, whole frame

uint8_t Get_CRC8_Check_Sum(const uint8_t* buf, unsigned len, uint8_t seed);
unsigned Verify_CRC8_Check_Sum(const uint8_t* buf, unsigned len);
void Append_CRC8_Check_Sum(uint8_t* buf, unsigned len);
uint16_t Get_CRC16_Check_Sum(const uint8_t* buf, unsigned len, uint16_t seed);
unsigned Verify_CRC16_Check_Sum(const uint8_t* buf, unsigned len);
void Append_CRC16_Check_Sum(uint8_t* buf, unsigned len);
