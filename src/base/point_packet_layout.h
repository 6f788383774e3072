#pragma once
// The layout of a raw point packet as sensors send it and recordings keep it, as far as every reader needs it to
// find where one packet ends: the 18-byte header (version, slot id, sensor id, reserved, status code, timestamp
// type, data type, timestamp) and the length of a packet of each data type 0..8. One table for the SDK client's
// point receiver, the hub's splitter, the decoders and the recordings.
#include <cstdint>

namespace point_packet {

constexpr int kHeaderSize = 18;
constexpr int kSlotPos = 1;
constexpr int kSensorIdPos = 2;
constexpr int kDataTypePos = 9;
constexpr int kDataTypeCount = 9;  // data types 0..8
inline constexpr int kLength[kDataTypeCount] = {1318, 918, 1362, 978, 1362, 786, 42, 1278, 678};
constexpr int kShortest = 42;    // data type 6 (IMU)
constexpr int kLongest = 1362;   // data types 2 and 4

// Length of a packet of `data_type`, or -1 when the type is unknown.
constexpr int Length(int data_type) {
  return (data_type >= 0 && data_type < kDataTypeCount) ? kLength[data_type] : -1;
}

// Whether data[0, n) holds whole packets of known data types back to back and nothing else: what a sensor's or a
// hub's point datagram holds (one packet, as a rule). Looks at one byte per packet, so junk costs next to nothing:
// most of it fails on its size or its first data type byte.
inline bool WholePackets(const uint8_t* data, int n) {
  if (data == nullptr || n < kShortest) return false;
  for (int p = 0; p < n;) {
    if (n - p < kHeaderSize) return false;
    const int length = Length(data[p + kDataTypePos]);
    if (length < 0 || length > n - p) return false;
    p += length;
  }
  return true;
}

}  // namespace point_packet
