// The main road through the window: open a recording from the File menu, let the play toolbar index it
// behind its progress dialog, see the first window of frames in the scene, and export the shown points.
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTest>

#include "app/viewer_core.h"
#include "files/playback/zub_player.h"
#include "files/tvk/pcl_saver.h"
#include "support/modal_watcher.h"
#include "playback_fixture.h"
#include "recording_road.h"
#include "support/prompts/scripted_prompts.h"
#include "support/wait_until.h"
#include "ui/pcl_play_toolbar.h"
#include "ui/progress_dialogs.h"
#include "ui/tvk_manager_window.h"
#include "ui/update_point_cloud_handler.h"
#include "ui/viewer_mainwindow.h"
#include "ui_viewer_mainwindow.h"

namespace {
const fixture::Device kRoadDevice{"3GGDJ1234500101", "", 0, 9, 0, 0, 0, 0, 0, 0, 0};
QByteArray RoadPackages(int k) { return pbfix::OldPackage(0, k); }
}  // namespace

class TestMainRoad : public QObject {
  Q_OBJECT
 private slots:
  void open_show_and_export() {
    QTemporaryDir dir;
    const QString recording = dir.filePath("road.tvk");
    QVERIFY(pbfix::WriteFile(recording, pbfix::Ver10Recording({kRoadDevice}, 12, RoadPackages)));

    RecordingCore rc;
    {
      ViewerMainwindow window(MainWindowServices::FromCore());
      ScriptedPrompts prompts;
      ModalWatcher watcher;
      QVERIFY(ShowAndOpenRecording(window, prompts, watcher, recording));
      QVERIFY(watcher.seen.size() <= 1);
      if (!watcher.seen.isEmpty()) QCOMPARE(watcher.seen[0].class_name, QString("InitTvkFileDialog"));
      QCOMPARE(rc.core.PlayMode(), int(CoreServices::kPlayRecording));
      QVERIFY(window.Form()->dockWidget_tvk_manager->isVisible());

      // The toolbar seeks to the first window: its frames arrive as recomputed clouds.
      UpdatePointCloudHandler* handler = window.DisplayHandler();
      TVK_WAIT_COMPARE(handler->PlaybackClouds().size(), handler->WindowLength());
      QVERIFY(handler->ShownPoints() > 0);

      // The recording-device tree lists the recorded sensor.
      TvkManagerWindow* tree = window.TvkManager();
      TVK_WAIT_COMPARE(tree->InfoLabel()->text(), QString("Lidar count: 1"));
      QCOMPARE(tree->Tree()->topLevelItemCount(), 1);
      QCOMPARE(tree->RowOf(tree->Tree()->topLevelItem(0))->Serial(), QString("3GGDJ1234500101"));

      // Opening files that fail leaves the recording, its tree and the play mode as they were.
      const QString broken = dir.filePath("broken.tvk");
      QVERIFY(pbfix::WriteFile(broken, QByteArray(64, 'x')));
      prompts.open_file = broken;
      window.Actions()->action_menu_open_zub->trigger();
      QCOMPARE(prompts.Boxes().last().text, QString("Invalid File Type!"));
      window.OpenTvkFile(dir.filePath("missing.tvk"));
      QCOMPARE(prompts.Boxes().last().text, QString("Open file failed!"));
      prompts.open_file = dir.filePath("missing.csv");
      window.Actions()->actionOpen_zub->trigger();
      QCOMPARE(prompts.Boxes().last().text, QString("Open file failed!"));
      window.Actions()->action_menu_open_csv->trigger();
      QCOMPARE(prompts.Boxes().last().text, QString("Open file failed!"));
      QCOMPARE(rc.core.PlayMode(), int(CoreServices::kPlayRecording));
      QCOMPARE(rc.player.FileName(), recording);
      QCOMPARE(tree->Tree()->topLevelItemCount(), 1);
      TVK_WAIT_COMPARE(handler->PlaybackClouds().size(), handler->WindowLength());

      // Export of the shown window (paused playback) as CSV: the name gets its ending.
      const QString base = dir.filePath("points");
      prompts.save_file = base;
      const int boxes = prompts.Boxes().size();
      window.Actions()->action_menu_saveas_csv_file->trigger();
      // The file is written on the saver's export thread: the box comes when it is done.
      TVK_WAIT_COMPARE(prompts.Boxes().size(), boxes + 1);
      QCOMPARE(prompts.Boxes().last().text, QString("Save points successfully!"));
      QVERIFY(QFile::exists(base + ".csv"));
      window.close();
    }
    rc.player.Shutdown();
  }
};

QTEST_MAIN(TestMainRoad)
#include "test_main_road.moc"
