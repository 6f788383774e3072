#pragma once
// Builders of the frames that sensors and hubs broadcast, for the discovery tests.
#include <QByteArray>
#include <cstdint>
#include <cstring>

#include "protocol/crc_sdk.h"
#include "protocol/crc_v1.h"

namespace test_frames {

inline uint8_t* Bytes(QByteArray& a) { return reinterpret_cast<uint8_t*>(a.data()); }

// Any SDK frame: header, payload (command set, id, data), CRC-32.
inline QByteArray SdkFrame(const QByteArray& payload, uint16_t seq = 0, uint8_t frame_type = 0) {
  const int total = payload.size() + 13;
  QByteArray f(total, '\0');
  uint8_t* b = Bytes(f);
  b[0] = 0xAA;
  b[1] = 0x01;
  b[2] = uint8_t(total & 0xFF);
  b[3] = uint8_t(total >> 8);
  b[4] = frame_type;
  b[5] = uint8_t(seq & 0xFF);
  b[6] = uint8_t(seq >> 8);
  append_crc16_checksum(b, 9, sdk_crc16_init);
  std::memcpy(b + 9, payload.constData(), size_t(payload.size()));
  append_crc32_checksum(b, unsigned(total), sdk_crc32_init);
  return f;
}

// Any classic frame: header, command set, id, payload, CRC-16.
inline QByteArray V1Frame(uint8_t cmd_set, uint8_t cmd_id, const QByteArray& payload, uint16_t seq = 0,
                          uint8_t type_byte = 0x40, uint8_t receiver = 0xAD) {
  const int total = payload.size() + 13;
  QByteArray f(total, '\0');
  uint8_t* b = Bytes(f);
  b[0] = 0x55;
  b[1] = uint8_t(total & 0xFF);
  b[2] = uint8_t(((total >> 8) & 0x03) | 0x04);
  Append_CRC8_Check_Sum(b, 4);
  b[4] = 0x0A;
  b[5] = receiver;
  b[6] = uint8_t(seq & 0xFF);
  b[7] = uint8_t(seq >> 8);
  b[8] = type_byte;
  b[9] = cmd_set;
  b[10] = cmd_id;
  std::memcpy(b + 11, payload.constData(), size_t(payload.size()));
  Append_CRC16_Check_Sum(b, unsigned(total));
  return f;
}

inline QByteArray CodeField(const QByteArray& code) {
  QByteArray c = code.left(16);
  c.append(QByteArray(16 - c.size(), '\0'));
  return c;
}

// 34-byte SDK broadcast: command set 0, id 0, 16-byte code, device type, 2 reserved bytes.
inline QByteArray SdkBroadcast(const QByteArray& code, int8_t device_type, uint8_t cmd_set = 0, uint8_t cmd_id = 0) {
  QByteArray p;
  p.append(char(cmd_set));
  p.append(char(cmd_id));
  p.append(CodeField(code));
  p.append(char(device_type));
  p.append(2, '\0');
  return SdkFrame(p, 0, 2);
}

// 32-byte classic broadcast: command set 0x32, id 0x21, 16-byte code, device type, port.
inline QByteArray V1Broadcast(const QByteArray& code, int8_t device_type, uint16_t port, uint8_t cmd_set = 0x32,
                              uint8_t cmd_id = 0x21) {
  QByteArray p = CodeField(code);
  p.append(char(device_type));
  p.append(char(port & 0xFF));
  p.append(char(port >> 8));
  return V1Frame(cmd_set, cmd_id, p, 0, 0x40, 0x00);
}

}  // namespace test_frames
