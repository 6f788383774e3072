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
#include <poll.h>
#include <time.h>

#include "bench_viewer.h"
#include "support/screen/x_screen.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace bench_screen_measure {

// A press and release of the left button where the pointer is (or of a key), sent by this process through the
// X server's test extension: the press reaches the viewer as a user's click does, with no helper process to
// start. The clicker's connection also hears of every window the X server maps or unmaps on the screen, so a
// menu's answer is timed by the X server's own notice of it, not by polling the window tree (whose round trips
// on a loaded machine would add their own delay to the figure).
class ButtonClicker {
 public:
  explicit ButtonClicker(const QString& display) : display_(XOpenDisplay(display.toLatin1().constData())) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (display_ && !XTestQueryExtension(display_, &event, &error, &major, &minor)) {
      XCloseDisplay(display_);
      display_ = nullptr;
    }
    if (display_) {
      XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
      XSync(display_, False);
    }
  }
  ~ButtonClicker() {
    if (display_) XCloseDisplay(display_);
  }
  ButtonClicker(const ButtonClicker&) = delete;
  ButtonClicker& operator=(const ButtonClicker&) = delete;

  bool Click() {
    if (!display_) return false;
    Drain();
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
    return true;
  }
  // Presses and releases the key `keysym` (XK_Return, say).
  bool Key(KeySym keysym) {
    const KeyCode code = display_ ? XKeysymToKeycode(display_, keysym) : 0;
    if (!code) return false;
    Drain();
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
    return true;
  }
  // Waits at most `ms` for a popup (an override-redirect window: a menu, a list) to be mapped since the last
  // click or key.
  bool WaitForPopup(int ms) {
    return WaitFor(ms, [this](const XEvent& e) {
      if (e.type != MapNotify || !e.xmap.override_redirect) return false;
      mapped_ = e.xmap.window;
      return true;
    });
  }
  // The popup WaitForPopup saw mapped since the last click or key (0: none).
  unsigned long Mapped() const { return mapped_; }
  // Waits at most `ms` for one of `windows` to be unmapped since the last click or key.
  bool WaitForUnmapped(const QList<unsigned long>& windows, int ms) {
    return WaitFor(ms, [&](const XEvent& e) { return e.type == UnmapNotify && windows.contains(e.xunmap.window); });
  }

 private:
  // Forgets the notices so far, and the popup seen mapped.
  void Drain() {
    mapped_ = 0;
    XSync(display_, False);
    XEvent e;
    while (XPending(display_)) XNextEvent(display_, &e);
  }
  template <typename Match>
  bool WaitFor(int ms, Match match) {
    if (!display_) return false;
    QElapsedTimer t;
    t.start();
    for (;;) {
      while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        if (match(e)) return true;
      }
      const qint64 left = ms - t.elapsed();
      if (left <= 0) return false;
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      poll(&fd, 1, int(left));
    }
  }

  Display* display_;
  unsigned long mapped_ = 0;
};

// How long the viewer takes to show its Help menu after a click on the menu bar (milliseconds, from the press
// sent to the X server to the X server's notice of the menu mapped), once per try; each menu is closed again
// with Escape. The pointer is moved onto the menu first, outside the time.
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
    if (!clicker.WaitForPopup(screen::kWaitMs)) {
      // No notice (the menu may have opened under another name): the window tree tells.
      while (x.Stacking().size() <= before && t.elapsed() < screen::kWaitMs) QThread::msleep(2);
    }
    all.append(double(t.elapsed()));
    if (clicker.Mapped() && !x.Stacking().contains(clicker.Mapped()))
      std::fprintf(stderr, "a popup other than the menu was mapped after the click: its time is not the menu's\n");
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
