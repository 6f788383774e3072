#pragma once
// Classic frames built for tests and fuzz seeds: a command frame through the frame layer's own encoder, and a
// log frame written byte by byte from its layout.
#include <QByteArray>
#include <algorithm>
#include <cstdint>

#include "protocol/classic/lidar_protocol.h"
#include "protocol/crc_v1.h"

namespace classic_test {

inline QByteArray CommandFrame(uint8_t set, uint8_t id, uint16_t seq, const QByteArray& payload) {
  Lidar_protocol p(nullptr);
  p.seq_num = seq;
  QByteArray out(payload.size() + 13, '\0');
  p.DL_construct_ctrl_cmd(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(payload.constData()),
                          static_cast<unsigned short>(payload.size()), id, set, 1, 0, 10, 0);
  return out;
}

inline QByteArray LogFrame(uint16_t tag, const QByteArray& data) {
  const int len = data.size() + 8;
  QByteArray f(len, '\0');
  auto* p = reinterpret_cast<unsigned char*>(f.data());
  p[0] = 0x55;
  p[1] = uint8_t(len & 0xFF);
  p[2] = uint8_t((len >> 8) & 0x07);
  p[3] = Get_CRC8_Check_Sum(p, 3, CRC8_INIT);
  p[4] = uint8_t(tag & 0xFF);
  p[5] = uint8_t(tag >> 8);
  std::copy(data.begin(), data.end(), f.begin() + 6);
  Append_CRC16_Check_Sum(p, unsigned(len));
  return f;
}

}  // namespace classic_test
