#include "app_paths.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

QString ViewerRootFolder() {
  QDir dir(QCoreApplication::applicationDirPath());
  if (!dir.cdUp()) return QString();
  return dir.absolutePath();
}

namespace {
QString UnderRoot(const char* sub) {
  const QString root = ViewerRootFolder();
  return root.isEmpty() ? QString() : root + QLatin1String(sub);
}
}  // namespace

QString ViewerModelFolder() { return UnderRoot("/data/model/"); }
QString ViewerUserManualFolder() { return UnderRoot("/doc/user manual/"); }

QString ConfigFileUnder(const QString& root_folder, const QString& file_name) {
  if (root_folder.isEmpty()) return QString();
  return root_folder + QStringLiteral("/data/config/") + file_name;
}

bool InstallConfigWritable(const QString& root_folder) {
  if (root_folder.isEmpty()) return false;
  const QString folder = root_folder + QStringLiteral("/data/config");
  QDir().mkpath(folder);  // a missing folder is made, as the viewer always has; failing says enough
  const QFileInfo folder_info(folder);
  if (!folder_info.isDir() || !folder_info.isWritable()) return false;
  const QFileInfo ini(ConfigFileUnder(root_folder, QStringLiteral("Config.ini")));
  return !ini.exists() || ini.isWritable();
}

ConfigPlace ChooseConfigPlace(const QString& root_folder, bool install_writable, const QString& user_config_folder,
                              const QString& home_folder) {
  ConfigPlace place;
  if (root_folder.isEmpty()) return place;
  const QString install_ini = ConfigFileUnder(root_folder, QStringLiteral("Config.ini"));
  if (install_writable || user_config_folder.isEmpty()) {
    place.ini_path = install_ini;  // without a folder of the user's the save fails and says so
    return place;
  }
  place.ini_path = user_config_folder + QStringLiteral("/Config.ini");
  place.defaults_path = install_ini;
  if (!home_folder.isEmpty()) place.record_folder = home_folder + QStringLiteral("/tavik-viewer/record files");
  return place;
}

ConfigPlace ViewerConfigPlace(const QString& root_folder) {
  return ChooseConfigPlace(root_folder, InstallConfigWritable(root_folder), UserConfigFolder(),
                           QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
}

QString ConfigHomeFolder(const QByteArray& xdg_config_home, const QString& home_folder) {
  const QString named = QFile::decodeName(xdg_config_home);
  if (QDir::isAbsolutePath(named)) return QDir::cleanPath(named);
  return home_folder + QStringLiteral("/.config");
}

QString UserConfigFolder() {
  // Qt 5 takes XDG_CONFIG_HOME as it stands, so a relative one would name a folder under the working folder;
  // the folder is chosen here as the XDG base-directory rules say. Qt's test mode keeps Qt's own choice.
  if (QStandardPaths::isTestModeEnabled()) return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  QString folder = ConfigHomeFolder(qgetenv("XDG_CONFIG_HOME"), QDir::homePath());
  // Then the organisation and the application, as Qt adds them.
  for (const QString& part : {QCoreApplication::organizationName(), QCoreApplication::applicationName()})
    if (!part.isEmpty()) folder += QLatin1Char('/') + part;
  return folder;
}

QString ServiceSettingsFile(const QString& root_folder, const QString& file_name) {
  const QString folder = UserConfigFolder();
  if (!folder.isEmpty()) {
    const QString own = folder + QLatin1Char('/') + file_name;
    if (QFileInfo::exists(own)) return own;
  }
  return ConfigFileUnder(root_folder, file_name);
}

QString ReadableByOthersWarning(const QString& path) {
  struct stat st {};
  if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return QString();
  if ((st.st_mode & (S_IRGRP | S_IROTH)) == 0) return QString();
  return QStringLiteral("%1 holds secrets of an outside service and can be read by other users; make it "
                        "readable by its owner only (chmod 600).")
      .arg(path);
}
