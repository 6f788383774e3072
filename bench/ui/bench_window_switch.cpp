// How long the viewer takes to show the whole new window after the frame window is switched while a recording
// plays, and how fast its menus open meanwhile. The viewer executable plays a recording of nine sensors (by
// default) at 240,000 points/s each with a window of 2 frames; the play toolbar's frame window is then switched
// to 60 frames (6.5 million points) as a user does, and at once the Help menu is clicked a few times in a row.
// Per run it prints the time from the switch (the Return key that picks the item) to the first frame shown
// with every point of the new window (from the GL counter's log, gl_count/gl_count.c, preloaded into the
// viewer), and the times the viewer takes to answer (minimum, median and maximum) during the switch (the list
// closing on the Return, to what it covered painted again, then the menu clicks, to the menu painted) and
// afterwards (the menu clicks), each beside its time to the X server's notice of the list unmapped or the menu
// mapped; then the minimum, median and maximum over the runs. Afterwards the recording plays on at the new window for
// a while: the speed it plays at (the play toolbar's time label, advanced over wall time) against the chosen
// speed, and what the toolbar says of it ("plays at …", or nothing). Not a test.
//
//   [taskset -c 6,7] build/bench-bin/bench_window_switch [options] [viewer executable...]
//     --sensors 9        sensors of the recording
//     --from 2 --to 60   the frame windows switched from and to (2, 4, 10, 20 or 60 frames)
//     --repeats 3        runs per viewer; several viewers take turns run by run
//     --menu-tries 5     menu clicks during the switch, and as many afterwards
//     --frames 900       frames of the recording (it must play on through a run: 20 a second at speed 1)
//     --speed 1.0x       the play speed chosen (0.5x, 1.0x, 2.0x or 4.0x)
//     --speed-seconds 12 seconds over which the speed played is measured after the switch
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

using bench_screen_measure::Answer;
using bench_screen_measure::AnswerStats;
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
  int frames = 900;
  QString speed = QStringLiteral("1.0x");
  int speed_seconds = 12;
  QString gl_count;
  QString log_dir;
};

struct Run {
  double whole_s = -1;  // switch to the first frame shown with the whole new window
  QList<Answer> menu_during, menu_after;
  double played = -1;   // recording seconds played a second afterwards
  QString said;         // what the play toolbar said of the speed meanwhile (last seen)
};

// Seconds of the recording played, from the play toolbar's "hh:mm:ss/hh:mm:ss"; -1 when unreadable.
int PlayedSeconds(const QString& label) {
  const QStringList parts = label.section(QLatin1Char('/'), 0, 0).split(QLatin1Char(':'));
  if (parts.size() != 3) return -1;
  return parts.at(0).toInt() * 3600 + parts.at(1).toInt() * 60 + parts.at(2).toInt();
}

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
  bench_viewer::OpenComboList(x, viewer, combo, item);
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
  const int speed_item = QStringList{"0.5x", "1.0x", "2.0x", "4.0x"}.indexOf(o.speed);
  const screen::WidgetEntry speed = viewer.WaitForWidget(QStringLiteral("comboBox_frame_speed"));
  if (speed_item < 0 || !speed.IsValid()) return false;
  if (speed.text != o.speed &&
      !bench_viewer::ChooseComboItem(x, viewer, QStringLiteral("comboBox_frame_speed"), speed_item, o.speed))
    return false;
  x.Click(view.center());  // focus on the view; Space plays
  x.Key(QStringLiteral("space"));
  Spin(2000);
  const QList<screen::WindowId> before = x.Stacking();
  if (!OpenFrameTimeList(x, viewer, to_item)) return false;
  QList<QPair<unsigned long, QRect>> list;  // the list's popup
  for (screen::WindowId w : x.Stacking())
    if (!before.contains(w)) list.append({w, x.Info(w).geometry});
  bench_screen_measure::ScreenClicker keys(x.Display());
  const qint64 switched = MonotonicNs();
  if (!list.isEmpty()) keys.Expect(list.first().second);
  if (list.isEmpty() || !keys.Key(XK_Return)) {
    std::fprintf(stderr, "the frame-time list is not open, or the X server has no test extension\n");
    return false;
  }
  // The list closing on the Return is the first answer of the switch; a click while it is still open would only
  // close it.
  Answer closed;
  if (!keys.WaitForUnmapped(list, screen::kWaitMs, &closed))
    std::fprintf(stderr, "the frame-time list: %s within %d ms\n", closed.window ? "not painted over" : "not closed",
                 screen::kWaitMs);
  run->menu_during = QList<Answer>{closed};
  run->menu_during += MenuLatency(x, help.Center(), o.menu_tries);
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
  // The speed played at the new window: the time label's seconds over the wall's, between two changes of the
  // label (so its one-second steps do not count).
  const auto label = [&] { return PlayedSeconds(viewer.Widgets().First(QStringLiteral("label_time")).text); };
  const auto step = [&](int from) {
    for (QElapsedTimer t; !t.isValid() || t.elapsed() < screen::kWaitMs;) {
      if (!t.isValid()) t.start();
      const int now = label();
      if (now != from) return now;
      Spin(20);
    }
    return from;
  };
  const int first = step(label());
  QElapsedTimer wall;
  wall.start();
  int last = first;
  while (wall.elapsed() < o.speed_seconds * 1000) {
    Spin(500);
    const QString said = viewer.Widgets().First(QStringLiteral("label_speed_reached")).text;
    if (!said.isEmpty()) run->said = said;
  }
  last = step(label());
  if (first >= 0 && last > first) run->played = double(last - first) / (double(wall.elapsed()) / 1000.0);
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
                                      QStringLiteral("n"), "900");
  const QCommandLineOption speed_opt(QStringLiteral("speed"), QStringLiteral("play speed"), QStringLiteral("text"),
                                     "1.0x");
  const QCommandLineOption speed_seconds_opt(QStringLiteral("speed-seconds"), QStringLiteral("seconds measured"),
                                             QStringLiteral("n"), "12");
  parser.addOptions({sensors_opt, from_opt, to_opt, repeats_opt, menu_opt, frames_opt, speed_opt, speed_seconds_opt});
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
  o.speed = parser.value(speed_opt);
  o.speed_seconds = std::max(2, parser.value(speed_seconds_opt).toInt());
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
  std::printf("%d sensors, window %d -> %d, speed %s, %d runs\n", o.sensors, o.from, o.to, qPrintable(o.speed),
              o.repeats);
  std::printf("%-6s %4s %10s %16s %16s %16s %16s %8s  %s\n", "viewer", "run", "whole s", "during: paint ms",
              "map ms", "after: paint ms", "map ms", "played", "said");
  QMap<int, QList<Run>> all;
  for (int r = 0; r < o.repeats; ++r)
    for (int v = 0; v < o.viewers.size(); ++v) {
      Run run;
      if (!RunOnce(o, v, recording, x, &run)) return 1;
      all[v].append(run);
      std::printf("%-6d %4d %10.2f %16s %16s %16s %16s %7.2fx  %s\n", v, r + 1, run.whole_s,
                  qPrintable(AnswerStats(run.menu_during, true)), qPrintable(AnswerStats(run.menu_during, false)),
                  qPrintable(AnswerStats(run.menu_after, true)), qPrintable(AnswerStats(run.menu_after, false)),
                  run.played,
                  qPrintable(run.said.isEmpty() ? QStringLiteral("-") : run.said));
      std::fflush(stdout);
    }
  std::printf("\nmin/median/max over the runs (menu: over every click)\n");
  for (int v = 0; v < o.viewers.size(); ++v) {
    QList<double> whole, played;
    QList<Answer> during, after;
    for (const Run& run : all[v]) {
      whole.append(run.whole_s);
      during += run.menu_during;
      after += run.menu_after;
      played.append(run.played);
    }
    std::printf("viewer %d (%s): whole window after %s s; answers during the switch: painted %s ms, mapped %s ms; "
                "afterwards: painted %s ms, mapped %s ms; played at %s x\n",
                v, qPrintable(o.viewers.at(v)), qPrintable(Stats(whole, 2)), qPrintable(AnswerStats(during, true)),
                qPrintable(AnswerStats(during, false)), qPrintable(AnswerStats(after, true)),
                qPrintable(AnswerStats(after, false)), qPrintable(Stats(played, 2)));
  }
  return 0;
}
