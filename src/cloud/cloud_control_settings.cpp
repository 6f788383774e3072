/*
 * Reads the cloud-control deployment values from an INI file into a plain value object, and
 * derives that file's path from a root folder.
 */
#include "cloud_control_settings.h"

#include <QFileInfo>
#include <QSettings>

#include "base/app_paths.h"

CloudControlSettings CloudControlSettings::Load(const QString& ini_path) {
  CloudControlSettings s;
  if (ini_path.isEmpty() || !QFileInfo::exists(ini_path)) return s;
  QSettings ini(ini_path, QSettings::IniFormat);
  ini.beginGroup(QStringLiteral("cloud_control"));
  // Trimming turns a value made only of blanks into an empty one, which HasService() then counts
  // as missing.
  s.host = ini.value(QStringLiteral("host")).toString().trimmed();
  s.secret_id = ini.value(QStringLiteral("secret_id")).toString().trimmed();
  s.signing_key = ini.value(QStringLiteral("signing_key")).toString().trimmed();
  HttpsPolicy::ReadSettings(ini, &s.ca_certificates, &s.transfer_timeout_ms);
  ini.endGroup();
  return s;
}

QString CloudControlSettings::PathUnder(const QString& root_folder) {
  return ServiceSettingsFile(root_folder, QLatin1String(kCloudControlSettingsFile));
}
