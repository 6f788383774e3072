// Frames that reach the screen per second while a recording plays and while the paused view is dragged, CPU
// time of the GUI thread and how fast a menu opens, for the viewer executable playing recordings of 2 and 9
// sensors at 240,000 points/s each, with frame windows of 2, 10 and 60 frames (48,000 to 6.5 million points
// shown). The view is read from the X server (a private Xvfb with a window manager): a shown frame is a
// screenshot of the 3D view that differs from the one before. Not a test: it prints a table per run and the
// minimum, median and maximum of every cell over the runs.
//
//   build/bench-bin/bench_screen_fps [options] [viewer executable...]
//     --sensors 2,9      sensor counts (recordings are written once per count)
//     --windows 2,10,60  frame windows
//     --seconds 5        seconds per measurement
//     --repeats 3        runs per viewer and sensor count; the viewers take turns run by run
//     --menu-tries 3     menu clicks per window
//     --reference EXE    also a general point cloud viewer (`EXE file.ply`), shown each window's points as one
//                        cloud and dragged the same way, taking its turn after the viewers
// Several viewers (a build before and after a change) are measured in turns on the same recordings. Pin the
// whole benchmark to take figures for a smaller machine: `taskset -c 2,3 build/bench-bin/bench_screen_fps`;
// the X server, the viewer and the software renderer then share those cores (the renderer is told to use as
// many threads as the benchmark has cores, as it does on a machine of that size).
//
// The drag: a left-button press in the middle of the paused view, then 50 pointer moves per second swinging
// 150 pixels to the right and back (xdotool), a release at the end; 50 shown frames per second is the most the
// input allows.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sched.h>
#include <unistd.h>

#include "support/screen/screen_image.h"
#include "support/screen/viewer_process.h"
#include "support/screen/x_screen.h"
#include "bench_recording.h"
#include "bench_viewer.h"
#include "view_area.h"

// Last: Xlib's macros must not meet the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using bench_viewer::ChooseFrameTime;
using bench_viewer::FrameTimeItem;
using bench_viewer::Spin;

constexpr int kFramesPerSecond = 20;
constexpr int kMoveMs = 20;            // pointer moves of the drag
constexpr int kMovePixels = 6;
constexpr int kMovesPerSwing = 25;

// CPU seconds used so far by the thread `tid` of process `pid` (utime + stime).
double ThreadCpu(qint64 pid, qint64 tid) {
  QFile f(QStringLiteral("/proc/%1/task/%2/stat").arg(pid).arg(tid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray line = f.readAll();
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return 0;
  return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// A press and release of the left button where the pointer is, sent by this process through the X server's
// test extension: the press reaches the viewer as a user's click does, with no helper process to start.
class ButtonClicker {
 public:
  explicit ButtonClicker(const QString& display) : display_(XOpenDisplay(display.toLatin1().constData())) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (display_ && !XTestQueryExtension(display_, &event, &error, &major, &minor)) {
      XCloseDisplay(display_);
      display_ = nullptr;
    }
  }
  ~ButtonClicker() {
    if (display_) XCloseDisplay(display_);
  }
  ButtonClicker(const ButtonClicker&) = delete;
  ButtonClicker& operator=(const ButtonClicker&) = delete;

  bool Click() {
    if (!display_) return false;
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
    return true;
  }

 private:
  Display* display_;
};

// How long the viewer takes to show its Help menu after a click on the menu bar (milliseconds, from the press
// sent to the X server to the menu mapped on it), once per try; each menu is closed again with Escape. The
// pointer is moved onto the menu first, outside the time.
QList<double> MenuLatency(const screen::XScreen& x, const QPoint& help, int times) {
  QList<double> all;
  ButtonClicker clicker(x.Display());
  for (int i = 0; i < times; ++i) {
    const int before = x.Stacking().size();
    // A synchronous move to where the pointer already is would wait until xdotool gives up (seconds), while
    // the recording plays on: from the second click on, the pointer is there.
    if (x.PointerPosition() != help)
      x.Tool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                        QString::number(help.x()), QString::number(help.y())});
    QElapsedTimer t;
    t.start();
    if (!clicker.Click()) {
      std::fprintf(stderr, "the X server has no test extension: no menu figure\n");
      return {};
    }
    while (x.Stacking().size() <= before && t.elapsed() < screen::kWaitMs) QThread::msleep(2);
    all.append(double(t.elapsed()));
    x.Key(QStringLiteral("Escape"));
    for (QElapsedTimer gone; !gone.isValid() || gone.elapsed() < screen::kWaitMs;) {
      if (!gone.isValid()) gone.start();
      if (x.Stacking().size() <= before) break;
      QThread::msleep(2);
    }
    Spin(200);
  }
  return all;
}

struct Rate {
  double shown_fps = 0;
  double gui_cpu = 0;  // percent of one core
};

// Counts the screenshots of `area` that differ from the one before until `running` turns false (or `ms`
// pass when it is empty).
Rate CountShown(const screen::XScreen& x, qint64 pid, const QRect& area, int ms,
                const std::function<bool()>& running = {}) {
  QImage last = x.Grab(area);
  int shown = 0;
  const double cpu0 = ThreadCpu(pid, pid);
  QElapsedTimer t;
  t.start();
  while (running ? running() : t.elapsed() < ms) {
    const QImage now = x.Grab(area);
    if (screen::Changed(now, last, 20)) ++shown;
    last = now;
    QCoreApplication::processEvents();
  }
  const double secs = t.elapsed() / 1000.0;
  return {shown / secs, (ThreadCpu(pid, pid) - cpu0) / secs * 100.0};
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
  QString reference;  // another viewer's executable, shown the same points (empty: none)
};

// Results per cell: sensors, window, measure, viewer -> values over runs (menu: over every click); the keys
// sort the viewers of one cell next to each other.
using Results = QMap<QString, QList<double>>;

QString CellKey(int viewer, int sensors, int window, const char* what) {
  return QStringLiteral("%1|%2|%3|%4").arg(sensors, 2).arg(window, 3).arg(QLatin1String(what)).arg(viewer);
}

// `size`: set to the size of the viewer's main window.
bool RunViewer(const Options& o, int viewer_index, int sensors, const QString& recording, screen::XScreen& x,
               Results* results, QSize* size) {
  screen::ViewerProcess viewer;
  screen::ViewerOptions options;
  options.executable = o.viewers.at(viewer_index);
  options.arguments = QStringList{recording};
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof(cpus), &cpus) == 0 && !qEnvironmentVariableIsSet("LP_NUM_THREADS"))
    options.environment.insert(QStringLiteral("LP_NUM_THREADS"), QString::number(CPU_COUNT(&cpus)));
  const screen::WindowInfo main = viewer.Start(x, options) ? viewer.WaitForMainWindow() : screen::WindowInfo();
  if (!main.IsValid()) {
    std::fprintf(stderr, "viewer: %s\n", qPrintable(viewer.Error()));
    return false;
  }
  *size = main.geometry.size();
  const screen::WidgetEntry scene = viewer.WaitForWidget(QStringLiteral("vtk_widget"));
  if (!scene.IsValid()) {
    std::fprintf(stderr, "the viewer reports no 3D view\n");
    return false;
  }
  const QRect view = scene.geometry.adjusted(4, 4, -4, -4);
  // Indexing ends when the progress window has gone: only the main window of the viewer is left.
  x.WaitWhileActive([&] { return x.FindWindows(QString(), viewer.Pid()).size() == 1; });
  Spin(1000);
  const screen::WidgetEntry help = viewer.WaitForWidget(QString(), QStringLiteral("Help"));
  if (!help.IsValid()) {
    std::fprintf(stderr, "the viewer reports no Help menu\n");
    return false;
  }
  x.Click(view.center());  // focus on the view; Space plays
  x.Key(QStringLiteral("space"));

  // Frames are counted in the middle of the view, where the rings pass: a small area is read fast enough to
  // see every frame.
  const QRect middle = view.adjusted(view.width() / 4, view.height() / 4, -view.width() / 4, -view.height() / 4);
  std::printf("viewer %d (%s), %d sensors\n%-8s %9s %9s %9s %9s %15s  %s\n", viewer_index,
              qPrintable(o.viewers.at(viewer_index)), sensors, "window", "play fps", "GUI CPU%", "drag fps",
              "GUI CPU%", "menu ms med/max", "position at the end");
  for (int window : o.windows) {
    QString text;
    const int item = FrameTimeItem(window, &text);
    if (item < 0 || !ChooseFrameTime(x, viewer, item, text)) {
      std::fprintf(stderr, "cannot choose the frame window %d\n", window);
      return false;
    }
    x.Click(view.center());
    Spin(std::max(1000, window * 50 + 500));  // the window fills again
    const Rate play = CountShown(x, viewer.Pid(), middle, o.seconds * 1000);
    QList<double> menu = MenuLatency(x, help.Center(), o.menu_tries);
    x.Click(view.center());
    // The playback position the play toolbar shows: the recording plays on through every measurement.
    const QString position = viewer.Widgets().First(QStringLiteral("label_time")).text;
    x.Key(QStringLiteral("space"));  // pause
    WaitStill(x, middle);
    const Rate drag = Drag(x, viewer.Pid(), view.center(), middle, o.seconds * 1000);
    WaitStill(x, middle);
    x.Key(QStringLiteral("space"));  // play on
    std::sort(menu.begin(), menu.end());
    std::printf("%-8d %9.1f %9.0f %9.1f %9.0f %7.0f/%-7.0f  %s\n", window, play.shown_fps, play.gui_cpu,
                drag.shown_fps, drag.gui_cpu, menu.isEmpty() ? -1.0 : menu.at(menu.size() / 2),
                menu.isEmpty() ? -1.0 : menu.last(), qPrintable(position));
    std::fflush(stdout);
    (*results)[CellKey(viewer_index, sensors, window, "play fps")].append(play.shown_fps);
    (*results)[CellKey(viewer_index, sensors, window, "drag fps")].append(drag.shown_fps);
    (*results)[CellKey(viewer_index, sensors, window, "menu ms")].append(menu);
  }
  viewer.Stop();
  return true;
}

// The reference viewer (a general point cloud viewer, started as `executable file.ply`) shown the points of
// each window as one cloud, its window at the size of the viewer's: frames shown while its view is dragged
// the same way. It does not play recordings, so its drag rate is what both of the viewer's rates compare
// with. Its 3D view is not reported, so frames are counted in the middle of its window, which the view covers.
bool RunReference(const Options& o, int index, int sensors, const QMap<int, QString>& clouds, const QSize& size,
                  screen::XScreen& x, Results* results) {
  std::printf("viewer %d: reference (%s), %d sensors\n%-8s %9s %9s\n", index, qPrintable(o.reference), sensors,
              "window", "drag fps", "CPU%");
  for (int window : o.windows) {
    QProcess viewer;
    viewer.setProcessEnvironment(x.Environment());
    viewer.setStandardOutputFile(QProcess::nullDevice());
    viewer.setStandardErrorFile(QProcess::nullDevice());
    viewer.start(o.reference, QStringList{clouds.value(window)});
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
    const QRect middle = area.adjusted(area.width() / 4, area.height() / 4, -area.width() / 4, -area.height() / 4);
    WaitStill(x, middle);
    const Rate drag = Drag(x, pid, middle.center(), middle, o.seconds * 1000);
    std::printf("%-8d %9.1f %9.0f\n", window, drag.shown_fps, drag.gui_cpu);
    std::fflush(stdout);
    (*results)[CellKey(index, sensors, window, "drag fps")].append(drag.shown_fps);
    viewer.terminate();
    if (!viewer.waitForFinished(screen::kWaitMs)) viewer.kill();
    viewer.waitForFinished(screen::kWaitMs);
  }
  return true;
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
  const QCommandLineOption reference_opt(QStringLiteral("reference"),
                                         QStringLiteral("a reference viewer's executable, shown the same points"),
                                         QStringLiteral("executable"));
  parser.addOptions({sensors_opt, windows_opt, seconds_opt, repeats_opt, menu_opt, reference_opt});
  parser.addHelpOption();
  parser.process(app);
  const auto ints = [](const QString& list) {
    QList<int> out;
    for (const QString& s : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) out.append(s.toInt());
    return out;
  };
  Options o;
  o.viewers = bench_viewer::ViewersOrDefault(parser.positionalArguments());
  o.sensors = ints(parser.value(sensors_opt));
  o.windows = ints(parser.value(windows_opt));
  o.seconds = std::max(1, parser.value(seconds_opt).toInt());
  o.repeats = std::max(1, parser.value(repeats_opt).toInt());
  o.menu_tries = std::max(0, parser.value(menu_opt).toInt());
  o.reference = parser.value(reference_opt);

  // The recording plays on through every measurement but the drags: fill, play, menus and the pauses' edges.
  const int frames = kFramesPerSecond * (int(o.windows.size()) * (o.seconds + 4 + 2 * o.menu_tries) + 20);
  QTemporaryDir dir;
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

  screen::XScreen x;
  if (!x.Start()) {
    std::fprintf(stderr, "%s\n", qPrintable(x.Error()));
    return 1;
  }
  Results results;
  for (int r = 0; r < o.repeats; ++r)
    for (int sensors : o.sensors) {
      QSize size;
      for (int v = 0; v < o.viewers.size(); ++v)
        if (!RunViewer(o, v, sensors, recordings.value(sensors), x, &results, &size)) return 1;
      if (!o.reference.isEmpty() &&
          !RunReference(o, int(o.viewers.size()), sensors, clouds.value(sensors), size, x, &results))
        return 1;
    }

  std::printf("\nmin / median / max over %d runs (menu: over every click)\n%-7s %-7s %-9s %-7s %24s\n",
              o.repeats, "sensors", "window", "measure", "viewer", "min / median / max");
  for (auto it = results.cbegin(); it != results.cend(); ++it) {
    QList<double> v = it.value();
    std::sort(v.begin(), v.end());
    const std::size_t n = std::size_t(v.size());
    const double median = n % 2 ? v.at(int(n / 2)) : (v.at(int(n / 2) - 1) + v.at(int(n / 2))) / 2.0;
    const QStringList k = it.key().split(QLatin1Char('|'));
    std::printf("%-7s %-7s %-9s %-7s %8.1f / %6.1f / %6.1f\n", qPrintable(k.at(0).trimmed()),
                qPrintable(k.at(1).trimmed()), qPrintable(k.at(2)), qPrintable(k.at(3)), v.first(),
                median, v.last());
  }
  return 0;
}
