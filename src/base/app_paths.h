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

// Settings files holding a user's secrets of outside services (credentials, signing keys). They are the
// user's own: never installed, read from the user's configuration folder.
inline constexpr char kCloudControlSettingsFile[] = "cloud_control.ini";
inline constexpr char kFirmwareServiceSettingsFile[] = "firmware_service.ini";
// The user's configuration folder of the viewer (QStandardPaths::AppConfigLocation, for instance
// "~/.config/tavik-viewer"), without a trailing slash.
QString UserConfigFolder();
// Where a service-settings file is read from: the user's configuration folder when the file is there (it
// wins), else the older place next to Config.ini (ConfigFileUnder(root_folder, file_name); empty without a
// root folder).
QString ServiceSettingsFile(const QString& root_folder, const QString& file_name);
// A warning for the user when the file at `path` can be read by other users (its group or everyone); empty
// when it cannot or does not exist.
QString ReadableByOthersWarning(const QString& path);
