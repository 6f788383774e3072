/*
 * Builds recordings byte by byte in memory and, from the same numbers, the returns a reader should
 * get out of them. A package builder appends one expectation per return to the caller's list, a
 * file builder then wraps finished packages in device records and frames, and the CSV and LAS
 * helpers turn an expectation into output bytes to compare. Expectations are kept in the order
 * packages were built, so packages must go into the file in that same order. Frame headers hold
 * absolute file offsets, so the resulting bytes must be written from position zero with nothing
 * put before them.
 */
#pragma once
// Hand-made recordings for the conversion and loading tests, built from the file layout tables, with the
// values each return should convert to.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVector>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "../tvk/recording_fixture.h"

namespace cfix {

// ThreadSanitizer cannot see the locks inside the uninstrumented Qt library, so cross-thread Qt event
// delivery reports races that are none; such cases run without their worker thread there.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// The feature test sits in its own nested condition because a compiler without __has_feature
// cannot parse the call, even behind a defined() check on the same line.
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// These helpers copy the value's own memory, so multi-byte fields take the host's byte order.
inline void PutU8(QByteArray& b, uint8_t v) { b.append(char(v)); }
inline void PutU16(QByteArray& b, uint16_t v) { b.append(reinterpret_cast<const char*>(&v), 2); }
inline void PutU32(QByteArray& b, uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); }
inline void PutI32(QByteArray& b, int32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); }
inline void PutU64(QByteArray& b, uint64_t v) { b.append(reinterpret_cast<const char*>(&v), 8); }
inline void PutF32(QByteArray& b, float v) { b.append(reinterpret_cast<const char*>(&v), 4); }

struct Header {
  uint8_t version = 5, slot = 1, lidar = 1, reserved = 0;
  uint32_t status = 0;
  uint8_t ts_type = 0, data_type = 0;
  // Raw bytes whose reading depends on ts_type; CsvLine shows the three forms.
  uint8_t ts[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

// What one converted return must hold.
struct Expect {
  // The whole package header is copied into each return because every CSV line repeats it.
  Header h;
  float x = 0, y = 0, z = 0;
  uint8_t refl = 0;
  bool spherical = false;
  // Raw values as stored: depth in millimetres, angles in hundredths of a degree. They stay 0 for
  // Cartesian returns.
  uint32_t depth = 0, theta = 0, phi = 0;
};

// Writes 19 bytes, field by field: the struct lacks the device index and may hold padding, so it
// cannot be copied whole.
inline QByteArray PackageHeader(uint8_t device, const Header& h) {
  QByteArray b;
  PutU8(b, device);
  PutU8(b, h.version);
  PutU8(b, h.slot);
  PutU8(b, h.lidar);
  PutU8(b, h.reserved);
  PutU32(b, h.status);
  PutU8(b, h.ts_type);
  PutU8(b, h.data_type);
  b.append(reinterpret_cast<const char*>(h.ts), 8);
  return b;
}

struct Shift {
  float x = 0, y = 0, z = 0;  // translation of the device record (no rotation)
};

// Theta is measured from the z axis and phi within the x-y plane, so theta 0 gives (0, 0, r)
// whatever phi is.
inline float SphX(float r, float t, float p) { return r * std::sin(t) * std::cos(p); }
inline float SphY(float r, float t, float p) { return r * std::sin(t) * std::sin(p); }
inline float SphZ(float r, float t) { return r * std::cos(t); }
// 4500 becomes 45 degrees, about 0.7854. Float arithmetic matters here: outputs are later
// truncated to whole millimetres, where a last-bit difference can show.
inline float Rad(uint32_t centideg) { return float(centideg) / 100.0f / 180.0f * 3.1415925f; }

// A version 1.1 package of `h.data_type` with points made from `seed`; appends the expected returns.
inline QByteArray Ver11Package(uint8_t device, Header h, int seed, const Shift& s, QVector<Expect>* out) {
  // Samples per package, indexed by data type, which must be 0 to 8. These are not returns: type 4
  // has 48 samples of two returns, so 96 expectations, and type 7 has 30 of three, so 90.
  static const int kPoints[] = {100, 100, 96, 96, 48, 48, 1, 30, 30};
  QByteArray b = PackageHeader(device, h);
  const int t = h.data_type;
  auto cart = [&](int i, int k, bool tag) {
    // The minus binds before the remainder, so y runs from -2999 to 0 for seeds that are not
    // negative. With i = 1, k = 1 and seed 0 the point is (-1952, -14, -438) mm.
    const int32_t x = (i * 37 + k * 11 + seed) % 4000 - 2000, y = -(i * 13 + seed * 3 + k) % 3000,
                  z = (i * 7 + k * 5) % 900 - 450;
    // Wraps at 256: i = 99 with k and seed 0 gives 495, stored as 239.
    const uint8_t refl = uint8_t(i * 5 + k * 60 + seed);
    PutI32(b, x);
    PutI32(b, y);
    PutI32(b, z);
    PutU8(b, refl);
    if (tag) PutU8(b, uint8_t(0x30 | k));
    Expect e;
    e.h = h;
    e.x = float(x) / 1000.0f + s.x;
    e.y = float(y) / 1000.0f + s.y;
    e.z = float(z) / 1000.0f + s.z;
    e.refl = refl;
    out->append(e);
  };
  static const uint32_t kTheta[] = {0, 4500, 9000};
  static const uint32_t kPhi[] = {0, 9000};
  // Records the expectation but writes no bytes, since the field order differs between data types;
  // the caller writes the returned depth and reflectivity. The shift moves only x, y and z, while
  // depth and angles stay as stored.
  auto sph = [&](int i, int k, uint32_t theta, uint32_t phi) {
    const uint32_t depth = uint32_t(500 + i * 173 + k * 1000 + seed);
    const uint8_t refl = uint8_t(i * 3 + k * 70 + seed);
    const float r = float(depth) / 1000.0f;
    Expect e;
    e.h = h;
    e.spherical = true;
    e.depth = depth;
    e.theta = theta;
    e.phi = phi;
    e.refl = refl;
    e.x = SphX(r, Rad(theta), Rad(phi)) + s.x;
    e.y = SphY(r, Rad(theta), Rad(phi)) + s.y;
    e.z = SphZ(r, Rad(theta)) + s.z;
    out->append(e);
    return std::make_pair(depth, refl);
  };
  for (int i = 0; i < kPoints[t]; ++i) {
    // Theta changes with each sample and phi after every three, so six samples cover all pairs; i
    // = 4 gives 4500 and 9000.
    const uint32_t theta = kTheta[i % 3], phi = kPhi[(i / 3) % 2];
    switch (t) {
      case 0: cart(i, 0, false); break;
      case 2: cart(i, 0, true); break;
      case 4: cart(i, 0, true); cart(i, 1, true); break;
      case 7: cart(i, 0, true); cart(i, 1, true); cart(i, 2, true); break;
      case 1:
      case 3: {
        const auto dr = sph(i, 0, theta, phi);
        PutU32(b, dr.first);
        PutU16(b, uint16_t(theta));
        PutU16(b, uint16_t(phi));
        PutU8(b, dr.second);
        if (t == 3) PutU8(b, 0x11);
        break;
      }
      case 5:
      case 8: {
        // The angles are written once and shared by all returns of the sample, unlike types 1 and
        // 3, where depth comes first.
        PutU16(b, uint16_t(theta));
        PutU16(b, uint16_t(phi));
        for (int k = 0; k < (t == 5 ? 2 : 3); ++k) {
          const auto dr = sph(i, k, theta, phi);
          PutU32(b, dr.first);
          PutU8(b, dr.second);
          PutU8(b, 0x22);
        }
        break;
      }
      case 6:
        b.append(QByteArray(24, '\x3C'));  // IMU sample: no points
        break;
    }
  }
  return b;
}

struct Ver11Device {
  uint8_t index = 0;
  uint8_t extrinsic_flag = 0;
  // Must equal the shift passed to Ver11Package for this device, or the expected coordinates will
  // not reflect the translation recorded in the file.
  Shift shift;
};

// The whole version 1.1 file: header, device records, frames of the given packages.
inline QByteArray Ver11File(const QVector<Ver11Device>& devices, const QVector<QByteArray>& frames) {
  QByteArray b = fixture::PublicHeader(1, 1);
  PutU32(b, 50);
  PutU8(b, uint8_t(devices.size()));
  for (const Ver11Device& d : devices) {
    QByteArray code(32, '\0');
    std::snprintf(code.data(), 16, "SN%02d", d.index);
    b.append(code);
    PutU8(b, d.index);
    PutU8(b, 9);
    PutU8(b, d.extrinsic_flag);
    // Three zero rotation values come first, then the translation.
    for (float v : {0.0f, 0.0f, 0.0f, d.shift.x, d.shift.y, d.shift.z}) PutF32(b, v);
  }
  uint64_t index = 0;
  for (const QByteArray& packages : frames) {
    const uint64_t offset = uint64_t(b.size());
    PutU64(b, offset);
    // Position of the next frame: 24 is this header's three 64-bit fields. A frame at 100 holding
    // 1319 bytes of packages points to 1443; the last frame points to the end of the file.
    PutU64(b, offset + 24 + uint64_t(packages.size()));
    PutU64(b, index++);
    b.append(packages);
  }
  return b;
}

// A version 1.1 recording of one sensor: `frames` frames of one package each, of data type `data_type`
// (package k seeded k); the returns go to `expect`.
inline QByteArray OnePackageFrames(int frames, uint8_t data_type, QVector<Expect>* expect) {
  Header h;
  h.data_type = data_type;
  QVector<QByteArray> packages;
  for (int i = 0; i < frames; ++i) packages << Ver11Package(0, h, i, {}, expect);
  // One default device record, whose index 0 and zero shift match the packages built above.
  return Ver11File(QVector<Ver11Device>(1), packages);
}

// A version 1.0 package: 100 points of three floats (metres) and reflectivity.
inline QByteArray Ver10Package(uint8_t device, Header h, int seed, QVector<Expect>* out) {
  QByteArray b = PackageHeader(device, h);
  for (int i = 0; i < 100; ++i) {
    Expect e;
    e.h = h;
    // Coordinates are stored as the very floats expected, so no unit conversion or shift comes
    // between file and expectation.
    e.x = float((i * 31 + seed) % 2000 - 1000) * 0.0125f;
    e.y = float((i * 17 + seed) % 1500) * -0.0037f;
    e.z = float(i % 50) * 0.03f - 0.5f;
    e.refl = uint8_t(i * 7 + seed);
    PutF32(b, e.x);
    PutF32(b, e.y);
    PutF32(b, e.z);
    PutU8(b, e.refl);
    out->append(e);
  }
  return b;
}

inline QByteArray Ver10File(int device_count, const QVector<QVector<QByteArray>>& frames) {
  QByteArray b = fixture::PublicHeader(1, 0);
  PutU8(b, uint8_t(device_count));
  for (int i = 0; i < device_count; ++i) {
    QByteArray rec(58, '\0');
    std::snprintf(rec.data(), 16, "OLD%02d", i);
    rec[32] = char(i);
    b.append(rec);
  }
  for (const auto& packages : frames) {
    QByteArray body;
    for (const QByteArray& p : packages) body.append(p);
    const uint64_t offset = uint64_t(b.size());
    PutU64(b, offset);
    // The header here is 32 bytes, because a package count follows the three fields that version
    // 1.1 has.
    PutU64(b, offset + 32 + uint64_t(body.size()));
    PutU64(b, 0);
    PutU64(b, uint64_t(packages.size()));
    b.append(body);
  }
  return b;
}

inline bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}
inline QByteArray ReadFile(const QString& path) {
  QFile f(path);
  // A file that cannot be opened and an empty one give the same result.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The converter's CSV line of one return, written with the C printf forms.
inline QByteArray CsvLine(const Expect& e, bool ver11) {
  char buf[512];
  int n = std::snprintf(buf, sizeof(buf), "%d,%d,%d,%d,0x%08X,%d,%d,", e.h.version, e.h.slot, e.h.lidar,
                        e.h.reserved, e.h.status, e.h.ts_type, e.h.data_type);
  // Type 3 prints four single bytes and then a 32-bit number from the last four; type 4 reads all
  // eight bytes as signed, any other type as unsigned.
  if (e.h.ts_type == 3) {
    uint32_t tail;
    std::memcpy(&tail, e.h.ts + 4, 4);
    n += std::snprintf(buf + n, sizeof(buf) - n, "%d-%d-%d-%d-%u,", e.h.ts[0], e.h.ts[1], e.h.ts[2], e.h.ts[3], tail);
  } else if (e.h.ts_type == 4) {
    long long v;
    std::memcpy(&v, e.h.ts, 8);
    n += std::snprintf(buf + n, sizeof(buf) - n, "%lld,", v);
  } else {
    unsigned long long v;
    std::memcpy(&v, e.h.ts, 8);
    n += std::snprintf(buf + n, sizeof(buf) - n, "%llu,", v);
  }
  const bool sph = ver11 && e.spherical;
  // The cast truncates towards zero, so -0.0037 m becomes -3. Spherical returns of version 1.1
  // leave these columns 0 and fill the last three instead.
  const int ox = sph ? 0 : int(e.x * 1000.0f), oy = sph ? 0 : int(e.y * 1000.0f), oz = sph ? 0 : int(e.z * 1000.0f);
  n += std::snprintf(buf + n, sizeof(buf) - n, "%f,%f,%f,%d,%d,%d,%d,%d,%u,%u,%u\r\n", double(e.x), double(e.y),
                     double(e.z), e.refl, 0, ox, oy, oz, sph ? e.depth : 0u, sph ? e.theta : 0u, sph ? e.phi : 0u);
  return QByteArray(buf, n);
}

// The colour ramp of the LAS files, from the file format's table.
inline void Ramp(int r, int& red, int& green, int& blue) {
  // Integer division throughout: 15 gives (0, 127, 255), 120 gives (127, 255, 0), and 150 starts
  // the last branch at green 252, which falls to 0 at 255.
  if (r < 30) { red = 0; green = r * 255 / 30; blue = 255; }
  else if (r < 90) { red = 0; green = 255; blue = (90 - r) * 255 / 60; }
  else if (r < 150) { red = (r - 90) * 255 / 60; green = 255; blue = 0; }
  else { red = 255; green = (255 - r) * 255 / 106; blue = 0; }
}

// The 26-byte LAS record of one return.
inline QByteArray LasRecord(const Expect& e, int32_t xyz[3]) {
  // The truncated millimetres also go back to the caller through xyz.
  xyz[0] = int32_t(e.x * 1000.0f);
  xyz[1] = int32_t(e.y * 1000.0f);
  xyz[2] = int32_t(e.z * 1000.0f);
  QByteArray b;
  PutI32(b, xyz[0]);
  PutI32(b, xyz[1]);
  PutI32(b, xyz[2]);
  // Reflectivity is widened to 16 bits without scaling, so 255 stays 255; the colours below are
  // likewise unscaled.
  PutU16(b, e.refl);
  PutU8(b, 0x49);
  PutU8(b, 0);
  PutU8(b, 0);
  PutU8(b, 0);
  PutU16(b, 0);
  int r, g, bl;
  Ramp(e.refl, r, g, bl);
  PutU16(b, uint16_t(r));
  PutU16(b, uint16_t(g));
  PutU16(b, uint16_t(bl));
  return b;
}

}  // namespace cfix
