// Saving points onto a full disk (a tmpfs of a private mount namespace, filled to its last byte; root only),
// as the user does it: the main window's "Save as" of the shown points and the point table's export. The box
// says the system's reason and what became of the file, and no empty file is left behind; an open failure is
// told apart from a failed write.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "app/viewer_core.h"
#include "compute/analyze_pcl_module.h"
#include "files/playback/zub_player.h"
#include "files/tvk/pcl_saver.h"
#include "support/modal_watcher.h"
#include "playback_fixture.h"
#include "recording_road.h"
#include "support/prompts/scripted_prompts.h"
#include "support/small_disk.h"
#include "support/wait_until.h"
#include "ui/update_point_cloud_handler.h"
#include "ui/viewer_mainwindow.h"
#include "ui/viewer_spreed_sheet_window.h"
#include "ui_viewer_mainwindow.h"

namespace {
QByteArray g_disk;  // the full disk's mount point, empty when none could be made

const fixture::Device kDevice{"3GGDJ1234500101", "", 0, 9, 0, 0, 0, 0, 0, 0, 0};

QString Full() { return QFile::decodeName(g_disk); }

const char kNoSpace[] = "failed: No space left on device. Nothing was saved; the file was removed.";
}  // namespace

class TestExportFullDisk : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    if (g_disk.isEmpty()) QSKIP("no private tmpfs here (needs root)");
    QVERIFY(test_support::FillDisk(g_disk));
  }

  void mainWindowSave() {
    QTemporaryDir dir;
    const QString recording = dir.filePath("road.tvk");
    QVERIFY(pbfix::WriteFile(recording, pbfix::Ver10Recording({kDevice}, 12, [](int k) {
                               return pbfix::OldPackage(0, k);
                             })));
    RecordingCore rc;
    {
      ViewerMainwindow window(MainWindowServices::FromCore());
      ScriptedPrompts prompts;
      ModalWatcher watcher;
      QVERIFY(ShowAndOpenRecording(window, prompts, watcher, recording));
      UpdatePointCloudHandler* handler = window.DisplayHandler();
      TVK_WAIT_COMPARE(handler->PlaybackClouds().size(), handler->WindowLength());

      for (const QString kind : {"csv", "las"}) {
        prompts.save_file = Full() + "/shown";
        QAction* save = kind == "csv" ? window.Actions()->action_menu_saveas_csv_file
                                      : window.Actions()->action_menu_saveas_las_file;
        const int boxes = prompts.Boxes().size();
        save->trigger();
        const QString file = Full() + "/shown." + kind;
        TVK_WAIT_COMPARE(prompts.Boxes().size(), boxes + 1);  // when the export thread is done
        QCOMPARE(prompts.Boxes().last().title, QString("Error!"));
        QCOMPARE(prompts.Boxes().last().text,
                 QString("Faild to save points!\nWriting %1 %2").arg(file, kNoSpace));
        QVERIFY(!QFile::exists(file));
      }
      window.close();
    }
    rc.player.Shutdown();
  }

  void pointTableExport_data() {
    QTest::addColumn<bool>("las");
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("first_line");
    QTest::newRow("csv, disk full") << false << true << "Failed to save data!";
    QTest::newRow("las, disk full") << true << true << "Failed to save data!";
    QTest::newRow("csv, no such folder") << false << false << "Open file failed!";
    QTest::newRow("las, no such folder") << true << false << "Failed to save data!";
  }
  void pointTableExport() {
    QFETCH(bool, las);
    QFETCH(bool, full);
    QFETCH(QString, first_line);
    PclSaver saver;
    ViewerSpreedSheetWindow w({}, nullptr, AnalyzePclModule::Instance());
    w.SetSaver(&saver);
    ScriptedPrompts prompts;
    const QString folder = full ? Full() : Full() + "/missing";
    prompts.save_file = folder + "/picked";
    auto set = std::make_shared<AnalyzeDataSet>();
    set->records = std::make_shared<QVector<PclPointDetail>>(QVector<PclPointDetail>(50));
    set->points = std::make_shared<DisplayCloud>();
    w.Model()->SetPickedData(set);
    las ? w.SaveLasAction()->trigger() : w.SaveCsvAction()->trigger();
    const QString file = folder + (las ? "/picked.las" : "/picked.csv");
    TVK_WAIT_COMPARE(prompts.Boxes().size(), 1);  // when the export thread is done
    QCOMPARE(prompts.Boxes().last().title, QString("Error!"));
    const QString text = prompts.Boxes().last().text;
    QCOMPARE(text.section('\n', 0, 0), first_line);
    if (full) {
      QCOMPARE(text.section('\n', 1), QString("Writing %1 %2").arg(file, kNoSpace));
    } else {
      QCOMPARE(text.section('\n', 1), QString("Cannot open %1: No such file or directory.").arg(file));
    }
    QVERIFY(!QFile::exists(file));
    saver.Shutdown();
  }
};

int main(int argc, char** argv) {
  // Before any thread exists.
  if (test_support::PrivateMountNamespace()) g_disk = test_support::SmallDisk("64k");
  QApplication app(argc, argv);
  TestExportFullDisk test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_export_full_disk.moc"
