#pragma once
#include <QString>

// Installed layout, the same in the build tree (build/stage) and under an install prefix:
//   <root>/bin/tavik-viewer
//   <root>/data/config/Config.ini
//   <root>/data/model/            sensor-model OBJ/MTL files
//   <root>/doc/user manual/       user manual
// <root> is the parent of the executable's folder.

// The parent of the executable's folder, without a trailing slash; empty when the executable lies in the
// file-system root. Needs a QCoreApplication.
QString ViewerRootFolder();
// <root> + "/data/model/", or empty without a root folder.
QString ViewerModelFolder();
// <root> + "/doc/user manual/", or empty without a root folder.
QString ViewerUserManualFolder();
// <root_folder> + "/data/config/" + file_name, or empty without a root folder (a settings file of the layout).
QString ConfigFileUnder(const QString& root_folder, const QString& file_name);
