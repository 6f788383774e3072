#include "path_config.h"

#include <QFileInfo>
#include <QVariant>

#include "base/config_manager.h"

QString PathConfigValue(const char* key) {
  QVariant value;
  ConfigManager* config = ConfigManager::Instance();
  if (config && config->GetPathConfig(QString::fromLatin1(key), value) == 1) return value.toString();
  return QString();
}

void StorePathConfigFolder(const char* key, const QString& file) {
  if (ConfigManager* config = ConfigManager::Instance())
    config->SetPathConfig(QString::fromLatin1(key), QFileInfo(file).absolutePath());
}
