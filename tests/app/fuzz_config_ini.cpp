// Arbitrary bytes as Config.ini: reading must never crash, and saving what was read must succeed.
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

#include "base/config_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Both statics are set up by the first input and reused by later ones, so the folder is made
  // once per process.
  static QTemporaryDir root;
  static const bool made = QDir().mkpath(root.path() + "/data/config");
  if (!made) return 0;
  const QString ini = root.path() + "/data/config/Config.ini";
  {
    // The block closes the file before ConfigManager reads it; Truncate drops what a longer
    // earlier input left.
    QFile f(ini);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    f.write(reinterpret_cast<const char*>(data), qint64(size));
  }
  ConfigManager config(root.path());
  QVector<QColor> colors;
  config.GetLidarIdColors(colors);
  QStringList keys;
  config.GetDisabledNoticeList(keys);
  QVariant v;
  config.GetPropertySetting("before_use_notice_enable", v);
  // The trap turns a failed save into a crash that the fuzzer records.
  if (config.SaveConfigToIni() != 1) __builtin_trap();
  return 0;
}
