#pragma once
// Recordings the viewer benchmarks play: up to nine sensors on cylinders that turn from frame to frame.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVector>
#include <cmath>
#include <cstdint>

#include "playback_fixture.h"

namespace bench_recording {

constexpr int kPointsPerPacket = 96;
// 125 packets of 96 points: 12,000 points per 50 ms frame = 240,000 points/s per sensor.
constexpr int kPacketsPerFrame = 125;

// `sensors` sensors (1 to 9) on cylinders of 5 to 17 m radius (2 to 4 m high), `frames` frames of
// `packets` packets per sensor each.
inline bool Write(const QString& path, int sensors, int frames, int packets = kPacketsPerFrame) {
  QFile file(path);
  if (sensors < 1 || sensors > 9 || packets < 1 || !file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return false;
  static const char* const kCodes[] = {"BENCHSENSOR0001", "BENCHSENSOR0002", "BENCHSENSOR0003",
                                       "BENCHSENSOR0004", "BENCHSENSOR0005", "BENCHSENSOR0006",
                                       "BENCHSENSOR0007", "BENCHSENSOR0008", "BENCHSENSOR0009"};
  QVector<pbfix::Device> devices;
  for (int s = 0; s < sensors; ++s) devices.append({kCodes[s], "", uint8_t(s), 6, 0, 0, 0, 0, 0, 0, 0});
  QByteArray head = fixture::PublicHeader(1, 1);
  fixture::AppendU32(head, 50);
  fixture::AppendU8(head, uint8_t(devices.size()));
  for (const pbfix::Device& d : devices) head += fixture::Ver11Record(d);
  file.write(head);
  quint64 offset = quint64(head.size());
  for (int f = 0; f < frames; ++f) {
    QByteArray packages;
    for (int s = 0; s < sensors; ++s)
      for (int k = 0; k < packets; ++k) {
        QByteArray b = pbfix::Package(uint8_t(s), 2, f);
        const double r = s == 1 ? 9000 : s == 0 ? 6000 : 5000 + 1500 * s;
        for (int i = 0; i < kPointsPerPacket; ++i) {
          const int p = 19 + i * 14;
          const double a = (k * kPointsPerPacket + i) * (6.2832 / (packets * kPointsPerPacket)) +
                           f * 0.05 * (s % 2 ? -1 : 1);
          pbfix::PutU32(b, p, uint32_t(int32_t(r * std::cos(a))));
          pbfix::PutU32(b, p + 4, uint32_t(int32_t(r * std::sin(a))));
          pbfix::PutU32(b, p + 8, uint32_t(int32_t(-2000 + 60 * (i % 64) + 800 * std::sin(a * 5 + f * 0.2))));
          b[p + 12] = char((i + k + f * 5) & 0xFF);
        }
        packages += b;
      }
    const QByteArray frame = fixture::Ver11Frame(offset, quint64(f), packages);
    if (file.write(frame) != frame.size()) return false;
    offset += quint64(frame.size());
  }
  return true;
}

}  // namespace bench_recording
