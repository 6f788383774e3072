#pragma once
// The memory floor of decoding, shared by the decoder benchmark and the end-to-end soak: each packet read once
// (the walk and every field of every return) and each return written once as a 16-byte display point, with no
// transform, colour or filter.
#include <cstdint>

#include "compute/point_packet_decoder.h"

namespace read_once_write_once {

template <int kType>
DisplayPoint* Packet(const uint8_t* packet, DisplayPoint* w) {
  constexpr int kPoints = raw_packet::kPointsPerPacket[kType], kStride = raw_packet::kPointSize[kType];
  constexpr int kReturns = raw_packet::kReturnsPerPoint[kType];
  const uint8_t* p = packet + raw_packet::kHeaderSize;
  for (int i = 0; i < kPoints; ++i, p += kStride) {
    if constexpr (!raw_packet::IsSpherical(kType)) {
      for (int k = 0; k < kReturns; ++k, ++w) {
        const uint8_t* q = p + 14 * k;
        w->x = float(raw_packet::ReadI32(q));
        w->y = float(raw_packet::ReadI32(q + 4));
        w->z = float(raw_packet::ReadI32(q + 8));
        w->rgba = q[12];
      }
    } else if constexpr (kReturns == 1) {
      w->x = float(raw_packet::ReadU32(p));
      w->y = float(raw_packet::ReadU16(p + 4));
      w->z = float(raw_packet::ReadU16(p + 6));
      w->rgba = p[8];
      ++w;
    } else {
      const float theta = float(raw_packet::ReadU16(p)), phi = float(raw_packet::ReadU16(p + 2));
      for (int k = 0; k < kReturns; ++k, ++w) {
        const uint8_t* q = p + 4 + 6 * k;
        w->x = float(raw_packet::ReadU32(q));
        w->y = theta;
        w->z = phi;
        w->rgba = q[4];
      }
    }
  }
  return w;
}

// Every packet of the packed live packets in [data, data + length) into `out` (room for all their returns);
// returns the end of what was written.
inline DisplayPoint* Buffer(const uint8_t* data, int64_t length, DisplayPoint* out) {
  DisplayPoint* w = out;
  raw_packet::WalkPackets(data, length, 0, [&](const uint8_t* packet, int, int t) {
    switch (t) {
      case 0: w = Packet<0>(packet, w); break;
      case 1: w = Packet<1>(packet, w); break;
      case 2: w = Packet<2>(packet, w); break;
      case 3: w = Packet<3>(packet, w); break;
      case 4: w = Packet<4>(packet, w); break;
      case 5: w = Packet<5>(packet, w); break;
      case 7: w = Packet<7>(packet, w); break;
      case 8: w = Packet<8>(packet, w); break;
      default: break;
    }
  });
  return w;
}

}  // namespace read_once_write_once
