#pragma once
// What the main-window road tests share: a bare core with a player and a saver, a recording opened from the
// File menu as the user opens it, and a large window of nine sensors.
#include <QAction>
#include <QString>
#include <QWidget>
#include <QTest>
#include <functional>

#include "app/viewer_core.h"
#include "files/playback/zub_player.h"
#include "files/tvk/pcl_saver.h"
#include "playback_fixture.h"
#include "support/modal_watcher.h"
#include "support/prompts/scripted_prompts.h"
#include "support/wait_until.h"
#include "ui/viewer_mainwindow.h"

struct RecordingCore {
  RecordingCore() {
    core.saver_ = &saver;
    core.player_ = &player;
  }
  ViewerCore core{ViewerCore::Bare{}};
  PclSaver saver;
  ZubPlayer player;
};

// Shows `window`, then opens `recording` from its File menu as the user does; false when the window is not
// exposed in time. The indexing dialog closes itself when the recording is indexed, so the watcher keeps it (a
// small recording may be indexed before the watcher looks: then it sees no dialog at all).
inline bool ShowAndOpenRecording(ViewerMainwindow& window, ScriptedPrompts& prompts, ModalWatcher& watcher,
                                 const QString& recording) {
  window.show();
  if (!QTest::qWaitForWindowExposed(&window, test_support::kStallMs)) return false;
  prompts.open_file = recording;
  watcher.OnNext([](QWidget* w) {
    w->setProperty("tvk_keep", true);
    return false;
  });
  window.Actions()->action_menu_open_zub->trigger();
  watcher.OnNext(nullptr);
  return true;
}

// The large window: nine sensors, each frame kPackets packages of 96 points a sensor, shown whole through the
// play toolbar's window item kWindowItem.
namespace large_window {

constexpr int kDevices = 9;
constexpr int kWindowItem = 4;  // the play toolbar's "3000ms": a window of 60 frames
constexpr int kWindow = 60;
constexpr int kPackets = 40;  // 3,840 points a device frame
constexpr int kWindowPoints = kDevices * kWindow * kPackets * 96;  // 2,073,600

// A recording of one such window (60 frames) of the sensors `codes`; `edit`, when set, changes each package
// (of sensor d, the k-th of frame f) before it is stored.
inline QByteArray Recording(const char* const (&codes)[kDevices],
                            const std::function<void(QByteArray& package, int d, int k, int f)>& edit = {}) {
  QVector<pbfix::Device> devices;
  for (int d = 0; d < kDevices; ++d) devices.append({codes[d], "", uint8_t(d), 6, 0, 0, 0, 0, 0, 0, 0});
  return pbfix::Ver11Recording(devices, kWindow, [&edit](int f) {
    QByteArray all;
    for (int d = 0; d < kDevices; ++d)
      for (int k = 0; k < kPackets; ++k) {
        QByteArray package = pbfix::Package(uint8_t(d), 2, f);
        if (edit) edit(package, d, k, f);
        all += package;
      }
    return all;
  });
}

}  // namespace large_window
