#pragma once
#include <QColor>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

class QSettings;

// The viewer's user settings: read once from "<root>/data/config/Config.ini" at start, written when the
// main window closes. Readers supply their own defaults; getters say whether a key was found.
class ConfigManager {
 public:
  ConfigManager();
  // Uses `root_folder` in place of the parent of the executable's folder; an empty one means there is no
  // root folder, hence no configuration file.
  explicit ConfigManager(const QString& root_folder);
  ~ConfigManager();
  ConfigManager(const ConfigManager&) = delete;
  ConfigManager& operator=(const ConfigManager&) = delete;

  static ConfigManager* Instance();

  void InitConfigFromIni();
  void InitConfigFromDefault();
  // Writes every key held in memory; returns 1, or -1 when the file could not be written (reported once on
  // the status bar).
  int SaveConfigToIni();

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

 private:
  void Constructor(const QString& root_override, bool use_override);

  bool file_exists_ = false;
  QString root_folder_;
  QString ini_path_;
  QMap<QString, QVariant> property_;
  QMap<QString, QVariant> path_;
  QMap<QString, QVariant> grid_;
  QMap<QString, QVariant> disabled_notice_;
  QVector<QColor> lidar_id_colors_;
  QSettings* settings_ = nullptr;
  bool write_failure_reported_ = false;

  static ConfigManager* instance_;
};
