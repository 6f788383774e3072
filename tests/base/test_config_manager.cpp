#include <QStandardPaths>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

#include "base/app_paths.h"
#include "base/config_manager.h"

namespace {
QString IniOf(const QTemporaryDir& root) { return root.path() + "/data/config/Config.ini"; }

void WriteIni(const QTemporaryDir& root, const QByteArray& text) {
  QDir().mkpath(root.path() + "/data/config");
  QFile f(IniOf(root));
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text);
}

QByteArray ReadIni(const QTemporaryDir& root) {
  QFile f(IniOf(root));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

class TestConfigManager : public QObject {
  Q_OBJECT
 private slots:
  void missing_folder_is_created() {
    QTemporaryDir root;
    ConfigManager config(root.path());
    QCOMPARE(ConfigManager::Instance(), &config);
    QVERIFY(QFileInfo(root.path() + "/data/config").isDir());
    QVERIFY(!config.FileExists());
    QCOMPARE(config.IniPath(), IniOf(root));
    QVariant v(42);
    QCOMPARE(config.GetGridConfig("rec_range", v), -1);
    QCOMPARE(v, QVariant(42));  // untouched
    QStringList keys{"stale"};
    config.GetDisabledNoticeList(keys);
    QVERIFY(keys.isEmpty());
  }

  void round_trip_every_group() {
    QTemporaryDir root;
    const QVector<QColor> colors{Qt::red, Qt::green, Qt::blue, QColor(0x12, 0xab, 0xEF)};
    {
      ConfigManager config(root.path());
      config.SetPropertySetting("before_use_notice_enable", false);
      config.SetPathConfig("open_tvk_file_path", "/home/user/rec files");
      config.SetPathConfig("record_file_path", QString::fromUtf8("/data/r\xC3\xA9""c, #1; x=y"));
      config.SetGridConfig("grid_type", 1);
      config.SetGridConfig("grid_r", 77);
      config.SetGridConfig("grid_r", 78);  // the last value wins
      config.SetDisabledNotice("notice-b", 1);
      config.SetDisabledNotice("notice-a", 1);
      config.SetLidarIdColors(colors);
      QCOMPARE(config.SaveConfigToIni(), 1);
    }
    const QByteArray text = ReadIni(root);
    QVERIFY2(text.contains("priority_0=#ff0000"), text.constData());
    QVERIFY(text.contains("priority_2=#0000ff"));
    QVERIFY(text.contains("priority_3=#12abef"));

    ConfigManager config(root.path());
    QVERIFY(config.FileExists());
    QVariant v;
    QCOMPARE(config.GetPropertySetting("before_use_notice_enable", v), 1);
    QCOMPARE(v.toBool(), false);
    QCOMPARE(config.GetPathConfig("open_tvk_file_path", v), 1);
    QCOMPARE(v.toString(), QString("/home/user/rec files"));
    QCOMPARE(config.GetPathConfig("record_file_path", v), 1);
    QCOMPARE(v.toString(), QString::fromUtf8("/data/r\xC3\xA9""c, #1; x=y"));
    QCOMPARE(config.GetGridConfig("grid_type", v), 1);
    QCOMPARE(v.toInt(), 1);
    QCOMPARE(config.GetGridConfig("grid_r", v), 1);
    QCOMPARE(v.toInt(), 78);
    QCOMPARE(config.GetGridConfig("grid_g", v), -1);
    QStringList keys;
    config.GetDisabledNoticeList(keys);
    QCOMPARE(keys, QStringList({"notice-a", "notice-b"}));
    QVector<QColor> read;
    config.GetLidarIdColors(read);
    QCOMPARE(read, colors);
  }

  void colors_data() {
    QTest::addColumn<QByteArray>("group");
    QTest::addColumn<QVector<QColor>>("expected");
    QTest::newRow("gap ends the list") << QByteArray("priority_0=#ff0000\npriority_1=#00FF00\npriority_3=#0000ff\n")
                                       << QVector<QColor>{Qt::red, Qt::green};
    QTest::newRow("no leading #") << QByteArray("priority_0=ff0000\n") << QVector<QColor>{};
    QTest::newRow("eight characters") << QByteArray("priority_0=#ff00000\n") << QVector<QColor>{};
    QTest::newRow("bad entry ends the list")
        << QByteArray("priority_0=#0000ff\npriority_1=#12345\npriority_2=#ff0000\n") << QVector<QColor>{Qt::blue};
    QTest::newRow("unparsable pair is 0") << QByteArray("priority_0=#zz8000\n") << QVector<QColor>{QColor(0, 0x80, 0)};
    QTest::newRow("empty group") << QByteArray() << QVector<QColor>{};
  }
  void colors() {
    QFETCH(QByteArray, group);
    QFETCH(QVector<QColor>, expected);
    QTemporaryDir root;
    WriteIni(root, "[lidar_id_color]\n" + group);
    ConfigManager config(root.path());
    QVector<QColor> read{Qt::white};
    config.GetLidarIdColors(read);
    QCOMPARE(read, expected);
  }

  void property_reads_one_key_and_save_keeps_others() {
    QTemporaryDir root;
    WriteIni(root, "[Property]\nbefore_use_notice_enable=true\nsomething_else=5\n[other]\nkeep=1\n");
    {
      ConfigManager config(root.path());
      QVariant v;
      QCOMPARE(config.GetPropertySetting("before_use_notice_enable", v), 1);
      QVERIFY(v.toBool());
      QCOMPARE(config.GetPropertySetting("something_else", v), -1);
      config.SetPathConfig("save_las_file_path", "/tmp");
      QCOMPARE(config.SaveConfigToIni(), 1);
    }
    const QByteArray text = ReadIni(root);
    QVERIFY(text.contains("something_else=5"));
    QVERIFY(text.contains("keep=1"));
    QVERIFY(text.contains("save_las_file_path=/tmp"));
  }

  // A Config.ini written by hand with lines QSettings does not take (notes after '#', a byte-order mark, a
  // line without '=', a group left open) gives every key around them, with nothing said, as QSettings always
  // read it; the save works. It writes the file anew: the notes are gone, a "#key=value" line stays as the key
  // "%23key", and the file then reads without a fault. With nothing to save the file is left as it is.
  void hand_written_lines_read_and_saved_data() {
    QTest::addColumn<QByteArray>("text");
    const QByteArray good = "[Property]\nbefore_use_notice_enable=false\n[grid]\ngrid_r=5\n";
    QTest::newRow("notes after #") << QByteArray("# site defaults\n[Property]\n# no notice\nbefore_use_notice_enable=false\n"
                                                 "[grid]\ngrid_r=5\n#grid_g=7\n");
    QTest::newRow("byte-order mark, CRLF")
        << QByteArray("\xEF\xBB\xBF[Property]\r\nbefore_use_notice_enable=false\r\n[grid]\r\ngrid_r=5\r\n");
    QTest::newRow("a line that is no setting") << good + "[path]\nopen_tvk_file_path\n";
    QTest::newRow("a group left open") << QByteArray("[grid\ngrid_r=5\n[Property]\nbefore_use_notice_enable=false\n");
  }
  void hand_written_lines_read_and_saved() {
    QFETCH(QByteArray, text);
    QTemporaryDir root;
    WriteIni(root, text);
    {
      ConfigManager config(root.path());
      QCOMPARE(config.ReadError(), QString());
      QVariant v;
      QCOMPARE(config.GetPropertySetting("before_use_notice_enable", v), 1);
      QCOMPARE(v.toBool(), false);
      QCOMPARE(config.GetGridConfig("grid_r", v), 1);
      QCOMPARE(v.toInt(), 5);
      QCOMPARE(config.GetGridConfig("grid_g", v), -1);  // "#grid_g" is another key
      config.SetPathConfig("save_las_file_path", "/tmp");
      QCOMPARE(config.SaveConfigToIni(), 1);
      QCOMPARE(config.SaveError(), QString());
    }
    const QByteArray saved = ReadIni(root);
    for (const char* line : {"before_use_notice_enable=false", "grid_r=5", "save_las_file_path=/tmp"})
      QVERIFY2(saved.contains(line), saved.constData());
    QVERIFY2(!saved.contains("# ") && !saved.contains("\n#"), saved.constData());
    if (text.contains("#grid_g=7")) QVERIFY2(saved.contains("%23grid_g=7"), saved.constData());
    ConfigManager again(root.path());
    QCOMPARE(again.ReadError(), QString());
    QVariant v;
    QCOMPARE(again.GetPathConfig("save_las_file_path", v), 1);
    QCOMPARE(again.GetGridConfig("grid_r", v), 1);
  }
  void notes_alone_left_as_they_are() {
    QTemporaryDir root;
    const QByteArray text = "# nothing set yet\n";
    WriteIni(root, text);
    ConfigManager config(root.path());
    QCOMPARE(config.ReadError(), QString());
    QCOMPARE(config.SaveConfigToIni(), 1);
    QCOMPARE(ReadIni(root), text);
  }

  // A Config.ini that exists but cannot be read (not a regular file, no access, not text) gives none of its
  // settings (the defaults are used), says which file and why, and is never written over: the save fails,
  // says so, and leaves the file as the user had it.
  void unreadable_file_ignored_and_left_as_it_is_data() {
    QTest::addColumn<int>("kind");  // 0: a file holding `text`; 1: a folder; 2: a file its owner may not read;
                                    // 3: a named pipe
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");
    const QByteArray good = "[Property]\nbefore_use_notice_enable=false\n[grid]\ngrid_r=5\n";
    QTest::newRow("binary") << 0 << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + good << "it is not a text file";
    QTest::newRow("UTF-16") << 0 << QByteArray("\xFF\xFE[\0g\0r\0i\0d\0]\0\n\0", 16) << "it is not a text file";
    QTest::newRow("a folder") << 1 << QByteArray() << "it is a folder";
    QTest::newRow("a named pipe") << 3 << QByteArray() << "it is not a regular file";
    if (::geteuid() != 0)  // permission bits bind users other than root
      QTest::newRow("not readable") << 2 << good << "Permission denied";
  }
  void unreadable_file_ignored_and_left_as_it_is() {
    QFETCH(int, kind);
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    QTemporaryDir root;
    if (kind == 1) {
      QVERIFY(QDir().mkpath(IniOf(root)));
    } else if (kind == 3) {
      QVERIFY(QDir().mkpath(root.path() + "/data/config"));
      QVERIFY(::mkfifo(QFile::encodeName(IniOf(root)).constData(), 0600) == 0);
    } else {
      WriteIni(root, text);
      if (kind == 2) QVERIFY(QFile::setPermissions(IniOf(root), QFile::WriteOwner));
    }
    {
      ConfigManager config(root.path());
      QVERIFY(config.FileExists());
      QCOMPARE(config.ReadError(),
               "Could not read the configuration file " + IniOf(root) + ": " + reason +
                   ". The viewer starts with the default settings and does not write over this file, so settings "
                   "changed now are not kept; mend or remove the file while the viewer is closed.");
      QVariant v(42);
      QCOMPARE(config.GetGridConfig("grid_r", v), -1);
      QCOMPARE(config.GetPropertySetting("before_use_notice_enable", v), -1);
      QCOMPARE(v, QVariant(42));
      config.SetGridConfig("grid_r", 9);
      QCOMPARE(config.SaveConfigToIni(), -1);
      QCOMPARE(config.SaveError(), "Could not save the configuration file " + IniOf(root) +
                                       ": it could not be read when the viewer started (" + reason +
                                       ") and is left as it is. The settings changed since the viewer started are "
                                       "lost.");
    }
    if (kind == 1) {
      QVERIFY(QFileInfo(IniOf(root)).isDir());
    } else if (kind == 3) {
      QVERIFY(QFileInfo::exists(IniOf(root)) && !QFileInfo(IniOf(root)).isFile());
    } else {
      if (kind == 2) QVERIFY(QFile::setPermissions(IniOf(root), QFile::ReadOwner | QFile::WriteOwner));
      QCOMPARE(ReadIni(root), text);
    }
    QCOMPARE(QDir(root.path() + "/data/config").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System),
             QStringList({"Config.ini"}));
  }

  // Installed for all users: a user's own file that cannot be read leaves the install's defaults in use; an
  // install's file that cannot be read gives no defaults, is said too, and the user's first save does not
  // begin from it. Neither file is written over.
  void unreadable_file_installed_for_all_data() {
    QTest::addColumn<bool>("own_bad");
    QTest::addColumn<bool>("install_bad");
    QTest::newRow("the user's own file") << true << false;
    QTest::newRow("the install's file") << false << true;
    QTest::newRow("both") << true << true;
  }
  void unreadable_file_installed_for_all() {
    QFETCH(bool, own_bad);
    QFETCH(bool, install_bad);
    QTemporaryDir install;
    QTemporaryDir user;
    const QByteArray install_text =
        install_bad ? QByteArray("[grid]\ngrid_r=12\n\0\n", 19) : QByteArray("[grid]\ngrid_r=12\n");
    WriteIni(install, install_text);
    const QString own = user.path() + "/tavik-viewer/Config.ini";
    const QByteArray own_text("[grid]\ngrid_g=34\n\0\n", 19);
    if (own_bad) {
      QVERIFY(QDir().mkpath(user.path() + "/tavik-viewer"));
      QFile f(own);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(own_text);
    }
    const ConfigPlace place = ChooseConfigPlace(install.path(), false, user.path() + "/tavik-viewer", "/home/ann");
    {
      ConfigManager config(place);
      QStringList said;
      if (install_bad)
        said << "Could not read the configuration file " + IniOf(install) +
                    ": it is not a text file. Its settings are not used.";
      if (own_bad)
        said << "Could not read the configuration file " + own +
                    ": it is not a text file. The viewer starts with the default settings and does not write over this "
                    "file, so settings changed now are not kept; mend or remove the file while the viewer is closed.";
      QCOMPARE(config.ReadError(), said.join("\n\n"));
      QVariant v;
      QCOMPARE(config.GetGridConfig("grid_r", v), install_bad ? -1 : 1);
      QCOMPARE(config.GetGridConfig("grid_g", v), -1);
      config.SetPathConfig("save_las_file_path", "/tmp");
      QCOMPARE(config.SaveConfigToIni(), own_bad ? -1 : 1);
    }
    QCOMPARE(ReadIni(install), install_text);
    QFile f(own);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray written = f.readAll();
    if (own_bad) {
      QCOMPARE(written, own_text);
    } else {
      QVERIFY2(written.contains("save_las_file_path=/tmp"), written.constData());
      QVERIFY2(!written.contains("grid_r"), written.constData());  // nothing begun from the install's bad file
    }
  }

  // The settings of group Property that the viewer reads (the notice at start, the display point limit, the
  // firmware window's download page) are taken from the file; other keys of the group are not, yet stay.
  void property_keys_of_the_viewer_are_read() {
    QTemporaryDir root;
    WriteIni(root, "[Property]\nmax_display_points=2000000\nfirmware_download_url=https://fw.example/x\n"
                   "before_use_notice_enable=false\nsomething_else=5\n");
    ConfigManager config(root.path());
    QVariant v;
    QCOMPARE(config.GetPropertySetting("max_display_points", v), 1);
    QCOMPARE(v.toString(), QString("2000000"));
    QCOMPARE(config.GetPropertySetting("firmware_download_url", v), 1);
    QCOMPARE(v.toString(), QString("https://fw.example/x"));
    QCOMPARE(config.GetPropertySetting("before_use_notice_enable", v), 1);
    QCOMPARE(v.toBool(), false);
    QCOMPARE(config.GetPropertySetting("something_else", v), -1);
  }

  void second_instance_has_no_file() {
    QTemporaryDir root;
    ConfigManager first(root.path());
    ConfigManager second(root.path());
    QCOMPARE(ConfigManager::Instance(), &first);
    QVERIFY(second.IniPath().isEmpty());
  }

  // Where the configuration lives: a writable install keeps it beside the executable and records under the
  // working folder; an install the user cannot write gives the user's own file over the install's, and a
  // record folder under the user's home.
  void config_place_data() {
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QString>("defaults");
    QTest::addColumn<QString>("records");
    const QString user = "/home/ann/.config/tavik-viewer";
    QTest::newRow("portable, writable") << "/opt/tv" << true << user << "/home/ann"
                                        << "/opt/tv/data/config/Config.ini" << "" << "";
    QTest::newRow("system-wide") << "/usr/local" << false << user << "/home/ann" << user + "/Config.ini"
                                 << "/usr/local/data/config/Config.ini" << "/home/ann/tavik-viewer/record files";
    QTest::newRow("XDG_CONFIG_HOME elsewhere") << "/usr" << false << "/cfg/tavik-viewer" << "/home/bo"
                                               << "/cfg/tavik-viewer/Config.ini" << "/usr/data/config/Config.ini"
                                               << "/home/bo/tavik-viewer/record files";
    QTest::newRow("no home") << "/usr" << false << user << "" << user + "/Config.ini"
                             << "/usr/data/config/Config.ini" << "";
    QTest::newRow("no folder of the user's") << "/usr" << false << "" << "/home/ann"
                                             << "/usr/data/config/Config.ini" << "" << "";
    QTest::newRow("no root folder") << "" << false << user << "/home/ann" << "" << "" << "";
  }
  void config_place() {
    QFETCH(QString, root);
    QFETCH(bool, writable);
    QFETCH(QString, user);
    QFETCH(QString, home);
    const ConfigPlace place = ChooseConfigPlace(root, writable, user, home);
    QTEST(place.ini_path, "ini");
    QTEST(place.defaults_path, "defaults");
    QTEST(place.record_folder, "records");
  }

  // The install's configuration folder counts as writable when this user can write it (made when missing)
  // and its Config.ini.
  void install_writable() {
    QTemporaryDir tmp;
    QVERIFY(InstallConfigWritable(tmp.path()));
    QVERIFY(QFileInfo(tmp.path() + "/data/config").isDir());
    QFile file(tmp.path() + "/plain");
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(!InstallConfigWritable(file.fileName()));  // its folder cannot be made
    QVERIFY(!InstallConfigWritable(QString()));
    if (::geteuid() != 0) {  // permission bits bind users other than root
      QFile ini(tmp.path() + "/data/config/Config.ini");
      QVERIFY(ini.open(QIODevice::WriteOnly));
      ini.close();
      QVERIFY(ini.setPermissions(QFile::ReadOwner));
      QVERIFY(!InstallConfigWritable(tmp.path()));
      QVERIFY(ini.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
      QVERIFY(InstallConfigWritable(tmp.path()));
      QVERIFY(QFile::setPermissions(tmp.path() + "/data/config", QFile::ReadOwner | QFile::ExeOwner));
      QVERIFY(!InstallConfigWritable(tmp.path()));
      QVERIFY(QFile::setPermissions(tmp.path() + "/data/config",
                                    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
  }

  // The user's own file is read over the install's defaults, key by key; the first save begins it from every
  // key of the install's file; the install's file is never written.
  void user_file_over_install_defaults() {
    QTemporaryDir install;
    QTemporaryDir user;
    WriteIni(install,
             "[grid]\ngrid_r=12\ngrid_g=34\n[lidar_id_color]\npriority_0=#ff0000\npriority_1=#00ff00\n"
             "[site]\nowner=admin\n");
    const QByteArray install_text = ReadIni(install);
    ConfigPlace place = ChooseConfigPlace(install.path(), false, user.path() + "/tavik-viewer", "/home/ann");
    {
      ConfigManager config(place);
      QVERIFY(!config.FileExists());
      QCOMPARE(config.DefaultsPath(), IniOf(install));
      QCOMPARE(config.DefaultRecordFolder(), QString("/home/ann/tavik-viewer/record files"));
      QVariant v;
      QCOMPARE(config.GetGridConfig("grid_r", v), 1);
      QCOMPARE(v.toInt(), 12);
      QVector<QColor> colors;
      config.GetLidarIdColors(colors);
      QCOMPARE(colors, QVector<QColor>({Qt::red, Qt::green}));
      config.SetGridConfig("grid_r", 99);
      config.SetLidarIdColors({Qt::blue});
      config.SetPropertySetting("before_use_notice_enable", false);
      QCOMPARE(config.SaveConfigToIni(), 1);
    }
    QCOMPARE(ReadIni(install), install_text);
    QFile own(user.path() + "/tavik-viewer/Config.ini");
    QVERIFY(own.open(QIODevice::ReadOnly));
    const QByteArray own_text = own.readAll();
    for (const char* line : {"grid_r=99", "grid_g=34", "owner=admin", "before_use_notice_enable=false",
                             "priority_0=#0000ff"})
      QVERIFY2(own_text.contains(line), own_text.constData());
    own.close();

    // Later defaults of the install reach keys the user never set; the user's own keys win.
    WriteIni(install, "[grid]\ngrid_r=12\ngrid_b=56\n");
    ConfigManager config(place);
    QVERIFY(config.FileExists());
    QVariant v;
    QCOMPARE(config.GetGridConfig("grid_r", v), 1);
    QCOMPARE(v.toInt(), 99);
    QCOMPARE(config.GetGridConfig("grid_b", v), 1);
    QCOMPARE(v.toInt(), 56);
    QCOMPARE(config.GetPropertySetting("before_use_notice_enable", v), 1);
    QCOMPARE(v.toBool(), false);
  }

  // A user's first start on a system-wide install behaves as the install's Config.ini says, every key, also
  // when the administrator wrote notes into it; nothing is said, and the user's first save begins from it.
  void install_defaults_with_notes_at_first_start() {
    QTemporaryDir install;
    QTemporaryDir user;
    WriteIni(install,
             "# Lab defaults for every user of this computer\n[Property]\n# no notice for the lab\n"
             "before_use_notice_enable=false\nmax_display_points=2000000\nfirmware_download_url=https://fw.example/x\n"
             "[path]\nrecord_file_path=/srv/records\n[grid]\ngrid_type=1\ngrid_r=12\n"
             "[disabled_notice]\nnotice-a=1\n[lidar_id_color]\npriority_0=#ff0000\n");
    const ConfigPlace place = ChooseConfigPlace(install.path(), false, user.path() + "/tavik-viewer", "/home/ann");
    {
      ConfigManager config(place);
      QVERIFY(!config.FileExists());
      QCOMPARE(config.ReadError(), QString());
      QVariant v;
      QCOMPARE(config.GetPropertySetting("before_use_notice_enable", v), 1);
      QCOMPARE(v.toBool(), false);
      QCOMPARE(config.GetPropertySetting("max_display_points", v), 1);
      QCOMPARE(v.toString(), QString("2000000"));
      QCOMPARE(config.GetPropertySetting("firmware_download_url", v), 1);
      QCOMPARE(v.toString(), QString("https://fw.example/x"));
      QCOMPARE(config.GetPathConfig("record_file_path", v), 1);
      QCOMPARE(v.toString(), QString("/srv/records"));
      QCOMPARE(config.GetGridConfig("grid_type", v), 1);
      QCOMPARE(v.toInt(), 1);
      QCOMPARE(config.GetGridConfig("grid_r", v), 1);
      QCOMPARE(v.toInt(), 12);
      QStringList notices;
      config.GetDisabledNoticeList(notices);
      QCOMPARE(notices, QStringList{"notice-a"});
      QVector<QColor> colors;
      config.GetLidarIdColors(colors);
      QCOMPARE(colors, QVector<QColor>{Qt::red});
      QCOMPARE(config.SaveConfigToIni(), 1);
    }
    QFile own(user.path() + "/tavik-viewer/Config.ini");
    QVERIFY(own.open(QIODevice::ReadOnly));
    const QByteArray own_text = own.readAll();
    for (const char* line : {"before_use_notice_enable=false", "max_display_points=2000000", "grid_r=12",
                             "record_file_path=/srv/records", "notice-a=1", "priority_0=#ff0000"})
      QVERIFY2(own_text.contains(line), own_text.constData());
  }

  // The user's configuration folder (Config.ini of a system-wide install, the files of service secrets) is
  // under XDG_CONFIG_HOME only when that is an absolute path; unset, empty or relative (the XDG base-directory
  // rules say to ignore a relative one) it is under $HOME/.config, never under the working folder.
  void user_config_folder_data() {
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("xdg");
    QTest::addColumn<QString>("base");  // "~" stands for the home folder, "cwd" for the working folder
    QTest::newRow("absolute") << true << QByteArray("/srv/cfg") << "/srv/cfg";
    QTest::newRow("absolute, trailing slash") << true << QByteArray("/srv/cfg/") << "/srv/cfg";
    QTest::newRow("unset") << false << QByteArray() << "~/.config";
    QTest::newRow("empty") << true << QByteArray() << "~/.config";
    QTest::newRow("relative") << true << QByteArray("cfg") << "~/.config";
    QTest::newRow("relative, ./") << true << QByteArray("./cfg") << "~/.config";
    QTest::newRow("relative, ../") << true << QByteArray("../cfg") << "~/.config";
    QTest::newRow("a ~ the shell did not expand") << true << QByteArray("~/cfg") << "~/.config";
  }
  void user_config_folder() {
    QFETCH(bool, set);
    QFETCH(QByteArray, xdg);
    QFETCH(QString, base);
    QTemporaryDir home;
    QTemporaryDir work;
    QTemporaryDir root;
    QVERIFY(home.isValid() && work.isValid() && root.isValid());
    struct Restore {
      QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
      bool had_xdg = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
      QByteArray home = qgetenv("HOME");
      QString cwd = QDir::currentPath();
      bool test_mode = QStandardPaths::isTestModeEnabled();
      ~Restore() {
        if (had_xdg) qputenv("XDG_CONFIG_HOME", xdg);
        else qunsetenv("XDG_CONFIG_HOME");
        qputenv("HOME", home);
        QDir::setCurrent(cwd);
        QStandardPaths::setTestModeEnabled(test_mode);
      }
    } restore;
    QStandardPaths::setTestModeEnabled(false);
    qputenv("HOME", QFile::encodeName(home.path()));
    if (set) qputenv("XDG_CONFIG_HOME", xdg);
    else qunsetenv("XDG_CONFIG_HOME");
    QVERIFY(QDir::setCurrent(work.path()));
    const QString expected_base = base.startsWith('~') ? home.path() + base.mid(1) : base;
    QCOMPARE(ConfigHomeFolder(xdg, home.path()), expected_base);
    const QString app = QCoreApplication::applicationName();
    QCOMPARE(UserConfigFolder(), expected_base + "/" + app);
    // A file of service secrets in the folder a relative value names under the working folder is not read.
    if (!xdg.isEmpty() && !xdg.startsWith('/')) {
      const QString beside = work.path() + "/" + QString::fromLatin1(xdg) + "/" + app;
      QVERIFY(QDir().mkpath(beside));
      QFile file(beside + "/" + kCloudControlSettingsFile);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.close();
      QCOMPARE(ServiceSettingsFile(root.path(), kCloudControlSettingsFile),
               root.path() + "/data/config/" + kCloudControlSettingsFile);
    }
  }

  // Files holding service secrets are the user's: the one in the user's configuration folder wins over the
  // older place next to Config.ini, and a file other users can read is warned about.
  void service_settings_files() {
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(QDir(root.path()).mkpath("data/config"));
    const QString old_place = root.path() + "/data/config/cloud_control.ini";
    const QString own_place = UserConfigFolder() + "/cloud_control.ini";
    QFile::remove(own_place);
    QCOMPARE(ServiceSettingsFile(root.path(), kCloudControlSettingsFile), old_place);
    QVERIFY(ReadableByOthersWarning(old_place).isEmpty());  // missing
    QFile f(old_place);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(ReadableByOthersWarning(old_place).isEmpty());
    for (QFile::Permissions others : {QFile::ReadGroup, QFile::ReadOther}) {
      QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | others));
      QCOMPARE(ReadableByOthersWarning(old_place),
               old_place + " holds secrets of an outside service and can be read by other users; make it "
                           "readable by its owner only (chmod 600).");
    }
    QVERIFY(QDir().mkpath(UserConfigFolder()));
    QFile own(own_place);
    QVERIFY(own.open(QIODevice::WriteOnly));
    own.close();
    QCOMPARE(ServiceSettingsFile(root.path(), kCloudControlSettingsFile), own_place);
    QVERIFY(QFile::remove(own_place));
  }
};

QTEST_GUILESS_MAIN(TestConfigManager)
#include "test_config_manager.moc"
