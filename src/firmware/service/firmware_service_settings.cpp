#include "firmware_service_settings.h"

#include <QFileInfo>
#include <QSettings>

#include "base/app_paths.h"

FirmwareServiceSettings FirmwareServiceSettings::Load(const QString& ini_path) {
  FirmwareServiceSettings s;
  if (ini_path.isEmpty() || !QFileInfo::exists(ini_path)) return s;
  QSettings ini(ini_path, QSettings::IniFormat);
  ini.beginGroup(QStringLiteral("firmware_service"));
  s.service_host = ini.value(QStringLiteral("service_host")).toString().trimmed();
  s.sign_in_host = ini.value(QStringLiteral("sign_in_host")).toString().trimmed();
  s.account = ini.value(QStringLiteral("account")).toString().trimmed();
  // Taken as it stands: spaces can belong to a password.
  s.password = ini.value(QStringLiteral("password")).toString();
  s.app_key = ini.value(QStringLiteral("app_key")).toString().trimmed();
  s.ca_certificates = ini.value(QStringLiteral("ca_certificates")).toString().trimmed();
  bool ok = false;
  const int timeout = ini.value(QStringLiteral("transfer_timeout_ms")).toInt(&ok);
  if (ok && timeout > 0) s.transfer_timeout_ms = timeout;
  ini.endGroup();
  return s;
}

QString FirmwareServiceSettings::PathUnder(const QString& root_folder) {
  if (root_folder.isEmpty()) return QString();
  return root_folder + QStringLiteral("/data/config/firmware_service.ini");
}

FirmwareServiceSettings FirmwareServiceSettings::LoadInstalled() { return Load(PathUnder(ViewerRootFolder())); }
