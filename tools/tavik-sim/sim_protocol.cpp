/*
 * Turns commands, answers and point data into bytes and back, without keeping any state between
 * calls. Frames are built by appending fields low byte first, with each checksum computed over
 * what has been appended so far, so the order of the appends is part of the format. Parsing scans
 * a datagram for frames and copies their fields out; classic frames are left to ClassicSensorSim
 * in both directions. Point packets are written in place into a zeroed buffer, with values
 * computed from packet number, point and sensor index so that a receiver can check them.
 */
#include "sim_protocol.h"

#include <QList>
#include <cstring>

#include "protocol/crc_sdk.h"
#include "classic_sensor_sim.h"

namespace tavik_sim {

void AppendU16(QByteArray& b, uint16_t v) {
  b.append(char(v & 0xFF));
  b.append(char(v >> 8));
}
void AppendU32(QByteArray& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xFF));
}
void AppendF32(QByteArray& b, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  AppendU32(b, u);
}

namespace {
uint16_t RdU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Both tables are indexed by data type: points per packet, then bytes per point. Type 0 gives 18 +
// 100 * 13 = 1318 bytes.
constexpr int kPoints[9] = {100, 100, 96, 96, 48, 48, 1, 30, 30};
constexpr int kSize[9] = {13, 9, 14, 10, 28, 16, 24, 42, 22};
void PutI32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }
void PutU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void PutU16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
}  // namespace

QByteArray BuildSdkFrame(uint8_t frame_type, uint16_t seq, const QByteArray& payload) {
  QByteArray f;
  f.append(char(0xAA));
  f.append(char(0x01));
  // The length counts the whole frame: 9 bytes of header, the payload and 4 bytes of CRC-32, so an
  // empty payload gives 13.
  AppendU16(f, uint16_t(payload.size() + 13));
  f.append(char(frame_type));
  AppendU16(f, seq);
  AppendU16(f, get_crc16_checksum(reinterpret_cast<const uint8_t*>(f.constData()), 7, sdk_crc16_init));
  f.append(payload);
  // Must be the last append, as it covers the header, its CRC-16 and the payload.
  AppendU32(f, get_crc32_checksum(reinterpret_cast<const uint8_t*>(f.constData()), unsigned(f.size()),
                                  sdk_crc32_init));
  return f;
}

QByteArray BuildV1Frame(uint16_t seq, uint8_t cmd_set, uint8_t cmd_id, const QByteArray& payload,
                        uint8_t type_byte, uint8_t sender, uint8_t receiver) {
  return ClassicSensorSim::buildFrame(cmd_set, cmd_id, seq, payload, type_byte, sender, receiver);
}

QList<SdkFrame> ParseSdkFrames(const QByteArray& datagram) {
  QList<SdkFrame> out;
  const auto* d = reinterpret_cast<const uint8_t*>(datagram.constData());
  const int n = datagram.size();
  int p = 0;
  while (p + 13 <= n) {
    if (d[p] != 0xAA || verify_crc16_checksum(d + p, 9, sdk_crc16_init) != 1) {
      ++p;
      continue;
    }
    const int total = RdU16(d + p + 2);
    // The length is used only after the header checksum has passed, and is held to the datagram's
    // end before the CRC-32 reads that many bytes. On failure the search moves on by one byte, so
    // a frame that starts inside the rejected one is still found.
    if (total < 13 || total > 1400 || p + total > n || verify_crc32_checksum(d + p, unsigned(total), sdk_crc32_init) != 1) {
      ++p;
      continue;
    }
    SdkFrame f;
    f.frame_type = d[p + 4];
    f.seq = RdU16(d + p + 5);
    f.payload = datagram.mid(p + 9, total - 13);
    out.append(f);
    p += total;
  }
  return out;
}

QList<V1Frame> ParseV1Frames(const QByteArray& datagram) {
  QList<V1Frame> out;
  for (const ClassicSensorSim::Received& r : ClassicSensorSim::parseFrames(datagram)) {
    V1Frame f;
    f.seq = r.seq;
    f.type_byte = r.byte8;
    f.cmd_set = r.cmdSet;
    f.cmd_id = r.cmdId;
    f.payload = r.payload;
    out.append(f);
  }
  return out;
}

QByteArray CodeField(const QString& code) {
  // A code of 16 bytes or more fills the field without a closing zero; CodeFromField allows for
  // that by stopping at 16.
  QByteArray f = code.toUtf8().left(16);
  f.append(QByteArray(16 - f.size(), '\0'));
  return f;
}

QString CodeFromField(const char* field) {
  int n = 0;
  while (n < 16 && field[n] != 0) ++n;
  return QString::fromLatin1(field, n);
}

QByteArray BuildSdkBroadcast(const QString& code, int8_t device_type, uint16_t seq) {
  QByteArray p;
  p.append(char(0));
  p.append(char(0));
  // At most 15 characters, so at least one zero ends the field.
  QByteArray c = code.toLatin1().left(15);
  c.append(QByteArray(16 - c.size(), '\0'));
  p.append(c);
  p.append(char(device_type));
  p.append(QByteArray(2, '\0'));
  return BuildSdkFrame(2, seq, p);
}

int PointsPerPacket(int dt) { return dt >= 0 && dt < 9 ? kPoints[dt] : 0; }
int PacketLength(int dt) { return dt >= 0 && dt < 9 ? 18 + kPoints[dt] * kSize[dt] : -1; }

QByteArray BuildPointPacket(int dt, const PacketIds& ids, uint64_t n) {
  if (dt < 0 || dt > 8) return QByteArray();
  QByteArray pkt(PacketLength(dt), '\0');
  auto* b = reinterpret_cast<uint8_t*>(pkt.data());
  const uint32_t s = ids.sensor_index;
  b[0] = 5;
  b[1] = ids.slot;
  b[2] = ids.sensor_id;
  b[3] = 0;
  PutU32(b + 4, uint32_t(n));
  b[8] = 0;
  b[9] = uint8_t(dt);
  std::memcpy(b + 10, &n, 8);
  uint8_t* pt = b + 18;
  // The sizes in kSize follow from the returns: 14 bytes each for types 4 and 7, and 4 + 6 each
  // for types 5 and 8, e.g. 4 + 3 * 6 = 22.
  const int returns = (dt == 4 || dt == 5) ? 2 : ((dt == 7 || dt == 8) ? 3 : 1);
  for (int k = 0; k < kPoints[dt]; ++k, pt += kSize[dt]) {
    const uint8_t refl = uint8_t((n + uint64_t(k)) & 0xFF);
    const uint16_t theta = uint16_t((n * 7 + uint64_t(k)) % 18000);
    const uint16_t phi = uint16_t((uint64_t(k) * 100) % 36000);
    switch (dt) {
      case 0:
      case 2:
      case 4:
      case 7:
        for (int r = 0; r < returns; ++r) {
          uint8_t* q = pt + 14 * r;
          // For sensor index 1, point 5 and r = 2 this is 20000 + 5 + 2000 = 22005, so a mixed-up
          // sensor, point or return shows in the value.
          PutI32(q, int32_t(10000 * (s + 1) + uint32_t(k) + 1000 * uint32_t(r)));
          PutI32(q + 4, int32_t(n % 100000));
          PutI32(q + 8, -(k + 1));
          q[12] = refl;
          // Points of type 0 are 13 bytes long, so q[13] would already be the next point's first
          // byte.
          if (dt != 0) q[13] = uint8_t((k + r) & 0x0F);
        }
        break;
      case 1:
      case 3:
        PutU32(pt, 1000 * (s + 1) + uint32_t(k));
        PutU16(pt + 4, theta);
        PutU16(pt + 6, phi);
        pt[8] = refl;
        if (dt == 3) pt[9] = uint8_t(k & 0x0F);
        break;
      case 5:
      case 8:
        PutU16(pt, theta);
        PutU16(pt + 2, phi);
        for (int r = 0; r < returns; ++r) {
          uint8_t* q = pt + 4 + 6 * r;
          PutU32(q, 1000 * (s + 1) + uint32_t(k) + 100 * uint32_t(r));
          q[4] = refl;
          q[5] = uint8_t((k + r) & 0x0F);
        }
        break;
      case 6: {
        const float v[6] = {float(n % 100000), float(s), 0.f, 0.f, 0.f, 1.f};
        std::memcpy(pt, v, 24);
        break;
      }
    }
  }
  return pkt;
}

QByteArray ExtrinsicBytes(const SimExtrinsic& e) {
  QByteArray b;
  AppendF32(b, e.roll);
  AppendF32(b, e.pitch);
  AppendF32(b, e.yaw);
  AppendU32(b, uint32_t(e.x_mm));
  AppendU32(b, uint32_t(e.y_mm));
  AppendU32(b, uint32_t(e.z_mm));
  return b;
}

}  // namespace tavik_sim
