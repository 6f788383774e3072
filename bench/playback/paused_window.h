#pragma once
// What the playback benchmarks share: their integer options and a recording shown paused at a frame window.
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>

#include "bench_recording.h"
#include "files/playback/zub_player.h"

namespace paused_window {

// The integer after `name` on the command line, or `fallback`.
inline int Option(const QStringList& args, const QString& name, int fallback) {
  const int i = args.indexOf(name);
  return i >= 0 && i + 1 < args.size() ? args.at(i + 1).toInt() : fallback;
}

// The recording's size and the runs, from the command line: --sensors (1 to 9, default 9), --window (1 to 60
// frames, default 60), --runs (default 3).
struct Setup {
  int sensors = 9;
  int window = 60;
  int runs = 3;
};
inline Setup SetupOf(const QStringList& args) {
  return {std::clamp(Option(args, QStringLiteral("--sensors"), 9), 1, 9),
          std::clamp(Option(args, QStringLiteral("--window"), 60), 1, 60),
          std::max(1, Option(args, QStringLiteral("--runs"), 3))};
}

// Writes the benchmarks' recording of `setup`'s sensors and window to `path`; false (said on stderr, the file
// removed) when it cannot.
inline bool WriteRecording(const QString& path, const Setup& setup) {
  if (bench_recording::Write(path, setup.sensors, setup.window)) return true;
  QFile::remove(path);
  std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
  return false;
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
