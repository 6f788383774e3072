/*
 * Loads an SDK firmware file into memory and makes it usable only if its length, checksums, model
 * and name agree. The constructor runs Internal::Check once, which keeps the header, payload and
 * digest and ends by setting available_. Afterwards Property and ReadFile only read that stored
 * copy, and for a refused file they return default values and 0 bytes.
 */
#include "firmware_file_v1.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstring>

#include "base/byte_order.h"
#include "device/device_base.h"
#include "protocol/crc_v1.h"

// Holds the loaded bytes and the verdict of Check; FirmwareFileV1 owns it and deletes it.
class FirmwareFileV1::Internal {
 public:
  Internal(FirmwareFileV1* owner, const QString& path, uint32_t model) : owner_(owner), path_(path), model_(model) {}
  void Check();

  FirmwareFileV1* owner_;
  QString path_;
  // Set only at the end of Check, so each early return leaves the file refused.
  bool available_ = false;
  uint32_t model_;
  unsigned char header_[kHeaderSize] = {};
  unsigned char md5_[kDigestSize] = {};
  QByteArray payload_;
  FirmwareFileV1Property property_;
};

// Both tables are indexed by model code and must stay in step: 6 gives "BELTO" and 10. On false,
// word and major are not written.
bool FirmwareFileV1::ModelNaming(uint32_t model, QString& word, int& major) {
  static const char* const kWords[] = {"HUB", "VESK", "DRAVO", "ESSAL", "HUB2", "FENNET", "BELTO", "MYRT"};
  static const int kMajors[] = {8, 3, 7, 6, 9, 4, 10, 11};
  if (model > 7) return false;
  word = QString::fromLatin1(kWords[model]);
  major = kMajors[model];
  return true;
}

void FirmwareFileV1::Internal::Check() {
  if (path_.isEmpty()) return;
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly)) return;
  const qint64 file_size = file.size();
  if (file.read(reinterpret_cast<char*>(header_), kHeaderSize) != kHeaderSize) return;
  const uint32_t n = le::ReadU32(header_ + 8);
  // The file must hold the header, the payload and the digest, and nothing more: a length that the file
  // cannot hold is refused before any memory is taken for it.
  if (qint64(n) != file_size - kHeaderSize - kDigestSize || n > uint32_t(INT32_MAX)) return;
  payload_ = file.read(qint64(n));
  if (payload_.size() != int(n)) return;
  if (file.read(reinterpret_cast<char*>(md5_), kDigestSize) != kDigestSize) return;
  // The seed is 0 here, whereas the classic file's header check uses CRC_INIT.
  const uint16_t crc = Get_CRC16_Check_Sum(header_, 284, 0);
  if (crc != le::ReadU16(header_ + 284)) return;
  if (header_[13] != model_) return;
  if (header_[14] != 1) return;
  QCryptographicHash hash(QCryptographicHash::Md5);
  // The digest covers the full header, its CRC included, followed by the payload.
  hash.addData(reinterpret_cast<const char*>(header_), kHeaderSize);
  hash.addData(payload_);
  if (hash.result() != QByteArray(reinterpret_cast<const char*>(md5_), kDigestSize)) return;
  file.close();

  // Name: TAVIK_<model word>_FW_<version text>.bin, case-sensitive.
  const QString version = FirmwareVersionText(header_[7], header_[6], header_[5], header_[4]);
  QString word;
  int major = 0;
  if (!FirmwareFileV1::ModelNaming(model_, word, major)) return;
  const QString name = QFileInfo(path_).fileName();
  // Cut at the last dot because the version text has dots itself: "03.07.0012.bin" must split into
  // "03.07.0012" and "bin".
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0 || name.mid(dot + 1) != QLatin1String("bin")) return;
  const QStringList parts = name.left(dot).split(QLatin1Char('_'), Qt::KeepEmptyParts);
  if (parts.size() != 4 || parts[0] != QLatin1String("TAVIK") || parts[1] != word ||
      parts[2] != QLatin1String("FW") || parts[3] != version)
    return;
  bool ok = false;
  // Compared as a number, so a leading zero does not matter: "03" matches major 3.
  if (version.section(QLatin1Char('.'), 0, 0).toInt(&ok) != major || !ok) return;

  property_.request_byte = header_[12];
  property_.payload_length = n;
  property_.format_byte = header_[14];
  property_.model_code = header_[13];
  property_.finish_byte_1 = header_[17];
  property_.finish_byte_2 = header_[18];
  std::memcpy(property_.finish_block, header_ + 20, sizeof(property_.finish_block));
  available_ = true;
}

FirmwareFileV1::FirmwareFileV1(const QString& path, const LidarType& model)
    : internal_(new Internal(this, path, uint32_t(model))) {
  internal_->Check();
  // A late check can fail with the payload already loaded; this drops those bytes.
  if (!internal_->available_) internal_->payload_.clear();
}

FirmwareFileV1::~FirmwareFileV1() { delete internal_; }

bool FirmwareFileV1::IsFileAvailable() const { return internal_->available_; }

FirmwareFileV1Property FirmwareFileV1::Property() const {
  return internal_->available_ ? internal_->property_ : FirmwareFileV1Property();
}

int FirmwareFileV1::ReadFile(int offset, unsigned char* dst, int len) const {
  const int n = internal_->payload_.size();
  if (!internal_->available_ || offset < 0 || len <= 0 || dst == nullptr || offset >= n) return 0;
  // Comparing with n - offset avoids the overflow that offset + len could cause. With n = 1000,
  // offset = 900 and len = 450, 100 bytes are copied.
  const int count = len <= n - offset ? len : n - offset;
  std::memcpy(dst, internal_->payload_.constData() + offset, size_t(count));
  return count;
}
