// How long the viewer takes to show the whole new window after the frame window is switched while a recording
// plays, and how fast its menus open meanwhile. The viewer executable plays a recording of nine sensors (by
// default) at 240,000 points/s each with a window of 2 frames; the play toolbar's frame window is then switched
// to 60 frames (6.5 million points) as a user does, and at once the Help menu is clicked a few times in a row.
// Per run it prints the time from the switch (the Return key that picks the item) to the first frame shown
// with every point of the new window (from the GL counter's log, gl_count/gl_count.c, preloaded into the
// viewer), and the menu clicks' times to the menu shown (median and maximum) during the switch and afterwards;
// then the minimum, median and maximum over the runs. Not a test.
//
//   [taskset -c 6,7] build/bench-bin/bench_window_switch [options] [viewer executable...]
//     --sensors 9        sensors of the recording
//     --from 2 --to 60   the frame windows switched from and to (2, 4, 10, 20 or 60 frames)
//     --repeats 3        runs per viewer; several viewers take turns run by run
//     --menu-tries 5     menu clicks during the switch, and as many afterwards
//     --frames 600       frames of the recording (it must play on through a run: 20 a second at speed 1)
// The machine's size is the cores the benchmark may use (pin it with taskset); the renderer is told to use as
// many threads as it has cores. Load the same cores (three busy loops per core) to measure a loaded machine.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <sched.h>

#include "support/screen/viewer_process.h"
#include "support/screen/x_screen.h"
#include "bench_recording.h"
#include "bench_viewer.h"

// Last: it includes Xlib, whose macros must not meet the headers above.
#include "bench_screen_measure.h"

namespace {

using bench_screen_measure::MenuLatency;
using bench_screen_measure::MonotonicNs;
using bench_screen_measure::ReadSwaps;
using bench_screen_measure::Swap;
using bench_viewer::Spin;

struct Options {
  QStringList viewers;
  int sensors = 9;
  int from = 2;
  int to = 60;
  int repeats = 3;
  int menu_tries = 5;
  int frames = 600;
  QString gl_count;
  QString log_dir;
};

struct Run {
  double whole_s = -1;  // switch to the first frame shown with the whole new window
  QList<double> menu_during, menu_after;
};

QString Stats(QList<double> v, int precision = 0) {
  if (v.isEmpty()) return QStringLiteral("-");
  std::sort(v.begin(), v.end());
  return QStringLiteral("%1/%2/%3")
      .arg(v.first(), 0, 'f', precision)
      .arg(v.at(v.size() / 2), 0, 'f', precision)
      .arg(v.last(), 0, 'f', precision);
}

// Opens the frame-time list and moves to `item`; the Return that picks it is the caller's.
bool OpenFrameTimeList(const screen::XScreen& x, const screen::ViewerProcess& viewer, int item) {
  const screen::WidgetEntry combo = viewer.WaitForWidget(QStringLiteral("comboBox_frame_time"));
  if (!combo.IsValid() || !combo.enabled) return false;
  x.Click(combo.Center());
  for (QElapsedTimer t; !t.isValid() || t.elapsed() < screen::kWaitMs;) {
    if (!t.isValid()) t.start();
    if (viewer.Widgets().FirstOfClass(QStringLiteral("QComboBoxPrivateContainer")).IsValid()) break;
    Spin(50);
  }
  x.Key(QStringLiteral("Home"));
  for (int i = 0; i < item; ++i) x.Key(QStringLiteral("Down"));
  return true;
}

bool RunOnce(const Options& o, int viewer_index, const QString& recording, screen::XScreen& x, Run* run) {
  static int runs = 0;
  screen::ViewerOptions options;
  options.executable = o.viewers.at(viewer_index);
  options.arguments = QStringList{recording};
  const QString log = QStringLiteral("%1/gl-%2.log").arg(o.log_dir).arg(++runs);
  if (!o.gl_count.isEmpty()) {
    options.environment.insert(QStringLiteral("LD_PRELOAD"), o.gl_count);
    options.environment.insert(QStringLiteral("TVK_GL_COUNT_LOG"), log);
  }
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof(cpus), &cpus) == 0 && !qEnvironmentVariableIsSet("LP_NUM_THREADS"))
    options.environment.insert(QStringLiteral("LP_NUM_THREADS"), QString::number(CPU_COUNT(&cpus)));
  screen::ViewerProcess viewer;
  screen::WidgetEntry scene;
  if (!bench_viewer::StartWithView(x, viewer, options, &scene)) return false;
  const QRect view = scene.geometry.adjusted(4, 4, -4, -4);
  x.WaitWhileActive([&] { return x.FindWindows(QString(), viewer.Pid()).size() == 1; });
  Spin(1000);
  const screen::WidgetEntry help = viewer.WaitForWidget(QString(), QStringLiteral("Help"));
  QString from_text, to_text;
  const int from_item = bench_viewer::FrameTimeItem(o.from, &from_text);
  const int to_item = bench_viewer::FrameTimeItem(o.to, &to_text);
  if (!help.IsValid() || from_item < 0 || to_item < 0 ||
      !bench_viewer::ChooseFrameTime(x, viewer, from_item, from_text)) {
    std::fprintf(stderr, "the viewer shows no Help menu or frame-time list\n");
    return false;
  }
  x.Click(view.center());  // focus on the view; Space plays
  x.Key(QStringLiteral("space"));
  Spin(2000);
  if (!OpenFrameTimeList(x, viewer, to_item)) return false;
  const qint64 switched = MonotonicNs();
  x.Key(QStringLiteral("Return"));
  run->menu_during = MenuLatency(x, help.Center(), o.menu_tries);
  // The first frame with every point of the new window, from the GL counter's log.
  const quint64 whole = quint64(o.sensors) * quint64(o.to) * bench_recording::kPacketsPerFrame *
                        bench_recording::kPointsPerPacket;
  for (QElapsedTimer t; !t.isValid() || t.elapsed() < 120000;) {
    if (!t.isValid()) t.start();
    for (const Swap& s : ReadSwaps(log))
      if (s.ns > switched && s.points >= whole) {
        run->whole_s = double(s.ns - switched) / 1e9;
        break;
      }
    if (run->whole_s >= 0 || o.gl_count.isEmpty()) break;
    Spin(200);
  }
  run->menu_after = MenuLatency(x, help.Center(), o.menu_tries);
  viewer.Stop();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addHelpOption();
  const QCommandLineOption sensors_opt(QStringLiteral("sensors"), QStringLiteral("sensors"), QStringLiteral("n"), "9");
  const QCommandLineOption from_opt(QStringLiteral("from"), QStringLiteral("window before"), QStringLiteral("n"), "2");
  const QCommandLineOption to_opt(QStringLiteral("to"), QStringLiteral("window after"), QStringLiteral("n"), "60");
  const QCommandLineOption repeats_opt(QStringLiteral("repeats"), QStringLiteral("runs"), QStringLiteral("n"), "3");
  const QCommandLineOption menu_opt(QStringLiteral("menu-tries"), QStringLiteral("menu clicks"), QStringLiteral("n"),
                                    "5");
  const QCommandLineOption frames_opt(QStringLiteral("frames"), QStringLiteral("recording frames"),
                                      QStringLiteral("n"), "600");
  parser.addOptions({sensors_opt, from_opt, to_opt, repeats_opt, menu_opt, frames_opt});
  parser.addPositionalArgument(QStringLiteral("viewer"), QStringLiteral("viewer executables"));
  parser.process(app);
  Options o;
  o.viewers = bench_viewer::ViewersOrDefault(parser.positionalArguments());
  o.sensors = parser.value(sensors_opt).toInt();
  o.from = parser.value(from_opt).toInt();
  o.to = parser.value(to_opt).toInt();
  o.repeats = std::max(1, parser.value(repeats_opt).toInt());
  o.menu_tries = std::max(1, parser.value(menu_opt).toInt());
  o.frames = std::max(100, parser.value(frames_opt).toInt());
  o.gl_count = QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/libtvk_gl_count.so"))
                   .absoluteFilePath();
  if (!QFileInfo::exists(o.gl_count)) {
    std::fprintf(stderr, "no GL counter at %s: the whole window's frame is not timed\n", qPrintable(o.gl_count));
    o.gl_count.clear();
  }
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  o.log_dir = dir.path();
  const QString recording = dir.filePath(QStringLiteral("sensors.tvk"));
  if (!bench_recording::Write(recording, o.sensors, o.frames)) {
    std::fprintf(stderr, "cannot write the recording\n");
    return 1;
  }
  screen::XScreen x;
  if (!x.Start()) {
    std::fprintf(stderr, "X screen: %s\n", qPrintable(x.Error()));
    return 1;
  }
  std::printf("%d sensors, window %d -> %d, %d runs\n", o.sensors, o.from, o.to, o.repeats);
  std::printf("%-6s %4s %10s %16s %16s\n", "viewer", "run", "whole s", "menu during ms", "menu after ms");
  QMap<int, QList<Run>> all;
  for (int r = 0; r < o.repeats; ++r)
    for (int v = 0; v < o.viewers.size(); ++v) {
      Run run;
      if (!RunOnce(o, v, recording, x, &run)) return 1;
      all[v].append(run);
      std::printf("%-6d %4d %10.2f %16s %16s\n", v, r + 1, run.whole_s,
                  qPrintable(Stats(run.menu_during)), qPrintable(Stats(run.menu_after)));
      std::fflush(stdout);
    }
  std::printf("\nmin/median/max over the runs (menu: over every click)\n");
  for (int v = 0; v < o.viewers.size(); ++v) {
    QList<double> whole, during, after;
    for (const Run& run : all[v]) {
      whole.append(run.whole_s);
      during += run.menu_during;
      after += run.menu_after;
    }
    std::printf("viewer %d (%s): whole window after %s s; menu during the switch %s ms, afterwards %s ms\n", v,
                qPrintable(o.viewers.at(v)), qPrintable(Stats(whole, 2)), qPrintable(Stats(during)),
                qPrintable(Stats(after)));
  }
  return 0;
}
