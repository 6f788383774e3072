#pragma once
// What the benchmarks that drive the real viewer share: a short spin of the event loop, the default viewer
// executable, lists on the command line, the viewer started with its 3D view, and the play toolbar's frame
// window chosen as a user chooses it.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QThread>
#include <unistd.h>

#include <cstdio>

#include "support/screen/viewer_process.h"
#include "support/screen/x_screen.h"

namespace bench_viewer {

// Runs the event loop for `ms`.
inline void Spin(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
}

// The viewers named on the command line, or the build's own.
inline QStringList ViewersOrDefault(QStringList named) {
  if (named.isEmpty())
    named.append(qEnvironmentVariable("TVK_BINARY_DIR", QStringLiteral("build")) +
                 QStringLiteral("/stage/bin/tavik-viewer"));
  return named;
}

// A comma-separated list of whole numbers ("2,10,60").
inline QList<int> IntList(const QString& list) {
  QList<int> out;
  for (const QString& s : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) out.append(s.toInt());
  return out;
}

// Starts the viewer on `x` with `options` until its main window shows (viewer.MainWindow()) and it reports
// its 3D view (`scene`). False, told on stderr, when either does not come.
inline bool StartWithView(const screen::XScreen& x, screen::ViewerProcess& viewer,
                          const screen::ViewerOptions& options, screen::WidgetEntry* scene) {
  if (!viewer.StartShown(x, options)) {
    std::fprintf(stderr, "viewer: %s\n", qPrintable(viewer.Error()));
    return false;
  }
  *scene = viewer.WaitForWidget(QStringLiteral("vtk_widget"));
  if (!scene->IsValid()) {
    std::fprintf(stderr, "the viewer reports no 3D view\n");
    return false;
  }
  return true;
}

// The frame-time combo's item for a window of `window` frames (100, 200, 500, 1000, 3000 ms = 2, 4, 10, 20,
// 60 frames) and its text; -1 for a window it does not offer.
inline int FrameTimeItem(int window, QString* text) {
  static const int kWindows[] = {2, 4, 10, 20, 60};
  for (int i = 0; i < 5; ++i)
    if (kWindows[i] == window) {
      *text = QStringLiteral("%1ms").arg(window * 50);
      return i;
    }
  return -1;
}

// Opens the list of the combo box `combo` with a click, as a user does, and moves to item `item`; the Return
// that picks it is the caller's.
inline void OpenComboList(const screen::XScreen& x, const screen::ViewerProcess& viewer,
                          const screen::WidgetEntry& combo, int item) {
  x.Click(combo.Center());
  for (QElapsedTimer t; !t.isValid() || t.elapsed() < screen::kWaitMs;) {
    if (!t.isValid()) t.start();
    if (viewer.Widgets().FirstOfClass(QStringLiteral("QComboBoxPrivateContainer")).IsValid()) break;
    Spin(50);
  }
  x.Key(QStringLiteral("Home"));
  for (int i = 0; i < item; ++i) x.Key(QStringLiteral("Down"));
}

// Chooses item `item` (showing `text`) of the combo box `name` as a user does, once the combo is enabled (a
// recording is open): a click opens its list, the keys pick the item. True once the viewer
// reports the combo showing `text`.
inline bool ChooseComboItem(const screen::XScreen& x, const screen::ViewerProcess& viewer, const QString& name,
                            int item, const QString& text) {
  screen::WidgetEntry combo = viewer.WaitForWidget(name);
  for (QElapsedTimer t; combo.IsValid() && !combo.enabled && (!t.isValid() || t.elapsed() < screen::kWaitMs);) {
    if (!t.isValid()) t.start();
    Spin(100);
    combo = viewer.WaitForWidget(name);
  }
  if (!combo.IsValid() || !combo.enabled) return false;
  if (combo.text == text) return true;
  OpenComboList(x, viewer, combo, item);
  x.Key(QStringLiteral("Return"));
  return viewer.WaitForWidget(name, text).IsValid();
}

// Chooses item `item` (showing `text`) of the play toolbar's frame-time combo.
inline bool ChooseFrameTime(const screen::XScreen& x, const screen::ViewerProcess& viewer, int item,
                            const QString& text) {
  return ChooseComboItem(x, viewer, QStringLiteral("comboBox_frame_time"), item, text);
}

// CPU seconds used so far by the thread `tid` of process `pid` (utime + stime).
inline double ThreadCpu(qint64 pid, qint64 tid) {
  QFile f(QStringLiteral("/proc/%1/task/%2/stat").arg(pid).arg(tid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray line = f.readAll();
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return 0;
  return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace bench_viewer
