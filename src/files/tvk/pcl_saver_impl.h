#pragma once
// The recorder: writes version 1.1 recordings on the recorder thread.

#include <QFile>
#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/hand_over_queue.h"
#include "base/self_adapt_buffer.h"
#include "base/spare_pool.h"
#include "compute/pcl_point_detail.h"


class PclSaverImpl : public QObject {
  Q_OBJECT
 public:
  // The packages of a frame the readers accept at most: the longest frame they list, less its header.
  static const uint64_t kMaxFramePackageBytes;
  // `max_frame_bytes`: the packages one frame written holds at most (longer frames are split).
  explicit PclSaverImpl(uint64_t max_frame_bytes = kMaxFramePackageBytes);
  ~PclSaverImpl() override;

  // --- frame producer side (any thread; the frame lock is only ever held for pointer swaps) ---
  // Empties the packages collected for the frame being built.
  void ClearLastFrame();
  // Takes all bytes of `packets` into the frame being built by hand-over, without copying them: `packets`
  // gets an empty buffer of at least the room it had in return. Returns 1, or -1 when memory runs out (then
  // `packets` keeps its bytes and the failure is reported).
  int AddCurrentFrameData(SelfAdaptBuffer* packets);
  // Takes `length` bytes of `bytes` from `offset` (whole packages) into the frame being built without copying them:
  // the buffer is kept, unchanged, until the frame is written.
  void AddCurrentFrameSlice(std::shared_ptr<const SelfAdaptBuffer> bytes, uint64_t offset, uint64_t length);
  // Seals the frame being built: its packages become the content of the next frame request. kWaitForRoom: when
  // the recorder has not yet taken more than 2 MiB of earlier frames, first waits for it: 5 ms at most, or up to
  // 50 ms in all while more than 16 MiB wait. kByRecorder: sealed on the recorder thread itself (a last frame),
  // which hands over at once (it makes the room itself) and writes it with WriteSealedFrames rather than a
  // request of its own. A frame longer than the readers accept (kMaxFrameLength with its header) is sealed as
  // several frames, split between packages. Returns the frames sealed (each needs a request of its own unless
  // sealed by the recorder).
  enum class Seal { kWaitForRoom, kNoWait, kByRecorder };
  int SealFrame(Seal how = Seal::kWaitForRoom);
  // Recorder thread: writes every sealed frame now, in order (their requests, still queued, then find none).
  void WriteSealedFrames();
  // Drops sealed frames that no request will write any more (the recorder has stopped).
  void DiscardSealedFrames();
  // Takes the device list for the header of the current file, once per file, at the first frame or
  // header request.
  void TakeHeaderDevices();

  // --- file side: run on the recorder thread (PclSaver routes the calls there) ---
  int InitTvkFile();
  // Renames the recording at `from` (closing it first when it is the open one) to `to`: 1, or -1 when `to`
  // exists or the rename fails (then `from` stays as it is). The current path follows a rename of its file.
  int RenameRecording(const QString& from, const QString& to);
  qint64 TvkFileSize();
  // Finishes the recording on exit: closes an open one and gives a recording that still has its ".tmp" name
  // (open, or finished but not yet named) its date-time ".tvk" name.
  void FinishOnExit();

  // --- state (any thread; never waits for the disk: the state lock is not held across file operations) ---
  QString GetTvkFileName() const;
  void SetTvkSaveFilePath(const QString& folder);
  QString TvkSaveFilePath() const;
  void SetDeviceIndexList(const QList<Tvk11DeviceInfo>& list);
  QString LastError() const;
  // Collected and sealed bytes not yet written (for tests and the status display).
  uint64_t PendingBytes() const;
  // Sealed frames not yet written, the one being written included (any thread).
  uint64_t FramesToWrite() const;
  // How long the file operation in progress (a write, the close) has waited for the disk so far, in
  // milliseconds; -1 when none is in progress (any thread).
  int64_t DiskWaitMs() const;

  // Frames waiting for the recorder beyond this many bytes are written without packages (and reported);
  // the collected data is otherwise never dropped.
  static constexpr uint64_t kMaxPendingBytes = 1ull << 30;

 public slots:
  void MsgSaveTvkHandle();
  void MsgInitTvkHeaderHandle();
  void MsgFinishTvkSavingHandle();

 signals:
  // A write failed: the recording was stopped and keeps the frames written before the failure.
  void MsgRecordFailed(QString reason);

 private:
  // A piece of a frame's packages: a producer's buffer handed over whole (`own`), or a stretch of one it shares.
  struct Part {
    std::unique_ptr<SelfAdaptBuffer> own;
    std::shared_ptr<const SelfAdaptBuffer> shared;
    uint64_t offset = 0, length = 0;  // of `shared`
    const uint8_t* Data() const { return own ? own->Data() : shared->Data() + offset; }
    uint64_t Size() const { return own ? own->Size() : length; }
  };
  // A frame's packages: the producers' pieces in the order they were handed over.
  struct Frame {
    std::vector<Part> parts;
    uint64_t bytes = 0;
    bool requested = false;  // a frame request of its own is queued for it
  };

  // Writes the oldest sealed frame. With `requested`: only a sealed one (false when none is left), telling
  // whether a request of its own is still queued; without: a request that finds none sealed writes whatever
  // has been collected.
  bool WriteNextFrame(bool* requested);
  bool WriteHeader();
  bool SaveFrameToTvk11(const Frame& frame);
  // Writes the blocks in one go; on failure stops the recording (the file ends with the last whole frame).
  bool WriteBlocks(const struct iovec* blocks, int count);
  void FailRecording(const QString& reason);
  void FinishFile();
  // An empty buffer with room for at least `room` bytes, taken from the spares when there is one; null when
  // memory runs out.
  std::unique_ptr<SelfAdaptBuffer> TakeSpareLocked(uint64_t room);
  // Keeps the frame's buffers for later hand-overs (as many as frames in flight need), frees the rest.
  void RecycleLocked(Frame& frame);
  // Frame lock held: the frame being built as frames of at most `max_bytes` of packages each, split between
  // parts and, within a longer part, between packages.
  std::vector<Frame> SplitLocked(Frame frame, uint64_t max_bytes);

  // Frame lock: the frame being built and the hand-over of a frame to the sealed frames.
  mutable std::mutex frame_lock_;
  Frame building_;
  // Sealed frames, weighed by their bytes until the recorder takes them.
  HandOverQueue<Frame> sealed_;
  uint64_t dropped_bytes_ = 0;
  const uint64_t max_frame_bytes_;
  // Frame requests still queued whose frames WriteSealedFrames wrote ahead of them (recorder thread).
  uint64_t written_ahead_ = 0;
  // The room of a frame part.
  struct PartRoom {
    uint64_t operator()(const std::unique_ptr<SelfAdaptBuffer>& part) const;
  };
  // Emptied frame parts for the next hand-overs.
  SparePool<std::unique_ptr<SelfAdaptBuffer>, PartRoom> spare_;

  // List lock: the device list and the copy taken for the header by the first frame request of a file.
  mutable std::mutex list_lock_;
  QList<Tvk11DeviceInfo> device_list_;
  QList<Tvk11DeviceInfo> header_devices_;
  bool header_devices_taken_ = false;

  void SetCurrentPath(const QString& path);
  void SetLastError(const QString& error);

  // File lock: the file and the write bookkeeping. Held across file operations (a write to a disk that stalls
  // holds it for as long), so only the recorder thread takes it.
  mutable std::mutex file_lock_;
  QFile file_;
  // When the file operation in progress began (steady clock, nanoseconds; 0: none), and whether a frame taken
  // from the sealed ones is being written.
  std::atomic<int64_t> disk_since_ns_{0};
  std::atomic<bool> writing_frame_{false};
  uint32_t frame_counter_ = 0;
  uint64_t write_offset_ = 0;
  bool failed_ = false;
  // State lock: what other threads read or set. Only held to copy a value; taken inside the file lock, never
  // the other way round.
  mutable std::mutex state_lock_;
  QString current_path_;
  QString record_folder_;
  QString last_error_;
};
