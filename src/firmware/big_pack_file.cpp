#include "big_pack_file.h"

#include <QFile>

#include "base/byte_order.h"
#include "firmware_file_check.h"
#include "protocol/crc_v1.h"

namespace big_pack {

int WriteBigPackFile(const QString& out_path, const QList<Entry>& entries) {
  if (entries.size() > 255) return -1;
  QFile out(out_path);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return -1;
  unsigned char header[kHeaderSize] = {};
  if (out.write(reinterpret_cast<const char*>(header), kHeaderSize) != kHeaderSize) return -1;
  qint64 total = kHeaderSize;
  for (const Entry& e : entries) {
    QFile in(e.path);
    if (e.path.isEmpty() || !in.open(QIODevice::ReadOnly)) return -1;
    uint8_t version[4];
    if (!firmware_check::VersionFieldsFromName(e.path, version)) return -1;
    const QByteArray body = in.readAll();
    if (body.size() != in.size()) return -1;
    total += kEntryHeadSize + body.size();
    if (total > qint64(UINT32_MAX)) return -1;
    unsigned char head[kEntryHeadSize];
    head[0] = uint8_t(e.model_code);
    le::WriteU32(head + 1, uint32_t(kEntryHeadSize + body.size()));
    head[5] = 1;
    for (int i = 0; i < 4; ++i) head[6 + i] = version[i];
    if (out.write(reinterpret_cast<const char*>(head), kEntryHeadSize) != kEntryHeadSize) return -1;
    if (out.write(body) != body.size()) return -1;
  }
  le::WriteU32(header, kSignature);
  le::WriteU32(header + 4, uint32_t(out.size()));
  header[8] = 1;
  header[9] = uint8_t(entries.size());
  header[10] = Get_CRC8_Check_Sum(header, 10, CRC8_INIT);
  if (!out.seek(0) || out.write(reinterpret_cast<const char*>(header), kHeaderSize) != kHeaderSize) return -1;
  if (!out.flush()) return -1;
  out.close();
  return out.error() == QFileDevice::NoError ? 1 : -1;
}

}  // namespace big_pack
