// Frames that reach the screen per second, and the points drawn for them, while a recording plays and while
// the paused view is dragged; CPU time of the GUI thread and how fast a menu is painted after a click (and
// mapped, see bench_screen_measure.h). The viewer executable plays
// recordings of 2 and 9 sensors at 240,000 points/s each, with frame windows of 2, 10 and 60 frames (48,000 to
// 6.5 million points in the window), and opens one cloud of 1.44 million points from a CSV point file (File >
// Open > Open .csv File), which is dragged. The view is read from the X server (a private Xvfb with a window
// manager). Not a test: it prints a table per run and the minimum, median and maximum of every cell over the
// runs.
//
// What is drawn is counted inside the viewer: every viewer (and the reference) runs with the GL counter
// preloaded (libtvk_gl_count.so beside this program, see gl_count/gl_count.c), which logs the GL_POINTS
// vertices drawn for each frame shown on the 3D view's window. Per cell: frames shown per second (the view's
// swaps that showed points), the points drawn per shown frame (median over those frames) and the points drawn
// per second, against the points of the window, which every frame should show. While it measures, the
// benchmark only waits: it takes no screenshots, which would cost the X server and itself processor time on
// the cores the measured viewer has. Without the GL counter a shown frame is a screenshot of the 3D view that
// differs from the one before, taken as fast as the X server gives them.
//
//   [taskset -c 2,3] build/bench-bin/bench_screen_fps [options] [viewer executable...]
//     --sensors 2,9      sensor counts (recordings are written once per count)
//     --windows 2,10,60  frame windows
//     --seconds 5        seconds per measurement
//     --repeats 3        runs per viewer and sensor count; the viewers take turns run by run
//     --menu-tries 3     menu clicks per window
//     --no-csv           without the cloud opened from a CSV file
//     --top-view         the viewer shows the recordings from above (its Top View button), as the reference
//                        shows its clouds
//     --reference EXE    also a general point cloud viewer (`EXE file.ply`), shown each window's points (and
//                        the CSV file's) as one cloud and dragged the same way, taking its turn after the
//                        viewers
//     --reference-threads 1,2,6
//                        the renderer-thread counts the reference is measured with, each in its turn (default:
//                        1, 2 and the benchmark's cores); every count is reported, and the viewers are set
//                        against the reference at its best: per cell, the count that drew the most points a
//                        second (median)
//     --gl-count LIB     the GL counter library (default: libtvk_gl_count.so beside this program)
// Several viewers (a build before and after a change) are measured in turns on the same recordings. The
// machine's size is the cores the benchmark may use: pin it to take figures for a smaller machine,
// `taskset -c 2,3 build/bench-bin/bench_screen_fps` for 2 cores, `taskset -c 2-7` for 6; the X server, the
// viewer and the software renderer then share those cores, and the renderer of every viewer is told to use as
// many threads as the benchmark has cores (LP_NUM_THREADS), as it does on a machine of that size (unless the
// environment sets LP_NUM_THREADS). The reference is not held to that count: it hands its points to the
// renderer from one thread, and raster threads it cannot keep busy cost it more than they give (6 cores,
// 9 sensors, window 60: 2.54-3.79 M points drawn a second with 6 renderer threads, 15.85-18.57 M with 2), so
// it is measured with each count of --reference-threads and compared where it draws fastest.
//
// The drag: a left-button press in the middle of the paused view, then 50 pointer moves per second swinging
// 150 pixels to the right and back (xdotool), a release at the end; 50 shown frames per second is the most the
// input allows.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include "support/screen/screen_image.h"
#include "support/screen/viewer_process.h"
#include "support/screen/x_screen.h"
#include "bench_recording.h"
#include "bench_viewer.h"
#include "view_area.h"

// Last: it includes Xlib, whose macros must not meet the headers above.
#include "bench_screen_measure.h"

namespace {

using bench_screen_measure::Answer;
using bench_screen_measure::MenuLatency;
using bench_screen_measure::MonotonicNs;
using bench_screen_measure::ReadSwaps;
using bench_screen_measure::Swap;
using bench_viewer::ChooseFrameTime;
using bench_viewer::FrameTimeItem;
using bench_viewer::Spin;
using bench_viewer::ThreadCpu;

constexpr int kFramesPerSecond = 20;
constexpr int kMoveMs = 20;            // pointer moves of the drag
constexpr int kMovePixels = 6;
constexpr int kMovesPerSwing = 25;

// What was drawn between `from` and `to` (monotonic nanoseconds) on the window that drew the most points then
// (the 3D view): points per shown frame (median over its swaps that showed points) and points per second.
struct Drawn {
  double median = -1;
  double per_second = -1;
  int frames = 0;  // swaps of the view that showed points
};

Drawn DrawnBetween(const QVector<Swap>& swaps, qint64 from, qint64 to) {
  QMap<quint64, quint64> per_drawable;
  for (const Swap& s : swaps)
    if (s.ns >= from && s.ns < to) per_drawable[s.drawable] += s.points;
  if (to <= from) return {};
  quint64 view = 0, most = 0;
  for (auto it = per_drawable.cbegin(); it != per_drawable.cend(); ++it)
    if (it.value() > most) {
      most = it.value();
      view = it.key();
    }
  Drawn d;
  d.per_second = double(most) / (double(to - from) / 1e9);
  QVector<quint64> frames;
  for (const Swap& s : swaps)
    if (s.ns >= from && s.ns < to && s.drawable == view && s.points > 0) frames.append(s.points);
  std::sort(frames.begin(), frames.end());
  d.frames = int(frames.size());
  d.median = frames.isEmpty() ? 0 : double(frames.at(frames.size() / 2));
  return d;
}

// Frames are counted from the GL counter's log, not from screenshots (set when the counter is found).
bool counted_by_gl = false;

struct Rate {
  double shown_fps = 0;
  double gui_cpu = 0;  // percent of one core
  qint64 from_ns = 0, to_ns = 0;  // the time measured
  Drawn drawn;                    // filled from the GL counter's log
};

// What the GL counter logged for the time `r` measured; with it the frames shown are the view's swaps that
// showed points.
void SetDrawn(Rate* r, const QVector<Swap>& swaps) {
  r->drawn = DrawnBetween(swaps, r->from_ns, r->to_ns);
  if (counted_by_gl && r->to_ns > r->from_ns) r->shown_fps = r->drawn.frames / (double(r->to_ns - r->from_ns) / 1e9);
}

// Counts the screenshots of `area` that differ from the one before until `running` turns false (or `ms`
// pass when it is empty). With the GL counter it takes no screenshots: it waits, and the frames are counted
// from the counter's log afterwards (SetDrawn).
Rate CountShown(const screen::XScreen& x, qint64 pid, const QRect& area, int ms,
                const std::function<bool()>& running = {}) {
  const bool grab = !counted_by_gl;
  QImage last = grab ? x.Grab(area) : QImage();
  int shown = 0;
  const double cpu0 = ThreadCpu(pid, pid);
  const qint64 from = MonotonicNs();
  QElapsedTimer t;
  t.start();
  while (running ? running() : t.elapsed() < ms) {
    if (!grab) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::msleep(5);
      continue;
    }
    const QImage now = x.Grab(area);
    if (screen::Changed(now, last, 20)) ++shown;
    last = now;
    QCoreApplication::processEvents();
  }
  const qint64 to = MonotonicNs();
  const double secs = double(to - from) / 1e9;
  return {shown / secs, (ThreadCpu(pid, pid) - cpu0) / secs * 100.0, from, to, {}};
}

// Waits until the view stood still for half a second (playback paused, last render done).
void WaitStill(const screen::XScreen& x, const QRect& area) {
  QImage last;
  for (QElapsedTimer t; !t.isValid() || t.elapsed() < screen::kWaitMs;) {
    if (!t.isValid()) t.start();
    const QImage before = x.Grab(area);
    Spin(500);
    last = x.Grab(area);
    if (screen::Unchanged(before, last)) return;
  }
}

// Drags the paused view with the left button for about `ms` milliseconds while counting the frames shown.
Rate Drag(const screen::XScreen& x, qint64 pid, const QPoint& from, const QRect& area, int ms) {
  // No synchronous move: to where the pointer already is, xdotool would wait for a motion that never comes.
  QStringList args{QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                   QStringLiteral("mousedown"), QStringLiteral("1")};
  const int moves = ms / kMoveMs;
  for (int i = 0; i < moves; ++i) {
    const int dx = (i / kMovesPerSwing) % 2 ? -kMovePixels : kMovePixels;
    args << QStringLiteral("mousemove_relative") << QStringLiteral("--") << QString::number(dx)
         << QStringLiteral("0") << QStringLiteral("sleep") << QString::number(kMoveMs / 1000.0);
  }
  args << QStringLiteral("mouseup") << QStringLiteral("1");
  QProcess xdotool;
  xdotool.setProcessEnvironment(x.Environment());
  xdotool.start(QStringLiteral("xdotool"), args);
  xdotool.waitForStarted();
  const Rate rate = CountShown(x, pid, area, 0, [&] { return xdotool.state() != QProcess::NotRunning; });
  xdotool.waitForFinished(screen::kWaitMs);
  return rate;
}

struct Options {
  QStringList viewers;
  QList<int> sensors{2, 9};
  QList<int> windows{2, 10, 60};
  int seconds = 5;
  int repeats = 3;
  int menu_tries = 3;
  bool csv = true;
  bool top_view = false;  // the viewer shows the points from above (its Top View button) before it is measured
  QString reference;  // another viewer's executable, shown the same points (empty: none)
  QList<int> reference_threads;  // the renderer-thread counts the reference is measured with, each in turn
  QString gl_count;   // the GL counter library (empty: none found)
  QString log_dir;    // where the counters' logs go
};

constexpr int kCsvSensors = 2;  // the CSV file holds a window of 60 frames of 2 sensors: 1.44 million points
constexpr int kCsvFrames = 60;

// The cores the benchmark may run on (its affinity), or 0 when they cannot be read.
int BenchCores() {
  cpu_set_t cpus;
  return sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
}

// The environment every measured viewer runs with: the GL counter preloaded, logging to a file of its own
// (returned), and the renderer on `renderer_threads` threads, or (-1) on as many as the benchmark has cores
// unless the environment says otherwise.
QString AddCounting(const Options& o, QMap<QString, QString>* env, int renderer_threads = -1) {
  static int runs = 0;
  const QString log = QStringLiteral("%1/gl-%2.log").arg(o.log_dir).arg(++runs);
  if (!o.gl_count.isEmpty()) {
    env->insert(QStringLiteral("LD_PRELOAD"), o.gl_count);
    env->insert(QStringLiteral("TVK_GL_COUNT_LOG"), log);
  }
  if (renderer_threads >= 0)
    env->insert(QStringLiteral("LP_NUM_THREADS"), QString::number(renderer_threads));
  else if (BenchCores() > 0 && !qEnvironmentVariableIsSet("LP_NUM_THREADS"))
    env->insert(QStringLiteral("LP_NUM_THREADS"), QString::number(BenchCores()));
  return log;
}

// The counter's lines reach its log within a tenth of a second: read it a little later.
QVector<Swap> SwapsSoFar(const QString& log) {
  Spin(300);
  return ReadSwaps(log);
}

// Results per cell: case (sensors and window, or the CSV cloud), measure, viewer -> values over runs (menu:
// over every click); the keys sort the viewers of one cell next to each other, the measures in the order of
// the table.
using Results = QMap<QString, QList<double>>;

QString CaseKey(int sensors, int window) {
  return QStringLiteral("%1 sensors, window %2").arg(sensors, 2).arg(window, 3);
}
QString CsvCaseKey() { return QStringLiteral("CSV cloud"); }

QString CellKey(const QString& case_key, const char* measure, int viewer) {
  return QStringLiteral("%1|%2|%3").arg(case_key, QLatin1String(measure)).arg(viewer);
}

void Record(Results* results, const QString& case_key, int viewer, const char* mode, const Rate& r) {
  // The leading digit orders the measures; it is not printed.
  const bool play = QLatin1String(mode) == QLatin1String("play");
  (*results)[CellKey(case_key, play ? "1play fps" : "4drag fps", viewer)].append(r.shown_fps);
  if (r.drawn.median < 0) return;
  (*results)[CellKey(case_key, play ? "2play pts/frame" : "5drag pts/frame", viewer)].append(r.drawn.median);
  (*results)[CellKey(case_key, play ? "3play Mpts/s" : "6drag Mpts/s", viewer)].append(r.drawn.per_second / 1e6);
}

QString Points(double n) { return n < 0 ? QStringLiteral("-") : QString::number(qint64(std::llround(n))); }
QString Mega(double n) { return n < 0 ? QStringLiteral("-") : QString::number(n / 1e6, 'f', 2); }

const char kRowHead[] = "%-8s %9s %9s %10s %7s %5s %9s %10s %7s %5s %21s  %s\n";
void PrintRowHead(const char* first) {
  std::printf(kRowHead, first, "window pts", "play fps", "pts/frame", "Mpts/s", "CPU%", "drag fps", "pts/frame",
              "Mpts/s", "CPU%", "menu paint|map med/max", "position at the end");
}
// "median/max" of sorted times; "-" for none.
QString MedianMax(const QList<double>& sorted) {
  return sorted.isEmpty() ? QStringLiteral("-")
                          : QStringLiteral("%1/%2").arg(sorted.at(sorted.size() / 2), 0, 'f', 0)
                                .arg(sorted.last(), 0, 'f', 0);
}

// The menu's answers: median and largest time to the paint, and to the map.
void PrintRow(const QString& first, qint64 window_points, const Rate* play, const Rate& drag,
              const QList<double>& menu_paint, const QList<double>& menu_map, const QString& position) {
  const QString menu_text = menu_map.isEmpty() ? QStringLiteral("-")
                                               : MedianMax(menu_paint) + QStringLiteral("|") + MedianMax(menu_map);
  std::printf("%-8s %9lld %9s %10s %7s %5s %9.1f %10s %7s %5.0f %21s  %s\n", qPrintable(first),
              static_cast<long long>(window_points),
              play ? qPrintable(QString::number(play->shown_fps, 'f', 1)) : "-",
              play ? qPrintable(Points(play->drawn.median)) : "-", play ? qPrintable(Mega(play->drawn.per_second)) : "-",
              play ? qPrintable(QString::number(play->gui_cpu, 'f', 0)) : "-", drag.shown_fps,
              qPrintable(Points(drag.drawn.median)), qPrintable(Mega(drag.drawn.per_second)), drag.gui_cpu,
              qPrintable(menu_text), qPrintable(position));
  std::fflush(stdout);
}

// The viewer started on the screen with `arguments`, its main window shown and its 3D view reported; `view`
// is the view's area on the screen, `size` the main window's size.
bool StartViewer(const Options& o, int viewer_index, const QStringList& arguments, screen::XScreen& x,
                 screen::ViewerProcess* viewer, QString* log, QRect* view, QSize* size) {
  screen::ViewerOptions options;
  options.executable = o.viewers.at(viewer_index);
  options.arguments = arguments;
  *log = AddCounting(o, &options.environment);
  screen::WidgetEntry scene;
  if (!bench_viewer::StartWithView(x, *viewer, options, &scene)) return false;
  *size = viewer->MainWindow().geometry.size();
  *view = scene.geometry.adjusted(4, 4, -4, -4);
  return true;
}

// Frames are counted in the middle of a view, where the rings pass: a small area is read fast enough to see
// every frame.
QRect Middle(const QRect& view) {
  return view.adjusted(view.width() / 4, view.height() / 4, -view.width() / 4, -view.height() / 4);
}

// `size`: set to the size of the viewer's main window.
bool RunViewer(const Options& o, int viewer_index, int sensors, const QString& recording, screen::XScreen& x,
               Results* results, QSize* size) {
  screen::ViewerProcess viewer;
  QString log;
  QRect view;
  if (!StartViewer(o, viewer_index, {recording}, x, &viewer, &log, &view, size)) return false;
  // Indexing ends when the progress window has gone: only the main window of the viewer is left.
  x.WaitWhileActive([&] { return x.FindWindows(QString(), viewer.Pid()).size() == 1; });
  Spin(1000);
  const screen::WidgetEntry help = viewer.WaitForWidget(QString(), QStringLiteral("Help"));
  if (!help.IsValid()) {
    std::fprintf(stderr, "the viewer reports no Help menu\n");
    return false;
  }
  if (o.top_view) {
    const screen::WidgetEntry top = viewer.WaitForWidget(QString(), QStringLiteral("top view"));
    if (!top.IsValid()) {
      std::fprintf(stderr, "the viewer shows no Top View button\n");
      return false;
    }
    x.Click(top.Center());
  }
  x.Click(view.center());  // focus on the view; Space plays
  x.Key(QStringLiteral("space"));

  const QRect middle = Middle(view);
  std::printf("viewer %d (%s), %d sensors\n", viewer_index, qPrintable(o.viewers.at(viewer_index)), sensors);
  PrintRowHead("window");
  for (int window : o.windows) {
    QString text;
    const int item = FrameTimeItem(window, &text);
    if (item < 0 || !ChooseFrameTime(x, viewer, item, text)) {
      std::fprintf(stderr, "cannot choose the frame window %d\n", window);
      return false;
    }
    x.Click(view.center());
    Spin(std::max(1000, window * 50 + 500));  // the window fills again
    Rate play = CountShown(x, viewer.Pid(), middle, o.seconds * 1000);
    const QList<Answer> menu = MenuLatency(x, help.Center(), o.menu_tries);
    x.Click(view.center());
    // The playback position the play toolbar shows: the recording plays on through every measurement.
    const QString position = viewer.Widgets().First(QStringLiteral("label_time")).text;
    x.Key(QStringLiteral("space"));  // pause
    WaitStill(x, middle);
    Rate drag = Drag(x, viewer.Pid(), view.center(), middle, o.seconds * 1000);
    WaitStill(x, middle);
    if (!o.gl_count.isEmpty()) {
      const QVector<Swap> swaps = SwapsSoFar(log);
      SetDrawn(&play, swaps);
      SetDrawn(&drag, swaps);
    }
    x.Key(QStringLiteral("space"));  // play on
    QList<double> menu_paint, menu_map;  // a menu not painted (or not mapped) within the wait counts as -1
    for (const Answer& a : menu) {
      menu_paint.append(a.paint_ms);
      menu_map.append(a.map_ms);
    }
    std::sort(menu_paint.begin(), menu_paint.end());
    std::sort(menu_map.begin(), menu_map.end());
    const qint64 window_points = qint64(sensors) * window * bench_recording::kPacketsPerFrame *
                                 bench_recording::kPointsPerPacket;
    PrintRow(QString::number(window), window_points, &play, drag, menu_paint, menu_map, position);
    const QString key = CaseKey(sensors, window);
    Record(results, key, viewer_index, "play", play);
    Record(results, key, viewer_index, "drag", drag);
    (*results)[CellKey(key, "7menu paint ms", viewer_index)].append(menu_paint);
    (*results)[CellKey(key, "8menu map ms", viewer_index)].append(menu_map);
  }
  viewer.Stop();
  return true;
}

// The viewer opening the CSV point file as a user does (File > Open > Open .csv File, the path typed into the
// file window), its cloud then dragged.
bool RunViewerCsv(const Options& o, int viewer_index, const QString& csv, qint64 points, screen::XScreen& x,
                  Results* results) {
  screen::ViewerProcess viewer;
  QString log;
  QRect view;
  QSize size;
  if (!StartViewer(o, viewer_index, {}, x, &viewer, &log, &view, &size)) return false;
  const auto open = [&](const QString& text) {
    const screen::WidgetEntry e = viewer.WaitForWidget(QString(), text);
    if (!e.IsValid()) {
      std::fprintf(stderr, "the viewer shows no \"%s\"\n", qPrintable(text));
      return false;
    }
    return x.Click(e.Center());
  };
  if (!open(QStringLiteral("File")) || !open(QStringLiteral("Open")) || !open(QStringLiteral("Open .csv File")))
    return false;
  const screen::WindowInfo chooser = x.WaitForWindow(QStringLiteral("^Open Csv File$"), viewer.Pid());
  if (!chooser.IsValid()) {
    std::fprintf(stderr, "no file window: %s\n", qPrintable(x.WaitError()));
    return false;
  }
  x.Activate(chooser.id);
  x.Type(csv);
  x.Key(QStringLiteral("Return"));
  // Loaded when the status bar counts the file's points and the load's progress window has gone.
  const QString counted = QStringLiteral("points: %1").arg(points);
  if (!viewer.WaitForWidget(QStringLiteral("statusLabel1"), counted, 120000).IsValid() ||
      !x.WaitWhileActive([&] { return x.FindWindows(QString(), viewer.Pid()).size() == 1; })) {
    std::fprintf(stderr, "the viewer does not show \"%s\": %s\n", qPrintable(counted), qPrintable(x.WaitError()));
    return false;
  }
  const QRect middle = Middle(view);
  x.Click(view.center());
  WaitStill(x, middle);
  Rate drag = Drag(x, viewer.Pid(), view.center(), middle, o.seconds * 1000);
  WaitStill(x, middle);
  if (!o.gl_count.isEmpty()) SetDrawn(&drag, SwapsSoFar(log));
  std::printf("viewer %d (%s), the CSV file\n", viewer_index, qPrintable(o.viewers.at(viewer_index)));
  PrintRowHead("cloud");
  PrintRow(QStringLiteral("CSV"), points, nullptr, drag, {}, {}, QStringLiteral("-"));
  Record(results, CsvCaseKey(), viewer_index, "drag", drag);
  viewer.Stop();
  return true;
}

// The reference viewer (a general point cloud viewer, started as `executable file.ply`) shown the points of
// `ply` as one cloud, its window at the size of the viewer's, its renderer on `threads` threads: frames shown
// while its view is dragged the same way. It does not play recordings, so its drag rate is what both of the
// viewer's rates compare with. Its 3D view is not reported, so frames are counted in the middle of its window,
// which the view covers.
bool RunReferenceOne(const Options& o, int threads, const QString& ply, const QSize& size, screen::XScreen& x,
                     Rate* drag) {
  QProcess viewer;
  QMap<QString, QString> env;
  const QString log = AddCounting(o, &env, threads);
  QProcessEnvironment environment = x.Environment();
  for (auto it = env.cbegin(); it != env.cend(); ++it) environment.insert(it.key(), it.value());
  viewer.setProcessEnvironment(environment);
  viewer.setStandardOutputFile(QProcess::nullDevice());
  viewer.setStandardErrorFile(QProcess::nullDevice());
  viewer.start(o.reference, QStringList{ply});
  if (!viewer.waitForStarted()) {
    std::fprintf(stderr, "reference: cannot start %s\n", qPrintable(o.reference));
    return false;
  }
  const qint64 pid = viewer.processId();
  const screen::WindowInfo main = x.WaitForWindowOf(pid, QStringLiteral("3D View"));
  if (!main.IsValid()) {
    std::fprintf(stderr, "reference: no main window: %s\n", qPrintable(x.WaitError()));
    return false;
  }
  // It asks how to read the file's properties: its own proposal (x, y, z, red, green, blue) is applied.
  const screen::WindowInfo ask = x.WaitForWindowOf(pid, QStringLiteral("Ply File Open"));
  if (!ask.IsValid()) {
    std::fprintf(stderr, "reference: no question how to open the file: %s\n", qPrintable(x.WaitError()));
    return false;
  }
  x.Activate(ask.id);
  x.Key(QStringLiteral("Return"));
  x.Tool(QStringLiteral("xdotool"), {QStringLiteral("windowsize"), QString::number(main.id),
                                     QString::number(size.width()), QString::number(size.height())});
  x.Activate(main.id);
  // Loading has ended when the process used no processor time for a second (two minutes at most).
  QElapsedTimer loading;
  loading.start();
  for (double before = -1, now = ThreadCpu(pid, pid); now != before && loading.elapsed() < 120000;
       now = ThreadCpu(pid, pid)) {
    before = now;
    Spin(1000);
  }
  const QRect area = x.Info(main.id).geometry;
  const QRect middle = Middle(area);
  WaitStill(x, middle);
  *drag = Drag(x, pid, middle.center(), middle, o.seconds * 1000);
  WaitStill(x, middle);
  if (!o.gl_count.isEmpty()) SetDrawn(drag, SwapsSoFar(log));
  viewer.terminate();
  if (!viewer.waitForFinished(screen::kWaitMs)) viewer.kill();
  viewer.waitForFinished(screen::kWaitMs);
  return true;
}

QString ThreadsText(int threads) {
  return threads == 1 ? QStringLiteral("1 renderer thread") : QStringLiteral("%1 renderer threads").arg(threads);
}

// The reference's runs with its renderer on `threads` threads count as viewer `index`.
bool RunReference(const Options& o, int index, int threads, int sensors, const QMap<int, QString>& clouds,
                  const QSize& size, screen::XScreen& x, Results* results) {
  std::printf("viewer %d: reference (%s, %s), %d sensors\n", index, qPrintable(o.reference),
              qPrintable(ThreadsText(threads)), sensors);
  PrintRowHead("window");
  for (int window : o.windows) {
    Rate drag;
    if (!RunReferenceOne(o, threads, clouds.value(window), size, x, &drag)) return false;
    const qint64 window_points = qint64(sensors) * window * bench_recording::kPacketsPerFrame *
                                 bench_recording::kPointsPerPacket;
    PrintRow(QString::number(window), window_points, nullptr, drag, {}, {}, QStringLiteral("-"));
    Record(results, CaseKey(sensors, window), index, "drag", drag);
  }
  return true;
}

bool RunReferenceCsv(const Options& o, int index, int threads, const QString& ply, qint64 points,
                     const QSize& size, screen::XScreen& x, Results* results) {
  std::printf("viewer %d: reference (%s, %s), the CSV file's points\n", index, qPrintable(o.reference),
              qPrintable(ThreadsText(threads)));
  PrintRowHead("cloud");
  Rate drag;
  if (!RunReferenceOne(o, threads, ply, size, x, &drag)) return false;
  PrintRow(QStringLiteral("CSV"), points, nullptr, drag, {}, {}, QStringLiteral("-"));
  Record(results, CsvCaseKey(), index, "drag", drag);
  return true;
}

double Median(QList<double> v) {
  if (v.isEmpty()) return -1;
  std::sort(v.begin(), v.end());
  const int n = int(v.size());
  return n % 2 ? v.at(n / 2) : (v.at(n / 2 - 1) + v.at(n / 2)) / 2.0;
}

// A cell of the tables: sensors and window, or the CSV cloud (which is not played).
struct Case {
  QString key;
  qint64 points = 0;  // in the window
  bool plays = true;
};

// Every viewer against the reference at its best: per cell, the renderer-thread count whose drag drew the most
// points a second (median over the runs), and each viewer's medians, playing and dragging, over that one.
// Playing draws at most the recording's frames a second times the window's points: a median within 3 % of that
// is marked as the recording's cap.
void PrintAgainstBestReference(const Options& o, const Results& results, const QList<Case>& cases,
                               int reference_index) {
  std::printf("\nthe viewers against the reference at its best: medians of the points drawn a second; per cell, "
              "the reference's renderer-thread count that drew the most\n");
  for (const Case& c : cases) {
    std::printf("%s: %lld points in the window\n", qPrintable(c.key.simplified()), static_cast<long long>(c.points));
    int best = -1;
    double best_median = -1;
    QStringList each;
    for (int k = 0; k < o.reference_threads.size(); ++k) {
      const double m = Median(results.value(CellKey(c.key, "6drag Mpts/s", reference_index + k)));
      if (m < 0) continue;
      each << QStringLiteral("%1: %2").arg(o.reference_threads.at(k)).arg(m, 0, 'f', 2);
      if (m > best_median) {
        best_median = m;
        best = k;
      }
    }
    if (best < 0 || best_median <= 0) {
      std::printf("  the reference's points were not counted\n");
      continue;
    }
    QList<double> b = results.value(CellKey(c.key, "6drag Mpts/s", reference_index + best));
    std::sort(b.begin(), b.end());
    std::printf("  reference at its best: %s, %.2f / %.2f / %.2f M points a second (min / median / max; medians "
                "by renderer threads: %s)\n",
                qPrintable(ThreadsText(o.reference_threads.at(best))), b.first(), best_median, b.last(),
                qPrintable(each.join(QStringLiteral(", "))));
    for (int v = 0; v < o.viewers.size(); ++v) {
      QString play = QStringLiteral("-");
      const double play_median = c.plays ? Median(results.value(CellKey(c.key, "3play Mpts/s", v))) : -1;
      if (play_median >= 0) {
        play = QString::number(play_median / best_median, 'f', 2);
        const double cap = double(kFramesPerSecond) * double(c.points) / 1e6;
        if (play_median >= 0.97 * cap) play += QStringLiteral(" (the recording's cap)");
      }
      const double drag_median = Median(results.value(CellKey(c.key, "6drag Mpts/s", v)));
      const QString drag = drag_median < 0 ? QStringLiteral("-") : QString::number(drag_median / best_median, 'f', 2);
      std::printf("  viewer %d: playing / reference %s, dragging / reference %s\n", v, qPrintable(play),
                  qPrintable(drag));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addPositionalArgument(QStringLiteral("viewer"), QStringLiteral("viewer executables"));
  const QCommandLineOption sensors_opt(QStringLiteral("sensors"), QStringLiteral("sensor counts"),
                                       QStringLiteral("list"), QStringLiteral("2,9"));
  const QCommandLineOption windows_opt(QStringLiteral("windows"), QStringLiteral("frame windows"),
                                       QStringLiteral("list"), QStringLiteral("2,10,60"));
  const QCommandLineOption seconds_opt(QStringLiteral("seconds"), QStringLiteral("seconds per measurement"),
                                       QStringLiteral("n"), QStringLiteral("5"));
  const QCommandLineOption repeats_opt(QStringLiteral("repeats"), QStringLiteral("runs per viewer"),
                                       QStringLiteral("n"), QStringLiteral("3"));
  const QCommandLineOption menu_opt(QStringLiteral("menu-tries"), QStringLiteral("menu clicks per window"),
                                    QStringLiteral("n"), QStringLiteral("3"));
  const QCommandLineOption no_csv_opt(QStringLiteral("no-csv"),
                                      QStringLiteral("without the cloud opened from a CSV file"));
  const QCommandLineOption reference_opt(QStringLiteral("reference"),
                                         QStringLiteral("a reference viewer's executable, shown the same points"),
                                         QStringLiteral("executable"));
  const QCommandLineOption reference_threads_opt(
      QStringLiteral("reference-threads"),
      QStringLiteral("the renderer-thread counts the reference is measured with (default: 1, 2 and the cores)"),
      QStringLiteral("list"));
  const QCommandLineOption gl_count_opt(QStringLiteral("gl-count"), QStringLiteral("the GL counter library"),
                                        QStringLiteral("library"));
  const QCommandLineOption top_view_opt(QStringLiteral("top-view"),
                                        QStringLiteral("the viewer shows the recordings from above, as the reference"));
  parser.addOptions({sensors_opt, windows_opt, seconds_opt, repeats_opt, menu_opt, no_csv_opt, top_view_opt,
                     reference_opt, reference_threads_opt, gl_count_opt});
  parser.addHelpOption();
  parser.process(app);
  Options o;
  o.viewers = bench_viewer::ViewersOrDefault(parser.positionalArguments());
  o.sensors = bench_viewer::IntList(parser.value(sensors_opt));
  o.windows = bench_viewer::IntList(parser.value(windows_opt));
  o.seconds = std::max(1, parser.value(seconds_opt).toInt());
  o.repeats = std::max(1, parser.value(repeats_opt).toInt());
  o.menu_tries = std::max(0, parser.value(menu_opt).toInt());
  o.csv = !parser.isSet(no_csv_opt);
  o.top_view = parser.isSet(top_view_opt);
  o.reference = parser.value(reference_opt);
  const QList<int> threads = parser.isSet(reference_threads_opt)
                                 ? bench_viewer::IntList(parser.value(reference_threads_opt))
                                 : QList<int>{1, 2, BenchCores()};
  for (int t : threads)
    if (t > 0 || (t == 0 && parser.isSet(reference_threads_opt))) o.reference_threads.append(t);
  std::sort(o.reference_threads.begin(), o.reference_threads.end());
  o.reference_threads.erase(std::unique(o.reference_threads.begin(), o.reference_threads.end()),
                            o.reference_threads.end());
  if (!o.reference.isEmpty() && o.reference_threads.isEmpty()) {
    std::fprintf(stderr, "--reference-threads: no renderer-thread count (0 or more)\n");
    return 1;
  }
  o.gl_count = parser.isSet(gl_count_opt)
                   ? parser.value(gl_count_opt)
                   : QCoreApplication::applicationDirPath() + QStringLiteral("/libtvk_gl_count.so");
  o.gl_count = QFileInfo(o.gl_count).absoluteFilePath();
  if (!QFileInfo::exists(o.gl_count)) {
    std::fprintf(stderr, "no GL counter at %s: points drawn are not counted\n", qPrintable(o.gl_count));
    o.gl_count.clear();
  }
  counted_by_gl = !o.gl_count.isEmpty();

  // The recording plays on through every measurement but the drags: fill, play, menus and the pauses' edges.
  const int frames = kFramesPerSecond * (int(o.windows.size()) * (o.seconds + 4 + 2 * o.menu_tries) + 20);
  QTemporaryDir dir;
  o.log_dir = dir.path();
  QMap<int, QString> recordings;
  for (int sensors : o.sensors) {
    const QString path = dir.filePath(QStringLiteral("bench%1.tvk").arg(sensors));
    if (sensors < 1 || sensors > 9 || !bench_recording::Write(path, sensors, frames)) {
      std::fprintf(stderr, "cannot write a recording of %d sensors\n", sensors);
      return 1;
    }
    recordings.insert(sensors, path);
  }
  // The reference viewer's clouds: the points of each window's first frames.
  QMap<int, QMap<int, QString>> clouds;  // sensors -> window -> file
  if (!o.reference.isEmpty())
    for (int sensors : o.sensors)
      for (int window : o.windows) {
        const QString path = dir.filePath(QStringLiteral("bench%1_%2.ply").arg(sensors).arg(window));
        if (!bench_recording::WritePly(path, sensors, window)) {
          std::fprintf(stderr, "cannot write the points of %d sensors, window %d\n", sensors, window);
          return 1;
        }
        clouds[sensors].insert(window, path);
      }
  // The CSV cloud, and the same points for the reference viewer.
  const qint64 csv_points =
      qint64(kCsvSensors) * kCsvFrames * bench_recording::kPacketsPerFrame * bench_recording::kPointsPerPacket;
  const QString csv = dir.filePath(QStringLiteral("cloud.csv"));
  const QString csv_ply = dir.filePath(QStringLiteral("cloud.ply"));
  if (o.csv && (!bench_recording::WriteCsv(csv, kCsvSensors, kCsvFrames) ||
                (!o.reference.isEmpty() && !bench_recording::WritePly(csv_ply, kCsvSensors, kCsvFrames)))) {
    std::fprintf(stderr, "cannot write the CSV cloud\n");
    return 1;
  }

  screen::XScreen x;
  if (!x.Start()) {
    std::fprintf(stderr, "%s\n", qPrintable(x.Error()));
    return 1;
  }
  Results results;
  const int reference_index = int(o.viewers.size());
  QSize size(1200, 800);  // the viewer's window, which the reference's takes
  for (int r = 0; r < o.repeats; ++r) {
    for (int sensors : o.sensors) {
      for (int v = 0; v < o.viewers.size(); ++v)
        if (!RunViewer(o, v, sensors, recordings.value(sensors), x, &results, &size)) return 1;
      for (int k = 0; !o.reference.isEmpty() && k < o.reference_threads.size(); ++k)
        if (!RunReference(o, reference_index + k, o.reference_threads.at(k), sensors, clouds.value(sensors), size, x,
                          &results))
          return 1;
    }
    if (o.csv) {
      for (int v = 0; v < o.viewers.size(); ++v)
        if (!RunViewerCsv(o, v, csv, csv_points, x, &results)) return 1;
      for (int k = 0; !o.reference.isEmpty() && k < o.reference_threads.size(); ++k)
        if (!RunReferenceCsv(o, reference_index + k, o.reference_threads.at(k), csv_ply, csv_points, size, x,
                             &results))
          return 1;
    }
  }

  std::printf("\nmin / median / max over %d runs (menu: over every click)", o.repeats);
  for (int k = 0; !o.reference.isEmpty() && k < o.reference_threads.size(); ++k)
    std::printf("; viewer %d is the reference with %s", reference_index + k,
                qPrintable(ThreadsText(o.reference_threads.at(k))));
  std::printf("\n");
  QString last_case;
  for (auto it = results.cbegin(); it != results.cend(); ++it) {
    QList<double> v = it.value();
    if (v.isEmpty()) continue;
    std::sort(v.begin(), v.end());
    const double median = Median(v);
    const QStringList k = it.key().split(QLatin1Char('|'));
    if (k.at(0) != last_case) {
      last_case = k.at(0);
      qint64 points = csv_points;
      if (last_case != CsvCaseKey()) {
        const QStringList words = last_case.simplified().split(QLatin1Char(' '));
        points = qint64(words.value(0).toInt()) * words.value(3).toInt() * bench_recording::kPacketsPerFrame *
                 bench_recording::kPointsPerPacket;
      }
      std::printf("%s: %lld points in the window\n  %-16s %-7s %28s\n", qPrintable(last_case.simplified()),
                  static_cast<long long>(points), "measure", "viewer", "min / median / max");
    }
    const bool big = k.at(1).contains(QLatin1String("pts/frame"));
    if (big)
      std::printf("  %-16s %-7s %9.0f / %8.0f / %8.0f\n", qPrintable(k.at(1).mid(1)), qPrintable(k.at(2)),
                  v.first(), median, v.last());
    else
      std::printf("  %-16s %-7s %9.2f / %8.2f / %8.2f\n", qPrintable(k.at(1).mid(1)), qPrintable(k.at(2)),
                  v.first(), median, v.last());
  }
  if (!o.reference.isEmpty() && counted_by_gl) {
    QList<Case> cases;
    for (int sensors : o.sensors)
      for (int window : o.windows)
        cases.append({CaseKey(sensors, window),
                      qint64(sensors) * window * bench_recording::kPacketsPerFrame * bench_recording::kPointsPerPacket,
                      true});
    if (o.csv) cases.append({CsvCaseKey(), csv_points, false});
    PrintAgainstBestReference(o, results, cases, reference_index);
  }
  return 0;
}
