#pragma once
// An X screen of a test's own: a private Xvfb server with a real window manager (openbox), read and driven
// as a user meets it: screenshots taken from the X server (XGetImage of the root window, as xwd does), the
// windows and their stacking order as the server holds them, clicks and keys through xdotool (XTEST).
//
// Use from the test's own thread (the one that made the object). Nothing here sleeps for a fixed time: the
// waits end as soon as what they wait for is there. They follow the client that makes the window: the process
// given to the wait (WaitForWindowOf, or the `pid` of WaitForWindow) or the processes the screen watches
// (Watch: the viewer under test), alive and working; they fail at once when that client has ended, when it
// stood still for their stall bound, and at test_support::kCeilingMs at the latest. A failed wait says why in
// WaitError() and in the test's log.
#include <QImage>
#include <QList>
#include <QMap>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "bound_process.h"
#include "support/wait_until.h"

struct ModalScreen;  // support/modal_watcher.h

namespace screen {


// An X window id (the XID).
using WindowId = unsigned long;

// How long a wait for one thing (a server, a window) may see no progress before it fails: no processor time
// used by the watched processes and no window mapped. A loaded machine makes a test slower, not red.
constexpr int kWaitMs = 30000;
// A watched process works while it uses at least this share of a processor over a second: an idle viewer (its
// timers, its event loop) uses some 1 to 2 percent, one that starts, draws or loads far more, also when it
// shares a loaded machine with many others.
constexpr double kBusyShare = 0.05;
// ... or while one of its threads spends at least this share of a second runnable, waiting for a processor
// that a loaded machine gives it only now and then (seen: a starting viewer on two cores shared with some
// twenty busy threads got 1.3 percent of one and waited the rest). The threads of an idle viewer wait only
// for their short wake-ups.
constexpr double kStarvedShare = 0.5;

struct ScreenOptions {
  QSize size{1600, 1000};
  int depth = 24;
  bool window_manager = true;  // false: a bare server, windows placed where they ask
};

struct WindowInfo {
  WindowId id = 0;            // the client window (the one the application made)
  QString title;              // _NET_WM_NAME, else WM_NAME
  QString class_name;         // the class part of WM_CLASS ("tavik-viewer")
  qint64 pid = 0;             // _NET_WM_PID; 0 when the window does not say
  QRect geometry;             // inside the frame, in screen coordinates
  bool viewable = false;      // mapped and all its ancestors mapped
  WindowId transient_for = 0; // WM_TRANSIENT_FOR; 0 when none
  bool IsValid() const { return id != 0; }
};

class XScreen {
 public:
  XScreen();
  ~XScreen();  // stops the window manager and the server
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;

  // Starts Xvfb on a display no other server uses (claimed across processes and network namespaces) and,
  // unless switched off, the window manager, and waits until both are up. False with Error() telling why (for
  // a server that ended, the last lines of its log).
  bool Start(const ScreenOptions& options = ScreenOptions());
  void Stop();
  QString Error() const { return error_; }

  QString Display() const { return display_; }  // ":N"
  // Process ids of the server and the window manager (0 when not running).
  qint64 ServerPid() const;
  qint64 WindowManagerPid() const;
  QSize Size() const { return size_; }
  bool HasWindowManager() const;
  // The environment a program needs to show its windows here: `base` with DISPLAY set, a private
  // XDG_RUNTIME_DIR, and the variables that would send Qt elsewhere (QT_QPA_PLATFORM, WAYLAND_DISPLAY) removed.
  QProcessEnvironment Environment(
      const QProcessEnvironment& base = QProcessEnvironment::systemEnvironment()) const;
  // Points this process's own windows at this screen: sets the same variables in the process environment.
  // Call before the QApplication is made (Qt reads them once, at its start).
  void UseInThisProcess() const;

  // ---- screenshots, as the screen shows them ----
  QImage Grab() const;                      // the whole screen
  QImage Grab(const QRect& area) const;     // an area of the screen (clipped to it)
  QImage GrabWindow(WindowId window) const; // the screen where the window lies (whatever covers it included)

  // ---- progress ----
  // Counts the processor time of process `pid` (the viewer under test) as progress of the waits here.
  void Watch(qint64 pid) const;
  // Stops counting process `pid` (a viewer that ended on purpose): a watched process that ends fails the waits.
  void Unwatch(qint64 pid) const;
  // Moves while anything on this screen moves on: a watched process worked in the last second, or wanted to
  // and waited for a processor (see kBusyShare, kStarvedShare), a window was mapped.
  quint64 Activity() const;
  // Runs the event loop until `done` holds; false when it has not held and Activity() stood still for
  // `stall_ms`, at once when a watched process has ended, and at the ceiling; WaitError() says which.
  bool WaitWhileActive(const std::function<bool()>& done, int stall_ms = kWaitMs) const;
  // Why the last wait of this screen failed: what it waited for, why it ended, the last progress seen.
  QString WaitError() const { return wait_error_; }

  // ---- windows ----
  // The top-level client windows that are viewable, bottom to top, as the X server stacks them.
  QList<WindowId> Stacking() const;
  WindowInfo Info(WindowId window) const;
  // Viewable top-level windows whose title matches `title_pattern` (a regular expression; empty: any), of
  // process `pid` (0: any), bottom to top.
  QList<WindowInfo> FindWindows(const QString& title_pattern, qint64 pid = 0) const;
  // Waits until such a window is viewable; the top-most one, or an invalid info (see WaitError()). A `pid`
  // other than 0 is followed as the window's client; otherwise the watched processes are (Watch).
  WindowInfo WaitForWindow(const QString& title_pattern, qint64 pid = 0, int wait_ms = kWaitMs) const;
  // Waits until a viewable window whose title matches is there, following `client`, the process that makes it
  // (whatever its windows say of their process): it must stay alive and keep using processor time, `stall_ms`
  // at most without. Fails at once when the client ended, and at `ceiling_ms`. The top-most such window, or an
  // invalid info (see WaitError()).
  WindowInfo WaitForWindowOf(qint64 client, const QString& title_pattern, int stall_ms = kWaitMs,
                             int ceiling_ms = test_support::kCeilingMs) const;
  // Every top-level window mapped since the server started, in the order the server mapped them, with what
  // it said about itself at that moment (a window that was gone before the rig looked has only its id): a
  // dialog that came and went between two looks is still seen here.
  QList<WindowInfo> MappedWindows() const;
  // Windows that bypass the window manager (a list opened from a combo box, a menu, a tooltip): how many were
  // mapped since the server started, and whether one is mapped now. A list that closed again before the
  // viewer's widget report showed it open is seen here.
  quint64 PopupsMapped() const;
  bool PopupShown() const;
  // Waits until a window whose title matches (and of `pid`, unless 0) has been mapped, whether it is still
  // there or not; its info at mapping time, or an invalid info after `wait_ms`.
  WindowInfo WaitForMapped(const QString& title_pattern, qint64 pid = 0, int wait_ms = kWaitMs) const;
  // Waits until `window` is no longer viewable (closed, hidden or destroyed).
  bool WaitForGone(WindowId window, int wait_ms = kWaitMs) const;
  // True when `upper` is stacked above `lower` (both viewable).
  bool IsAbove(WindowId upper, WindowId lower) const;
  // Waits until `upper` is stacked above `lower` (a raise after a click or an activation is asynchronous).
  bool WaitForAbove(WindowId upper, WindowId lower, int wait_ms = kWaitMs) const;
  // The window the window manager calls active (_NET_ACTIVE_WINDOW); 0 when none or no manager.
  WindowId ActiveWindow() const;
  // True when the X server's input focus lies in `window` or a window inside it: keys go there. The manager
  // marks a window active at once, while the client takes the focus only when it handles the manager's
  // WM_TAKE_FOCUS message, later on a busy machine.
  bool HasInputFocus(WindowId window) const;
  // Asks the window to close as its title bar's close button does (WM_DELETE_WINDOW).
  bool CloseWindow(WindowId window) const;

  // ---- input (xdotool) ----
  // Where the pointer is on the screen ((-1, -1) without a server).
  QPoint PointerPosition() const;
  // Moves the pointer to a point of the screen and clicks `button` (1 left, 2 middle, 3 right, 4/5 wheel).
  bool Click(const QPoint& screen_pos, int button = 1) const;
  // The same at a point inside `window` (window coordinates).
  bool ClickWindow(WindowId window, const QPoint& pos, int button = 1) const;
  // Presses and releases keys on the focused window, in xdotool's names ("space", "Escape", "ctrl+o").
  bool Key(const QString& keys) const;
  // Types text on the focused window.
  bool Type(const QString& text) const;
  // Gives `window` the focus and raises it, as a click on its title would; waits until it is active.
  bool Activate(WindowId window) const;
  // Presses keys on `window`: when the server's input focus lies elsewhere (a pop-up that closed again hands it
  // back as the window manager sees fit), the window is activated first and the keys wait until it has the focus.
  bool KeyTo(WindowId window, const QString& keys) const;

  // Runs an X tool (xdotool, xprop, xwininfo, ...) on this display; its standard output into `out`.
  bool Tool(const QString& program, const QStringList& args, QByteArray* out = nullptr) const;

 private:
  struct X;
  bool Fail(const QString& why);
  bool StartServer(const ScreenOptions& options);
  bool StartWindowManager();
  // Reads the server's pending map events into mapped_.
  void ReadEvents() const;
  // Runs a wait named `what` following Activity() (and `client`, when given); keeps its failure in wait_error_.
  WindowInfo WaitWindow(const QString& title_pattern, qint64 pid, qint64 client, int stall_ms, int ceiling_ms) const;
  bool WaitActive(const QString& what, const std::function<bool()>& done, int stall_ms, qint64 client = 0,
                  int ceiling_ms = test_support::kCeilingMs) const;

  // Wakes the window manager (see the definition); at most once per kNudgeMs.
  void NudgeWindowManager() const;
  static constexpr int kNudgeMs = 500;

  std::unique_ptr<X> x_;
  std::unique_ptr<BoundProcess> server_;
  std::unique_ptr<BoundProcess> window_manager_;
  QString display_;
  QString runtime_dir_;
  QSize size_;
  QString error_;
  mutable QList<WindowInfo> mapped_;
  mutable quint64 popups_mapped_ = 0;
  mutable QSet<WindowId> popups_shown_;
  // A watched process: its processor time and the moment it was read.
  struct Watched {
    QHash<qint64, test_support::ThreadTimes> threads;  // by thread id
    qint64 at_ms = 0;
    qint64 cpu_ms = 0;   // for a person: all its threads' processor time
    qint64 wait_ms = 0;  // and their time runnable, waiting for a processor
  };
  mutable QMap<qint64, Watched> watched_;
  mutable quint64 busy_seconds_ = 0;  // seconds in which a watched process worked
  mutable QString wait_error_;
};

// What ModalWatcher (support/modal_watcher.h) needs of `screen` for this process's own windows: whether one is
// shown drawn (one look), a pointer click, and a close as the title bar's button asks. Include
// support/modal_watcher.h to use it.
ModalScreen ModalScreenOf(const XScreen* screen);

}  // namespace screen
