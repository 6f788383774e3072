#include "x_screen.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QEventLoop>
#include <QWidget>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "bound_process.h"
#include "screen_image.h"
#include "support/modal_watcher.h"
#include "support/wait_until.h"

// Xlib last: its macros (None, Bool, Status, ...) clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace screen {

namespace {

// X errors (a window that went away between two requests) are answers, not reasons to end the process: while
// a trap lives, errors are counted instead of going to Xlib's default handler, which exits.
int g_x_errors = 0;
int CountXError(Display*, XErrorEvent*) {
  ++g_x_errors;
  return 0;
}

class ErrorTrap {
 public:
  explicit ErrorTrap(Display* d) : d_(d), errors_(g_x_errors), previous_(XSetErrorHandler(CountXError)) {}
  ~ErrorTrap() {
    XSync(d_, False);
    XSetErrorHandler(previous_);
  }
  bool Failed() {
    XSync(d_, False);
    return g_x_errors != errors_;
  }

 private:
  Display* d_;
  int errors_;
  XErrorHandler previous_;
};

// The progress of two processes that work together (a client and the server it waits for): it moves while
// either moves; it has ended when the first has.
test_support::Progress Together(const test_support::Progress& first, const test_support::Progress& second) {
  test_support::Progress p;
  p.count = first.count + second.count;
  p.ended = first.ended;
  p.seen = first.seen + QStringLiteral("; ") + second.seen;
  return p;
}

// One property of a window as raw items; empty when the window has none.
QByteArray Property(Display* d, Window w, Atom property, Atom type, int* format = nullptr, unsigned long* items = nullptr) {
  Atom actual = 0;
  int actual_format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  QByteArray out;
  if (XGetWindowProperty(d, w, property, 0, 1 << 20, False, type, &actual, &actual_format, &count, &after, &data) ==
          Success &&
      data && actual != 0) {
    const int unit = actual_format == 32 ? int(sizeof(long)) : actual_format / 8;
    out = QByteArray(reinterpret_cast<const char*>(data), int(count) * unit);
    if (format) *format = actual_format;
    if (items) *items = count;
  }
  if (data) XFree(data);
  return out;
}

QList<unsigned long> LongProperty(Display* d, Window w, const char* name, Atom type) {
  unsigned long items = 0;
  int format = 0;
  const QByteArray raw = Property(d, w, XInternAtom(d, name, False), type, &format, &items);
  QList<unsigned long> out;
  if (format != 32) return out;
  const unsigned long* v = reinterpret_cast<const unsigned long*>(raw.constData());
  for (unsigned long i = 0; i < items; ++i) out.append(v[i]);
  return out;
}

// A window an application made: the manager marks it with WM_STATE, the application names its class.
bool IsClient(Display* d, Window w) {
  return !Property(d, w, XInternAtom(d, "WM_STATE", False), AnyPropertyType).isEmpty() ||
         !Property(d, w, XA_WM_CLASS, XA_STRING).isEmpty();
}

// The client window inside a top-level window (the frame a window manager made around it), or 0.
Window ClientInside(Display* d, Window w, int depth = 0) {
  if (IsClient(d, w)) return w;
  if (depth > 4) return 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < n && !found; ++i) found = ClientInside(d, children[i], depth + 1);
  if (children) XFree(children);
  return found;
}

// The 32-bit true-colour layout of Xvfb at depth 24, copied row by row; other layouts pixel by pixel.
QImage ToQImage(XImage* image) {
  QImage out(image->width, image->height, QImage::Format_RGB32);
  const bool direct = image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 &&
                      image->blue_mask == 0xFF && image->byte_order == LSBFirst &&
                      Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
  for (int y = 0; y < image->height; ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    if (direct) {
      const char* src = image->data + qint64(y) * image->bytes_per_line;
      std::memcpy(row, src, size_t(image->width) * 4);
      for (int x = 0; x < image->width; ++x) row[x] |= 0xFF000000u;
      continue;
    }
    auto channel = [](unsigned long pixel, unsigned long mask) {
      if (!mask) return 0;
      int shift = 0;
      while (!((mask >> shift) & 1)) ++shift;
      const unsigned long max = mask >> shift;
      return int(((pixel & mask) >> shift) * 255 / max);
    };
    for (int x = 0; x < image->width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      row[x] = qRgb(channel(p, image->red_mask), channel(p, image->green_mask), channel(p, image->blue_mask));
    }
  }
  return out;
}

QString FindProgram(const QString& name) { return QStandardPaths::findExecutable(name); }

// Display numbers of rig servers. Xvfb's own search (-displayfd without a number) takes the first number whose
// listening socket it can make, and takes no lock file; a server in another network namespace (every NETNS
// test has one) has its abstract sockets there, invisible to the search. Servers started together in different
// namespaces thus all took the same number and shared the files named after it: the keymap each one compiles
// at start-up (/var/lib/xkb/server-<n>.xkm; the loser ended with "Failed to activate virtual core keyboard")
// and the socket in /tmp/.X11-unix. So the rig picks the number itself, from kFirstDisplay up (clear of the
// desktops' and other -displayfd servers' numbers from 0, and of xvfb-run -a's from 99): the first whose claim
// file in /tmp it can lock and which no other X server uses. The claim is an flock, held until the server has
// ended, and released by the kernel however the test ends; /tmp is the same in every network namespace.
constexpr int kFirstDisplay = 200;
constexpr int kDisplays = 800;

// The claim on display `n` (an open descriptor holding the lock), or -1 when another process holds it or another
// X server uses the number.
int ClaimDisplay(int n) {
  const QByteArray claim = QByteArray("/tmp/.tvk-xscreen-") + QByteArray::number(n) + ".lock";
  // Open an existing claim file without O_CREAT: /tmp may refuse O_CREAT on another user's file.
  int fd = ::open(claim.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) fd = ::open(claim.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)) ||
      QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The last lines of a log, on one line: the server's own reason when it ended.
QString LogTail(const QString& path, int lines = 6) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("(none)");
  QStringList out;
  for (const QString& line : QString::fromLocal8Bit(f.readAll()).split(QLatin1Char('\n'))) {
    const QString t = line.trimmed();
    if (!t.isEmpty() && t != QLatin1String("(EE)")) out.append(t);
  }
  if (out.isEmpty()) return QStringLiteral("(nothing)");
  return out.mid(qMax(0, out.size() - lines)).join(QStringLiteral(" | "));
}

}  // namespace

struct XScreen::X {
  ::Display* display = nullptr;
  Window root = 0;
  std::unique_ptr<QTemporaryDir> dir;
  int display_claim = -1;  // see ClaimDisplay
  QElapsedTimer since_nudge;
  long nudges = 0;
};

XScreen::XScreen() : x_(new X) {}

XScreen::~XScreen() { Stop(); }

bool XScreen::Fail(const QString& why) {
  error_ = why;
  Stop();
  return false;
}

bool XScreen::Start(const ScreenOptions& options) {
  Stop();
  error_.clear();
  x_->dir.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/tvk-screen-XXXXXX")));
  if (!x_->dir->isValid()) return Fail(QStringLiteral("cannot make a temporary folder"));
  runtime_dir_ = x_->dir->path() + QStringLiteral("/runtime");
  if (!QDir().mkpath(runtime_dir_) ||
      !QFile::setPermissions(runtime_dir_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
    return Fail(QStringLiteral("cannot make the runtime folder"));
  if (!StartServer(options)) return false;
  if (options.window_manager && !StartWindowManager()) return false;
  return true;
}

bool XScreen::StartServer(const ScreenOptions& options) {
  const QString xvfb = FindProgram(QStringLiteral("Xvfb"));
  if (xvfb.isEmpty()) return Fail(QStringLiteral("Xvfb is not installed (scripts/common.sh installs it)"));
  int number = kFirstDisplay;
  while (number < kFirstDisplay + kDisplays && (x_->display_claim = ClaimDisplay(number)) < 0) ++number;
  if (x_->display_claim < 0)
    return Fail(QStringLiteral("no free display from :%1 to :%2")
                    .arg(kFirstDisplay).arg(kFirstDisplay + kDisplays - 1));
  const QString log = x_->dir->path() + QStringLiteral("/xvfb.log");
  server_.reset(new BoundProcess);
  server_->setProcessChannelMode(QProcess::SeparateChannels);
  server_->setStandardErrorFile(log);
  // -displayfd: the server writes the number to standard output once it accepts connections. -r: no key
  // repeats. xdotool presses and releases each key at once, but on a starved machine its release may come more
  // than the repeat delay after the press, and the server would repeat the key ("119" typed for "192").
  server_->start(xvfb, {QStringLiteral(":%1").arg(number), QStringLiteral("-displayfd"), QStringLiteral("1"),
                        QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("%1x%2x%3").arg(options.size.width()).arg(options.size.height()).arg(options.depth),
                        QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset"),
                        QStringLiteral("-r")});
  if (!server_->waitForStarted(kWaitMs)) return Fail(QStringLiteral("Xvfb did not start: ") + server_->errorString());
  QByteArray written;
  // The server is starting while it is alive and uses the processor; it writes its number once it serves.
  test_support::ProcessWatch server_watch(server_->processId(), QStringLiteral("Xvfb"));
  const test_support::WaitResult took = test_support::WaitFor(
      QStringLiteral("Xvfb serving display :%1").arg(number),
      [&] {
        // Read directly: a test may start its screen before it has an application (and an event loop).
        server_->waitForReadyRead(50);
        written += server_->readAllStandardOutput();
        return written.contains('\n');
      },
      [&] { return server_watch.Look(); }, kWaitMs);
  if (!took) return Fail(took.message + QStringLiteral("; the server's log ends: ") + LogTail(log));
  display_ = QLatin1Char(':') + QString::fromLatin1(written.trimmed());
  x_->display = XOpenDisplay(display_.toLatin1().constData());
  if (!x_->display)
    return Fail(QStringLiteral("cannot open display ") + display_ + QStringLiteral("; the server's log ends: ") +
                LogTail(log));
  x_->root = DefaultRootWindow(x_->display);
  // Map events of every top-level window (or of the frames a window manager puts around them).
  XSelectInput(x_->display, x_->root, SubstructureNotifyMask);
  mapped_.clear();
  popups_mapped_ = 0;
  popups_shown_.clear();
  size_ = QSize(DisplayWidth(x_->display, DefaultScreen(x_->display)),
                DisplayHeight(x_->display, DefaultScreen(x_->display)));
  return true;
}

bool XScreen::StartWindowManager() {
  const QString openbox = FindProgram(QStringLiteral("openbox"));
  if (openbox.isEmpty()) return Fail(QStringLiteral("openbox is not installed (scripts/common.sh installs it)"));
  window_manager_.reset(new BoundProcess);
  window_manager_->setProcessEnvironment(Environment());
  window_manager_->setProcessChannelMode(QProcess::MergedChannels);
  window_manager_->setStandardOutputFile(x_->dir->path() + QStringLiteral("/openbox.log"));
  // openbox runs its start-up command once it has started up and is about to handle events. The window it
  // announces itself with on the root window comes early in its start-up: a window mapped between the two
  // was seen never to be managed (nor shown) on a loaded machine, so clients start only after the command.
  const QString ready = x_->dir->path() + QStringLiteral("/openbox-ready");
  window_manager_->start(openbox, {QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                                   QStringLiteral("touch '%1'").arg(ready)});
  if (!window_manager_->waitForStarted(kWaitMs))
    return Fail(QStringLiteral("openbox did not start: ") + window_manager_->errorString());
  // It is starting while it works, or while the server works on its requests.
  test_support::ProcessWatch manager_watch(window_manager_->processId(), QStringLiteral("openbox"));
  test_support::ProcessWatch server_watch(server_->processId(), QStringLiteral("Xvfb"));
  const test_support::WaitResult up = test_support::WaitFor(
      QStringLiteral("openbox taking the screen and ready for windows"),
      [&] { return QFileInfo::exists(ready) && HasWindowManager(); },
      [&] { return Together(manager_watch.Look(), server_watch.Look()); }, kWaitMs);
  if (!up) return Fail(up.message);
  return true;
}

void XScreen::Stop() {
  if (x_->display) {
    XCloseDisplay(x_->display);
    x_->display = nullptr;
  }
  for (std::unique_ptr<BoundProcess>* p : {&window_manager_, &server_}) {
    if (!*p) continue;
    if ((*p)->state() != QProcess::NotRunning) {
      (*p)->terminate();
      if (!(*p)->waitForFinished(10000)) {
        (*p)->kill();
        (*p)->waitForFinished(10000);
      }
    }
    p->reset();
  }
  // The number is free for another rig server once this one has ended.
  if (x_->display_claim >= 0) {
    ::close(x_->display_claim);
    x_->display_claim = -1;
  }
  display_.clear();
}

qint64 XScreen::ServerPid() const { return server_ ? server_->processId() : 0; }

qint64 XScreen::WindowManagerPid() const { return window_manager_ ? window_manager_->processId() : 0; }

bool XScreen::HasWindowManager() const {
  if (!x_->display) return false;
  ErrorTrap trap(x_->display);
  const QList<unsigned long> check = LongProperty(x_->display, x_->root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  return !check.isEmpty() && check.first() != 0;
}

QProcessEnvironment XScreen::Environment(const QProcessEnvironment& base) const {
  QProcessEnvironment env = base;
  env.insert(QStringLiteral("DISPLAY"), display_);
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_dir_);
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  env.remove(QStringLiteral("XAUTHORITY"));
  return env;
}

void XScreen::UseInThisProcess() const {
  qputenv("DISPLAY", display_.toLocal8Bit());
  qputenv("XDG_RUNTIME_DIR", runtime_dir_.toLocal8Bit());
  qunsetenv("QT_QPA_PLATFORM");
  qunsetenv("WAYLAND_DISPLAY");
  qunsetenv("XAUTHORITY");
}

// ---- screenshots ----

QImage XScreen::Grab() const { return Grab(QRect(QPoint(0, 0), size_)); }

QImage XScreen::Grab(const QRect& area) const {
  if (!x_->display) return QImage();
  const QRect r = area.intersected(QRect(QPoint(0, 0), size_));
  if (r.isEmpty()) return QImage();
  ReadEvents();
  ErrorTrap trap(x_->display);
  XImage* image = XGetImage(x_->display, x_->root, r.x(), r.y(), unsigned(r.width()), unsigned(r.height()), AllPlanes,
                            ZPixmap);
  if (!image) return QImage();
  QImage out = ToQImage(image);
  XDestroyImage(image);
  return out;
}

QImage XScreen::GrabWindow(WindowId window) const {
  const WindowInfo info = Info(window);
  return info.IsValid() ? Grab(info.geometry) : QImage();
}

// ---- windows ----

QList<WindowId> XScreen::Stacking() const {
  QList<WindowId> out;
  if (!x_->display) return out;
  ReadEvents();
  ErrorTrap trap(x_->display);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(x_->display, x_->root, &root, &parent, &children, &n)) return out;
  // XQueryTree lists the root's children bottom to top.
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(x_->display, children[i], &a) || a.map_state != IsViewable) continue;
    Window client = ClientInside(x_->display, children[i]);
    // Without a window manager (or for menus and tool tips) the top-level window is the client itself.
    if (!client) client = children[i];
    out.append(client);
  }
  if (children) XFree(children);
  return out;
}

WindowInfo XScreen::Info(WindowId window) const {
  WindowInfo info;
  if (!x_->display || !window) return info;
  ::Display* d = x_->display;
  ErrorTrap trap(d);
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, window, &a)) return info;
  Window child = 0;
  int x = 0, y = 0;
  XTranslateCoordinates(d, window, x_->root, 0, 0, &x, &y, &child);
  if (trap.Failed()) return info;
  info.id = window;
  info.geometry = QRect(x, y, a.width, a.height);
  info.viewable = a.map_state == IsViewable;
  const QByteArray net_name =
      Property(d, window, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False));
  info.title = net_name.isEmpty() ? QString::fromLatin1(Property(d, window, XA_WM_NAME, AnyPropertyType))
                                  : QString::fromUtf8(net_name);
  const QByteArray wm_class = Property(d, window, XA_WM_CLASS, XA_STRING);
  const QList<QByteArray> parts = wm_class.split('\0');
  if (parts.size() >= 2) info.class_name = QString::fromLatin1(parts.at(1));
  const QList<unsigned long> pid = LongProperty(d, window, "_NET_WM_PID", XA_CARDINAL);
  if (!pid.isEmpty()) info.pid = qint64(pid.first());
  Window transient = 0;
  if (XGetTransientForHint(d, window, &transient)) info.transient_for = transient;
  return info;
}

QList<WindowInfo> XScreen::FindWindows(const QString& title_pattern, qint64 pid) const {
  QList<WindowInfo> out;
  const QRegularExpression re(title_pattern);
  for (WindowId w : Stacking()) {
    const WindowInfo info = Info(w);
    if (!info.IsValid() || !info.viewable) continue;
    if (pid && info.pid != pid) continue;
    if (!title_pattern.isEmpty() && !re.match(info.title).hasMatch()) continue;
    out.append(info);
  }
  return out;
}

void XScreen::ReadEvents() const {
  if (!x_->display) return;
  ErrorTrap trap(x_->display);
  while (XPending(x_->display) > 0) {
    XEvent e;
    XNextEvent(x_->display, &e);
    if (e.type == UnmapNotify || e.type == DestroyNotify) {
      popups_shown_.remove(e.type == UnmapNotify ? e.xunmap.window : e.xdestroywindow.window);
      continue;
    }
    if (e.type != MapNotify || e.xmap.event != x_->root) continue;
    if (e.xmap.override_redirect) {
      ++popups_mapped_;
      popups_shown_.insert(e.xmap.window);
      continue;
    }
    Window client = ClientInside(x_->display, e.xmap.window);
    if (!client) client = e.xmap.window;
    WindowInfo info = Info(client);
    if (!info.IsValid()) info.id = client;  // gone already: only its id is known
    mapped_.append(info);
  }
}

QList<WindowInfo> XScreen::MappedWindows() const {
  ReadEvents();
  return mapped_;
}

quint64 XScreen::PopupsMapped() const {
  ReadEvents();
  return popups_mapped_;
}

bool XScreen::PopupShown() const {
  ReadEvents();
  return !popups_shown_.isEmpty();
}

namespace {
qint64 NowMs() {
  static QElapsedTimer clock;
  if (!clock.isValid()) clock.start();
  return clock.elapsed();
}
}  // namespace

namespace {
// A watched process's threads at a look, with their totals for a person.
void LookAt(qint64 pid, QHash<qint64, test_support::ThreadTimes>& threads, qint64& cpu_ms, qint64& wait_ms) {
  threads = test_support::ThreadTimesOf(pid);
  qint64 cpu = 0, wait = 0;
  for (const test_support::ThreadTimes& t : threads) {
    cpu += t.cpu_ns;
    wait += t.wait_ns;
  }
  cpu_ms = cpu / 1000000;
  wait_ms = wait / 1000000;
}
}  // namespace

void XScreen::Watch(qint64 pid) const {
  if (pid <= 0 || watched_.contains(pid)) return;
  Watched w;
  LookAt(pid, w.threads, w.cpu_ms, w.wait_ms);
  w.at_ms = NowMs();
  watched_.insert(pid, w);
}

void XScreen::Unwatch(qint64 pid) const { watched_.remove(pid); }

quint64 XScreen::Activity() const {
  const qint64 now = NowMs();
  for (auto it = watched_.begin(); it != watched_.end(); ++it) {
    Watched& w = it.value();
    const qint64 span = now - w.at_ms;
    if (span < 1000) continue;
    QHash<qint64, test_support::ThreadTimes> threads;
    qint64 cpu_ms = 0, wait_ms = 0;
    LookAt(it.key(), threads, cpu_ms, wait_ms);
    // Worked: its threads used kBusyShare of a processor together. Starved: one thread waited for a processor
    // for kStarvedShare of the time.
    qint64 used_ns = 0, longest_wait_ns = 0;
    for (auto t = threads.cbegin(); t != threads.cend(); ++t) {
      const test_support::ThreadTimes before = w.threads.value(t.key());
      used_ns += qMax<qint64>(0, t.value().cpu_ns - before.cpu_ns);
      longest_wait_ns = qMax(longest_wait_ns, t.value().wait_ns - before.wait_ns);
    }
    const bool worked = double(used_ns) / 1e6 >= kBusyShare * double(span);
    const bool starved = double(longest_wait_ns) / 1e6 >= kStarvedShare * double(span);
    if (worked || starved) ++busy_seconds_;
    if (!threads.isEmpty()) {
      w.threads = threads;
      w.cpu_ms = cpu_ms;
      w.wait_ms = wait_ms;
    }
    w.at_ms = now;
  }
  return busy_seconds_ + quint64(MappedWindows().size());
}

// openbox leaves the events that reach it while it waits for an answer of the server in its queue until the
// next event wakes it: a window mapped meanwhile is neither managed nor shown, a focus request is not acted on,
// for as long as nothing else happens on the screen (seen on a loaded machine: never, within 30 s). On a user's
// desktop something always happens; a test's screen is still. So while a wait runs, a property of the root
// window (which openbox watches) changes twice a second, and what openbox holds is handled.
void XScreen::NudgeWindowManager() const {
  if (!x_->display || !window_manager_) return;
  if (x_->since_nudge.isValid() && x_->since_nudge.elapsed() < kNudgeMs) return;
  x_->since_nudge.start();
  ErrorTrap trap(x_->display);
  const long value = ++x_->nudges;
  XChangeProperty(x_->display, x_->root, XInternAtom(x_->display, "_TVK_SCREEN_NUDGE", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
}

bool XScreen::WaitActive(const QString& what, const std::function<bool()>& done, int stall_ms, qint64 client,
                         int ceiling_ms) const {
  std::unique_ptr<test_support::ProcessWatch> client_watch;
  if (client > 0 && !watched_.contains(client))
    client_watch.reset(new test_support::ProcessWatch(client, QStringLiteral("the client")));
  const test_support::WaitResult r = test_support::WaitFor(
      what, done,
      [&] {
        NudgeWindowManager();
        test_support::Progress p;
        p.count = Activity();
        // The watched processes: the viewer under test works while it uses a share of a processor (kBusyShare),
        // or is held back by a loaded machine (kStarvedShare).
        QStringList seen;
        for (auto it = watched_.cbegin(); it != watched_.cend(); ++it) {
          if (!ProcessRunning(it.key())) {
            p.ended = true;
            seen << QStringLiteral("watched process %1 has ended").arg(it.key());
          } else {
            seen << QStringLiteral("watched process %1: %2 ms of processor, %3 ms waiting for one")
                        .arg(it.key())
                        .arg(it.value().cpu_ms)
                        .arg(it.value().wait_ms);
          }
        }
        // A client of its own: any processor time it uses is its progress.
        if (client_watch) {
          const test_support::Progress c = client_watch->Look();
          p.count += c.count;
          p.ended = p.ended || c.ended;
          seen << c.seen;
        }
        seen << QStringLiteral("%1 windows mapped").arg(mapped_.size());
        p.seen = seen.join(QStringLiteral(", "));
        return p;
      },
      stall_ms, ceiling_ms);
  wait_error_ = r.message;
  if (!r) {
    // Whether a watched process that stood still was idle (its threads asleep in their event loops) or blocked
    // (its GUI thread asleep on a lock or in a wait).
    for (auto it = watched_.cbegin(); it != watched_.cend(); ++it) {
      const QString threads = test_support::ThreadsOf(it.key());
      if (!threads.isEmpty())
        wait_error_ += QStringLiteral("\nthreads of process %1 (id name state wchan processor):\n%2")
                           .arg(it.key())
                           .arg(threads);
    }
    qWarning("%s", qPrintable(wait_error_));
  }
  return r.ok;
}

bool XScreen::WaitWhileActive(const std::function<bool()>& done, int stall_ms) const {
  return WaitActive(QStringLiteral("a condition on screen %1").arg(display_), done, stall_ms);
}

WindowInfo XScreen::WaitForMapped(const QString& title_pattern, qint64 pid, int wait_ms) const {
  const QRegularExpression re(title_pattern);
  WindowInfo found;
  WaitActive(
      QStringLiteral("a window \"%1\" mapped").arg(title_pattern),
      [&] {
        for (const WindowInfo& w : MappedWindows()) {
          if (pid && w.pid != pid) continue;
          if (!title_pattern.isEmpty() && !re.match(w.title).hasMatch()) continue;
          found = w;
          return true;
        }
        return false;
      },
      wait_ms, pid);
  return found;
}

bool XScreen::WaitForGone(WindowId window, int wait_ms) const {
  return WaitActive(QStringLiteral("window 0x%1 gone").arg(window, 0, 16), [&] { return !Info(window).viewable; },
                    wait_ms);
}

WindowInfo XScreen::WaitForWindow(const QString& title_pattern, qint64 pid, int wait_ms) const {
  return WaitWindow(title_pattern, pid, pid, wait_ms, test_support::kCeilingMs);
}

WindowInfo XScreen::WaitForWindowOf(qint64 client, const QString& title_pattern, int stall_ms, int ceiling_ms) const {
  return WaitWindow(title_pattern, 0, client, stall_ms, ceiling_ms);
}

WindowInfo XScreen::WaitWindow(const QString& title_pattern, qint64 pid, qint64 client, int stall_ms,
                               int ceiling_ms) const {
  WindowInfo found;
  // A window of this process: the test itself is its client (this wait keeps it busy); the ceiling bounds it.
  const qint64 follow = client == QCoreApplication::applicationPid() ? 0 : client;
  WaitActive(
      QStringLiteral("a window \"%1\"%2 viewable")
          .arg(title_pattern, client > 0 ? QStringLiteral(" of process %1").arg(client) : QString()),
      [&] {
        const QList<WindowInfo> windows = FindWindows(title_pattern, pid);
        if (windows.isEmpty()) return false;
        found = windows.last();
        return true;
      },
      stall_ms, follow, ceiling_ms);
  return found;
}

bool XScreen::IsAbove(WindowId upper, WindowId lower) const {
  const QList<WindowId> order = Stacking();
  const int u = order.indexOf(upper);
  const int l = order.indexOf(lower);
  return u >= 0 && l >= 0 && u > l;
}

bool XScreen::WaitForAbove(WindowId upper, WindowId lower, int wait_ms) const {
  return WaitActive(QStringLiteral("window 0x%1 above 0x%2").arg(upper, 0, 16).arg(lower, 0, 16),
                    [&] { return IsAbove(upper, lower); }, wait_ms);
}

WindowId XScreen::ActiveWindow() const {
  if (!x_->display) return 0;
  ErrorTrap trap(x_->display);
  const QList<unsigned long> active = LongProperty(x_->display, x_->root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
  return active.isEmpty() ? 0 : active.first();
}

bool XScreen::HasInputFocus(WindowId window) const {
  if (!x_->display || !window) return false;
  ::Display* d = x_->display;
  ErrorTrap trap(d);
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  // Up from the focus window to the root: `window` or one of its children has the keyboard.
  for (int depth = 0; focus != 0 && focus != PointerRoot && focus != x_->root && depth < 64; ++depth) {
    if (focus == window) return true;
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, focus, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    focus = parent;
  }
  return false;
}

bool XScreen::CloseWindow(WindowId window) const {
  if (!x_->display || !window) return false;
  ::Display* d = x_->display;
  ErrorTrap trap(d);
  XEvent e;
  std::memset(&e, 0, sizeof(e));
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &e);
  return !trap.Failed();
}

// ---- input ----

bool XScreen::Tool(const QString& program, const QStringList& args, QByteArray* out) const {
  if (display_.isEmpty()) return false;
  QProcess p;
  p.setProcessEnvironment(Environment());
  p.start(program, args);
  if (!p.waitForStarted(kWaitMs)) return false;
  // The tools answer at once on a quiet machine; on a starved one the tool and the server it talks to wait
  // for a processor. The wait follows both (without running this thread's event loop: a modal window's tick
  // clicks through here), and gives up on a tool that hangs.
  test_support::ProcessWatch tool_watch(p.processId(), program);
  test_support::ProcessWatch server_watch(server_ ? server_->processId() : 0, QStringLiteral("Xvfb"));
  QElapsedTimer total, still;
  total.start();
  still.start();
  quint64 seen = Together(tool_watch.Look(), server_watch.Look()).count;
  while (!p.waitForFinished(100)) {
    const test_support::Progress now = Together(tool_watch.Look(), server_watch.Look());
    if (now.count != seen) still.restart();
    seen = now.count;
    if (still.elapsed() > kWaitMs || total.elapsed() > test_support::kCeilingMs) {
      qWarning("%s %s: gave up after %lld ms (%s)", qPrintable(program), qPrintable(args.join(QLatin1Char(' '))),
               static_cast<long long>(total.elapsed()), qPrintable(now.seen));
      p.kill();
      p.waitForFinished(kWaitMs);
      return false;
    }
  }
  if (out) *out = p.readAllStandardOutput();
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QPoint XScreen::PointerPosition() const {
  if (!x_->display) return QPoint(-1, -1);
  ErrorTrap trap(x_->display);
  Window root = 0, child = 0;
  int root_x = -1, root_y = -1, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(x_->display, x_->root, &root, &child, &root_x, &root_y, &win_x, &win_y, &mask))
    return QPoint(-1, -1);
  return QPoint(root_x, root_y);
}

bool XScreen::Click(const QPoint& screen_pos, int button) const {
  // A synchronous move waits until the pointer has moved: to where it already is, that wait lasts until
  // xdotool gives up (seconds, while the server is busy). Then only the click is sent.
  if (PointerPosition() == screen_pos)
    return Tool(QStringLiteral("xdotool"), {QStringLiteral("click"), QString::number(button)});
  return Tool(QStringLiteral("xdotool"),
              {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(screen_pos.x()),
               QString::number(screen_pos.y()), QStringLiteral("click"), QString::number(button)});
}

bool XScreen::ClickWindow(WindowId window, const QPoint& pos, int button) const {
  const WindowInfo info = Info(window);
  if (!info.IsValid() || !info.viewable) return false;
  return Click(info.geometry.topLeft() + pos, button);
}

bool XScreen::Key(const QString& keys) const {
  return Tool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
}

bool XScreen::Type(const QString& text) const {
  return Tool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--clearmodifiers"), text});
}

bool XScreen::Activate(WindowId window) const {
  if (!HasWindowManager())
    return Tool(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QString::number(window)});
  if (!Tool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QString::number(window)})) return false;
  return WaitActive(QStringLiteral("window 0x%1 active").arg(window, 0, 16),
                    [&] { return ActiveWindow() == window; }, kWaitMs);
}

bool XScreen::KeyTo(WindowId window, const QString& keys) const {
  if (!HasInputFocus(window)) {
    if (!Activate(window)) return false;
    if (!WaitActive(QStringLiteral("the input focus in window 0x%1").arg(window, 0, 16),
                    [&] { return HasInputFocus(window); }, kWaitMs))
      return false;
  }
  return Key(keys);
}

namespace {
// A window drawn on the screen shows more than its background.
constexpr qint64 kDrawnPixels = 200;

// This process's viewable windows titled exactly as `w`, bottom to top.
QList<WindowInfo> WindowsOf(const XScreen* screen, const QWidget* w) {
  return screen->FindWindows(QLatin1Char('^') + QRegularExpression::escape(w->windowTitle()) + QLatin1Char('$'),
                             QCoreApplication::applicationPid());
}
}  // namespace

ModalScreen ModalScreenOf(const XScreen* screen) {
  ModalScreen m;
  m.shown = [screen](QWidget* w) {
    if (!screen || !w || !w->isVisible()) return false;
    const QList<WindowInfo> windows = WindowsOf(screen, w);
    return !windows.isEmpty() && NonBlankPixels(screen->GrabWindow(windows.last().id)) > kDrawnPixels;
  };
  m.click = [screen](const QPoint& at) { return screen && screen->Click(at); };
  m.close = [screen](QWidget* w) {
    if (!screen || !w) return;
    const QList<WindowInfo> windows = WindowsOf(screen, w);
    if (!windows.isEmpty()) screen->CloseWindow(windows.last().id);
  };
  return m;
}

}  // namespace screen
