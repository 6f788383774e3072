#pragma once
// The frames of a live recording. Each frame covers 50 ms of the recording's time, counted from its start: a
// packet goes into the frame of the time it arrived, not of the frame tick that handed it over. So a frame tick
// that comes late (a starved machine) hands over seconds of packets, which become as many 50 ms frames as they
// span, and the recording plays back in the time it took to record. A frame is given to the recorder once every
// sensor has handed over what arrived until its end (or once it ended kHoldNs ago: a sensor whose thread is stuck
// does not hold the recording up for longer; what it hands over later joins the oldest frame not yet given).
// The packets are not copied: a frame is made of stretches of the buffers the sensors handed over, which the
// recorder writes as they are. Plain buffers, no Qt; any thread (one lock, held for bookkeeping only).

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/self_adapt_buffer.h"

// When a stretch of a sensor's recorded bytes came in: the next `bytes` arrived evenly over (from_ns, to_ns] of
// the recording clock; `known` false: when is not known.
struct ArrivalSpan {
  uint64_t bytes = 0;
  int64_t from_ns = 0;
  int64_t to_ns = 0;
  bool known = true;
};

// The clock of a live recording (the steady clock unless a test sets another): frame ticks and pulls read it.
class RecordingClock {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  int64_t NowNs() const;
  // Any thread; by default (null) the steady clock.
  void Set(Now now);

 private:
  mutable std::mutex lock_;
  Now now_;
};

class RecordingFrames {
 public:
  static constexpr int64_t kFrameNs = 50'000'000;  // 50 ms, the recording's frame duration
  static constexpr int64_t kHoldNs = 2'000'000'000;

  // Frame k covers [start_ns + k * 50 ms, start_ns + (k + 1) * 50 ms).
  explicit RecordingFrames(int64_t start_ns);
  RecordingFrames(const RecordingFrames&) = delete;
  RecordingFrames& operator=(const RecordingFrames&) = delete;

  // One source's bytes as it handed them over: whole entries (device-index byte, then the raw packet) in the order
  // they came, and when they came (`arrivals`, in order from the first byte; bytes they do not cover, and spans
  // whose time is not known, count as arrived at `handed_ns`, the time of the hand-over, which also bounds every
  // arrival; bytes a pull took before the recording began are left out). `covered_ns`: everything of the source
  // that arrived until then has now been handed over (negative: not known). The bytes are taken over, not
  // copied: `bytes` is left empty, with the room of a buffer given back by the recorder when there is one. False
  // when memory ran out (then `bytes` keeps them).
  bool Add(const void* source, SelfAdaptBuffer& bytes, const std::vector<ArrivalSpan>& arrivals, int64_t handed_ns,
           int64_t covered_ns);

  // A stretch of a buffer a source handed over, shared with the recorder until it has written it.
  struct Slice {
    std::shared_ptr<const SelfAdaptBuffer> bytes;
    uint64_t offset = 0, length = 0;
  };
  // A frame for the recorder: the packages of each source that has some, in the order the sources first came.
  struct Frame {
    std::vector<Slice> slices;
  };
  // The frames complete at `now_ns`, oldest first: those ended by now that every source in `present` has covered
  // (sources that never handed anything over are not waited for), and those that ended kHoldNs or more ago.
  std::vector<Frame> TakeReady(const std::vector<const void*>& present, int64_t now_ns);
  // The end of the recording, stopped at `stop_ns`: every frame up to the one holding the stop (bytes that came
  // later join that one). Nothing when nothing was recorded at all. Nothing is taken after it.
  std::vector<Frame> TakeAll(int64_t stop_ns);

  // Frames taken so far: the length of the recording in 50 ms frames.
  uint32_t FramesTaken() const;
  // Frames held (not taken yet) and their bytes.
  uint64_t FramesHeld() const;
  // Frames a recording stopped at `stop_ns` has not given to the recorder yet.
  uint64_t FramesToCome(int64_t stop_ns) const;
  uint64_t BytesHeld() const;

 private:
  struct Source {
    const void* key = nullptr;
    int64_t covered_ns = -1;
  };
  struct Pending {
    std::vector<std::vector<Slice>> by_source;  // by source position
    uint64_t bytes = 0;
  };
  // Buffers the recorder has written, kept for later hand-overs; shared with the buffers out there.
  struct Spares {
    std::mutex lock;
    std::vector<std::unique_ptr<SelfAdaptBuffer>> buffers;
  };
  int SourceLocked(const void* key);
  void AppendLocked(uint64_t index, int s, const std::shared_ptr<const SelfAdaptBuffer>& bytes, uint64_t offset,
                    uint64_t length);
  std::vector<Frame> TakeLocked(uint64_t end);

  const int64_t start_ns_;
  const std::shared_ptr<Spares> spares_;
  mutable std::mutex lock_;
  std::vector<Source> sources_;
  std::deque<Pending> pending_;  // frames taken_, taken_ + 1, ...
  uint64_t taken_ = 0;
  uint64_t bytes_held_ = 0;
  bool any_bytes_ = false;
  bool ended_ = false;  // TakeAll has taken the last frames
};
