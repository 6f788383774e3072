#pragma once
// What the benchmarks that drive the real viewer measure on its screen: how long a menu takes to open after a
// click, and the GL counter's log of the frames shown (gl_count/gl_count.c). Include it last: it includes Xlib,
// whose macros must not meet Qt's headers.
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QPoint>
#include <QString>
#include <QThread>
#include <QVector>
#include <cstdio>
#include <time.h>

#include "bench_viewer.h"
#include "support/screen/x_screen.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace bench_screen_measure {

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
inline QList<double> MenuLatency(const screen::XScreen& x, const QPoint& help, int times) {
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
    bench_viewer::Spin(200);
  }
  return all;
}

inline qint64 MonotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return qint64(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// The GL counter's log of one process: per swap, when (monotonic nanoseconds), which drawable, the points
// drawn for it since its previous swap.
struct Swap {
  qint64 ns = 0;
  quint64 drawable = 0;
  quint64 points = 0;
};

inline QVector<Swap> ReadSwaps(const QString& path) {
  QVector<Swap> out;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return out;
  for (const QByteArray& line : f.readAll().split('\n')) {
    const QList<QByteArray> w = line.split(' ');
    if (w.size() != 3) continue;
    bool ok[3] = {false, false, false};
    Swap s{w.at(0).toLongLong(&ok[0]), w.at(1).toULongLong(&ok[1], 16), w.at(2).toULongLong(&ok[2])};
    if (ok[0] && ok[1] && ok[2]) out.append(s);
  }
  return out;
}

}  // namespace bench_screen_measure
