#pragma once
#include <QString>

// Installed layout, the same in the build tree (build/stage) and under an install prefix:
//   <root>/bin/tavik-viewer
//   <root>/data/config/Config.ini    the configuration (a portable, writable install); the defaults otherwise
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

// Where the configuration lives. A portable install the user can write keeps it beside the executable
// (<root>/data/config/Config.ini) and records into "data/record files" under the working folder. An install the
// user cannot write (a system-wide one) gives each user a Config.ini of their own in their configuration folder,
// read over the install's file, which serves as the defaults, and a record folder under their home.
struct ConfigPlace {
  QString ini_path;       // read at start, written when the main window closes; empty: none
  QString defaults_path;  // the install's Config.ini, read first; empty when ini_path is the install's own
  QString record_folder;  // the default record folder; empty: "data/record files" under the working folder
};
// True when the user can write the install's configuration folder (<root>/data/config/, made when missing)
// and its Config.ini where that exists.
bool InstallConfigWritable(const QString& root_folder);
// The choice itself: no root folder gives no file at all; a writable install its own file; otherwise the
// user's "Config.ini" in `user_config_folder` over the install's, recording under `home_folder`.
ConfigPlace ChooseConfigPlace(const QString& root_folder, bool install_writable, const QString& user_config_folder,
                              const QString& home_folder);
// The choice for this viewer and user (the configuration folder and home from QStandardPaths).
ConfigPlace ViewerConfigPlace(const QString& root_folder);

// Settings files holding a user's secrets of outside services (credentials, signing keys). They are the
// user's own: never installed, read from the user's configuration folder.
inline constexpr char kCloudControlSettingsFile[] = "cloud_control.ini";
inline constexpr char kFirmwareServiceSettingsFile[] = "firmware_service.ini";
// The base of every user's configuration folder as the XDG base-directory rules give it: `xdg_config_home`
// (the value of XDG_CONFIG_HOME) when it is an absolute path; otherwise, unset, empty or relative (which the
// rules say to ignore), `home_folder` + "/.config".
QString ConfigHomeFolder(const QByteArray& xdg_config_home, const QString& home_folder);
// The user's configuration folder of the viewer, without a trailing slash: ConfigHomeFolder of this process's
// XDG_CONFIG_HOME and home folder, followed by the application's name, for instance "~/.config/tavik-viewer"
// (the place of QStandardPaths::AppConfigLocation, whose own choice stands only in Qt's test mode).
QString UserConfigFolder();
// Where a service-settings file is read from: the user's configuration folder when the file is there (it
// wins), else the older place next to Config.ini (ConfigFileUnder(root_folder, file_name); empty without a
// root folder).
QString ServiceSettingsFile(const QString& root_folder, const QString& file_name);
// A warning for the user when the file at `path` can be read by other users (its group or everyone); empty
// when it cannot or does not exist.
QString ReadableByOthersWarning(const QString& path);
