#pragma once
// Connecting a sensor from its row of the device panel, as a user does on the screen: the row's switch is
// clicked; a connect whose handshake a loaded machine let expire ("Failed to connect LiDAR!") is answered and
// made again, as a user would.
#include <QElapsedTimer>
#include <QTest>

#include "support/screen/viewer_process.h"
#include "support/screen/x_screen.h"
#include "support/wait_until.h"

namespace connect_row {

constexpr int kSettledMs = 600;

inline bool ConnectFromRow(const screen::XScreen& x, const screen::ViewerProcess& viewer, const QString& code) {
  // The row's switch where the screen shows it: its window placed, and the switch inside that window (a row
  // the list has not laid out yet lies elsewhere for a moment).
  auto row_switch = [&] {
    const screen::ScreenWidgets w = viewer.Widgets();
    const screen::WidgetEntry sw =
        w.Nearest(w.First(QStringLiteral("label_device_id"), code), QStringLiteral("checkBox_is_connected"));
    const bool shown = viewer.IsPlaced(w, sw) && w.Window(sw).geometry.contains(sw.geometry);
    return shown ? sw : screen::WidgetEntry();
  };
  // Every wait follows the viewer's work (XScreen::WaitWhileActive); the whole connect ends at the ceiling.
  QElapsedTimer since;
  since.start();
  while (since.elapsed() < test_support::kCeilingMs) {
    // Clicked once the switch has stood where it is over two reports of the viewer (made four times a
    // second), so the click meets it and not a row the list is still laying out.
    screen::WidgetEntry sw;
    QElapsedTimer stood;
    if (!x.WaitWhileActive([&] {
          const screen::WidgetEntry now = row_switch();
          if (!now.IsValid() || now.geometry != sw.geometry) stood.start();
          sw = now;
          return sw.IsValid() && (sw.checked || stood.elapsed() >= kSettledMs);
        }))
      return false;
    if (sw.checked) return true;
    if (!x.Click(sw.Center())) return false;
    // The switch turns on, or a box tells why not.
    screen::WidgetEntry box;
    if (!x.WaitWhileActive([&] {
          box = viewer.Widgets().First(QStringLiteral("qt_msgbox_label"));
          return box.IsValid() || row_switch().checked;
        }))
      return false;
    if (!box.IsValid()) return true;
    // The box is the viewer's word that the handshake expired; the simulator, starved on a loaded machine, may
    // not have counted the request yet.
    const bool expired = box.text == QLatin1String("Failed to connect LiDAR!");
    qWarning("connect %s: box \"%s\"", qPrintable(code), qPrintable(box.text));
    if (!expired) return false;
    const screen::WindowInfo window = x.WaitForWindow(QStringLiteral("^Error!$"), viewer.Pid());
    if (!window.IsValid() || !x.Activate(window.id) || !x.Key(QStringLiteral("Return")) ||
        !x.WaitForGone(window.id))
      return false;
  }
  return false;
}

}  // namespace connect_row
