#pragma once
// Builders of the frames that sensors and hubs broadcast, for the discovery tests (frames as the simulator
// builds them).
#include <QByteArray>
#include <cstdint>

#include "sim_protocol.h"

namespace test_frames {

// Any SDK frame: header, payload (command set, id, data), CRC-32.
inline QByteArray SdkFrame(const QByteArray& payload, uint16_t seq = 0, uint8_t frame_type = 0) {
  return tavik_sim::BuildSdkFrame(frame_type, seq, payload);
}

// Any classic frame: header, command set, id, payload, CRC-16.
inline QByteArray V1Frame(uint8_t cmd_set, uint8_t cmd_id, const QByteArray& payload, uint16_t seq = 0,
                          uint8_t type_byte = 0x40, uint8_t receiver = 0xAD) {
  return tavik_sim::BuildV1Frame(seq, cmd_set, cmd_id, payload, type_byte, 0x0A, receiver);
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
