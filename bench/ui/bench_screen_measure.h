#pragma once
// What the benchmarks that drive the real viewer measure on its screen: how long a menu (or a list, or a dialog)
// takes to show after a click, and the GL counter's log of the frames shown (gl_count/gl_count.c). Include it
// last: it includes Xlib, whose macros must not meet Qt's headers.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QList>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QThread>
#include <QVector>
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <poll.h>
#include <time.h>

#include "bench_viewer.h"
#include "support/screen/x_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

namespace bench_screen_measure {

// How a window answered a click or key, in milliseconds from the moment the input was sent (-1: not seen within
// the wait). A window that bypasses the window manager (a menu, a list) has no background of its own: the X
// server maps it, and until the viewer paints it the screen still shows what lay under it. So the answer the
// user sees is the paint, the map only the X server's part of it.
struct Answer {
  double map_ms = -1;    // the X server's notice of the window mapped (for a closing window: unmapped)
  double paint_ms = -1;  // the window's whole rectangle painted after that notice (closing: what it uncovered)
  unsigned long window = 0;
  QRect rect;            // on the screen
};

// Clicks, keys and pointer moves sent by this process through the X server's test extension (they reach the
// viewer as a user's do, with no helper process to start), and the screen's answer to each, from the X server's
// own notices (no polling of the window tree, whose round trips on a loaded machine would add their own delay):
// the windows it maps and unmaps on the screen, and every paint on it (the damage extension, watched on the
// root window from just before the input is sent until the next input). A window counts as painted once the
// rectangles painted inside it after its map notice cover the whole window and the screen there then differs
// from what it showed before the input (or shows what it showed when this window was last seen painted): the
// viewer's first paint of a menu puts back the pixels that lay under it, and only its second shows the menu. A
// rectangle that reaches outside the window is a paint of a window that lay above it for a moment, not of the
// window. A closing window is answered once the viewer has painted again all of where it lay (what is painted
// there now is what the screen shows). With TVK_BENCH_PAINT_SHOTS=<folder> set, the screen there is kept as a picture at each answer's map
// notice and at its paint (<try>-map.png, <try>-paint.png), for a person to look at; that costs time on the
// cores measured.
class ScreenClicker {
 public:
  explicit ScreenClicker(const QString& display) : display_(XOpenDisplay(display.toLatin1().constData())) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (display_ && !XTestQueryExtension(display_, &event, &error, &major, &minor)) {
      XCloseDisplay(display_);
      display_ = nullptr;
    }
    if (!display_) return;
    if (XDamageQueryExtension(display_, &damage_event_, &error))
      has_damage_ = true;
    else
      std::fprintf(stderr, "the X server has no damage extension: paints are not timed\n");
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
    shots_ = qEnvironmentVariable("TVK_BENCH_PAINT_SHOTS");
    if (!shots_.isEmpty()) QDir().mkpath(shots_);
  }
  ~ScreenClicker() {
    if (!display_) return;
    if (damage_) XDamageDestroy(display_, damage_);
    XCloseDisplay(display_);
  }
  ScreenClicker(const ScreenClicker&) = delete;
  ScreenClicker& operator=(const ScreenClicker&) = delete;

  bool IsValid() const { return display_ != nullptr; }
  // Where the next input's answer is expected on the screen (a menu where it opened last time, a window about
  // to close): the pixels there before the input are what the paint must change. Without it (or where the answer
  // lies elsewhere) the whole screen is read before the input, outside the time.
  void Expect(const QRect& rect) { expect_ = rect; }
  bool SeesPaints() const { return has_damage_; }

  // The pointer, and the left button alone (a drag): neither starts a new try.
  void MoveTo(const QPoint& p) {
    if (!display_) return;
    XTestFakeMotionEvent(display_, -1, p.x(), p.y(), CurrentTime);
    XFlush(display_);
  }
  void Button(bool down) {
    if (!display_) return;
    XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
    XFlush(display_);
  }
  // A press and release of the left button where the pointer is: a new try, timed from here.
  bool Click() {
    if (!display_) return false;
    Begin();
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
    return true;
  }
  // A press and release of the key `keysym` (XK_Return, say): a new try, timed from here.
  bool Key(KeySym keysym) {
    const KeyCode code = display_ ? XKeysymToKeycode(display_, keysym) : 0;
    if (!code) return false;
    Begin();
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
    return true;
  }

  // Waits at most `ms` since the try began for a popup (a window that bypasses the window manager: a menu, a
  // list) mapped in this try, then for its paint. True once it is painted; `out` has what was seen either way.
  bool WaitForPopup(int ms, Answer* out) {
    *out = Answer();
    std::size_t at = 0;
    if (!WaitFor(ms, [&](std::size_t i, const XEvent& e) {
          if (e.type != MapNotify || !e.xmap.override_redirect) return false;
          at = i;
          return true;
        }))
      return false;
    out->window = events_.at(at).window;
    out->map_ms = events_.at(at).ms;
    out->rect = Geometry(out->window);
    mapped_ = out->window;
    return WaitForPaint(out->rect, at, ms, &out->paint_ms, out->window);
  }
  // The same for a window the window manager manages (a dialog): its frame mapped, then the dialog's own
  // rectangle (the window the frame holds) painted.
  bool WaitForWindow(int ms, Answer* out) {
    *out = Answer();
    std::size_t at = 0;
    if (!WaitFor(ms, [&](std::size_t i, const XEvent& e) {
          if (e.type != MapNotify || e.xmap.override_redirect) return false;
          at = i;
          return true;
        }))
      return false;
    const unsigned long frame = events_.at(at).window;
    out->window = frame;
    for (const Seen& s : events_)  // the window manager put the dialog into its frame before mapping it
      if (s.type == ReparentNotify && s.parent == frame) out->window = s.window;
    out->map_ms = events_.at(at).ms;
    out->rect = Geometry(out->window);
    return WaitForPaint(out->rect, at, ms, &out->paint_ms, out->window);
  }
  // Waits at most `ms` since the try began for one of `shown` (windows and their rectangles, known before the
  // input) to be unmapped, then for the viewer to paint again what it uncovered.
  bool WaitForUnmapped(const QList<QPair<unsigned long, QRect>>& shown, int ms, Answer* out) {
    *out = Answer();
    std::size_t at = 0;
    if (!WaitFor(ms, [&](std::size_t i, const XEvent& e) {
          if (e.type != UnmapNotify) return false;
          for (const auto& w : shown)
            if (w.first == e.xunmap.window) {
              out->rect = w.second;
              at = i;
              return true;
            }
          return false;
        }))
      return false;
    out->window = events_.at(at).window;
    out->map_ms = events_.at(at).ms;
    return WaitForPaint(out->rect, at, ms, &out->paint_ms, 0);
  }
  // The popup WaitForPopup saw mapped in this try (0: none).
  unsigned long Mapped() const { return mapped_; }
  // A window's rectangle on the screen (empty when it is gone).
  QRect Geometry(unsigned long window) const {
    XWindowAttributes a;
    Window child = 0;
    int x = 0, y = 0;
    if (!display_ || !window || !XGetWindowAttributes(display_, window, &a) ||
        !XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child))
      return QRect();
    return QRect(x, y, a.width, a.height);
  }

 private:
  // A notice of this try: when it was read (milliseconds since the input), what it said.
  struct Seen {
    double ms = 0;
    int type = 0;              // MapNotify, UnmapNotify, ReparentNotify, or 0 for a paint
    unsigned long window = 0;  // mapped, unmapped or reparented
    unsigned long parent = 0;  // reparented into
    QRect painted;             // a paint: its rectangle on the screen
  };

  // Forgets the notices so far and the popup seen mapped, and watches the paints of the whole screen from here
  // (the watch made before the input is sent, so no paint that answers it can come first).
  void Begin() {
    mapped_ = 0;
    events_.clear();
    if (damage_) XDamageDestroy(display_, damage_);
    damage_ = 0;
    XSync(display_, False);
    XEvent e;
    while (XPending(display_)) XNextEvent(display_, &e);
    if (has_damage_) {
      const QRect screen(0, 0, DisplayWidth(display_, DefaultScreen(display_)),
                         DisplayHeight(display_, DefaultScreen(display_)));
      before_area_ = expect_.isEmpty() ? screen : expect_ & screen;
      before_ = Pixels(before_area_);
      expect_ = QRect();
      damage_ = XDamageCreate(display_, DefaultRootWindow(display_), XDamageReportRawRectangles);
    }
    clock_.start();
  }
  // Reads what has come; `match(index, event)` is asked of each map, unmap and reparent notice in turn.
  template <typename Match>
  bool Read(Match match) {
    while (XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
      Seen s;
      s.ms = double(clock_.nsecsElapsed()) / 1e6;
      if (has_damage_ && e.type == damage_event_ + XDamageNotify) {
        const auto* d = reinterpret_cast<const XDamageNotifyEvent*>(&e);
        s.painted = QRect(d->area.x, d->area.y, d->area.width, d->area.height);
      } else if (e.type == MapNotify) {
        s.type = MapNotify;
        s.window = e.xmap.window;
      } else if (e.type == UnmapNotify) {
        s.type = UnmapNotify;
        s.window = e.xunmap.window;
      } else if (e.type == ReparentNotify) {
        s.type = ReparentNotify;
        s.window = e.xreparent.window;
        s.parent = e.xreparent.parent;
      } else {
        continue;
      }
      events_.append(s);
      if (s.type && match(std::size_t(events_.size() - 1), e)) return true;
    }
    return false;
  }
  // Waits until `match` holds of a notice, at most until `ms` after the input; the notices read so far are
  // asked first.
  template <typename Match>
  bool WaitFor(int ms, Match match) {
    if (!display_ || !clock_.isValid()) return false;
    for (;;) {
      if (Read(match)) return true;
      const qint64 left = ms - clock_.elapsed();
      if (left <= 0) return false;
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      poll(&fd, 1, int(left));
    }
  }
  // When the paints after notice `after` covered `rect` wholly (*ms; -1 when they had not at `ms` after the
  // input). For a window mapped (`shown`), the screen must then show something else than before the input, or
  // what it showed when the window was last seen painted (should what lay under it have changed meanwhile); for
  // a window unmapped (0), what the viewer paints there is what lay under it.
  bool WaitForPaint(const QRect& rect, std::size_t after, int ms, double* painted_ms, unsigned long shown) {
    *painted_ms = -1;
    if (!has_damage_ || rect.isEmpty()) return false;
    ++tries_;
    Keep(rect, QStringLiteral("map"));
    // What the screen showed there before the input (read now, should the answer lie outside what was read).
    const QImage before = !shown ? QImage()
                          : before_area_.contains(rect) ? before_.copy(rect.translated(-before_area_.topLeft()))
                                                        : Pixels(rect);
    QImage& last_seen = LastSeen()[shown];
    QRegion left(rect);
    std::size_t next = after + 1;
    const auto covered = [&] {
      for (; next < std::size_t(events_.size()); ++next) {
        const Seen& s = events_.at(int(next));
        if (s.type || (shown && !rect.contains(s.painted))) continue;
        left -= QRegion(s.painted & rect);
        if (!left.isEmpty()) continue;
        if (!shown) {
          *painted_ms = s.ms;
          return true;
        }
        const QImage now = Pixels(rect);
        if (Differs(now, before) || (last_seen.size() == now.size() && !Differs(now, last_seen))) {
          *painted_ms = s.ms;
          last_seen = now;
          return true;
        }
        left = QRegion(rect);  // painted as it was: wait for the next paint
      }
      return false;
    };
    const bool painted = WaitUntil(ms, covered);
    Keep(rect, painted ? QStringLiteral("paint") : QStringLiteral("never-painted"));
    return painted;
  }
  // What each window showed when it was last seen painted (a menu opens the same way each time), by window.
  static QMap<unsigned long, QImage>& LastSeen() {
    static QMap<unsigned long, QImage> seen;
    return seen;
  }
  // The screen in `rect`, as it shows now (a null image when it cannot be read).
  QImage Pixels(const QRect& rect) const {
    if (rect.isEmpty()) return QImage();
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), rect.x(), rect.y(), unsigned(rect.width()),
                              unsigned(rect.height()), AllPlanes, ZPixmap);
    if (!image) return QImage();
    QImage out(rect.width(), rect.height(), QImage::Format_RGB32);
    for (int y = 0; y < rect.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
      if (image->bits_per_pixel == 32) {
        const auto* in = reinterpret_cast<const quint32*>(image->data + qptrdiff(y) * image->bytes_per_line);
        for (int x = 0; x < rect.width(); ++x) line[x] = in[x] | 0xFF000000u;
      } else {
        for (int x = 0; x < rect.width(); ++x) line[x] = QRgb(XGetPixel(image, x, y)) | 0xFF000000u;
      }
    }
    XDestroyImage(image);
    return out;
  }
  // True when more than 1 % of the pixels differ by more than 16 in a colour.
  static bool Differs(const QImage& a, const QImage& b) {
    if (a.isNull() || b.isNull() || a.size() != b.size()) return true;
    qint64 changed = 0;
    for (int y = 0; y < a.height(); ++y) {
      const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
      const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
      for (int x = 0; x < a.width(); ++x)
        if (std::abs(qRed(p[x]) - qRed(q[x])) > 16 || std::abs(qGreen(p[x]) - qGreen(q[x])) > 16 ||
            std::abs(qBlue(p[x]) - qBlue(q[x])) > 16)
          ++changed;
    }
    return changed * 100 > qint64(a.width()) * a.height();
  }
  // The screen in `rect` as a picture in the folder of TVK_BENCH_PAINT_SHOTS, if set.
  void Keep(const QRect& rect, const QString& moment) const {
    if (!shots_.isEmpty())
      Pixels(rect).save(QStringLiteral("%1/%2-%3.png").arg(shots_).arg(tries_, 4, 10, QLatin1Char('0')).arg(moment));
  }
  // Reads notices until `done` holds or `ms` since the input have passed.
  template <typename Done>
  bool WaitUntil(int ms, Done done) {
    for (;;) {
      Read([](std::size_t, const XEvent&) { return false; });
      if (done()) return true;
      const qint64 left = ms - clock_.elapsed();
      if (left <= 0) return false;
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      poll(&fd, 1, int(left));
    }
  }

  Display* display_;
  bool has_damage_ = false;
  int damage_event_ = 0;
  Damage damage_ = 0;
  QElapsedTimer clock_;  // since the input of this try
  QVector<Seen> events_;
  unsigned long mapped_ = 0;
  QRect expect_;       // where the next answer is expected (empty: anywhere)
  QRect before_area_;  // what was read before the input, and where
  QImage before_;
  QString shots_;  // where pictures of the answers go (empty: none)
  int tries_ = 0;  // answers timed, for the pictures' names
};

// Times a popup's answer in `answers`: how many of them, and their paint and map times (min / median / max).
inline QString AnswerStats(QList<Answer> answers, bool paint) {
  QList<double> v;
  for (const Answer& a : answers) v.append(paint ? a.paint_ms : a.map_ms);
  if (v.isEmpty()) return QStringLiteral("-");
  std::sort(v.begin(), v.end());
  return QStringLiteral("%1/%2/%3").arg(v.first(), 0, 'f', 0).arg(v.at(v.size() / 2), 0, 'f', 0).arg(v.last(), 0, 'f', 0);
}

// How long the viewer takes to show its Help menu after a click on the menu bar, once per try: from the press
// sent to the X server to the X server's notice of the menu mapped, and to the menu painted on the screen. Each
// menu is closed again with Escape. The pointer is moved onto the menu first, outside the time.
inline QList<Answer> MenuLatency(const screen::XScreen& x, const QPoint& help, int times) {
  QList<Answer> all;
  ScreenClicker clicker(x.Display());
  if (!clicker.IsValid()) {
    std::fprintf(stderr, "the X server has no test extension: no menu figure\n");
    return {};
  }
  clicker.MoveTo(help);
  QRect menu;  // where the menu opened last time
  for (int i = 0; i < times; ++i) {
    clicker.Expect(menu);
    clicker.Click();
    Answer open;
    if (!clicker.WaitForPopup(screen::kWaitMs, &open))
      std::fprintf(stderr, "a menu click: %s within %d ms\n", open.window ? "the menu not painted" : "no menu mapped",
                   screen::kWaitMs);
    all.append(open);
    if (open.window) {
      menu = open.rect;
      clicker.Expect(open.rect);
      clicker.Key(XK_Escape);
      Answer closed;
      clicker.WaitForUnmapped({{open.window, open.rect}}, screen::kWaitMs, &closed);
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
