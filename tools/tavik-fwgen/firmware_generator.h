#pragma once
// Makes firmware files for tests and demonstrations: the classic firmware file (hub, model codes 1 to 3) and
// the SDK firmware file (model codes 6 and 7), written from the file formats; every byte is ours: the payload
// is a seeded pseudo-random pattern that no device can run.
#include <QByteArray>
#include <QString>
#include <cstdint>

namespace fwgen {

// Version in reading order: 03.07.0012 is {3, 7, 0, 12}.
struct Version {
  uint8_t major = 0, minor = 0, third = 0, fourth = 0;
};
QString VersionText(const Version& v);

// Model word of a file name (classic and SDK naming agree): 0 HUB, 1 VESK, 2 DRAVO, 3 ESSAL, 4 HUB2, 5 FENNET,
// 6 BELTO, 7 MYRT; empty for other codes. The model's major version: 8, 3, 7, 6, 9, 4, 10, 11.
QString ModelWord(int model);
int ModelMajor(int model);
// TAVIK_<model word>_FW_<version text>.bin
QString FileName(int model, const Version& v);

// `size` bytes of the pattern of `seed`.
QByteArray Payload(int size, uint32_t seed);

struct ClassicFirmwareParams {
  Version version;
  int payload_size = 4096;  // the announced size
  uint32_t seed = 1;
};
// Header (format word, version, 1, the MD5 of the payload at 23, CRC-16), payload, then 16 trailing bytes
// (the MD5 of everything before them).
QByteArray ClassicFirmware(const ClassicFirmwareParams& params);
// The 16-byte digest the classic header carries: MD5 of the payload.
QByteArray ClassicDigest(const QByteArray& file);

struct SdkFirmwareParams {
  int model = 6;
  Version version;
  int payload_size = 4096;
  uint32_t seed = 1;
  uint8_t request_byte = 0x5A;
  uint8_t finish_byte_1 = 0x11;
  uint8_t finish_byte_2 = 0x22;
};
// Header with CRC-16 (seed 0), payload, MD5 of all bytes before it.
QByteArray SdkFirmware(const SdkFirmwareParams& params);

// Writes bytes to path (folders must exist); false on failure.
bool WriteFile(const QString& path, const QByteArray& bytes);

}  // namespace fwgen
