#pragma once
// What the main-window road tests share: a bare core with a player and a saver, and a recording opened from
// the File menu as the user opens it.
#include <QAction>
#include <QString>
#include <QWidget>
#include <QTest>

#include "app/viewer_core.h"
#include "files/playback/zub_player.h"
#include "files/tvk/pcl_saver.h"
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
