#include <QSettings>
#include <QTest>
#include <QLabel>
#include <QLayout>
#include <QStatusBar>
#include <thread>

#include "app/status_bar_printer.h"
#include "app/viewer_core.h"
#include "base/core_services.h"
#include "base/config_manager.h"
#include "support/wait_until.h"
#include "ui/viewer_mainwindow.h"

class TestMainwindow : public QObject {
  Q_OBJECT
 private slots:
  void window_without_core() {
    QVERIFY(!ViewerCore::Instance());
    CoreServices::PrintToLabel1("dropped");  // harmless before the core exists
    ViewerMainwindow window(MainWindowServices::FromCore());
    QCOMPARE(window.StatusLabel1()->text(), QString("Ready..."));
    QCOMPARE(window.StatusLabel2()->text(), QString());
    QCOMPARE(window.centralWidget(), window.SceneHost());
    QCOMPARE(window.SceneHost()->objectName(), QString("sceneHost"));
    QVERIFY(window.SceneHost()->layout());
    QCOMPARE(window.SceneHost()->layout()->contentsMargins(), QMargins());
    window.InitBeforeUseMessage();
    window.OpenTvkFile(QString());
  }

  void status_bar_slot_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("label1");
    QTest::addColumn<QString>("label2");
    QTest::newRow("1") << 1 << "text" << "";
    QTest::newRow("2") << 2 << "Ready..." << "text";
    QTest::newRow("0 ignored") << 0 << "Ready..." << "";
    QTest::newRow("3 ignored") << 3 << "Ready..." << "";
  }
  void status_bar_slot() {
    QFETCH(int, index);
    QFETCH(QString, label1);
    QFETCH(QString, label2);
    ViewerMainwindow window(MainWindowServices::FromCore());
    window.MsgStatusBarDisplayHandle(index, "text");
    QCOMPARE(window.StatusLabel1()->text(), label1);
    QCOMPARE(window.StatusLabel2()->text(), label2);
  }

  // Texts printed on any thread reach the window's labels through the printer thread.
  void printing_from_worker_thread_reaches_labels() {
    ViewerCore core{ViewerCore::Bare{}};
    core.status_bar_printer_ = new StatusBarPrinter;
    CoreServices::PrintToLabel1("before the window");  // nobody receives it yet
    ViewerMainwindow window(MainWindowServices::FromCore());  // its constructor routes the printer to itself
    std::thread worker([] {
      for (int i = 1; i <= 100; ++i) CoreServices::PrintToLabel1(QStringLiteral("points: %1").arg(i));
      CoreServices::PrintToLabel2("  Record time: 00:00:01");
    });
    worker.join();
    TVK_WAIT_COMPARE(window.StatusLabel1()->text(), QString("points: 100"));  // one sender keeps its order
    TVK_WAIT_COMPARE(window.StatusLabel2()->text(), QString("  Record time: 00:00:01"));
    CoreServices::PrintToLabel2("");  // an empty text clears the label
    TVK_WAIT_COMPARE(window.StatusLabel2()->text(), QString());
    core.status_bar_printer_->Shutdown();
    delete core.status_bar_printer_;
  }

  void other_widget_is_not_connected() {
    ViewerCore core{ViewerCore::Bare{}};
    core.status_bar_printer_ = new StatusBarPrinter;
    QWidget plain;
    core.status_bar_printer_->InitStatusbarWindow(&plain);
    core.status_bar_printer_->InitStatusbarWindow(nullptr);
    CoreServices::PrintToLabel1("dropped");
    test_support::QuietWindow(20);  // the text is handed over and dropped, nothing else
    core.status_bar_printer_->Shutdown();
    delete core.status_bar_printer_;
  }

  void close_writes_configuration() {
    QTemporaryDir root;
    ConfigManager config(root.path());
    config.SetPathConfig("open_tvk_file_path", "/somewhere");
    ViewerMainwindow window(MainWindowServices::FromCore());
    window.show();
    QVERIFY(window.close());
    QSettings written(root.path() + "/data/config/Config.ini", QSettings::IniFormat);
    QCOMPARE(written.value("path/open_tvk_file_path").toString(), QString("/somewhere"));
  }
};

QTEST_MAIN(TestMainwindow)
#include "test_mainwindow.moc"
