#pragma once
// Connecting from the device panel as a user does: click, and click again when the handshake expired.
#include <QElapsedTimer>
#include <QList>
#include <QStringList>
#include <functional>

#include "support/wait_until.h"

// Makes connect attempts from the panel (`click`) until `connected`. An attempt whose handshake expired on a
// loaded machine is made again, as a user would (see test_support::Handshake): one whose box says "Failed to
// connect LiDAR!" or "Failed to connect Hub!" (that box is set aside), or, where the panel's road shows no box
// (Connect All), one for which `expired_without_box` holds. Any other refusal ends the attempts.
// `boxes` is the record of a box watcher (ModalWatcher::seen): entries with a `text`. `seen` says, for the
// message of a failure, what the panel and the devices showed after the last attempt (which device is not
// connected, its row's state). The result converts to true when connected; otherwise its message says how
// many attempts were made, why they stopped, the boxes that came and what `seen` said.
template <typename Box>
test_support::WaitResult ConnectByClicks(QList<Box>& boxes, const std::function<void()>& click,
                                         const std::function<bool()>& connected,
                                         const std::function<QString()>& seen = {},
                                         const std::function<bool()>& expired_without_box = {}) {
  const QStringList expiry{QStringLiteral("Failed to connect LiDAR!"), QStringLiteral("Failed to connect Hub!")};
  bool expired = false;
  int attempts = 0;
  QStringList came;  // every box of every attempt, expiries included
  QString stop;      // why the attempts stopped
  QElapsedTimer t;
  t.start();
  test_support::WaitResult result;
  result.ok = test_support::Handshake(
      [&]() {
        ++attempts;
        const int before = boxes.size();
        click();
        for (int i = before; i < boxes.size(); ++i) came << boxes.at(i).text;
        expired = false;
        while (boxes.size() > before && expiry.contains(boxes.last().text)) {
          boxes.removeLast();
          expired = true;
        }
        if (connected()) return true;
        if (boxes.size() > before) {
          stop = QStringLiteral("a box that is no handshake's expiry came: \"%1\"").arg(boxes.last().text);
          expired = false;
        } else if (!expired && expired_without_box) {
          expired = expired_without_box();
          if (!expired) stop = QStringLiteral("no box came and no handshake expired");
        } else if (!expired) {
          stop = QStringLiteral("no box came");
        }
        if (expired) stop = QStringLiteral("the handshakes kept expiring until the time bound");
        return false;
      },
      [&]() { return expired; });
  if (!result.ok)
    result.message = QStringLiteral("not connected after %1 attempts in %2 ms: %3; boxes: [%4]%5")
                         .arg(attempts)
                         .arg(t.elapsed())
                         .arg(stop, came.join(QStringLiteral(" | ")),
                              seen ? QStringLiteral("; seen: ") + seen() : QString());
  return result;
}
