#include "firmware_file_check.h"

#include <QFileInfo>
#include <QStringList>

#include "firmware_enc_file.h"
#include "firmware_file_v1.h"

namespace firmware_check {

int CheckClassicFirmwareFile(const QString& path, int type) {
  struct Kind {
    const char* word;
    const char* major;
  };
  static const Kind kKinds[] = {{"VESK", "03"}, {"DRAVO", "07"}, {"ESSAL", "06"}, {"HUB", "08"}, {"BELTO", "10"}};
  const QString name = QFileInfo(path).fileName();
  if (!name.contains(QLatin1String(".bin"))) return -1;
  const QStringList parts = name.split(QLatin1Char('_'), Qt::KeepEmptyParts);
  if (parts.size() != 4 || parts[0] != QLatin1String("TAVIK")) return -1;
  QString version;
  {
    FirmwareEncFile file(path, 1);
    if (!file.IsFileAvailable()) return -1;
    version = file.version_text;
  }
  const QString fourth = parts[3].left(parts[3].indexOf(QLatin1String(".bin")));
  if (fourth != version) return -1;
  const QStringList fields = version.split(QLatin1Char('.'), Qt::KeepEmptyParts);
  if (fields.size() != 3) return -1;
  if (type < kClassicCorra || type > kClassicBelto) return -1;
  const Kind& k = kKinds[type - 1];
  if (parts[1] != QLatin1String(k.word) || fields[0] != QLatin1String(k.major)) return -1;
  if (parts[2] != QLatin1String("FW")) return -1;
  return 1;
}

bool CheckSdkFirmwareFile(const QString& path, LidarType model) {
  FirmwareFileV1 file(path, model);
  return file.IsFileAvailable();
}

bool VersionFieldsFromName(const QString& path, uint8_t fields[4]) {
  QString name = QFileInfo(path).fileName();
  const int bin = name.indexOf(QLatin1String(".bin"));
  if (bin >= 0) name = name.left(bin);
  const QStringList parts = name.split(QLatin1Char('_'), Qt::KeepEmptyParts);
  if (parts.size() < 4) return false;
  const QStringList texts = parts[3].split(QLatin1Char('.'), Qt::KeepEmptyParts);
  if (texts.size() != 3) return false;
  const QString values[4] = {texts[0], texts[1], texts[2].mid(0, 2), texts[2].mid(2, 2)};
  for (int i = 0; i < 4; ++i) fields[i] = uint8_t(values[i].toInt());  // 0 when not a number
  return true;
}

}  // namespace firmware_check
