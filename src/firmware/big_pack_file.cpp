/*
 * Packs several firmware files into one, each behind a small head with its model code, length and
 * version. A zeroed header reserves the first bytes, the entries follow in list order, and the
 * real header is written last because the total size is known only then. The first failure ends
 * the run with -1.
 */
#include "big_pack_file.h"

#include <QFile>

#include "base/byte_order.h"
#include "base/soft_check.h"
#include "firmware_file_check.h"
#include "firmware_log.h"
#include "protocol/crc_v1.h"

namespace big_pack {

int WriteBigPackFile(const QString& out_path, const QList<Entry>& entries) {
  // The count has to fit the single byte header[9].
  if (TVK_FAIL_IF(entries.size() > 255, lcFirmware, "more than 255 firmware files")) return -1;
  QFile out(out_path);
  if (TVK_FAIL_IF(!out.open(QIODevice::WriteOnly | QIODevice::Truncate), lcFirmware,
                  "the file could not be opened"))
    return -1;
  unsigned char header[kHeaderSize] = {};
  if (TVK_FAIL_IF(out.write(reinterpret_cast<const char*>(header), kHeaderSize) != kHeaderSize, lcFirmware,
                  "the write failed"))
    return -1;
  qint64 total = kHeaderSize;
  for (const Entry& e : entries) {
    QFile in(e.path);
    if (TVK_FAIL_IF(e.path.isEmpty() || !in.open(QIODevice::ReadOnly), lcFirmware,
                    "e.path is empty or the file could not be opened"))
      return -1;
    uint8_t version[4];
    // The version comes from the file's name; its contents are not consulted.
    if (TVK_FAIL_IF(!firmware_check::VersionFieldsFromName(e.path, version), lcFirmware,
                    "no version in the firmware file name"))
      return -1;
    const QByteArray body = in.readAll();
    // readAll gives no error of its own, so a failed read shows only as a shorter body.
    if (TVK_FAIL_IF(body.size() != in.size(), lcFirmware, "a firmware file could not be read whole")) return -1;
    total += kEntryHeadSize + body.size();
    // Checked before the entry is written, so the 32-bit length fields cannot wrap. One body of
    // 1000 bytes gives a total of 11 + 10 + 1000 = 1021 and an entry length of 1010.
    if (TVK_FAIL_IF(total > qint64(UINT32_MAX), lcFirmware, "the combined file would exceed 4 GiB")) return -1;
    unsigned char head[kEntryHeadSize];
    head[0] = uint8_t(e.model_code);
    le::WriteU32(head + 1, uint32_t(kEntryHeadSize + body.size()));
    head[5] = 1;
    for (int i = 0; i < 4; ++i) head[6 + i] = version[i];
    if (TVK_FAIL_IF(out.write(reinterpret_cast<const char*>(head), kEntryHeadSize) != kEntryHeadSize, lcFirmware,
                    "the write failed"))
      return -1;
    if (TVK_FAIL_IF(out.write(body) != body.size(), lcFirmware, "the write failed")) return -1;
  }
  le::WriteU32(header, kSignature);
  le::WriteU32(header + 4, uint32_t(out.size()));
  header[8] = 1;
  header[9] = uint8_t(entries.size());
  // Covers bytes 0 to 9, so it must come after they are all set.
  header[10] = Get_CRC8_Check_Sum(header, 10, CRC8_INIT);
  if (TVK_FAIL_IF(!out.seek(0) || out.write(reinterpret_cast<const char*>(header), kHeaderSize) != kHeaderSize,
                  lcFirmware, "the seek failed or the write failed"))
    return -1;
  if (TVK_FAIL_IF(!out.flush(), lcFirmware, "the write failed")) return -1;
  out.close();
  // Closing can still report a late write error, so the file's error state decides the result.
  return out.error() == QFileDevice::NoError ? 1 : -1;
}

}  // namespace big_pack
