#pragma once
// Wire helpers of the device simulator: SDK and classic-style frames as a device builds and reads them,
// and the deterministic point packets (see README.md for the pattern).

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace tavik_sim {

// SDK frame: 0xAA, version 1, u16 length, frame type, u16 sequence, CRC-16 (seed 0x5441), payload, CRC-32.
QByteArray BuildSdkFrame(uint8_t frame_type, uint16_t seq, const QByteArray& payload);
// Classic-style frame: 0x55, 10-bit length, CRC-8, sender, receiver, u16 sequence, type byte, set, id,
// payload, CRC-16 (seed 0x3692).
QByteArray BuildV1Frame(uint16_t seq, uint8_t cmd_set, uint8_t cmd_id, const QByteArray& payload,
                        uint8_t type_byte = 0x80, uint8_t sender = 0xAD, uint8_t receiver = 0x0A);

struct SdkFrame {
  uint8_t frame_type = 0;
  uint16_t seq = 0;
  QByteArray payload;  // from the command set on
};
// Takes every valid SDK frame out of a datagram (invalid bytes are skipped).
QList<SdkFrame> ParseSdkFrames(const QByteArray& datagram);

struct V1Frame {
  uint16_t seq = 0;
  uint8_t type_byte = 0;  // byte 8: acknowledgement flag and frame type
  uint8_t cmd_set = 0;
  uint8_t cmd_id = 0;
  QByteArray payload;  // after command set and id
};
QList<V1Frame> ParseV1Frames(const QByteArray& datagram);

// 34-byte SDK broadcast: command set 0, id 0, 16-byte code field, device type byte, 2 reserved bytes.
QByteArray BuildSdkBroadcast(const QString& code, int8_t device_type, uint16_t seq);

// 16-byte broadcast-code field.
QByteArray CodeField(const QString& code);
QString CodeFromField(const char* field);

struct PacketIds {
  uint8_t slot = 0;       // hub slot (0 for a directly connected sensor)
  uint8_t sensor_id = 0;  // sensor within its slot
  uint32_t sensor_index = 0;  // s in the pattern
};
// Point packet n of data type dt (0..8) following the documented pattern; empty for an unknown type.
QByteArray BuildPointPacket(int dt, const PacketIds& ids, uint64_t n);
int PointsPerPacket(int dt);
int PacketLength(int dt);

// Extrinsic parameters as a device stores them: roll, pitch, yaw (float, degrees), x, y, z (int32, mm).
struct SimExtrinsic {
  float roll = 0, pitch = 0, yaw = 0;
  int32_t x_mm = 0, y_mm = 0, z_mm = 0;
};
// The 24 bytes of the extrinsic read answer and write request, little-endian.
QByteArray ExtrinsicBytes(const SimExtrinsic& e);

void AppendU16(QByteArray& b, uint16_t v);
void AppendU32(QByteArray& b, uint32_t v);
void AppendF32(QByteArray& b, float v);

}  // namespace tavik_sim
