#pragma once
// What the playback benchmarks share: their integer options and a recording shown paused at a frame window.
#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QStringList>

#include "files/playback/zub_player.h"

namespace paused_window {

// The integer after `name` on the command line, or `fallback`.
inline int Option(const QStringList& args, const QString& name, int fallback) {
  const int i = args.indexOf(name);
  return i >= 0 && i + 1 < args.size() ? args.at(i + 1).toInt() : fallback;
}

// Indexes the recording and shows its first `window` frames, paused; false when that fails.
inline bool ShowPaused(ZubPlayer& player, const QString& path, int window) {
  if (player.CheckFileType(path) != 1 || !player.OpenFile(path)) return false;
  QEventLoop loop;
  int indexed = 0;
  QObject::connect(&player, &ZubPlayer::MsgInitFilePercent, &loop, [&](int p) {
    if (p > 100 || p < 0) {
      indexed = p;
      loop.quit();
    }
  });
  player.InitFileDetail();
  loop.exec();
  if (indexed <= 100) return false;
  player.SetFrameWindowSize(window);
  player.MoveToFrame(0, true);
  while (player.IsSeeking()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  return true;
}

}  // namespace paused_window
