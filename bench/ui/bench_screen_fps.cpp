// Frames per second that reach the screen, CPU time of the GUI thread and how fast a menu opens, for the viewer
// executable playing a recording of two sensors at 240,000 points/s each, with frame windows of 2, 10 and 60
// frames. The view is read from the X server (a private Xvfb with a window manager): a shown frame is a
// screenshot of the 3D view that differs from the one before. Not a test: it prints a table.
//
//   build/bench-bin/bench_screen_fps [viewer executable] [seconds per window]
// (default: $TVK_BINARY_DIR/stage/bin/tavik-viewer, else build/stage/bin/tavik-viewer; 6 s)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>

#include "support/screen/screen_image.h"
#include "support/screen/viewer_process.h"
#include "support/screen/x_screen.h"
#include "view_area.h"

namespace {

constexpr int kFramesPerSecond = 20;
constexpr int kPacketsPerFrame = 125;
constexpr int kMenuTries = 5;  // 96 points each: 12,000 points per 50 ms frame = 240,000 points/s

// Two sensors on rings of 6 m and 9 m that turn from frame to frame.
bool WriteRecording(const QString& path, int frames) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const QVector<pbfix::Device> devices = {{"BENCHSENSOR0001", "", 0, 6, 0, 0, 0, 0, 0, 0, 0},
                                          {"BENCHSENSOR0002", "", 1, 6, 0, 0, 0, 0, 0, 0, 0}};
  QByteArray head = fixture::PublicHeader(1, 1);
  fixture::AppendU32(head, 50);
  fixture::AppendU8(head, uint8_t(devices.size()));
  for (const pbfix::Device& d : devices) head += fixture::Ver11Record(d);
  file.write(head);
  quint64 offset = quint64(head.size());
  for (int f = 0; f < frames; ++f) {
    QByteArray packages;
    for (uint8_t s = 0; s < 2; ++s)
      for (int k = 0; k < kPacketsPerFrame; ++k) {
        QByteArray b = pbfix::Package(s, 2, f);
        for (int i = 0; i < 96; ++i) {
          const int p = 19 + i * 14;
          const double r = s == 0 ? 6000 : 9000;
          const double a = (k * 96 + i) * (6.2832 / (kPacketsPerFrame * 96)) + f * 0.05 * (s ? -1 : 1);
          pbfix::PutU32(b, p, uint32_t(int32_t(r * std::cos(a))));
          pbfix::PutU32(b, p + 4, uint32_t(int32_t(r * std::sin(a))));
          pbfix::PutU32(b, p + 8, uint32_t(int32_t(800 * std::sin(a * 5 + f * 0.2))));
          b[p + 12] = char((i + k + f * 5) & 0xFF);
        }
        packages += b;
      }
    const QByteArray frame = fixture::Ver11Frame(offset, quint64(f), packages);
    if (file.write(frame) != frame.size()) return false;
    offset += quint64(frame.size());
  }
  return true;
}

// CPU seconds used so far by the thread `tid` of process `pid` (utime + stime).
double ThreadCpu(qint64 pid, qint64 tid) {
  QFile f(QStringLiteral("/proc/%1/task/%2/stat").arg(pid).arg(tid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray line = f.readAll();
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return 0;
  return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

void Spin(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
}

// Chooses item `item` (showing `text`) of the play toolbar's frame-time combo as a user does: a click opens its
// list, the keys pick the item. True once the viewer reports the combo showing `text`.
bool ChooseFrameTime(const screen::XScreen& x, const screen::ViewerProcess& viewer, int item, const QString& text) {
  const QString name = QStringLiteral("comboBox_frame_time");
  const screen::WidgetEntry combo = viewer.WaitForWidget(name);
  if (!combo.IsValid() || !combo.enabled) return false;
  if (combo.text == text) return true;
  x.Click(combo.Center());
  for (QElapsedTimer t; !t.isValid() || t.elapsed() < screen::kWaitMs;) {
    if (!t.isValid()) t.start();
    if (viewer.Widgets().FirstOfClass(QStringLiteral("QComboBoxPrivateContainer")).IsValid()) break;
    Spin(50);
  }
  x.Key(QStringLiteral("Home"));
  for (int i = 0; i < item; ++i) x.Key(QStringLiteral("Down"));
  x.Key(QStringLiteral("Return"));
  return viewer.WaitForWidget(name, text).IsValid();
}

struct Latency {
  qint64 median = -1;
  qint64 max = -1;
};

// How long the viewer takes to show its Help menu after a click on the menu bar (milliseconds, from the click
// to the menu mapped on the X server, xdotool's own start included), over `times` tries; each menu is closed
// again with Escape.
Latency MenuLatency(const screen::XScreen& x, const QPoint& help, int times) {
  QList<qint64> all;
  for (int i = 0; i < times; ++i) {
    const int before = x.Stacking().size();
    QElapsedTimer t;
    t.start();
    x.Click(help);
    while (x.Stacking().size() <= before && t.elapsed() < screen::kWaitMs) QThread::msleep(2);
    all.append(t.elapsed());
    x.Key(QStringLiteral("Escape"));
    for (QElapsedTimer gone; !gone.isValid() || gone.elapsed() < screen::kWaitMs;) {
      if (!gone.isValid()) gone.start();
      if (x.Stacking().size() <= before) break;
      QThread::msleep(2);
    }
    Spin(200);
  }
  std::sort(all.begin(), all.end());
  Latency l;
  if (!all.isEmpty()) {
    l.median = all.at(all.size() / 2);
    l.max = all.last();
  }
  return l;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  QString viewer_path = args.value(1);
  if (viewer_path.isEmpty()) {
    const QString binary = qEnvironmentVariable("TVK_BINARY_DIR", QStringLiteral("build"));
    viewer_path = binary + QStringLiteral("/stage/bin/tavik-viewer");
  }
  const int seconds = args.value(2, QStringLiteral("6")).toInt();
  QTemporaryDir dir;
  const QString recording = dir.filePath(QStringLiteral("bench.tvk"));
  const int frames = kFramesPerSecond * (seconds * 3 + 60);  // plays on through the measurements and menus
  if (!WriteRecording(recording, frames)) return 1;

  screen::XScreen x;
  if (!x.Start()) {
    std::fprintf(stderr, "%s\n", qPrintable(x.Error()));
    return 1;
  }
  screen::ViewerProcess viewer;
  screen::ViewerOptions options;
  options.executable = viewer_path;
  options.arguments = QStringList{recording};
  if (!viewer.Start(x, options) || !viewer.WaitForMainWindow().IsValid()) {
    std::fprintf(stderr, "viewer: %s\n", qPrintable(viewer.Error()));
    return 1;
  }
  const screen::WidgetEntry scene = viewer.WaitForWidget(QStringLiteral("vtk_widget"));
  if (!scene.IsValid()) {
    std::fprintf(stderr, "the viewer reports no 3D view\n");
    return 1;
  }
  const QRect view = scene.geometry.adjusted(4, 4, -4, -4);
  // Indexing ends when the progress window has gone: only the main window of the viewer is left.
  for (QElapsedTimer t; !t.isValid() || t.elapsed() < screen::kWaitMs;) {
    if (!t.isValid()) t.start();
    Spin(200);
    if (x.FindWindows(QString(), viewer.Pid()).size() == 1) break;
  }
  Spin(1000);
  const screen::WidgetEntry help = viewer.WaitForWidget(QString(), QStringLiteral("Help"));
  if (!help.IsValid()) {
    std::fprintf(stderr, "the viewer reports no Help menu\n");
    return 1;
  }
  const Latency idle = MenuLatency(x, help.Center(), kMenuTries);
  std::printf("menu latency, viewer idle: median %lld ms, max %lld ms\n", idle.median, idle.max);
  x.Click(view.center());  // focus on the view; Space plays
  x.Key(QStringLiteral("space"));

  // Frames are counted in the middle of the view, where both rings pass: a small area is read fast enough
  // to see every frame.
  const QRect middle = view.adjusted(view.width() / 4, view.height() / 4, -view.width() / 4, -view.height() / 4);
  std::printf("viewer: %s\n%-8s %10s %10s %8s %14s  %s\n", qPrintable(viewer_path), "window", "shown fps",
              "GUI CPU %", "grabs/s", "menu ms med/max", "position at the end");
  const struct {
    int window;
    int item;  // of the frame-time combo: 100, 200, 500, 1000, 3000 ms
    const char* text;
  } steps[] = {{2, 0, "100ms"}, {10, 2, "500ms"}, {60, 4, "3000ms"}};
  for (const auto& step : steps) {
    if (!ChooseFrameTime(x, viewer, step.item, QString::fromLatin1(step.text))) {
      std::fprintf(stderr, "cannot choose the frame time %s\n", step.text);
      return 1;
    }
    x.Click(view.center());
    Spin(std::max(1000, step.window * 50 + 500));  // the window fills again
    QImage last = x.Grab(middle);
    int shown = 0, grabs = 0;
    const double cpu0 = ThreadCpu(viewer.Pid(), viewer.Pid());
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < seconds * 1000) {
      const QImage now = x.Grab(middle);
      ++grabs;
      if (screen::Changed(now, last, 20)) ++shown;
      last = now;
      QCoreApplication::processEvents();
    }
    const double secs = t.elapsed() / 1000.0;
    const double cpu = (ThreadCpu(viewer.Pid(), viewer.Pid()) - cpu0) / secs * 100.0;
    // The playback position the play toolbar shows: the recording plays on through every measurement.
    const QString position = viewer.Widgets().First(QStringLiteral("label_time")).text;
    const Latency menu = MenuLatency(x, help.Center(), kMenuTries);
    x.Click(view.center());
    std::printf("%-8d %10.1f %10.0f %8.0f %7lld/%-6lld  %s\n", step.window, shown / secs, cpu, grabs / secs,
                menu.median, menu.max, qPrintable(position));
    std::fflush(stdout);
  }
  viewer.Stop();
  return 0;
}
