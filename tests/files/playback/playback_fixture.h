#pragma once
// Recordings for the playback tests and benchmarks, written straight from the format tables: every package
// carries its frame number in its first point, so a played or recomputed frame can be told from its points.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVector>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

#include "tvk/recording_fixture.h"

namespace pbfix {

using fixture::Device;

// Live packet length by data type (the package adds the device-index byte in front).
constexpr int kPacketLen[9] = {1318, 918, 1362, 978, 1362, 786, 42, 1278, 678};
constexpr int kPoints[9] = {100, 100, 96, 96, 48, 48, 1, 30, 30};
constexpr int kPointSize[9] = {13, 9, 14, 10, 28, 16, 24, 42, 22};

inline void PutU16(QByteArray& b, int pos, uint16_t v) {
  b[pos] = char(v & 0xFF);
  b[pos + 1] = char(v >> 8);
}
inline void PutU32(QByteArray& b, int pos, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[pos + i] = char((v >> (8 * i)) & 0xFF);
}
inline void PutF32(QByteArray& b, int pos, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  PutU32(b, pos, v);
}

// Values of point i, return r of frame f (Cartesian: millimetres; spherical: depth in millimetres).
inline int32_t CartX(int f, int i) { return f * 1000 + i; }
inline int32_t CartY(int i, int r) { return -(i + 1) * 10 - r; }
inline int32_t CartZ(int r) { return 500 + r; }
inline uint32_t Depth(int f, int i, int r) { return uint32_t(10000 + f * 100 + i * 3 + r); }
inline uint16_t Theta(int i) { return uint16_t(4500 + i * 10); }
inline uint16_t Phi(int i) { return uint16_t((i * 100) % 36000); }
inline uint8_t Refl(int i, int r) { return uint8_t((i * 5 + r * 40) & 0xFF); }
inline uint8_t Tag(int i, int r) { return uint8_t((i + r) % 4); }

// One version 1.1 package (device-index byte first) of data type `dt` for frame `f`.
inline QByteArray Package(uint8_t device, int dt, int f) {
  QByteArray b(1 + kPacketLen[dt], '\0');
  b[0] = char(device);
  b[1] = 5;               // version
  b[2] = char(device);    // slot
  b[3] = 1;               // lidar id
  PutU32(b, 5, 0x01020304u);
  b[9] = 1;  // timestamp type
  b[10] = char(dt);
  for (int i = 0; i < 8; ++i) b[11 + i] = char(f + i);
  const int base = 19;
  for (int i = 0; i < kPoints[dt]; ++i) {
    const int p = base + i * kPointSize[dt];
    switch (dt) {
      case 0:
      case 2:
        PutU32(b, p, uint32_t(CartX(f, i)));
        PutU32(b, p + 4, uint32_t(CartY(i, 0)));
        PutU32(b, p + 8, uint32_t(CartZ(0)));
        b[p + 12] = char(Refl(i, 0));
        if (dt == 2) b[p + 13] = char(Tag(i, 0));
        break;
      case 4:
      case 7:
        for (int r = 0; r < (dt == 4 ? 2 : 3); ++r) {
          const int q = p + 14 * r;
          PutU32(b, q, uint32_t(CartX(f, i)));
          PutU32(b, q + 4, uint32_t(CartY(i, r)));
          PutU32(b, q + 8, uint32_t(CartZ(r)));
          b[q + 12] = char(Refl(i, r));
          b[q + 13] = char(Tag(i, r));
        }
        break;
      case 1:
      case 3:
        PutU32(b, p, Depth(f, i, 0));
        PutU16(b, p + 4, Theta(i));
        PutU16(b, p + 6, Phi(i));
        b[p + 8] = char(Refl(i, 0));
        if (dt == 3) b[p + 9] = char(Tag(i, 0));
        break;
      case 5:
      case 8:
        PutU16(b, p, Theta(i));
        PutU16(b, p + 2, Phi(i));
        for (int r = 0; r < (dt == 5 ? 2 : 3); ++r) {
          const int q = p + 4 + 6 * r;
          PutU32(b, q, Depth(f, i, r));
          b[q + 4] = char(Refl(i, r));
          b[q + 5] = char(Tag(i, r));
        }
        break;
      default:  // 6: IMU sample, left as a pattern
        for (int k = 0; k < 24; ++k) b[p + k] = char(k + f);
        break;
    }
  }
  return b;
}

// A version 1.0 / "zub_V1.0" package: 19-byte header, 100 points of three floats (metres) and reflectivity.
// Point i of frame f: x = f + i / 1000, y = -i / 1000, z = 2.5.
inline float OldX(int f, int i) { return float(f) + float(i) / 1000.0f; }
inline float OldY(int i) { return -float(i) / 1000.0f; }
inline QByteArray OldPackage(uint8_t device, int f, const std::function<void(QByteArray&, int)>& tweak = nullptr) {
  QByteArray b(1319, '\0');
  b[0] = char(device);
  b[1] = 5;
  b[2] = char(device);
  b[3] = 1;
  b[10] = 7;  // not consulted: every package reads as the 1.0 layout
  for (int i = 0; i < 100; ++i) {
    const int p = 19 + i * 13;
    PutF32(b, p, OldX(f, i));
    PutF32(b, p + 4, OldY(i));
    PutF32(b, p + 8, 2.5f);
    b[p + 12] = char(i);
  }
  if (tweak) tweak(b, f);
  return b;
}

using FramePackages = std::function<QByteArray(int frame)>;

inline QByteArray Ver11Recording(const QVector<Device>& devices, int frames, const FramePackages& packages) {
  QByteArray f = fixture::PublicHeader(1, 1);
  fixture::AppendU32(f, 50);
  fixture::AppendU8(f, uint8_t(devices.size()));
  for (const Device& d : devices) f += fixture::Ver11Record(d);
  for (int k = 0; k < frames; ++k) f += fixture::Ver11Frame(uint64_t(f.size()), uint64_t(k), packages(k));
  return f;
}

inline QByteArray OldFrameOf(uint64_t offset, const QByteArray& packages) {
  QByteArray b;
  fixture::AppendU64(b, offset);
  fixture::AppendU64(b, offset + 32 + uint64_t(packages.size()));
  fixture::AppendU64(b, 0);
  fixture::AppendU64(b, uint64_t(packages.size() / 1319));
  b.append(packages);
  return b;
}

inline QByteArray Ver10Recording(const QVector<Device>& devices, int frames, const FramePackages& packages) {
  QByteArray f = fixture::PublicHeader(1, 0);
  fixture::AppendU8(f, uint8_t(devices.size()));
  for (const Device& d : devices) f += fixture::OldRecord(d);
  for (int k = 0; k < frames; ++k) f += OldFrameOf(uint64_t(f.size()), packages(k));
  return f;
}

inline QByteArray ZubRecording(const QVector<Device>& devices, int frames, const FramePackages& packages) {
  QByteArray f(44, '\0');
  std::memcpy(f.data(), "zub_V1.0", 8);
  const uint32_t data_offset = uint32_t(44 + 1 + 58 * devices.size() + 16);  // a gap before the first frame
  PutU32(f, 16, data_offset);
  fixture::AppendU8(f, uint8_t(devices.size()));
  for (const Device& d : devices) f += fixture::OldRecord(d);
  f += QByteArray(int(data_offset) - f.size(), '\0');
  for (int k = 0; k < frames; ++k) f += OldFrameOf(uint64_t(f.size()), packages(k));
  return f;
}

inline bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return file.write(bytes) == bytes.size();
}

}  // namespace pbfix
