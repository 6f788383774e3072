#pragma once
// The frame close with its hand-over to the recorder of playback (player thread: one played frame, one recorded
// frame), and the record time's text (the live pipeline's recording places its packets by their arrival, see
// recording_frames.h).

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>

class PointRecorder;

namespace frame_close {

// "  Record time: hh:mm:ss" for a number of 50 ms frames.
QString RecordTimeText(uint32_t frames);
// The same for a time recorded in milliseconds.
QString RecordTimeTextMs(uint64_t ms);

// Closes one frame of every source. With a recorder: the recorder starts a frame, `close_sources(recorder)`
// closes each source's frame and hands its packets over, the frame is sealed and `recorded` counts it; then
// `show_time` (when given) gets the number of frames recorded, or else the record time at 50 ms a frame goes to
// status-bar label 2. Without: `close_sources(nullptr)` only closes them.
void CloseAndRecord(PointRecorder* recorder, const std::function<void(PointRecorder*)>& close_sources,
                    std::atomic<uint32_t>& recorded, const std::function<void(uint32_t frames)>& show_time = {});

}  // namespace frame_close
