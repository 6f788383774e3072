#pragma once
// Builds raw point packets byte by byte from the documented layouts (independent of the decoders).

#include <QByteArray>
#include <cstdint>
#include <cstring>

#include "compute/pcl_point_detail.h"

namespace test_packets {

struct ReturnValues {
  int32_t x = 0, y = 0, z = 0;  // mm (Cartesian types)
  uint32_t depth = 0;           // mm (spherical types)
  uint16_t theta = 0, phi = 0;  // 0.01 degree (spherical types; shared by the returns of one point)
  uint8_t reflectivity = 0, tag = 0;
};

inline void PutLe(uint8_t* p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Header: version 5, slot 3, sensor 2, reserved 7, status 0x11223344, timestamp type 1, timestamp bytes 0xA0..0xA7.
inline QByteArray MakePacket(int data_type) {
  QByteArray packet(raw_packet::kPacketLength[data_type], '\0');
  auto* p = reinterpret_cast<uint8_t*>(packet.data());
  p[0] = 5;
  p[1] = 3;
  p[2] = 2;
  p[3] = 7;
  PutLe(p + 4, 0x11223344u, 4);
  p[8] = 1;
  p[9] = uint8_t(data_type);
  for (int i = 0; i < 8; ++i) p[10 + i] = uint8_t(0xA0 + i);
  return packet;
}

// Writes return `ret` of point `point` in the packet's own layout.
inline void WriteReturn(QByteArray& packet, int point, int ret, const ReturnValues& v) {
  if (packet.size() < 18) return;
  const int type = uint8_t(packet[9]);
  if (type >= raw_packet::kDataTypeCount || 18 + (point + 1) * raw_packet::kPointSize[type] > packet.size()) return;
  uint8_t* p = reinterpret_cast<uint8_t*>(packet.data()) + 18 + point * raw_packet::kPointSize[type];
  switch (type) {
    case 0:
    case 2:
    case 4:
    case 7: {
      uint8_t* q = p + 14 * ret;
      PutLe(q, uint32_t(v.x), 4);
      PutLe(q + 4, uint32_t(v.y), 4);
      PutLe(q + 8, uint32_t(v.z), 4);
      q[12] = v.reflectivity;
      if (type != 0) q[13] = v.tag;
      break;
    }
    case 1:
    case 3:
      PutLe(p, v.depth, 4);
      PutLe(p + 4, v.theta, 2);
      PutLe(p + 6, v.phi, 2);
      p[8] = v.reflectivity;
      if (type == 3) p[9] = v.tag;
      break;
    case 5:
    case 8: {
      PutLe(p, v.theta, 2);
      PutLe(p + 2, v.phi, 2);
      uint8_t* q = p + 4 + 6 * ret;
      PutLe(q, v.depth, 4);
      q[4] = v.reflectivity;
      q[5] = v.tag;
      break;
    }
    default:
      break;
  }
}

inline bool IsSphericalType(int type) { return raw_packet::IsSpherical(type); }

// A packet whose every return carries values derived from (point, return): easy to check after decoding.
inline ReturnValues PatternValues(int type, int point, int ret) {
  ReturnValues v;
  v.x = -1000 * point - ret;
  v.y = 2000 + point;
  v.z = 10 * ret + 1;
  v.depth = uint32_t(1000 + 10 * point + ret);
  v.theta = uint16_t(100 * point);
  v.phi = uint16_t(50 * point + 7);
  v.reflectivity = uint8_t(point + 40 * ret);
  v.tag = (type == 0 || type == 1) ? 0 : uint8_t((point + ret) & 0x0F);
  return v;
}

inline QByteArray MakePatternPacket(int type) {
  QByteArray packet = MakePacket(type);
  for (int i = 0; i < raw_packet::kPointsPerPacket[type]; ++i)
    for (int k = 0; k < raw_packet::kReturnsPerPoint[type]; ++k) WriteReturn(packet, i, k, PatternValues(type, i, k));
  return packet;
}

inline const uint8_t* Bytes(const QByteArray& b) { return reinterpret_cast<const uint8_t*>(b.constData()); }

}  // namespace test_packets
