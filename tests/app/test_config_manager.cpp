/*
 * Tests ConfigManager on real Config.ini files, each test under a temporary root of its own. A
 * test either writes the file by hand or lets one ConfigManager save it, then checks the bytes on
 * disk or what a new ConfigManager reads back. Only one instance at a time has a file, so tests
 * that save and then reopen put the first instance in a block that ends before the next begins.
 * The last tests cover saves that must fail and the choice and permissions of the service settings
 * file.
 */
#include <QtTest>

#include "app/status_bar_printer.h"
#include "app/viewer_core.h"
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

// A file that cannot be opened reads as empty, which makes the contains() checks of the callers
// fail.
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
    // The 42 shows that a getter returning -1 leaves its output alone, so a caller can preset a
    // default.
    QVariant v(42);
    QCOMPARE(config.GetGridConfig("rec_range", v), -1);
    QCOMPARE(v, QVariant(42));  // untouched
    // Unlike the single-value getters, the list getter clears what the caller passed in, even with
    // no file to read.
    QStringList keys{"stale"};
    config.GetDisabledNoticeList(keys);
    QVERIFY(keys.isEmpty());
  }

  void round_trip_every_group() {
    QTemporaryDir root;
    // The position in the vector becomes the key's number: the fourth colour is saved as
    // priority_3=#12abef, in lower-case hex.
    const QVector<QColor> colors{Qt::red, Qt::green, Qt::blue, QColor(0x12, 0xab, 0xEF)};
    {
      ConfigManager config(root.path());
      config.SetPropertySetting("before_use_notice_enable", false);
      config.SetPathConfig("open_tvk_file_path", "/home/user/rec files");
      // The literal is split after \xA9 because the c that follows is a hex digit and would be
      // taken into the escape. The comma, #, ; and = can have a meaning of their own in an INI
      // file, so they must survive quoting.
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

    // The first instance is gone by now; were it still alive, this one would have no file.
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
    // grid_g was not set above, so having a [grid] group is not enough for a key to be found.
    QCOMPARE(config.GetGridConfig("grid_g", v), -1);
    QStringList keys;
    config.GetDisabledNoticeList(keys);
    // The notices were set b first, yet come back in alphabetical order.
    QCOMPARE(keys, QStringList({"notice-a", "notice-b"}));
    QVector<QColor> read;
    config.GetLidarIdColors(read);
    QCOMPARE(read, colors);
  }

  void colors_data() {
    QTest::addColumn<QByteArray>("group");
    QTest::addColumn<QVector<QColor>>("expected");
    // Reading counts up from priority_0 and stops at the first missing number: without priority_2,
    // priority_3 is not reached and two colours remain.
    QTest::newRow("gap ends the list") << QByteArray("priority_0=#ff0000\npriority_1=#00FF00\npriority_3=#0000ff\n")
                                       << QVector<QColor>{Qt::red, Qt::green};
    // A colour must be # and six more characters, seven in all; this one has six, the next row
    // eight.
    QTest::newRow("no leading #") << QByteArray("priority_0=ff0000\n") << QVector<QColor>{};
    QTest::newRow("eight characters") << QByteArray("priority_0=#ff00000\n") << QVector<QColor>{};
    // A malformed entry acts like a gap: #12345 is one digit short, so blue is kept and the valid
    // priority_2 is dropped.
    QTest::newRow("bad entry ends the list")
        << QByteArray("priority_0=#0000ff\npriority_1=#12345\npriority_2=#ff0000\n") << QVector<QColor>{Qt::blue};
    // Only the length and the # decide whether an entry counts. Here zz gives red 0, 80 gives
    // green 128 and 00 gives blue 0.
    QTest::newRow("unparsable pair is 0") << QByteArray("priority_0=#zz8000\n") << QVector<QColor>{QColor(0, 0x80, 0)};
    QTest::newRow("empty group") << QByteArray() << QVector<QColor>{};
  }
  void colors() {
    QFETCH(QByteArray, group);
    QFETCH(QVector<QColor>, expected);
    QTemporaryDir root;
    WriteIni(root, "[lidar_id_color]\n" + group);
    ConfigManager config(root.path());
    // Starts with white so that a getter that appended, or left the vector alone for an empty
    // group, would fail the comparison.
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
      // The key is in the file's Property group, but this getter does not hand it out; the save
      // below must still keep it.
      QCOMPARE(config.GetPropertySetting("something_else", v), -1);
      config.SetPathConfig("save_las_file_path", "/tmp");
      QCOMPARE(config.SaveConfigToIni(), 1);
    }
    const QByteArray text = ReadIni(root);
    QVERIFY(text.contains("something_else=5"));
    QVERIFY(text.contains("keep=1"));
    QVERIFY(text.contains("save_las_file_path=/tmp"));
  }

  void second_instance_has_no_file() {
    QTemporaryDir root;
    ConfigManager first(root.path());
    // Made while first is alive, so it neither replaces Instance() nor gets a path.
    ConfigManager second(root.path());
    QCOMPARE(ConfigManager::Instance(), &first);
    QVERIFY(second.IniPath().isEmpty());
  }

  // A failed write is reported once on status-bar label 2, however often it fails.
  void unwritable_reported_once_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("Config.ini is a folder") << 0;
    QTest::newRow("root under a regular file") << 1;
    QTest::newRow("no root folder") << 2;
  }
  void unwritable_reported_once() {
    QFETCH(int, kind);
    QTemporaryDir tmp;
    QString root = tmp.path();
    if (kind == 0) {
      // A folder holding the file's name keeps Config.ini from being opened for writing.
      QVERIFY(QDir().mkpath(root + "/data/config/Config.ini"));
    } else if (kind == 1) {
      QFile file(tmp.path() + "/plain");
      QVERIFY(file.open(QIODevice::WriteOnly));
      // The path runs through a regular file, so data/config cannot be created below it. The file
      // stays on disk after QFile closes it, until tmp is removed.
      root = file.fileName() + "/below";
    } else {
      root.clear();
    }
    ViewerCore core{ViewerCore::Bare{}};
    // Put in place before the ConfigManager exists, which is not handed the printer; the spy
    // counts the signals it emits.
    core.status_bar_printer_ = new StatusBarPrinter;
    QSignalSpy label2(core.status_bar_printer_, &StatusBarPrinter::MsgWriteToLabel2);
    {
      ConfigManager config(root);
      config.SetGridConfig("grid_type", 2);
      QCOMPARE(config.SaveConfigToIni(), -1);
      QCOMPARE(config.SaveConfigToIni(), -1);
    }
    // Counted after the block, so a second message from the other save or from the destructor
    // would show up here too.
    QCOMPARE(label2.count(), 1);
    QVERIFY(label2.at(0).at(0).toString().contains("configuration"));
    // Deleted only after the ConfigManager that reports through it is gone.
    delete core.status_bar_printer_;
  }

  // Files holding service secrets are the user's: the one in the user's configuration folder wins over the
  // older place next to Config.ini, and a file other users can read is warned about.
  void service_settings_files() {
    // Points QStandardPaths at test locations instead of the user's real ones; set before
    // UserConfigFolder() is first asked.
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(QDir(root.path()).mkpath("data/config"));
    const QString old_place = root.path() + "/data/config/cloud_control.ini";
    const QString own_place = UserConfigFolder() + "/cloud_control.ini";
    // A file left by an interrupted run would win over old_place and break the next comparison.
    QFile::remove(own_place);
    // Neither file exists yet, and the older place is the answer then.
    QCOMPARE(ServiceSettingsFile(root.path(), kCloudControlSettingsFile), old_place);
    QVERIFY(ReadableByOthersWarning(old_place).isEmpty());  // missing
    QFile f(old_place);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    // Set explicitly, since the mode of a new file depends on the umask of whoever runs the test.
    QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(ReadableByOthersWarning(old_place).isEmpty());
    // Either bit alone must bring the warning: the modes tried are 0640 and 0604.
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
    // The file is empty, so its existence alone decides the choice, even with old_place still
    // there.
    QCOMPARE(ServiceSettingsFile(root.path(), kCloudControlSettingsFile), own_place);
    QVERIFY(QFile::remove(own_place));
  }
};

QTEST_GUILESS_MAIN(TestConfigManager)
#include "test_config_manager.moc"
