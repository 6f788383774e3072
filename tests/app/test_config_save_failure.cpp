// The configuration's failed save as the viewer shows it: the reason for the message box the main window shows,
// and one text on the status bar of the viewer's core, however often the save fails (the configuration itself
// is tested in tests/base).
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "app/status_bar_printer.h"
#include "app/viewer_core.h"
#include "base/app_paths.h"
#include "base/config_manager.h"
#include "support/small_disk.h"

namespace {
bool g_private_mounts = false;  // this test has a mount namespace of its own (root only)
}  // namespace

class TestConfigSaveFailure : public QObject {
  Q_OBJECT
 private slots:
  // A failed write says which file and why (for the message box the main window shows) and is reported
  // once on status-bar label 2, however often it fails.
  void unwritable_reported_once_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reason");
    // A folder in its place could not be read at start either, and is left as it is.
    QTest::newRow("Config.ini is a folder")
        << 0 << "it could not be read when the viewer started (it is a folder) and is left as it is";
    QTest::newRow("install and user folders under a regular file") << 1 << "Not a directory";
    QTest::newRow("no root folder") << 2 << "the viewer has no configuration folder";
  }
  void unwritable_reported_once() {
    QFETCH(int, kind);
    QFETCH(QString, reason);
    QTemporaryDir tmp;
    QString root = tmp.path();
    ViewerCore core{ViewerCore::Bare{}};
    core.status_bar_printer_ = new StatusBarPrinter;
    QSignalSpy label2(core.status_bar_printer_, &StatusBarPrinter::MsgWriteToLabel2);
    {
      std::unique_ptr<ConfigManager> config;
      if (kind == 0) {
        QVERIFY(QDir().mkpath(root + "/data/config/Config.ini"));
        config.reset(new ConfigManager(root));
      } else if (kind == 1) {
        QFile file(tmp.path() + "/plain");
        QVERIFY(file.open(QIODevice::WriteOnly));
        root = file.fileName() + "/below";
        QVERIFY(!InstallConfigWritable(root));
        config.reset(new ConfigManager(ChooseConfigPlace(root, false, file.fileName() + "/config", tmp.path())));
        QCOMPARE(config->IniPath(), file.fileName() + "/config/Config.ini");
      } else {
        config.reset(new ConfigManager(QString()));
      }
      config->SetGridConfig("grid_type", 2);
      QVERIFY(config->SaveError().isEmpty());
      QCOMPARE(config->SaveConfigToIni(), -1);
      QCOMPARE(config->SaveConfigToIni(), -1);
      const QString error = config->SaveError();
      QVERIFY2(error.startsWith("Could not save the configuration file " +
                                (kind == 2 ? QString("Config.ini") : config->IniPath()) + ": " + reason + "."),
               qPrintable(error));
    }
    QCOMPARE(label2.count(), 1);
    QVERIFY(label2.at(0).at(0).toString().contains("configuration"));
    delete core.status_bar_printer_;
  }

  // Once QSettings has read notes after '#' it says "format error" whatever its write does: a write that
  // failed is still told, and the file is left as it was. Here Config.ini is a file mounted over it (as a
  // container shares one file), which the new file cannot be renamed over; the file is edited while the viewer
  // runs, so that the save reads it again.
  void failed_write_of_a_file_with_notes_told() {
    if (!g_private_mounts) QSKIP("no private mount namespace here (needs root)");
    QTemporaryDir root;
    const QString ini = root.path() + "/data/config/Config.ini";
    const QString shared = root.path() + "/shared.ini";
    const QByteArray text = "# my note\n[grid]\ngrid_r=5\n";
    QVERIFY(QDir().mkpath(root.path() + "/data/config"));
    const auto write = [](const QString& path, const QByteArray& bytes) {
      QFile f(path);
      return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    };
    QVERIFY(write(shared, text) && write(ini, QByteArray()));
    QVERIFY(::mount(QFile::encodeName(shared).constData(), QFile::encodeName(ini).constData(), nullptr, MS_BIND,
                    nullptr) == 0);
    {
      ConfigManager config(root.path());
      QCOMPARE(config.ReadError(), QString());
      QVariant v;
      QCOMPARE(config.GetGridConfig("grid_r", v), 1);
      QVERIFY(write(ini, text + "# edited\n"));
      config.SetGridConfig("grid_r", 6);
      QCOMPARE(config.SaveConfigToIni(), -1);
      QVERIFY2(config.SaveError().startsWith("Could not save the configuration file " + ini + ": "),
               qPrintable(config.SaveError()));
    }
    QFile f(ini);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), text + "# edited\n");
    f.close();
    QVERIFY(::umount(QFile::encodeName(ini).constData()) == 0);
  }
};

int main(int argc, char** argv) {
  // The private mount namespace needs a process without threads yet.
  g_private_mounts = test_support::PrivateMountNamespace();
  QCoreApplication app(argc, argv);
  TestConfigSaveFailure test;
  return QTest::qExec(&test, argc, argv);
}
#include "test_config_save_failure.moc"
