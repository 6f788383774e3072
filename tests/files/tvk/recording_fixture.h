/*
 * Packs integers and floats low byte first into byte arrays, then stacks those into headers,
 * device records, packages and frames. A recording is made by plain concatenation, so the caller
 * tells each frame builder the absolute offset where the frame will land, and the builder derives
 * the next-frame offset from it. The offset is not checked against the real position.
 */
#pragma once
// Builders of recording bytes straight from the format tables, independent of the writer.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstring>
#include <vector>

#include "compute/pcl_point_detail.h"

namespace fixture {

inline void AppendU8(QByteArray& b, uint8_t v) { b.append(static_cast<char>(v)); }
inline void AppendU32(QByteArray& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void AppendU64(QByteArray& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void AppendF32(QByteArray& b, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  AppendU32(b, v);
}
// Copies at most 15 characters, so the 16th byte stays NUL even for a longer text.
inline void AppendField16(QByteArray& b, const char* text) {
  QByteArray f(16, '\0');
  std::memcpy(f.data(), text, std::min<size_t>(std::strlen(text), 15));
  b.append(f);
}
// Reads from the highest byte down; all eight bytes from `pos` must lie inside the array.
inline uint64_t U64At(const QByteArray& b, int pos) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[pos + i]);
  return v;
}
inline uint32_t U32At(const QByteArray& b, int pos) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[pos + i]);
  return v;
}
inline float F32At(const QByteArray& b, int pos) {
  const uint32_t v = U32At(b, pos);
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

// The 24-byte public header with the given version bytes.
inline QByteArray PublicHeader(uint8_t v0, uint8_t v1, uint8_t v2 = 0, uint8_t v3 = 0, const char* sig = "tavik_tech") {
  QByteArray b(16, '\0');
  std::memcpy(b.data(), sig, std::min<size_t>(std::strlen(sig), 16));
  AppendU8(b, v0);
  AppendU8(b, v1);
  AppendU8(b, v2);
  AppendU8(b, v3);
  b.append("\x67\xA7\x0E\xAC", 4);
  return b;
}

struct Device {
  const char* code;
  const char* hub;
  uint8_t index;
  uint8_t type;
  uint8_t extrinsic;
  float roll, pitch, yaw, x, y, z;
};

// 59 bytes: two 16-byte texts, three single bytes and six floats, so the device index sits at
// record offset 32.
inline QByteArray Ver11Record(const Device& d) {
  QByteArray b;
  AppendField16(b, d.code);
  AppendField16(b, d.hub);
  AppendU8(b, d.index);
  AppendU8(b, d.type);
  AppendU8(b, d.extrinsic);
  for (float f : {d.roll, d.pitch, d.yaw, d.x, d.y, d.z}) AppendF32(b, f);
  return b;
}

// 58 bytes, one less than a 1.1 record because there is no extrinsic byte. The non-zero filler
// would show up if a reader took it for a pose.
inline QByteArray OldRecord(const Device& d) {
  QByteArray b;
  AppendField16(b, d.code);
  AppendField16(b, d.hub);
  AppendU8(b, d.index);
  AppendU8(b, d.type);
  b.append(QByteArray(24, '\x5A'));  // not read
  return b;
}

// One package: device-index byte, 18-byte packet header, points filled with a pattern.
inline QByteArray Package(uint8_t device_index, uint8_t data_type, uint8_t seed) {
  // Whole package lengths by data type, the 19 leading bytes included; a type above 8 would read
  // outside the table.
  static const int kLen[] = {1319, 919, 1363, 979, 1363, 787, 43, 1279, 679};
  QByteArray b(kLen[data_type], '\0');
  b[0] = static_cast<char>(device_index);
  b[1] = 5;                                // version
  b[2] = static_cast<char>(device_index);  // slot
  b[3] = 1;                                // lidar id
  b[10] = static_cast<char>(data_type);
  for (int i = 19; i < b.size(); ++i) b[i] = static_cast<char>((i * 7 + seed) & 0xFF);
  return b;
}

// Version 1.1 frame at `offset` holding `packages`.
inline QByteArray Ver11Frame(uint64_t offset, uint64_t index, const QByteArray& packages) {
  QByteArray b;
  AppendU64(b, offset);
  // The next-frame offset counts the 24-byte header: 147 + 24 + 329 = 500.
  AppendU64(b, offset + 24 + packages.size());
  AppendU64(b, index);
  b.append(packages);
  return b;
}

// Older frame at `offset` holding `count` packages of 1319 bytes (plus `extra` stray bytes).
inline QByteArray OldFrame(uint64_t offset, int count, uint8_t device_index, int extra = 0,
                           uint64_t stored_count = ~0ull) {
  QByteArray packages;
  for (int i = 0; i < count; ++i) packages.append(Package(device_index, 0, static_cast<uint8_t>(i)));
  packages.append(QByteArray(extra, '\x11'));
  QByteArray b;
  AppendU64(b, offset);
  AppendU64(b, offset + 32 + packages.size());
  AppendU64(b, 0);
  // All ones means "store the real count"; another value makes the stored count disagree with the
  // packages.
  AppendU64(b, stored_count == ~0ull ? static_cast<uint64_t>(count) : stored_count);
  b.append(packages);
  return b;
}

}  // namespace fixture
