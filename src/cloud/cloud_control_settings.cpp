#include "cloud_control_settings.h"

#include <QFileInfo>
#include <QSettings>

CloudControlSettings CloudControlSettings::Load(const QString& ini_path) {
  CloudControlSettings s;
  if (ini_path.isEmpty() || !QFileInfo::exists(ini_path)) return s;
  QSettings ini(ini_path, QSettings::IniFormat);
  ini.beginGroup(QStringLiteral("cloud_control"));
  s.host = ini.value(QStringLiteral("host")).toString().trimmed();
  s.secret_id = ini.value(QStringLiteral("secret_id")).toString().trimmed();
  s.signing_key = ini.value(QStringLiteral("signing_key")).toString().trimmed();
  s.ca_certificates = ini.value(QStringLiteral("ca_certificates")).toString().trimmed();
  bool ok = false;
  const int timeout = ini.value(QStringLiteral("transfer_timeout_ms")).toInt(&ok);
  if (ok && timeout > 0) s.transfer_timeout_ms = timeout;
  ini.endGroup();
  return s;
}

QString CloudControlSettings::PathUnder(const QString& root_folder) {
  if (root_folder.isEmpty()) return QString();
  return root_folder + QStringLiteral("/data/config/cloud_control.ini");
}
