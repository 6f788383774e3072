// Feeds arbitrary bytes to the firmware file readers as a file: the classic reader in both modes, the SDK
// reader for every model (the file is named after the version its header carries, so the name rule passes
// and the checks behind it are reached), the pickers' classic check and the version-from-name rule.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "firmware/firmware_enc_file.h"
#include "firmware/firmware_file_check.h"
#include "firmware/firmware_file_v1.h"

namespace {
QString VersionFromHeader(const uint8_t* d, size_t n, int first) {
  if (n < size_t(first) + 4) return QStringLiteral("00.00.0000");
  return QStringLiteral("%1.%2.%3%4")
      .arg(uint(d[first + 3]), 2, 10, QChar('0'))
      .arg(uint(d[first + 2]), 2, 10, QChar('0'))
      .arg(uint(d[first + 1]), 2, 10, QChar('0'))
      .arg(uint(d[first]), 2, 10, QChar('0'));
}

bool WriteAll(const QString& path, const uint8_t* data, size_t size) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return f.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  static QTemporaryDir dir;
  if (!dir.isValid()) std::abort();

  // Classic file, named as the classic pickers expect for its header's version.
  const QString classic = dir.filePath(QStringLiteral("TAVIK_VESK_FW_%1.bin").arg(VersionFromHeader(data, size, 5)));
  if (!WriteAll(classic, data, size)) std::abort();
  for (int mode = 0; mode < 3; ++mode) {
    FirmwareEncFile f(classic, mode);
    if (f.Size() < 0) std::abort();
    if (!f.IsFileAvailable()) continue;
    unsigned char buf[1024];
    qint64 total = 0;
    for (int n; (n = f.ReadFile(buf, int(sizeof buf))) > 0;) total += n;
    if (total > qint64(size)) std::abort();
    QByteArray md5;
    f.GetMd5(md5);
    if (md5.size() != 16) std::abort();
  }
  for (int type = 0; type <= 6; ++type) firmware_check::CheckClassicFirmwareFile(classic, type);
  QFile::remove(classic);

  // SDK file, named after its header's model byte and version.
  const int model = size > 13 ? int(data[13] % 9) : 6;
  QString word;
  int major = 0;
  if (!FirmwareFileV1::ModelNaming(uint32_t(model), word, major)) word = QStringLiteral("BELTO");
  const QString sdk =
      dir.filePath(QStringLiteral("TAVIK_%1_FW_%2.bin").arg(word, VersionFromHeader(data, size, 4)));
  if (!WriteAll(sdk, data, size)) std::abort();
  FirmwareFileV1 f(sdk, LidarType(model));
  if (f.IsFileAvailable()) {
    const uint32_t n = f.Property().payload_length;
    if (qint64(n) + 302 != qint64(size)) std::abort();
    unsigned char buf[1024];
    for (uint32_t off = 0; off < n; off += 1024)
      if (f.ReadFile(int(off), buf, 1024) <= 0) std::abort();
  }
  QFile::remove(sdk);

  // The version fields of a name made of the input's bytes.
  uint8_t fields[4];
  firmware_check::VersionFieldsFromName(QString::fromLatin1(reinterpret_cast<const char*>(data), int(qMin<size_t>(size, 256))),
                                        fields);
  return 0;
}
