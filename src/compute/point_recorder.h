#pragma once
// What the live pipeline needs of the recorder: the frame-timer thread hands it each closed frame's packets,
// the GUI thread its device list and the frames of the last shown window (for an export). The recorder
// (PclSaver) implements it; the core hands it to the pipeline at creation.

#include <QList>
#include <QVector>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/self_adapt_buffer.h"
#include "pcl_point_detail.h"

// The records of a shown window as the GUI thread took them for an export: in a form that is cheap to take
// (the frames' packets, TakenWindow), decoded by the export on its own thread. Never changed once handed over.
class WindowRecords {
 public:
  virtual ~WindowRecords() = default;
  // Every record, shown or filtered out, counted without decoding.
  virtual uint64_t RecordCount() const = 0;
  // Appends every record, in window order, to `out`. `between`, when given, is asked between pieces (frames):
  // false stops there, and false is returned.
  virtual bool AppendRecordsTo(QVector<PclPointDetail>& out, const std::function<bool()>& between) const = 0;
};

class PointRecorder {
 public:
  virtual ~PointRecorder() = default;

  // --- frame producer (frame-timer or player thread) ---
  virtual void ClearLastFrame() = 0;
  // Takes every byte of `packets` into the frame being built and empties `packets`.
  virtual void AddCurrentFrameData(SelfAdaptBuffer* packets) = 0;
  // Takes `length` bytes of `bytes` from `offset` (whole packages) into the frame being built, without copying
  // them: `bytes` is kept, unchanged, until the frame is written.
  virtual void AddCurrentFrameSlice(std::shared_ptr<const SelfAdaptBuffer> bytes, uint64_t offset,
                                    uint64_t length) = 0;
  // Seals the frame being built and has it written. `wait_for_room`: a producer ahead of the recorder may wait
  // for it briefly first (false: never).
  virtual void SaveTvkFrame(bool wait_for_room = true) = 0;

  // --- GUI thread ---
  virtual void SetDeviceIndexList(QList<Tvk11DeviceInfo> list) = 0;
  // Returns at once; the recorder runs `last_frame(this)` on a thread of its own that may wait (for the
  // producer's frames still open), behind every request made before, and the frames it seals there
  // (ClearLastFrame, AddCurrentFrameData, SaveTvkFrame) are written once it has returned (so never while it holds
  // a lock of the producer) and before any request made after this one (the finish of the recording). False
  // when the recorder takes no requests any more: `last_frame` never runs.
  virtual bool RecordLastFrame(std::function<void(PointRecorder*)> last_frame) = 0;
  virtual void FinishTvkSaving() = 0;
  // How many frames a producer that stops recording will still hand over with its last frame (what the finish of
  // the recording waits for, for the status bar); 0 once it has handed them over.
  virtual void SetFramesToCome(uint64_t frames) = 0;
  // The records of the shown window, which an export writes (decoded there, not on the GUI thread).
  virtual void AddLastDisplayFrameData(std::shared_ptr<const WindowRecords> window) = 0;
};
