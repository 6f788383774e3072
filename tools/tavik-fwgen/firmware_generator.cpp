/*
 * Builds synthetic firmware images in memory and writes them to disk. Both builders draw a payload
 * from a seeded generator, put its MD5 in a fixed-size header, close the header with a CRC-16 and
 * append an MD5 of everything so far. That order matters, since each check covers bytes that must
 * already be final.
 */
#include "firmware_generator.h"

#include <QCryptographicHash>
#include <QFile>

#include "protocol/crc_v1.h"

namespace fwgen {

namespace {
void PutLe32(QByteArray& b, int at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = char(uint8_t(v >> (8 * i)));
}
void PutLe16(QByteArray& b, int at, uint16_t v) {
  b[at] = char(uint8_t(v));
  b[at + 1] = char(uint8_t(v >> 8));
}
QByteArray Md5(const QByteArray& b) { return QCryptographicHash::hash(b, QCryptographicHash::Md5); }
}  // namespace

QString VersionText(const Version& v) {
  const QChar z('0');
  return QStringLiteral("%1.%2.%3%4")
      .arg(uint(v.major), 2, 10, z)
      .arg(uint(v.minor), 2, 10, z)
      .arg(uint(v.third), 2, 10, z)
      .arg(uint(v.fourth), 2, 10, z);
}

QString ModelWord(int model) {
  static const char* const kWords[] = {"HUB", "VESK", "DRAVO", "ESSAL", "HUB2", "FENNET", "BELTO", "MYRT"};
  return model >= 0 && model <= 7 ? QString::fromLatin1(kWords[model]) : QString();
}

int ModelMajor(int model) {
  static const int kMajors[] = {8, 3, 7, 6, 9, 4, 10, 11};
  return model >= 0 && model <= 7 ? kMajors[model] : -1;
}

QString FileName(int model, const Version& v) {
  return QStringLiteral("TAVIK_%1_FW_%2.bin").arg(ModelWord(model), VersionText(v));
}

QByteArray Payload(int size, uint32_t seed) {
  QByteArray b(qMax(0, size), '\0');
  // Unsigned arithmetic wraps, so seed 1 starts at 0x3C6EF36A. The added constant gives seed 0 a
  // nonzero start, because the shifts below can never leave a zero state.
  uint32_t x = seed * 2654435761u + 0x9E3779B9u;
  for (int i = 0; i < b.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b[i] = char(uint8_t(x >> 11));
  }
  return b;
}

QByteArray ClassicFirmware(const ClassicFirmwareParams& params) {
  QByteArray h(41, '\0');
  h[0] = char(0xC5);
  PutLe32(h, 1, 0x01000001u);
  // The version is stored last part first: 03.07.0012 becomes the bytes 0C 00 07 03.
  h[5] = char(params.version.fourth);
  h[6] = char(params.version.third);
  h[7] = char(params.version.minor);
  h[8] = char(params.version.major);
  h[9] = 1;
  for (int i = 10; i < 23; ++i) h[i] = char(0x30 + i);  // our own filler
  const QByteArray payload = Payload(params.payload_size, params.seed);
  h.replace(23, 16, Md5(payload));
  // Covers bytes 0 to 38, digest included, so it must follow every other header write.
  PutLe16(h, 39, Get_CRC16_Check_Sum(reinterpret_cast<const uint8_t*>(h.constData()), 39, CRC_INIT));
  QByteArray file = h + payload;
  file += Md5(file);
  return file;
}

QByteArray ClassicDigest(const QByteArray& file) { return file.mid(23, 16); }

QByteArray SdkFirmware(const SdkFirmwareParams& params) {
  QByteArray h(286, '\0');
  h.replace(0, 4, QByteArray("TVKF"));
  h[4] = char(params.version.fourth);
  h[5] = char(params.version.third);
  h[6] = char(params.version.minor);
  h[7] = char(params.version.major);
  const QByteArray payload = Payload(params.payload_size, params.seed);
  // Taken from the built payload, so a negative payload_size is recorded as 0.
  PutLe32(h, 8, uint32_t(payload.size()));
  h[12] = char(params.request_byte);
  h[13] = char(params.model);
  h[14] = 1;
  h[17] = char(params.finish_byte_1);
  h[18] = char(params.finish_byte_2);
  // finish block: the payload's digest, repeated
  const QByteArray digest = Md5(payload);
  // Sixteen copies of the digest fill bytes 20 to 275; bytes 276 to 283 stay zero.
  for (int i = 0; i < 256; ++i) h[20 + i] = digest[i % 16];
  PutLe16(h, 284, Get_CRC16_Check_Sum(reinterpret_cast<const uint8_t*>(h.constData()), 284, 0));
  QByteArray file = h + payload;
  file += Md5(file);
  return file;
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  // The flush brings out buffered write errors before success is reported.
  return f.write(bytes) == bytes.size() && f.flush();
}

}  // namespace fwgen
