#pragma once
// Recordings the viewer benchmarks play: up to nine sensors on cylinders that turn from frame to frame.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVector>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "playback_fixture.h"

namespace bench_recording {

constexpr int kPointsPerPacket = 96;
// 125 packets of 96 points: 12,000 points per 50 ms frame = 240,000 points/s per sensor.
constexpr int kPacketsPerFrame = 125;

// One point of the recordings: millimetres and reflectivity of point `i` of packet `packet` (of `packets` a
// frame) of sensor `sensor` in frame `frame`.
struct Point {
  int32_t x, y, z;
  uint8_t reflectivity;
};
inline Point PointOf(int sensor, int frame, int packet, int i, int packets = kPacketsPerFrame) {
  const double r = sensor == 1 ? 9000 : sensor == 0 ? 6000 : 5000 + 1500 * sensor;
  const double a = (packet * kPointsPerPacket + i) * (6.2832 / (packets * kPointsPerPacket)) +
                   frame * 0.05 * (sensor % 2 ? -1 : 1);
  return {int32_t(r * std::cos(a)), int32_t(r * std::sin(a)),
          int32_t(-2000 + 60 * (i % 64) + 800 * std::sin(a * 5 + frame * 0.2)),
          uint8_t((i + packet + frame * 5) & 0xFF)};
}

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
        for (int i = 0; i < kPointsPerPacket; ++i) {
          const int p = 19 + i * 14;
          const Point point = PointOf(s, f, k, i, packets);
          pbfix::PutU32(b, p, uint32_t(point.x));
          pbfix::PutU32(b, p + 4, uint32_t(point.y));
          pbfix::PutU32(b, p + 8, uint32_t(point.z));
          b[p + 12] = char(point.reflectivity);
        }
        packages += b;
      }
    const QByteArray frame = fixture::Ver11Frame(offset, quint64(f), packages);
    if (file.write(frame) != frame.size()) return false;
    offset += quint64(frame.size());
  }
  return true;
}

// Writes the points of frames 0 to `frames` - 1 of such a recording to `file` a frame at a time, each point
// as `append(frame_bytes, sensor, frame, point)` puts it. False when a write fails.
template <typename Append>
bool WritePointsByFrame(QFile& file, int sensors, int frames, int packets, Append append) {
  QByteArray frame;
  for (int f = 0; f < frames; ++f) {
    frame.clear();
    for (int s = 0; s < sensors; ++s)
      for (int k = 0; k < packets; ++k)
        for (int i = 0; i < kPointsPerPacket; ++i) append(frame, s, f, PointOf(s, f, k, i, packets));
    if (file.write(frame) != frame.size()) return false;
  }
  return true;
}

// The points of frames 0 to `frames` - 1 of such a recording as a binary PLY file (x, y, z in metres as floats;
// red, green, blue from the reflectivity), for another viewer to show the same points.
inline bool WritePly(const QString& path, int sensors, int frames, int packets = kPacketsPerFrame) {
  QFile file(path);
  if (sensors < 1 || sensors > 9 || frames < 1 || !file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return false;
  const qint64 count = qint64(sensors) * frames * packets * kPointsPerPacket;
  file.write(QStringLiteral("ply\nformat binary_little_endian 1.0\nelement vertex %1\nproperty float x\n"
                            "property float y\nproperty float z\nproperty uchar red\nproperty uchar green\n"
                            "property uchar blue\nend_header\n")
                 .arg(count)
                 .toLatin1());
  return WritePointsByFrame(file, sensors, frames, packets, [](QByteArray& frame, int, int, const Point& p) {
    const float xyz[3] = {p.x / 1000.0f, p.y / 1000.0f, p.z / 1000.0f};  // little-endian machine
    frame.append(reinterpret_cast<const char*>(xyz), sizeof(xyz));
    const char rgb[3] = {char(p.reflectivity), char(255 - p.reflectivity), char(128)};
    frame.append(rgb, 3);
  });
}

// The same points as the viewer's CSV point file (its export's 19 columns, CR LF lines), one line a point,
// x, y, z in metres with millimetres' precision: what a user opens with File > Open > Open .csv File.
inline bool WriteCsv(const QString& path, int sensors, int frames, int packets = kPacketsPerFrame) {
  QFile file(path);
  if (sensors < 1 || sensors > 9 || frames < 1 || !file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return false;
  file.write("Version,Slot ID,LiDAR Index,Rsvd,Error Code,Timestamp Type,Data Type,Timestamp,X,Y,Z,Reflectivity,"
             "Tag,Ori_x,Ori_y,Ori_z,Ori_radius,Ori_theta,Ori_phi\r\n");
  return WritePointsByFrame(file, sensors, frames, packets, [](QByteArray& frame, int s, int f, const Point& p) {
    char line[256];
    const int n = std::snprintf(line, sizeof(line),
                                "5,%d,1,0,0x00000000,0,2,%lld,%.3f,%.3f,%.3f,%u,0,%d,%d,%d,0,0,0\r\n", s + 1,
                                50000000LL * f, p.x / 1000.0, p.y / 1000.0, p.z / 1000.0, unsigned(p.reflectivity),
                                int(p.x), int(p.y), int(p.z));
    frame.append(line, n);
  });
}

}  // namespace bench_recording
