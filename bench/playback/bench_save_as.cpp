// File > Save as of a large shown window: a recording of nine sensors (240,000 points/s each) shown paused at a
// frame window of 60 frames (6.48 million records), saved as the main window saves it: the export buffer filled
// from the player (UpdateLastFrameToSaver), its size checked, then the export requested from the saver; the file
// is written on the saver's export thread. Measures what the GUI thread spends on it (wall and processor time
// of that thread, and the page faults it took: fresh memory costs far more than the copy itself), when the
// file is written, and the longest the GUI thread's event loop went without answering a 10 ms timer meanwhile.
// Prints one line per run, "save as: <records> records, GUI thread <s> s (...), ...", then the least, median
// and most of the GUI thread's part. Pin it to measure a machine of fewer cores:
//   [taskset -c 0,1] build/bench-bin/bench_save_as [--sensors 9] [--window 60] [--runs 3] [--csv]
// The recording and the file are written to /tmp and deleted afterwards.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/viewer_core.h"
#include "bench_recording.h"
#include "files/export_format.h"
#include "files/playback/play_tasker.h"
#include "files/playback/zub_player.h"
#include "paused_window.h"
#include "files/tvk/pcl_saver.h"

namespace {

using paused_window::ShowPaused;

// Processor time of the calling thread so far, in seconds.
double ThreadProcessorSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  const paused_window::Setup setup = paused_window::SetupOf(args);
  const int sensors = setup.sensors;
  const int window = setup.window;
  const int runs = setup.runs;
  const ExportFormat format = args.contains(QStringLiteral("--csv")) ? ExportFormat::kCsv : ExportFormat::kLas;
  const qint64 pid = QCoreApplication::applicationPid();
  const QString path = QStringLiteral("/tmp/tvk-bench-save-as-%1.tvk").arg(pid);
  const QString file =
      QStringLiteral("/tmp/tvk-bench-save-as-%1%2").arg(pid).arg(QLatin1String(ExportFormatInfoOf(format).suffix));
  if (!paused_window::WriteRecording(path, setup)) return 1;

  int result = 0;
  {
    ViewerCore core{ViewerCore::Bare{}};
    PclSaver saver;
    ZubPlayer player;
    core.saver_ = &saver;
    core.player_ = &player;
    core.SetPclPlayMode(CoreServices::kPlayRecording);
    if (!ShowPaused(player, path, window)) {
      std::fprintf(stderr, "cannot show %s\n", qPrintable(path));
      result = 1;
    } else {
      const uint64_t shown = player.Tasker()->WindowPointCount();
      std::printf("window: %d sensors, %d frames, %llu points\n", sensors, window, (unsigned long long)shown);
      std::vector<double> gui;
      for (int run = 0; run < runs && result == 0; ++run) {
        QFile::remove(file);
        // The event loop's answer to a 10 ms timer while the export runs: the longest gap between two answers.
        QElapsedTimer clock;
        QElapsedTimer since_tick;
        qint64 longest_gap_ns = 0;
        qint64 gap_end_ns = 0;  // when the longest gap ended, from the start of Save as
        QTimer ticker;
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
          if (since_tick.nsecsElapsed() > longest_gap_ns) {
            longest_gap_ns = since_tick.nsecsElapsed();
            gap_end_ns = clock.nsecsElapsed();
          }
          since_tick.restart();
        });
        QEventLoop loop;
        int written = 0;
        clock.start();
        const double processor = ThreadProcessorSeconds();
        rusage before{};
        getrusage(RUSAGE_THREAD, &before);
        // What Save as does on the GUI thread, the file dialog aside.
        player.UpdateLastFrameToSaver();
        const double fill_s = double(clock.nsecsElapsed()) / 1e9;
        rusage after{};
        getrusage(RUSAGE_THREAD, &after);
        const long faults = after.ru_minflt - before.ru_minflt;
        const int records = saver.CurrentDisplaySize();
        const bool asked = records > 0 && saver.RequestExport(format, file, [&](PclSaver::ExportOutcome outcome) {
          written = outcome.result;
          loop.quit();
        });
        const double gui_s = double(clock.nsecsElapsed()) / 1e9;
        const double gui_processor = ThreadProcessorSeconds() - processor;
        if (!asked) {
          std::fprintf(stderr, "the export was not asked (%d records)\n", records);
          result = 1;
          break;
        }
        since_tick.start();
        ticker.start();
        loop.exec();
        ticker.stop();
        if (since_tick.nsecsElapsed() > longest_gap_ns) {
          longest_gap_ns = since_tick.nsecsElapsed();
          gap_end_ns = clock.nsecsElapsed();
        }
        const double file_s = double(clock.nsecsElapsed()) / 1e9;
        std::printf(
            "save as: %d records, GUI thread %.3f s (processor %.3f s; filling the buffer %.3f s, %ld page "
            "faults), longest unanswered %.3f s (ended at %.2f s), file after %.2f s (%lld bytes)\n",
            records, gui_s, gui_processor, fill_s, faults, double(longest_gap_ns) / 1e9, double(gap_end_ns) / 1e9,
            file_s, (long long)QFileInfo(file).size());
        std::fflush(stdout);
        if (written != 1 || uint64_t(records) != shown) {
          std::fprintf(stderr, "the export wrote %d with %d records of the %llu shown\n", written, records,
                       (unsigned long long)shown);
          result = 1;
        }
        gui.push_back(gui_s);
      }
      if (!gui.empty()) {
        std::sort(gui.begin(), gui.end());
        std::printf("GUI thread's part: least %.3f s, median %.3f s, most %.3f s\n", gui.front(),
                    gui[gui.size() / 2], gui.back());
      }
    }
    player.Shutdown();
    saver.Shutdown();
  }
  QFile::remove(path);
  QFile::remove(file);
  return result;
}
