/*
 * Drives the viewer's main window through its status labels, its start-up notice and its close.
 * Windows are built from what FromCore() finds, so whatever was constructed earlier in the
 * function decides what they can reach: nothing, a bare core with a printer, or a ConfigManager
 * rooted in a temporary folder. Text travels from CoreServices through the printer thread to the
 * labels, which is why those cases poll. Closing is judged by the configuration file left on disk.
 */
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
#include "support/prompts/scripted_prompts.h"
#include "support/wait_until.h"
#include "ui/viewer_mainwindow.h"

// Qt Test runs these slots in declaration order; cores, configurations and windows are locals, so
// none is left over for the next slot.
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
    // Index 1 and 2 each pick one label; 0 and 3, the neighbours on both sides, must change
    // neither, so the starting texts stay.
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
    // The test makes and deletes the printer itself, stopping its thread with Shutdown() first.
    core.status_bar_printer_ = new StatusBarPrinter;
    CoreServices::PrintToLabel1("before the window");  // nobody receives it yet
    ViewerMainwindow window(MainWindowServices::FromCore());  // its constructor routes the printer to itself
    std::thread worker([] {
      for (int i = 1; i <= 100; ++i) CoreServices::PrintToLabel1(QStringLiteral("points: %1").arg(i));
      CoreServices::PrintToLabel2("  Record time: 00:00:01");
    });
    // The join only proves that the texts were sent. They still pass through the printer thread,
    // so the labels are polled; earlier values such as "points: 57" may show in between, but the
    // last of the 100 must win.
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
    // Neither a widget of another class nor a null pointer may be taken as the status window, so
    // the text printed next has no receiver.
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
    // Declared after config and so destroyed before it: the configuration outlives the window
    // whose close saves it.
    ViewerMainwindow window(MainWindowServices::FromCore());
    window.show();
    QVERIFY(window.close());
    // The part of the key before the slash is the INI section: SetPathConfig stored the value
    // under [path].
    QSettings written(root.path() + "/data/config/Config.ini", QSettings::IniFormat);
    QCOMPARE(written.value("path/open_tvk_file_path").toString(), QString("/somewhere"));
  }

  // A Config.ini that is not a text file: the start says so in a box over the window (which file, why, that the
  // defaults are used), and the close says the settings are not saved and leaves the file as it was. A file
  // written by hand with notes after '#' reads well: no box, its settings in use, and the close saves.
  void config_read_problem_told_and_file_left() {
    QTemporaryDir root;
    const QString ini = root.path() + "/data/config/Config.ini";
    // The length is given because the text holds a zero byte: 11 bytes for the section line, 31
    // for the setting, then the zero and a newline make 44. Without it the array would end before
    // the zero, at 42 bytes, and the file would be plain text.
    const QByteArray text("[Property]\nbefore_use_notice_enable=false\n\0\n", 44);
    QVERIFY(QDir().mkpath(root.path() + "/data/config"));
    {
      QFile f(ini);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(text);
    }
    ScriptedPrompts prompts;
    prompts.button = QMessageBox::Ok;
    {
      ConfigManager config(root.path());
      ViewerMainwindow window(MainWindowServices::FromCore());
      window.show();
      window.ShowConfigReadProblem();
      QCOMPARE(prompts.Texts(),
               QStringList({"Could not read the configuration file " + ini +
                            ": it is not a text file. The viewer starts with the default settings and does not write "
                            "over this file, so settings changed now are not kept; mend or remove the file while "
                            "the viewer is closed."}));
      QCOMPARE(prompts.Boxes().at(0).icon, QMessageBox::Warning);
      QCOMPARE(prompts.Boxes().at(0).title, QString("Warning!"));
      QCOMPARE(prompts.Boxes().at(0).parent, &window);
      prompts.Clear();
      QVERIFY(window.close());
      QCOMPARE(prompts.Texts(),
               QStringList({"Could not save the configuration file " + ini +
                            ": it could not be read when the viewer started (it is not a text file) and is left as "
                            "it is. The settings changed since the viewer started are lost."}));
    }
    QFile f(ini);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Compared byte for byte, the zero included, so a rewrite with the same settings would also be
    // caught.
    QCOMPARE(f.readAll(), text);
    f.close();

    QVERIFY(f.remove());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("# my note\n[Property]\nbefore_use_notice_enable=false\n");
    f.close();
    prompts.Clear();
    {
      ConfigManager config(root.path());
      ViewerMainwindow window(MainWindowServices::FromCore());
      window.show();
      window.ShowConfigReadProblem();
      QVERIFY2(prompts.asked.isEmpty(), qPrintable(prompts.Texts().join(" | ")));
      QVariant notice;
      QCOMPARE(config.GetPropertySetting("before_use_notice_enable", notice), 1);
      QCOMPARE(notice.toBool(), false);
      // Gives the close something to save; the value is looked up in the file once this
      // configuration is gone.
      config.SetPathConfig("open_tvk_file_path", "/somewhere");
      QVERIFY(window.close());
      QVERIFY2(prompts.asked.isEmpty(), qPrintable(prompts.Texts().join(" | ")));
    }
    QSettings written(ini, QSettings::IniFormat);
    QCOMPARE(written.value("path/open_tvk_file_path").toString(), QString("/somewhere"));
  }
};

QTEST_MAIN(TestMainwindow)
#include "test_mainwindow.moc"
