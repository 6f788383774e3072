/*
 * Decides whether a chosen firmware file fits a device, and extracts version numbers from file
 * names. CheckClassicFirmwareFile compares three sources: the parts of the name, the version text
 * in the file's header and the table entry for the type. CheckSdkFirmwareFile leaves the decision
 * to FirmwareFileV1, and VersionFieldsFromName works on the name without opening the file.
 */
#include "firmware_file_check.h"

#include <QFileInfo>
#include <QStringList>

#include "base/soft_check.h"
#include "firmware_log.h"
#include "firmware_enc_file.h"
#include "firmware_file_v1.h"

namespace firmware_check {

int CheckClassicFirmwareFile(const QString& path, int type) {
  struct Kind {
    const char* word;
    const char* major;
  };
  // Indexed by type - 1, so the rows must keep the order of ClassicFirmwareType: kClassicHub = 4
  // picks row 3, "HUB".
  static const Kind kKinds[] = {{"VESK", "03"}, {"DRAVO", "07"}, {"ESSAL", "06"}, {"HUB", "08"}, {"BELTO", "10"}};
  const QString name = QFileInfo(path).fileName();
  if (TVK_FAIL_IF(!name.contains(QLatin1String(".bin")), lcFirmware, "not a .bin file name")) return -1;
  const QStringList parts = name.split(QLatin1Char('_'), Qt::KeepEmptyParts);
  if (TVK_FAIL_IF(parts.size() != 4 || parts[0] != QLatin1String("TAVIK"), lcFirmware,
                  "the file name does not have the four parts of a firmware name"))
    return -1;
  QString version;
  {
    // The inner scope closes the file as soon as its version text is copied.
    FirmwareEncFile file(path, 1);
    if (TVK_FAIL_IF(!file.IsFileAvailable(), lcFirmware, "IsFileAvailable failed")) return -1;
    version = file.version_text;
  }
  const QString fourth = parts[3].left(parts[3].indexOf(QLatin1String(".bin")));
  if (TVK_FAIL_IF(fourth != version, lcFirmware, "the version in the name does not match the file")) return -1;
  const QStringList fields = version.split(QLatin1Char('.'), Qt::KeepEmptyParts);
  if (TVK_FAIL_IF(fields.size() != 3, lcFirmware, "the version does not have three fields")) return -1;
  // Must precede the table access below, which would otherwise read outside kKinds.
  if (TVK_FAIL_IF(type < kClassicCorra || type > kClassicBelto, lcFirmware,
                  "unknown device type in the name"))
    return -1;
  const Kind& k = kKinds[type - 1];
  if (TVK_FAIL_IF(parts[1] != QLatin1String(k.word) || fields[0] != QLatin1String(k.major), lcFirmware,
                  "the name does not match the device type"))
    return -1;
  if (TVK_FAIL_IF(parts[2] != QLatin1String("FW"), lcFirmware, "the name does not end in FW")) return -1;
  return 1;
}

// Constructing the reader loads and hashes the whole file, so each call costs a full read.
bool CheckSdkFirmwareFile(const QString& path, LidarType model) {
  FirmwareFileV1 file(path, model);
  return file.IsFileAvailable();
}

bool VersionFieldsFromName(const QString& path, uint8_t fields[4]) {
  QString name = QFileInfo(path).fileName();
  const int bin = name.indexOf(QLatin1String(".bin"));
  if (bin >= 0) name = name.left(bin);
  const QStringList parts = name.split(QLatin1Char('_'), Qt::KeepEmptyParts);
  // Extra parts after the fourth are tolerated here, unlike in the classic check. On false, fields
  // is left untouched.
  if (parts.size() < 4) return false;
  const QStringList texts = parts[3].split(QLatin1Char('.'), Qt::KeepEmptyParts);
  if (texts.size() != 3) return false;
  // "03.07.0012" gives 3, 7, 0 and 12. A short third text leaves an empty piece, which counts as
  // 0: "03.07.5" gives 3, 7, 5 and 0.
  const QString values[4] = {texts[0], texts[1], texts[2].mid(0, 2), texts[2].mid(2, 2)};
  for (int i = 0; i < 4; ++i) fields[i] = uint8_t(values[i].toInt());  // 0 when not a number
  return true;
}

}  // namespace firmware_check
