// Saving points onto a disk that stops answering (a FUSE mount whose daemon is stopped), as the user does it:
// the main window's "Save as" of the shown points and the point table's "Save As". The command returns at once;
// the status bar says where the points are being saved; another export asked meanwhile is refused with a plain
// message; the success box and the stored folder come when the disk answers, with the whole file. Root,
// /dev/fuse and bindfs only: skipped with the reason elsewhere.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <mutex>

#include "app/viewer_core.h"
#include "base/config_manager.h"
#include "compute/analyze_pcl_module.h"
#include "files/playback/zub_player.h"
#include "files/tvk/pcl_saver.h"
#include "playback_fixture.h"
#include "recording_road.h"
#include "support/modal_watcher.h"
#include "support/prompts/scripted_prompts.h"
#include "support/small_disk.h"
#include "support/stalled_disk.h"
#include "support/wait_until.h"
#include "ui/actions/save_points_actions.h"
#include "ui/main_window_services.h"
#include "ui/update_point_cloud_handler.h"
#include "ui/viewer_mainwindow.h"
#include "ui/viewer_spreed_sheet_window.h"
#include "ui_viewer_mainwindow.h"

namespace {
bool g_private_mounts = false;

const fixture::Device kDevice{"3GGDJ1234500101", "", 0, 9, 0, 0, 0, 0, 0, 0, 0};

// How long a command of the GUI thread may take before the disk is let go so that the test can end: far above
// what a command that does not wait for the disk takes on a loaded machine.
constexpr int kCallCeilingMs = 10000;

// A bare core that keeps the status-bar texts, in order.
class StatusCore : public ViewerCore {
 public:
  StatusCore() : ViewerCore(ViewerCore::Bare{}) {}
  void ShowStatusText(int label, const QString& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_ << QString("%1|%2").arg(label).arg(text);
  }
  bool Contains(const QString& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_.contains(text);
  }
  QString Last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_.isEmpty() ? QString() : texts_.last();
  }

 private:
  mutable std::mutex mutex_;
  QStringList texts_;
};

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString StoredExportFolder(const ConfigManager& config) {
  QVariant value;
  return config.GetPathConfig("save_las_file_path", value) == 1 ? value.toString() : QString();
}
}  // namespace

class TestExportStalledDisk : public QObject {
  Q_OBJECT

 private:
  // Mounts a stalled-disk stand-in over a folder of `dir`: its mount point, or why not.
  QString MountDisk(test_support::StalledDisk& disk, const QTemporaryDir& dir, QString& mount_point) {
    if (!g_private_mounts) return "needs root for a private mount namespace";
    const QString backing = dir.filePath("backing");
    mount_point = dir.filePath("disk");
    if (!QDir().mkpath(backing) || !QDir().mkpath(mount_point)) return "the folders could not be made";
    return disk.Mount(backing, mount_point);
  }

 private slots:
  void mainWindowSave_data() {
    QTest::addColumn<bool>("las");
    QTest::newRow("csv") << false;
    QTest::newRow("las") << true;
  }
  void mainWindowSave() {
    QFETCH(bool, las);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    test_support::StalledDisk disk;
    QString mount_point;
    const QString why = MountDisk(disk, dir, mount_point);
    if (!why.isEmpty()) QSKIP(qPrintable(why));
    const QString folder = mount_point + "/out";
    QVERIFY(QDir().mkpath(folder));
    const QString recording = dir.filePath("road.tvk");
    QVERIFY(pbfix::WriteFile(recording, pbfix::Ver10Recording({kDevice}, 12, [](int k) {
                               return pbfix::OldPackage(0, k);
                             })));
    const ExportFormat format = las ? ExportFormat::kLas : ExportFormat::kCsv;
    const QString suffix = ExportFormatInfoOf(format).suffix;

    StatusCore core;
    PclSaver saver;
    ZubPlayer player;
    core.saver_ = &saver;
    core.player_ = &player;
    ConfigManager config(dir.filePath("config"));
    {
      MainWindowServices services = MainWindowServices::FromCore();
      services.config = &config;
      ViewerMainwindow window(services);
      ScriptedPrompts prompts;
      ModalWatcher watcher;
      QVERIFY(ShowAndOpenRecording(window, prompts, watcher, recording));
      UpdatePointCloudHandler* handler = window.DisplayHandler();
      TVK_WAIT_COMPARE(handler->PlaybackClouds().size(), handler->WindowLength());
      // The same shown points written while the caller waits, onto a disk that answers: what the file must
      // hold.
      player.UpdateLastFrameToSaver();
      QVERIFY(saver.CurrentDisplaySize() > 0);
      const QString reference = dir.filePath("reference" + suffix);
      saver.SetExportFileName(format, reference);
      QCOMPARE(saver.SaveFrame(format), 1);

      QAction* const las_action = window.Actions()->action_menu_saveas_las_file;
      QAction* const csv_action = window.Actions()->action_menu_saveas_csv_file;
      QAction* save = las ? las_action : csv_action;
      QAction* other = las ? csv_action : las_action;
      prompts.save_file = folder + "/shown";
      const QString file = folder + "/shown" + suffix;
      const int boxes = prompts.Boxes().size();
      const int choosers = prompts.Choosers().size();
      disk.Stall();
      {
        test_support::StallWatchdog watch(disk, kCallCeilingMs);
        save->trigger();
        QVERIFY2(watch.End(), "Save as waited for the stalled disk");
      }
      QCOMPARE(prompts.Choosers().size(), choosers + 1);
      QCOMPARE(prompts.Boxes().size(), boxes);  // no box before the disk is done
      // The status bar says where the points are being saved.
      TVK_WAIT_VERIFY(core.Contains("2|  Export: saving the points to \"" + file + "\""));
      // Meanwhile the window answers; a second export, from the menu or the point table, is refused without
      // asking for a name.
      {
        test_support::StallWatchdog watch(disk, kCallCeilingMs);
        other->trigger();
        window.SpreedSheet()->SaveCsvAction()->trigger();
        QVERIFY2(watch.End(), "a second export waited for the stalled disk");
      }
      QCOMPARE(prompts.Choosers().size(), choosers + 1);
      QCOMPARE(prompts.Boxes().size(), boxes + 2);
      const QString refused = ExportRunningText(file);
      QCOMPARE(prompts.Boxes()[boxes].title, QString("Warning!"));
      QCOMPARE(prompts.Boxes()[boxes].text, refused);
      QCOMPARE(prompts.Boxes()[boxes + 1].title, QString("Warning"));
      QCOMPARE(prompts.Boxes()[boxes + 1].text, refused);
      QVERIFY(StoredExportFolder(config) != folder);  // stored on success only

      // The disk answers: the success box, the stored folder, the whole file.
      disk.Resume();
      TVK_WAIT_COMPARE(prompts.Boxes().size(), boxes + 3);
      QCOMPARE(prompts.Boxes().last().title, QString("Notice!"));
      QCOMPARE(prompts.Boxes().last().text, QString("Save points successfully!"));
      QCOMPARE(StoredExportFolder(config), folder);
      QVERIFY(ReadFile(file) == ReadFile(reference));
      QCOMPARE(core.Last(), "2|  Export: points saved to \"" + file + "\"");
      QVERIFY(!saver.IsExporting());
      window.close();
    }
    player.Shutdown();
    saver.Shutdown();
    QVERIFY(saver.ExportLeftAtExit().isEmpty());
  }

  void pointTableSave_data() {
    QTest::addColumn<bool>("las");
    QTest::newRow("csv") << false;
    QTest::newRow("las") << true;
  }
  void pointTableSave() {
    QFETCH(bool, las);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    test_support::StalledDisk disk;
    QString mount_point;
    const QString why = MountDisk(disk, dir, mount_point);
    if (!why.isEmpty()) QSKIP(qPrintable(why));
    const ExportFormat format = las ? ExportFormat::kLas : ExportFormat::kCsv;
    const QString suffix = ExportFormatInfoOf(format).suffix;

    StatusCore core;
    PclSaver saver;
    ViewerSpreedSheetWindow w({}, &saver, nullptr);
    QVector<PclPointDetail> picked(50000);  // more than one batch of the writers
    for (int i = 0; i < picked.size(); ++i) {
      picked[i].x = float(i) * 0.001f;
      picked[i].reflectivity = uint8_t(i);
    }
    auto set = std::make_shared<AnalyzeDataSet>();
    set->records = std::make_shared<QVector<PclPointDetail>>(picked);
    set->points = std::make_shared<DisplayCloud>();
    w.Model()->SetPickedData(set);
    const QString reference = dir.filePath("reference" + suffix);
    saver.SetExportFileName(format, reference);
    QCOMPARE(saver.SaveFrame(format, picked), 1);

    ScriptedPrompts prompts;
    prompts.save_file = mount_point + "/picked";
    const QString file = mount_point + "/picked" + suffix;
    QAction* save = las ? w.SaveLasAction() : w.SaveCsvAction();
    disk.Stall();
    {
      test_support::StallWatchdog watch(disk, kCallCeilingMs);
      save->trigger();
      QVERIFY2(watch.End(), "Save As waited for the stalled disk");
    }
    QVERIFY(prompts.Boxes().isEmpty());
    TVK_WAIT_VERIFY(core.Contains("2|  Export: saving the points to \"" + file + "\""));
    {
      test_support::StallWatchdog watch(disk, kCallCeilingMs);
      save->trigger();
      QVERIFY2(watch.End(), "a second export waited for the stalled disk");
    }
    QCOMPARE(prompts.Choosers().size(), 1);
    QCOMPARE(prompts.Texts(), QStringList{ExportRunningText(file)});
    // A new pick meanwhile does not change what is written.
    w.Model()->SetPickedData(std::make_shared<AnalyzeDataSet>());
    disk.Resume();
    TVK_WAIT_COMPARE(prompts.Boxes().size(), 2);
    QCOMPARE(prompts.Boxes().last().title, QString("Notice!"));
    QCOMPARE(prompts.Boxes().last().text, QString("Save data successfully!"));
    QVERIFY(ReadFile(file) == ReadFile(reference));
    saver.Shutdown();
  }
};

int main(int argc, char** argv) {
  // The mount namespace is refused to a process with threads: before the application exists.
  g_private_mounts = test_support::PrivateMountNamespace();
  QApplication app(argc, argv);
  TestExportStalledDisk test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_export_stalled_disk.moc"
