/*
 * Reads and writes single path entries of the configuration.
 */
#include "path_config.h"

#include <QFileInfo>
#include <QVariant>

#include "base/config_manager.h"

QString PathConfigValue(const ConfigManager* config, const char* key) {
  QVariant value;
  // Any result other than 1 counts as not stored.
  if (config && config->GetPathConfig(QString::fromLatin1(key), value) == 1) return value.toString();
  return QString();
}

void StorePathConfigFolder(ConfigManager* config, const char* key, const QString& file) {
  // For "/a/b/c.tvk" this stores "/a/b".
  if (config) config->SetPathConfig(QString::fromLatin1(key), QFileInfo(file).absolutePath());
}
