#include "app_paths.h"

#include <QCoreApplication>
#include <QDir>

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
