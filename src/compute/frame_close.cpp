/*
 * Turns recording lengths into status text and closes one played frame across its sources, storing
 * and counting it when a recorder is given.
 */
#include "frame_close.h"

#include "base/core_services.h"
#include "compute/point_recorder.h"

namespace frame_close {

QString RecordTimeText(uint32_t frames) { return RecordTimeTextMs(uint64_t(frames) * 50u); }

// Parts of a second are cut off, and hours do not wrap at 24. For example 73500 frames of 50 ms
// are 3675000 ms, shown as 01:01:15.
QString RecordTimeTextMs(uint64_t t) {
  const uint64_t hours = t / 3600000u;
  const uint64_t minutes = (t / 60000u) % 60u;
  const uint64_t seconds = (t / 1000u) % 60u;
  return QString("  Record time: %1:%2:%3")
      .arg(hours, 2, 10, QChar('0'))
      .arg(minutes, 2, 10, QChar('0'))
      .arg(seconds, 2, 10, QChar('0'));
}

void CloseAndRecord(PointRecorder* recorder, const std::function<void(PointRecorder*)>& close_sources,
                    std::atomic<uint32_t>& recorded, const std::function<void(uint32_t frames)>& show_time) {
  if (!recorder) {
    close_sources(nullptr);
    return;
  }
  recorder->ClearLastFrame();
  close_sources(recorder);
  recorder->SaveTvkFrame();
  // fetch_add returns the count before this frame, hence the + 1.
  const uint32_t frames = recorded.fetch_add(1) + 1;
  if (show_time)
    show_time(frames);
  else
    CoreServices::PrintToLabel2(RecordTimeText(frames));
}

}  // namespace frame_close
