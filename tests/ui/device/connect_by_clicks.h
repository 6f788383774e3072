#pragma once
// Connecting from the device panel as a user does: click, and click again when the handshake expired.
#include <QList>
#include <QStringList>
#include <functional>

#include "support/wait_until.h"

// Makes connect attempts from the panel (`click`) until `connected`. An attempt whose handshake expired on a
// loaded machine (its box says "Failed to connect LiDAR!" or "Failed to connect Hub!") is made again, as a user
// would, and its box is set aside (see test_support::Handshake); any other refusal ends the attempts.
// `boxes` is the record of a box watcher (ModalWatcher::seen): entries with a `text`.
template <typename Box>
bool ConnectByClicks(QList<Box>& boxes, const std::function<void()>& click, const std::function<bool()>& connected) {
  const QStringList expiry{QStringLiteral("Failed to connect LiDAR!"), QStringLiteral("Failed to connect Hub!")};
  bool expired = false;
  return test_support::Handshake(
      [&]() {
        const int before = boxes.size();
        click();
        expired = false;
        while (boxes.size() > before && expiry.contains(boxes.last().text)) {
          boxes.removeLast();
          expired = true;
        }
        return connected();
      },
      [&]() { return expired; });
}
