/*
 * Reads the client's settings from one group of an INI file: PathUnder or LoadInstalled picks the
 * file and Load returns a filled object by value. Load signals no error, so a caller asks
 * HasService whether the result can be used.
 */
#include "firmware_service_settings.h"

#include <QFileInfo>
#include <QSettings>

#include "base/app_paths.h"
#include "base/https_policy.h"

FirmwareServiceSettings FirmwareServiceSettings::Load(const QString& ini_path) {
  FirmwareServiceSettings s;
  // An empty path or absent file gives the defaults: empty strings and a time-out of 15000 ms.
  if (ini_path.isEmpty() || !QFileInfo::exists(ini_path)) return s;
  QSettings ini(ini_path, QSettings::IniFormat);
  ini.beginGroup(QStringLiteral("firmware_service"));
  s.service_host = ini.value(QStringLiteral("service_host")).toString().trimmed();
  s.sign_in_host = ini.value(QStringLiteral("sign_in_host")).toString().trimmed();
  s.account = ini.value(QStringLiteral("account")).toString().trimmed();
  // Taken as it stands: spaces can belong to a password.
  s.password = ini.value(QStringLiteral("password")).toString();
  s.app_key = ini.value(QStringLiteral("app_key")).toString().trimmed();
  // Called before endGroup, so the keys it reads are looked up inside the group.
  HttpsPolicy::ReadSettings(ini, &s.ca_certificates, &s.transfer_timeout_ms);
  ini.endGroup();
  return s;
}

QString FirmwareServiceSettings::PathUnder(const QString& root_folder) {
  return ServiceSettingsFile(root_folder, QLatin1String(kFirmwareServiceSettingsFile));
}

FirmwareServiceSettings FirmwareServiceSettings::LoadInstalled() { return Load(PathUnder(ViewerRootFolder())); }
