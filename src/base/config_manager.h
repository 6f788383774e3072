#pragma once
#include <QColor>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include "app_paths.h"

class QSettings;

// The viewer's user settings: read once at start, written when the main window closes. The file is
// "<root>/data/config/Config.ini" when the user can write it (a portable install); otherwise the user's own
// "Config.ini" in their configuration folder, read over the install's file, which serves as the defaults (see
// ConfigPlace). Readers supply their own defaults; getters say whether a key was found.
class ConfigManager {
 public:
  ConfigManager();
  // Uses `root_folder` in place of the parent of the executable's folder; an empty one means there is no
  // root folder, hence no configuration file.
  explicit ConfigManager(const QString& root_folder);
  // Uses the files of `place` as they stand.
  explicit ConfigManager(const ConfigPlace& place);
  ~ConfigManager();
  ConfigManager(const ConfigManager&) = delete;
  ConfigManager& operator=(const ConfigManager&) = delete;

  static ConfigManager* Instance();

  void InitConfigFromIni();
  void InitConfigFromDefault();
  // Writes every key held in memory; returns 1, or -1 when the file could not be written (SaveError() then
  // says why; reported once on the status bar too). The first save of a user's own file starts it from every
  // key of the install's file. The file is written anew by QSettings: lines that are no setting (notes after
  // '#' or ';') are not kept, and a "#key=value" line, which QSettings takes as the key "#key", stays as
  // "%23key=value".
  int SaveConfigToIni();
  // Why the last save failed, for the user: the file's path and the system's reason; empty after a save
  // that worked.
  QString SaveError() const { return save_error_; }
  // What could not be read at start, for the user: each file that exists but could not be read (not a regular
  // file, no access, not a text file), with the reason and what the viewer does instead; empty when every file
  // was read. Lines QSettings does not take (notes after '#') are no such reason: the keys around them are
  // read. Nothing of an unread file is used (the defaults are), and the user's own file is then never written
  // over: a save fails and says so.
  QString ReadError() const { return read_error_; }

  void SetPropertySetting(const QString& key, const QVariant& value);
  void SetPathConfig(const QString& key, const QVariant& value);
  void SetGridConfig(const QString& key, const QVariant& value);
  void SetDisabledNotice(const QString& key, const QVariant& value);
  int GetPropertySetting(const QString& key, QVariant& value) const;
  int GetPathConfig(const QString& key, QVariant& value) const;
  int GetGridConfig(const QString& key, QVariant& value) const;
  void GetDisabledNoticeList(QStringList& keys) const;
  void SetLidarIdColors(const QVector<QColor>& colors);
  void GetLidarIdColors(QVector<QColor>& colors) const;

  bool FileExists() const { return file_exists_; }
  QString RootFolder() const { return root_folder_; }
  QString IniPath() const { return ini_path_; }
  // The install's file read first as the defaults; empty when IniPath() is the install's own.
  QString DefaultsPath() const { return defaults_path_; }
  // The folder recordings go to unless the user chose one; empty: "data/record files" under the working
  // folder.
  QString DefaultRecordFolder() const { return default_record_folder_; }

 private:
  void Constructor(const QString& root_override, bool use_override, const ConfigPlace* place = nullptr);
  // Reads `path` over what is held; false, taking nothing from it, when it cannot be read or is not a text
  // file (`why` then says which).
  bool ReadIni(const QString& path, QString* why);

  bool file_exists_ = false;
  QString root_folder_;
  QString ini_path_;
  QString defaults_path_;
  QString default_record_folder_;
  QString save_error_;
  QString read_error_;
  bool own_file_unread_ = false;  // IniPath() exists but could not be read: it is left as it is
  QString own_file_unread_why_;   // and why it could not
  bool defaults_unread_ = false;  // DefaultsPath() exists but could not be read: a first save does not copy it
  QMap<QString, QVariant> property_;
  QMap<QString, QVariant> path_;
  QMap<QString, QVariant> grid_;
  QMap<QString, QVariant> disabled_notice_;
  QVector<QColor> lidar_id_colors_;
  QSettings* settings_ = nullptr;
  bool write_failure_reported_ = false;

  static ConfigManager* instance_;
};
