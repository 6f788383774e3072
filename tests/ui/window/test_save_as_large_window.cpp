// File > Save as of a large shown window through the main window (nine sensors, a paused window of 60 frames):
// the GUI thread takes the window's frames as they are kept (their packets) and goes back to its event loop; the
// records are decoded by the export, on its own thread. The file holds exactly the records shown.
//
// "Goes back at once" is judged by processor time, not by a clock: decoding the records of the shown window on
// the GUI thread is measured first; the GUI thread's part of Save as must take well below that (a Save as that
// decodes the window on the GUI thread takes at least as much).
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <ctime>

#include "files/tvk/pcl_saver.h"
#include "playback_fixture.h"
#include "recording_road.h"
#include "ui/pcl_play_toolbar.h"
#include "ui/update_point_cloud_handler.h"
#include "ui_viewer_mainwindow.h"

namespace {

using namespace large_window;  // the window of 60 frames: kDevices, kWindowItem, kWindow, kPackets, kWindowPoints
// The GUI thread's part of Save as may take at most this share of the decode's processor time.
constexpr int kShareOfDecode = 3;

const char* const kCodes[kDevices] = {"SAVEASSENSOR001", "SAVEASSENSOR002", "SAVEASSENSOR003",
                                      "SAVEASSENSOR004", "SAVEASSENSOR005", "SAVEASSENSOR006",
                                      "SAVEASSENSOR007", "SAVEASSENSOR008", "SAVEASSENSOR009"};

// Nine sensors, each frame kPackets packages of 96 points a sensor, each point with a place and reflectivity
// of its own: a window of 60 frames holds 540 device frames.
QByteArray LargeRecording() {
  return large_window::Recording(kCodes, [](QByteArray& package, int d, int k, int f) {
    for (int i = 0; i < 96; ++i) {
      const int p = 19 + i * 14;
      pbfix::PutU32(package, p, uint32_t(1000 * (d + 1) + i));
      pbfix::PutU32(package, p + 4, uint32_t(100 * k + f));
      pbfix::PutU32(package, p + 8, uint32_t(d * 7 + i));
      package[p + 12] = char((i + k + f) & 0xFF);
    }
  });
}

qint64 GuiThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TestSaveAsLargeWindow : public QObject {
  Q_OBJECT
 private slots:
  void saveAsLeavesTheDecodeToTheExport() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString recording = dir.filePath(QStringLiteral("large.tvk"));
    QVERIFY(pbfix::WriteFile(recording, LargeRecording()));

    RecordingCore rc;
    {
      ViewerMainwindow window(MainWindowServices::FromCore());
      ScriptedPrompts prompts;
      ModalWatcher watcher;
      QVERIFY(ShowAndOpenRecording(window, prompts, watcher, recording));
      // The first window (of two frames) on display, then the whole window of 60 frames, paused.
      UpdatePointCloudHandler* handler = window.DisplayHandler();
      TVK_WAIT_COMPARE(handler->ShownPoints(), kWindowPoints / kWindow * 2);
      TVK_WAIT_VERIFY(!rc.player.IsSeeking());
      window.PlayToolbar()->FrameTimeCombo()->setCurrentIndex(kWindowItem);
      TVK_WAIT_COMPARE(handler->ShownPoints(), kWindowPoints);
      TVK_WAIT_VERIFY(!rc.player.IsSeeking());
      QVERIFY(!rc.player.IsPlay());

      // The records shown, decoded on this thread: what the file must hold, and the measure.
      QVector<PclPointDetail> shown;
      const qint64 decode_start = GuiThreadCpuNs();
      rc.player.GetLastWindowData(shown);
      const qint64 decode = GuiThreadCpuNs() - decode_start;
      QCOMPARE(shown.size(), kWindowPoints);
      const QString reference = dir.filePath(QStringLiteral("reference.las"));
      rc.saver.SetExportFileName(ExportFormat::kLas, reference);
      QCOMPARE(rc.saver.SaveFrame(ExportFormat::kLas, shown), 1);
      shown = QVector<PclPointDetail>();

      // File > Save as > .las file.
      prompts.save_file = dir.filePath(QStringLiteral("shown"));
      const QString file = prompts.save_file + QStringLiteral(".las");
      const int boxes = prompts.Boxes().size();
      const int choosers = prompts.Choosers().size();
      const qint64 save_start = GuiThreadCpuNs();
      window.Actions()->action_menu_saveas_las_file->trigger();
      const qint64 save = GuiThreadCpuNs() - save_start;
      QCOMPARE(prompts.Choosers().size(), choosers + 1);
      qInfo("Save as: %lld ms of the GUI thread's processor time; decoding the shown records: %lld ms",
            save / 1000000, decode / 1000000);
      QVERIFY2(save * kShareOfDecode < decode,
               qPrintable(QStringLiteral("Save as kept the GUI thread busy for %1 ms of processor time; decoding the "
                                         "shown records there takes %2 ms")
                              .arg(save / 1000000)
                              .arg(decode / 1000000)));

      // The box comes when the export, decoding and writing on its own thread, is done: the file holds exactly
      // the shown records.
      test_support::ThreadsWatch exporting({QStringLiteral("PclExport")});
      const test_support::WaitResult saved = test_support::WaitFor(
          QStringLiteral("the export of the shown window"), [&] { return prompts.Boxes().size() > boxes; },
          [&] {
            test_support::Progress p;
            p.count = quint64(test_support::ThreadsCpuNs({QStringLiteral("PclExport")}) / 1000000) + exporting.Look();
            p.seen = exporting.Seen();
            return p;
          });
      QVERIFY2(saved, qPrintable(saved.message));
      QCOMPARE(prompts.Boxes().size(), boxes + 1);
      QCOMPARE(prompts.Boxes().last().title, QStringLiteral("Notice!"));
      QCOMPARE(prompts.Boxes().last().text, QStringLiteral("Save points successfully!"));
      QVERIFY(ReadFile(file) == ReadFile(reference));
      window.close();
    }
    rc.player.Shutdown();
  }
};

QTEST_MAIN(TestSaveAsLargeWindow)
#include "test_save_as_large_window.moc"
