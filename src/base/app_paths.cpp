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
