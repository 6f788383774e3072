#pragma once
// Connecting a sensor from its row of the device panel, as a user does on the screen: the row's switch is
// clicked; a connect whose handshake a loaded machine let expire ("Failed to connect LiDAR!") is answered and
// made again, as a user would.
#include <QElapsedTimer>
#include <QtTest>

#include "support/screen/viewer_process.h"
#include "support/screen/x_screen.h"

namespace connect_row {

inline bool ConnectFromRow(const screen::XScreen& x, const screen::ViewerProcess& viewer, const QString& code) {
  auto row_switch = [&] {
    const screen::ScreenWidgets w = viewer.Widgets();
    const screen::WidgetEntry sw =
        w.Nearest(w.First(QStringLiteral("label_device_id"), code), QStringLiteral("checkBox_is_connected"));
    return viewer.IsPlaced(w, sw) ? sw : screen::WidgetEntry();
  };
  QElapsedTimer since_answer;
  since_answer.start();
  while (since_answer.elapsed() < screen::kWaitMs) {
    const screen::WidgetEntry sw = row_switch();
    if (!sw.IsValid()) {
      QTest::qWait(50);
      continue;
    }
    if (sw.checked) return true;
    if (!x.Click(sw.Center())) return false;
    // The switch turns on, or a box tells why not.
    screen::WidgetEntry box;
    const bool answered = QTest::qWaitFor(
        [&] {
          box = viewer.Widgets().First(QStringLiteral("qt_msgbox_label"));
          return box.IsValid() || row_switch().checked;
        },
        screen::kWaitMs);
    if (!answered || !box.IsValid()) continue;
    // The box is the viewer's word that the handshake expired; the simulator, starved on a loaded machine, may
    // not have counted the request yet.
    const bool expired = box.text == QLatin1String("Failed to connect LiDAR!");
    qWarning("connect %s: box \"%s\"", qPrintable(code), qPrintable(box.text));
    if (!expired) return false;
    const screen::WindowInfo window = x.WaitForWindow(QStringLiteral("^Error!$"), viewer.Pid());
    if (!window.IsValid() || !x.Activate(window.id) || !x.Key(QStringLiteral("Return")) ||
        !x.WaitForGone(window.id))
      return false;
    since_answer.restart();
  }
  return false;
}

}  // namespace connect_row
