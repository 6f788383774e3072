#include "config_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

#include "base/core_services.h"
#include "base/log_category.h"

ConfigManager* ConfigManager::instance_ = nullptr;

namespace {
const char* const kProperty = "Property";
const char* const kPath = "path";
const char* const kGrid = "grid";
const char* const kDisabledNotice = "disabled_notice";
const char* const kLidarIdColor = "lidar_id_color";
// The keys of group Property that the viewer reads: the notice at start, the display point limit
// (point_budget::kSettingKey) and the firmware window's download page. Other keys stay in the file untouched.
const char* const kPropertyKeys[] = {"before_use_notice_enable", "max_display_points", "firmware_download_url"};

TVK_LOGGING_CATEGORY(lcConfig, "tvk.config")

int GetFrom(const QMap<QString, QVariant>& map, const QString& key, QVariant& value) {
  auto it = map.constFind(key);
  if (it == map.constEnd()) return -1;
  value = it.value();
  return 1;
}

int HexPair(const QString& text, int pos) {
  bool ok = false;
  const int v = text.mid(pos, 2).toInt(&ok, 16);
  return ok ? v : 0;
}
}  // namespace

ConfigManager::ConfigManager() {
  Constructor(QString(), false);
  if (file_exists_ || QFileInfo::exists(defaults_path_))
    InitConfigFromIni();
  else
    InitConfigFromDefault();
}

ConfigManager::ConfigManager(const QString& root_folder) {
  Constructor(root_folder, true);
  if (file_exists_ || QFileInfo::exists(defaults_path_))
    InitConfigFromIni();
  else
    InitConfigFromDefault();
}

ConfigManager::ConfigManager(const ConfigPlace& place) {
  Constructor(QString(), true, &place);
  if (file_exists_ || QFileInfo::exists(defaults_path_))
    InitConfigFromIni();
  else
    InitConfigFromDefault();
}

ConfigManager::~ConfigManager() {
  delete settings_;
  if (instance_ == this) instance_ = nullptr;
}

ConfigManager* ConfigManager::Instance() { return instance_; }

void ConfigManager::Constructor(const QString& root_override, bool use_override, const ConfigPlace* place) {
  if (instance_) return;
  instance_ = this;
  ConfigPlace chosen;
  if (place) {
    chosen = *place;
  } else {
    // An empty override stands for an executable without a parent folder: no configuration file at all.
    if (use_override && root_override.isEmpty()) return;
    QDir dir(use_override ? root_override : QCoreApplication::applicationDirPath());
    if (!use_override && !dir.cdUp()) {
      file_exists_ = false;
      return;
    }
    root_folder_ = dir.absolutePath();
    chosen = ViewerConfigPlace(root_folder_);  // makes the install's configuration folder when missing
  }
  ini_path_ = chosen.ini_path;
  defaults_path_ = chosen.defaults_path;
  default_record_folder_ = chosen.record_folder;
  if (ini_path_.isEmpty()) return;
  QDir().mkpath(QFileInfo(ini_path_).absolutePath());
  file_exists_ = QFileInfo::exists(ini_path_);
}

void ConfigManager::InitConfigFromIni() {
  // The install's file gives the defaults; the user's own file, read over it, wins key by key (and the colour
  // list as a whole). A file that cannot be read gives nothing: what was held before it stays.
  QStringList problems;
  QString why;
  if (!defaults_path_.isEmpty() && QFileInfo::exists(defaults_path_) && !ReadIni(defaults_path_, &why)) {
    defaults_unread_ = true;
    problems << QStringLiteral("Could not read the configuration file %1: %2. Its settings are not used.")
                    .arg(defaults_path_, why);
  }
  if (!ini_path_.isEmpty() && QFileInfo::exists(ini_path_) && !ReadIni(ini_path_, &why)) {
    own_file_unread_ = true;
    own_file_unread_why_ = why;
    problems << QStringLiteral("Could not read the configuration file %1: %2. The viewer starts with the default "
                               "settings and does not write over this file, so settings changed now are not kept; "
                               "mend or remove the file while the viewer is closed.")
                    .arg(ini_path_, why);
  }
  for (const QString& problem : qAsConst(problems)) qCWarning(lcConfig).noquote() << problem;
  read_error_ = problems.join(QStringLiteral("\n\n"));
}

bool ConfigManager::ReadIni(const QString& path, QString* why) {
  const QFileInfo info(path);
  if (info.isDir()) {
    *why = QStringLiteral("it is a folder");
    return false;
  }
  if (!info.isFile()) {  // a pipe, socket or device: opening it could wait for good
    *why = QStringLiteral("it is not a regular file");
    return false;
  }
  {
    // QSettings takes a file it cannot open for an empty one: the system's reason comes from opening it.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      *why = file.errorString();
      return false;
    }
    // Text only: a file holding NUL bytes (another file's bytes, a text in UTF-16) gives nothing, and is
    // never written over. Lines QSettings does not take (notes after '#', a byte-order mark) are no reason to
    // refuse a file: it reads every key around them, as it always has.
    if (file.readAll().contains('\0')) {
      *why = QStringLiteral("it is not a text file");
      return false;
    }
  }
  settings_ = new QSettings(path, QSettings::IniFormat);
  settings_->allKeys();  // every group parsed, so that the status covers the whole file
  if (settings_->status() == QSettings::AccessError) {
    *why = QStringLiteral("access error");
    delete settings_;
    settings_ = nullptr;
    return false;
  }
  const QStringList groups = settings_->childGroups();
  if (groups.contains(kProperty)) {
    settings_->beginGroup(kProperty);
    for (const char* key : kPropertyKeys)
      if (settings_->contains(key)) property_.insert(key, settings_->value(key));
    settings_->endGroup();
  }
  const std::pair<const char*, QMap<QString, QVariant>*> plain[] = {
      {kPath, &path_}, {kGrid, &grid_}, {kDisabledNotice, &disabled_notice_}};
  for (const auto& g : plain) {
    if (!groups.contains(g.first)) continue;
    settings_->beginGroup(g.first);
    for (const QString& key : settings_->childKeys()) g.second->insert(key, settings_->value(key));
    settings_->endGroup();
  }
  if (groups.contains(kLidarIdColor)) {
    lidar_id_colors_.clear();
    settings_->beginGroup(kLidarIdColor);
    for (int i = 0;; ++i) {
      const QString key = QStringLiteral("priority_%1").arg(i);
      if (!settings_->contains(key)) break;
      const QString text = settings_->value(key).toString();
      if (text.size() != 7 || !text.startsWith('#')) break;
      lidar_id_colors_.append(QColor(HexPair(text, 1), HexPair(text, 3), HexPair(text, 5)));
    }
    settings_->endGroup();
  }
  delete settings_;
  settings_ = nullptr;
  return true;
}

void ConfigManager::InitConfigFromDefault() {
  property_.clear();
  path_.clear();
  grid_.clear();
  disabled_notice_.clear();
  lidar_id_colors_.clear();
}

namespace {
QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The system's reason why `path` cannot be written, as far as it can be found out.
QString WriteFailureReason(const QString& path, QSettings::Status status) {
  if (path.isEmpty()) return QStringLiteral("the viewer has no configuration folder");
  if (QFileInfo(path).isDir()) return QStringLiteral("it is a folder");
  // A folder that could not be made: the reason lies with the nearest part of the path that is there.
  QString target = path;
  QString folder = QFileInfo(path).absolutePath();
  if (!QFileInfo(folder).isDir()) {
    while (!QFileInfo::exists(folder) && QFileInfo(folder).absolutePath() != folder)
      folder = QFileInfo(folder).absolutePath();
    target = folder + QStringLiteral("/Config.ini");
  }
  QSaveFile probe(target);  // the way the settings are written: a new file beside it, renamed over it
  if (!probe.open(QIODevice::WriteOnly)) return probe.errorString();
  probe.cancelWriting();
  return status == QSettings::FormatError ? QStringLiteral("format error") : QStringLiteral("access error");
}
}  // namespace

int ConfigManager::SaveConfigToIni() {
  QSettings::Status status = QSettings::AccessError;
  // A file that could not be read at start is never written over: what it holds stays for the user to mend.
  if (!ini_path_.isEmpty() && !own_file_unread_) {
    QDir().mkpath(QFileInfo(ini_path_).absolutePath());
    // A user's own file starts as a copy of the install's, keys the viewer does not know included.
    const bool seed = !defaults_path_.isEmpty() && !defaults_unread_ && !QFileInfo::exists(ini_path_) &&
                      QFileInfo::exists(defaults_path_);
    settings_ = new QSettings(ini_path_, QSettings::IniFormat);
    bool written = false;
    if (seed) {
      const QSettings defaults(defaults_path_, QSettings::IniFormat);
      for (const QString& key : defaults.allKeys()) settings_->setValue(key, defaults.value(key));
      written = true;
    }
    const std::pair<const char*, const QMap<QString, QVariant>*> groups[] = {
        {kProperty, &property_}, {kPath, &path_}, {kGrid, &grid_}, {kDisabledNotice, &disabled_notice_}};
    for (const auto& g : groups) {
      settings_->beginGroup(g.first);
      for (auto it = g.second->constBegin(); it != g.second->constEnd(); ++it) settings_->setValue(it.key(), it.value());
      settings_->endGroup();
      written = written || !g.second->isEmpty();
    }
    settings_->beginGroup(kLidarIdColor);
    for (int i = 0; i < lidar_id_colors_.size(); ++i) {
      const QColor& c = lidar_id_colors_[i];
      settings_->setValue(QStringLiteral("priority_%1").arg(i), QStringLiteral("#%1%2%3")
                                                                   .arg(c.red(), 2, 16, QChar('0'))
                                                                   .arg(c.green(), 2, 16, QChar('0'))
                                                                   .arg(c.blue(), 2, 16, QChar('0')));
    }
    settings_->endGroup();
    written = written || !lidar_id_colors_.isEmpty();
    const QByteArray before = written ? FileBytes(ini_path_) : QByteArray();
    settings_->sync();
    status = settings_->status();
    delete settings_;
    settings_ = nullptr;
    if (status == QSettings::FormatError) {
      // QSettings read lines of the file that are no setting (notes after '#'): it says "format error" from
      // then on, whatever its write did. It writes no such lines, so a write that went through changed the
      // file; nothing to write leaves the file as the user wrote it.
      status = !written || FileBytes(ini_path_) != before ? QSettings::NoError : QSettings::AccessError;
    }
  }
  if (status == QSettings::NoError) {
    save_error_.clear();
    return 1;
  }
  save_error_ = QStringLiteral("Could not save the configuration file %1: %2. The settings changed since the "
                               "viewer started are lost.")
                    .arg(ini_path_.isEmpty() ? QStringLiteral("Config.ini") : ini_path_,
                         own_file_unread_ ? QStringLiteral("it could not be read when the viewer started (%1) and is "
                                                           "left as it is")
                                                .arg(own_file_unread_why_)
                                          : WriteFailureReason(ini_path_, status));
  if (!write_failure_reported_) {
    write_failure_reported_ = true;
    CoreServices::PrintToLabel2(QStringLiteral("Could not save the configuration file %1").arg(ini_path_));
  }
  return -1;
}

void ConfigManager::SetPropertySetting(const QString& key, const QVariant& value) { property_.insert(key, value); }
void ConfigManager::SetPathConfig(const QString& key, const QVariant& value) { path_.insert(key, value); }
void ConfigManager::SetGridConfig(const QString& key, const QVariant& value) { grid_.insert(key, value); }
void ConfigManager::SetDisabledNotice(const QString& key, const QVariant& value) { disabled_notice_.insert(key, value); }
int ConfigManager::GetPropertySetting(const QString& key, QVariant& value) const { return GetFrom(property_, key, value); }
int ConfigManager::GetPathConfig(const QString& key, QVariant& value) const { return GetFrom(path_, key, value); }
int ConfigManager::GetGridConfig(const QString& key, QVariant& value) const { return GetFrom(grid_, key, value); }
void ConfigManager::GetDisabledNoticeList(QStringList& keys) const { keys = disabled_notice_.keys(); }
void ConfigManager::SetLidarIdColors(const QVector<QColor>& colors) { lidar_id_colors_ = colors; }
void ConfigManager::GetLidarIdColors(QVector<QColor>& colors) const { colors = lidar_id_colors_; }
