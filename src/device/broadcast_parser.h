#pragma once
// Decoding of the two device broadcast kinds: SDK frames of 34 bytes (command set 0, id 0) received on
// UDP port 55000 and classic frames of 32 bytes (command set 0x32, id 0x21) received on UDP port 50000.
#include <QString>
#include <cstdint>

#include "base/device_defs.h"

namespace device_broadcast {

constexpr uint16_t kSdkBroadcastPort = 55000;
constexpr uint16_t kV1BroadcastPort = 50000;
constexpr int kSdkBroadcastLength = 34;
constexpr int kV1BroadcastLength = 32;
constexpr int kCodeFieldLength = 16;

// One broadcast taken out of a datagram.
struct Broadcast {
  char code[kCodeFieldLength];  // at most 15 characters, always NUL-terminated
  int8_t device_type;
  uint16_t port;  // classic broadcasts only (0 for SDK broadcasts)
};

// Offset of the first SDK start byte 0xAA in data[0, length); length when there is none, 0 when empty.
int FindFrameHead(const uint8_t* data, int length);

// Take the next broadcast from data[pos, length). On success fills `out`, moves pos just past the frame and
// returns 1. When no further broadcast can be found, pos becomes length and the result is 0.
// Candidates failing any check (start byte, length field, header and frame checksums, command) are skipped
// one byte at a time, so a valid broadcast behind noise, a truncated frame or a bogus length field is still
// found. No byte outside data[0, length) is read.
int ExtractSdkBroadcast(const uint8_t* data, int length, int& pos, Broadcast& out);
int ExtractV1Broadcast(const uint8_t* data, int length, int& pos, Broadcast& out);

// Device type byte to kind and model code. SDK: unlisted types give kind 0 and model 0; classic: unlisted
// types give a lidar with model 0xFF.
void SdkDeviceTypeToModel(int8_t device_type, uint32_t& kind, uint32_t& lidar_type);
void V1DeviceTypeToModel(int8_t device_type, uint32_t& kind, uint32_t& lidar_type);

// The key of a probe record: the code's bytes up to the first NUL (at most 15), read as Latin-1.
QString CodeKey(const char code[kCodeFieldLength]);

// Builds the probe record of one broadcast.
DeviceProbeDetail MakeSdkProbeDetail(const Broadcast& b, uint32_t sender_ip, uint16_t sender_port);
DeviceProbeDetail MakeV1ProbeDetail(const Broadcast& b, uint32_t sender_ip);

}  // namespace device_broadcast
