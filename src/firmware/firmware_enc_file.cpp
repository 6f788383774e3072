/*
 * Serves a firmware file as a stream of bytes to be read in blocks. The constructor opens the file
 * and, in mode 1, reads and checks its header; ReadFile then moves pos_ forward from behind the
 * header, or from 0 in mode 0. pos_ is kept apart from the QFile's own position because GetMd5 may
 * read through the same file.
 */
#include "firmware_enc_file.h"

#include <QCryptographicHash>

#include "base/byte_order.h"
#include "base/soft_check.h"
#include "device/device_base.h"
#include "firmware_log.h"
#include "protocol/crc_v1.h"

FirmwareEncFile::FirmwareEncFile(const QString& path, int mode) : file_(path), mode_(mode), path_(path) {
  if ((mode != 0 && mode != 1) || path.isEmpty()) return;
  if (!file_.open(QIODevice::ReadOnly)) return;
  if (mode == 0) {
    // The combined file: the whole file is payload. Sizes beyond the 32-bit range cannot be announced.
    if (file_.size() > qint64(INT32_MAX)) return;
    size_ = int(file_.size());
    pos_ = 0;
    available_ = true;
    return;
  }
  const qint64 got = file_.read(reinterpret_cast<char*>(header_), kHeaderSize);
  pos_ = kHeaderSize;
  const qint64 announced = file_.size() - kHeaderSize - kTrailerSize;
  // A file of 1057 bytes announces 1000, while ReadFile can deliver 1016. One of 50 bytes gives
  // -7, which is clamped to 0 here and refused below.
  size_ = int(qBound<qint64>(0, announced, INT32_MAX));
  if (got != kHeaderSize) {
    version_text = FirmwareVersionText(header_[8], header_[7], header_[6], header_[5]);
    return;
  }
  // A file too short for its trailer, or too large to announce, cannot be sent as the format says.
  available_ = CheckFileEncHeader() && announced >= 0 && announced <= qint64(INT32_MAX);
}

FirmwareEncFile::~FirmwareEncFile() {
  if (file_.isOpen()) file_.close();
}

bool FirmwareEncFile::CheckFileEncHeader() {
  version_text = FirmwareVersionText(header_[8], header_[7], header_[6], header_[5]);
  const uint16_t crc = Get_CRC16_Check_Sum(header_, 39, CRC_INIT);
  return header_[9] == 1 && crc == le::ReadU16(header_ + 39) && le::ReadU32(header_ + 1) == kFormatWord;
}

int FirmwareEncFile::ReadFile(unsigned char* data, int len) {
  if (TVK_FAIL_IF(!file_.isOpen() || len < 0 || (len > 0 && data == nullptr), lcFirmware,
                  "the file is not open, or the buffer is missing"))
    return -1;
  // Seeks on each call, so the result depends on pos_ alone. A failed seek or read also returns 0,
  // the same as the end of the file.
  if (len == 0 || !file_.seek(pos_)) return 0;
  const qint64 n = file_.read(reinterpret_cast<char*>(data), len);
  if (n <= 0) return 0;
  pos_ += n;
  return int(n);
}

void FirmwareEncFile::GetMd5(QByteArray& md5) {
  if (mode_ == 1) {
    md5 = QByteArray(reinterpret_cast<const char*>(header_ + 23), 16);
    return;
  }
  QCryptographicHash hash(QCryptographicHash::Md5);
  // The digest is computed afresh on each call; if the file is not open, it is the MD5 of no data.
  if (file_.isOpen() && file_.seek(0)) hash.addData(&file_);
  md5 = hash.result();
  if (file_.isOpen()) file_.seek(pos_);
}
