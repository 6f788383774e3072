// The area pick of a large window: a recording of nine sensors (240,000 points/s each) shown paused at a frame
// window of 60 frames (6.48 million points), the whole window picked through the path the point table's pick
// takes (the area-pick module reading the player's window on its pool, then taking the picked records out).
// Prints one line per run, "area pick: <records> records in <seconds> s", then the least, median and most.
// Pin it to measure a machine of fewer cores:
//   [taskset -c 0,1] build/bench-bin/bench_area_pick [--sensors 9] [--window 60] [--runs 3]
// The recording is written to /tmp and deleted afterwards.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStringList>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

#include "app/viewer_core.h"
#include "bench_recording.h"
#include "compute/analyze_pcl_module.h"
#include "files/playback/play_tasker.h"
#include "files/playback/zub_player.h"
#include "paused_window.h"

namespace {

using paused_window::ShowPaused;

// Peak resident memory of this process, in MB (VmHWM).
double PeakResidentMb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
  return 0;
}

// Processor time of this process so far (all threads), in seconds.
double ProcessorSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  const paused_window::Setup setup = paused_window::SetupOf(args);
  const int sensors = setup.sensors;
  const int window = setup.window;
  const int runs = setup.runs;
  const QString path = QStringLiteral("/tmp/tvk-bench-area-pick-%1.tvk").arg(QCoreApplication::applicationPid());
  if (!paused_window::WriteRecording(path, setup)) return 1;

  int result = 0;
  {
    ViewerCore core{ViewerCore::Bare{}};
    ZubPlayer player;
    core.player_ = &player;
    AnalyzePclModule::Initialize();
    core.RegisterPickSources();
    core.SetPclPlayMode(CoreServices::kPlayRecording);
    AnalyzePclModule* pick = AnalyzePclModule::Instance();
    if (!ShowPaused(player, path, window)) {
      std::fprintf(stderr, "cannot show %s\n", qPrintable(path));
      result = 1;
    } else {
      const uint64_t shown = player.Tasker()->WindowPointCount();
      std::printf("window: %d sensors, %d frames, %llu points\n", sensors, window, (unsigned long long)shown);
      std::vector<int> every(shown);
      std::iota(every.begin(), every.end(), 0);
      std::vector<double> seconds;
      for (int run = 0; run < runs && result == 0; ++run) {
        QEventLoop loop;
        QObject::connect(pick, &AnalyzePclModule::PickFinished, &loop, &QEventLoop::quit);
        QElapsedTimer clock;
        const double processor = ProcessorSeconds();
        clock.start();
        if (pick->PickPoints(every) != 1) {
          result = 1;
          break;
        }
        loop.exec();
        const double s = double(clock.nsecsElapsed()) / 1e9;
        const std::shared_ptr<const AnalyzeDataSet> data = pick->GetPickedData();
        const qint64 records = data && data->records ? data->records->size() : 0;
        std::printf("area pick: %lld records in %.2f s\n", (long long)records, s);
        std::printf("  (processor time %.2f s)\n", ProcessorSeconds() - processor);
        std::fflush(stdout);
        if (uint64_t(records) != shown) {
          std::fprintf(stderr, "the pick took %lld records of the %llu shown\n", (long long)records,
                       (unsigned long long)shown);
          result = 1;
        }
        seconds.push_back(s);
      }
      if (!seconds.empty()) {
        std::sort(seconds.begin(), seconds.end());
        std::printf("least %.2f s, median %.2f s, most %.2f s; peak resident %.0f MB\n", seconds.front(),
                    seconds[seconds.size() / 2], seconds.back(), PeakResidentMb());
      }
    }
    AnalyzePclModule::Destroy();
    player.Shutdown();
  }
  QFile::remove(path);
  return result;
}
