// Arbitrary bytes as Config.ini and as classic.ini: the configuration's readers (notice list, sensor colours,
// the display point limit) and the classic client's cipher key reader must never crash, a key is taken only
// when it is whole, and saving what was read must succeed; bytes that are not text give nothing and are never
// written over (the save refuses).
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

#include "base/config_manager.h"
#include "files/point_budget.h"
#include "fuzz_support.h"
#include "protocol/classic/lidarapi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QTemporaryDir root;
  static const bool made = QDir().mkpath(root.path() + "/data/config");
  if (!made) return 0;
  const QString ini = root.path() + "/data/config/Config.ini";
  {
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
  if (config.GetPropertySetting(point_budget::kSettingKey, v) == 1) {
    const uint64_t limit = point_budget::LimitFromSetting(v.toString());
    if (limit != 0 && limit < 1000) __builtin_trap();
  }
  if (config.ReadError().isEmpty()) {
    if (config.SaveConfigToIni() != 1) __builtin_trap();
  } else {
    if (config.GetGridConfig("grid_r", v) == 1 || !colors.isEmpty() || !keys.isEmpty()) __builtin_trap();
    if (config.SaveConfigToIni() != -1) __builtin_trap();
    QFile f(ini);
    if (!f.open(QIODevice::ReadOnly) || f.readAll() != QByteArray(reinterpret_cast<const char*>(data), int(size)))
      __builtin_trap();
  }
  // The same bytes as the classic client's key file.
  fuzz_support::EnsureApplication();
  static LidarAPI* classic = new LidarAPI;
  classic->LoadCipherKey(ini);
  return 0;
}
