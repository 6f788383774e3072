/*
 * Input calls share one lazily opened X connection and silently do nothing when it is unusable, so
 * check Available() first.
 */
#include "x_pointer.h"

// Last: Xlib's macros must not meet other headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace x_pointer {
namespace {
Display* TheDisplay() {
  // Runs once, on first use: a failure is kept as null and not retried.
  static Display* display = [] {
    Display* d = XOpenDisplay(nullptr);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (d && !XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
      XCloseDisplay(d);
      d = nullptr;
    }
    return d;
  }();
  return display;
}
}  // namespace

bool Available() { return TheDisplay() != nullptr; }

void MoveTo(QPoint global) {
  if (Display* d = TheDisplay()) {
    XTestFakeMotionEvent(d, -1, global.x(), global.y(), CurrentTime);
    // Xlib buffers requests; unflushed, the motion could sit in this client.
    XFlush(d);
  }
}

void LeftButton(bool down) {
  if (Display* d = TheDisplay()) {
    XTestFakeButtonEvent(d, 1, down ? True : False, CurrentTime);
    XFlush(d);
  }
}

}  // namespace x_pointer
