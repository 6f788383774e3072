// What one shown point costs in the running viewer, scene and render buffers included: the viewer plays a
// recording to its end with a frame window of 10 or 60 frames, so the window holds that many frames, and its
// resident memory is read from /proc once it has settled. The same is done with a recording of small frames
// (one packet per sensor); the cost per point is the difference of the two divided by the difference of the
// points shown ("points: N" on the status bar). Both the current resident size (VmRSS) and the peak (VmHWM)
// are given. Not a test: it prints a line per run and the minimum, median and maximum over the runs.
//
//   build/bench-bin/bench_display_memory [options] [viewer executable...]
//     --sensors 9        sensors of the recordings (12,000 points per sensor and frame)
//     --windows 10,60    frame windows
//     --repeats 1        runs per viewer, window and recording; the viewers take turns run by run
//     --maps DIR         keeps the viewer's memory map (/proc/<pid>/smaps) at each reading in DIR, for a person to
//                        see where the bytes lie
// Each line also gives the processor time the GUI thread used while the memory stood still before the reading (a
// viewer at rest uses next to none). For a person looking for where bytes lie, two settings of the environment:
//   TVK_BENCH_TRIM_CHECK=1     after each reading, the viewer's allocator is asked from a debugger (gdb) to give
//                              back what it holds freed (malloc_trim), and the resident size after it is printed:
//                              what stays is in use
//   TVK_BENCH_HEAPTRACK=DIR    the viewers run with the heap profiler's preload library (heaptrack), each one's
//                              raw trace in DIR, and are killed at the reading: what the trace lists as leaked was
//                              in use then (`heaptrack_interpret < F.raw | gzip > F.gz`, then
//                              `heaptrack_print -f F.gz --print-leaks 1`, with the viewer's copy reachable at the
//                              path the trace names)
// Several viewers (a build before and after a change) are measured in turns on the same recordings.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <sys/types.h>
#include <cstdio>

#include "bench_recording.h"
#include "bench_viewer.h"
#include "support/screen/viewer_process.h"
#include "support/screen/x_screen.h"

namespace {

using bench_viewer::ChooseFrameTime;
using bench_viewer::FrameTimeItem;
using bench_viewer::Spin;

constexpr int kSmallPackets = 1;   // packets per sensor and frame of the small recording
constexpr int kExtraFrames = 10;   // frames played beyond the window

// VmRSS and VmHWM of process `pid` in KiB.
struct Resident {
  qint64 rss_kib = 0;
  qint64 peak_kib = 0;
};

Resident ReadResident(qint64 pid) {
  Resident r;
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return r;
  for (const QByteArray& line : f.readAll().split('\n')) {
    const QList<QByteArray> parts = line.simplified().split(' ');
    if (parts.size() < 2) continue;
    if (parts.at(0) == "VmRSS:") r.rss_kib = parts.at(1).toLongLong();
    if (parts.at(0) == "VmHWM:") r.peak_kib = parts.at(1).toLongLong();
  }
  return r;
}

// "points: N" of the status bar, or -1.
qint64 ShownPoints(const screen::ViewerProcess& viewer) {
  static const QRegularExpression re(QStringLiteral("^points: (\\d+)$"));
  const QRegularExpressionMatch m = re.match(viewer.Widgets().First(QStringLiteral("statusLabel1")).text);
  return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

struct Sample {
  qint64 points = 0;
  Resident resident;
  double gui_ms = 0;  // processor time of the GUI thread while the memory stood still before the reading
};

// Plays `recording` to its end with a window of `window` frames and reads the resident memory once the
// window holds `expected` points and the memory has not changed for three seconds.
bool Measure(const QString& executable, const QString& recording, int window, qint64 expected,
             screen::XScreen& x, Sample* out, const QString& maps) {
  screen::ViewerProcess viewer;
  screen::ViewerOptions options;
  options.executable = executable;
  options.arguments = QStringList{recording};
  // Under the heap profiler's preload library: its raw trace of every allocation, one file per viewer.
  static int traces = 0;
  const QString heap_trace = qEnvironmentVariable("TVK_BENCH_HEAPTRACK");
  if (!heap_trace.isEmpty()) {
    options.environment.insert(QStringLiteral("LD_PRELOAD"),
                               QStringLiteral("/usr/lib/heaptrack/libheaptrack_preload.so"));
    options.environment.insert(QStringLiteral("DUMP_HEAPTRACK_OUTPUT"),
                               QStringLiteral("%1/%2-window%3-%4.raw")
                                   .arg(heap_trace)
                                   .arg(++traces, 3, 10, QLatin1Char('0'))
                                   .arg(window)
                                   .arg(QFileInfo(recording).baseName()));
  }
  screen::WidgetEntry scene;
  if (!bench_viewer::StartWithView(x, viewer, options, &scene)) return false;
  // Indexing ends when the progress window has gone: only the main window of the viewer is left.
  x.WaitWhileActive([&] { return x.FindWindows(QString(), viewer.Pid()).size() == 1; });
  Spin(500);
  QString text;
  const int item = FrameTimeItem(window, &text);
  if (item < 0 || !ChooseFrameTime(x, viewer, item, text)) {
    std::fprintf(stderr, "cannot choose the frame window %d\n", window);
    return false;
  }
  x.Click(scene.Center());  // focus on the view; Space plays
  x.Key(QStringLiteral("space"));
  // The recording plays to its end; then the window holds its last frames. The wait follows the shown points
  // and the resident memory: it ends when both stood still for three seconds (a ceiling of ten minutes).
  QElapsedTimer total, still;
  total.start();
  still.start();
  Sample last{ShownPoints(viewer), ReadResident(viewer.Pid())};
  double gui_since = bench_viewer::ThreadCpu(viewer.Pid(), viewer.Pid());
  while (total.elapsed() < 600000) {
    Spin(250);
    Sample now{ShownPoints(viewer), ReadResident(viewer.Pid())};
    const double gui = bench_viewer::ThreadCpu(viewer.Pid(), viewer.Pid());
    if (now.points != last.points || now.resident.rss_kib != last.resident.rss_kib) {
      still.restart();
      gui_since = gui;
    }
    now.gui_ms = (gui - gui_since) * 1000.0;
    last = now;
    if (last.points == expected && still.elapsed() >= 3000) break;
  }
  *out = last;
  if (qEnvironmentVariableIsSet("TVK_BENCH_TRIM_CHECK")) {  // what the allocator still held freed (needs gdb)
    QProcess gdb;
    gdb.start(QStringLiteral("gdb"), {QStringLiteral("-p"), QString::number(viewer.Pid()), QStringLiteral("-batch"),
                                      QStringLiteral("-ex"), QStringLiteral("call (int)malloc_trim(0)")});
    gdb.waitForFinished(60000);
    Spin(500);
    std::printf("  window %d, %s: %.1f MiB resident, %.1f MiB after malloc_trim\n", window,
                qPrintable(QFileInfo(recording).baseName()), out->resident.rss_kib / 1024.0,
                ReadResident(viewer.Pid()).rss_kib / 1024.0);
  }
  if (!maps.isEmpty()) {
    static int readings = 0;
    QFile in(QStringLiteral("/proc/%1/smaps").arg(viewer.Pid()));
    QFile keep(QStringLiteral("%1/%2-window%3-%4.smaps").arg(maps).arg(++readings, 3, 10, QLatin1Char('0')).arg(window)
                   .arg(QFileInfo(recording).baseName()));
    if (in.open(QIODevice::ReadOnly) && keep.open(QIODevice::WriteOnly)) keep.write(in.readAll());
  }
  // Killed where it stands, so that what the trace holds as never freed is what was in use at the reading.
  if (!heap_trace.isEmpty()) {
    ::kill(pid_t(viewer.Pid()), SIGKILL);
    Spin(1000);
  }
  viewer.Stop();
  if (out->points != expected) {
    std::fprintf(stderr, "window %d: %lld points shown, %lld expected\n", window, (long long)out->points,
                 (long long)expected);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addPositionalArgument(QStringLiteral("viewer"), QStringLiteral("viewer executables"));
  const QCommandLineOption sensors_opt(QStringLiteral("sensors"), QStringLiteral("sensors of the recordings"),
                                       QStringLiteral("n"), QStringLiteral("9"));
  const QCommandLineOption windows_opt(QStringLiteral("windows"), QStringLiteral("frame windows"),
                                       QStringLiteral("list"), QStringLiteral("10,60"));
  const QCommandLineOption repeats_opt(QStringLiteral("repeats"), QStringLiteral("runs per viewer"),
                                       QStringLiteral("n"), QStringLiteral("1"));
  const QCommandLineOption maps_opt(QStringLiteral("maps"), QStringLiteral("keeps the memory maps there"),
                                    QStringLiteral("dir"));
  parser.addOptions({sensors_opt, windows_opt, repeats_opt, maps_opt});
  parser.addHelpOption();
  parser.process(app);
  const QStringList viewers = bench_viewer::ViewersOrDefault(parser.positionalArguments());
  const int sensors = std::clamp(parser.value(sensors_opt).toInt(), 1, 9);
  const QList<int> windows = bench_viewer::IntList(parser.value(windows_opt));
  const int repeats = std::max(1, parser.value(repeats_opt).toInt());
  const QString maps = parser.value(maps_opt);
  if (!maps.isEmpty()) QDir().mkpath(maps);

  const int frames = *std::max_element(windows.begin(), windows.end()) + kExtraFrames;
  const qint64 big_frame = qint64(sensors) * bench_recording::kPacketsPerFrame * bench_recording::kPointsPerPacket;
  const qint64 small_frame = qint64(sensors) * kSmallPackets * bench_recording::kPointsPerPacket;
  QTemporaryDir dir;
  const QString big = dir.filePath(QStringLiteral("big.tvk"));
  const QString small = dir.filePath(QStringLiteral("small.tvk"));
  if (!bench_recording::Write(big, sensors, frames) ||
      !bench_recording::Write(small, sensors, frames, kSmallPackets)) {
    std::fprintf(stderr, "cannot write the recordings\n");
    return 1;
  }

  screen::XScreen x;
  if (!x.Start()) {
    std::fprintf(stderr, "%s\n", qPrintable(x.Error()));
    return 1;
  }
  // viewer, window -> bytes per shown point over the runs (current, peak)
  QMap<QPair<int, int>, QList<double>> current, peak;
  // GUI ms: the processor time the viewer's GUI thread used in the three seconds the memory stood still before
  // it was read (small recording / big one): a viewer at rest uses next to none.
  std::printf("%-7s %-7s %10s %10s %10s %10s %10s %12s\n", "viewer", "window", "points", "RSS MiB", "HWM MiB",
              "B/pt RSS", "B/pt HWM", "GUI ms");
  for (int r = 0; r < repeats; ++r)
    for (int window : windows)
      for (int v = 0; v < viewers.size(); ++v) {
        Sample s_small, s_big;
        if (!Measure(viewers.at(v), small, window, small_frame * window, x, &s_small, maps) ||
            !Measure(viewers.at(v), big, window, big_frame * window, x, &s_big, maps))
          return 1;
        const double points = double(s_big.points - s_small.points);
        const double rss = double(s_big.resident.rss_kib - s_small.resident.rss_kib) * 1024.0 / points;
        const double hwm = double(s_big.resident.peak_kib - s_small.resident.peak_kib) * 1024.0 / points;
        current[{v, window}].append(rss);
        peak[{v, window}].append(hwm);
        std::printf("%-7d %-7d %10lld %10.0f %10.0f %10.1f %10.1f %5.0f / %4.0f\n", v, window,
                    (long long)s_big.points, s_big.resident.rss_kib / 1024.0, s_big.resident.peak_kib / 1024.0, rss,
                    hwm, s_small.gui_ms, s_big.gui_ms);
        std::fflush(stdout);
      }

  std::printf("\nbytes per shown point, min / median / max over %d runs\n%-7s %-7s %-26s %-26s\n", repeats,
              "viewer", "window", "current (VmRSS)", "peak (VmHWM)");
  const auto line = [](QList<double> v) {
    std::sort(v.begin(), v.end());
    return QStringLiteral("%1 / %2 / %3")
        .arg(v.first(), 0, 'f', 1)
        .arg(v.at(v.size() / 2), 0, 'f', 1)
        .arg(v.last(), 0, 'f', 1);
  };
  for (auto it = current.cbegin(); it != current.cend(); ++it)
    std::printf("%-7d %-7d %-26s %-26s\n", it.key().first, it.key().second, qPrintable(line(it.value())),
                qPrintable(line(peak.value(it.key()))));
  for (int v = 0; v < viewers.size(); ++v) std::printf("viewer %d: %s\n", v, qPrintable(viewers.at(v)));
  return 0;
}
