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
};

QTEST_GUILESS_MAIN(TestConfigSaveFailure)
#include "test_config_save_failure.moc"
