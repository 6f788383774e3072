#pragma once
// The recorder: writes version 1.1 recordings on the recorder thread.

#include <QFile>
#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/hand_over_queue.h"
#include "base/spare_pool.h"
#include "compute/pcl_point_detail.h"

class SelfAdaptBuffer;

class PclSaverImpl : public QObject {
  Q_OBJECT
 public:
  PclSaverImpl();
  ~PclSaverImpl() override;

  // --- frame producer side (any thread; the frame lock is only ever held for pointer swaps) ---
  // Empties the packages collected for the frame being built.
  void ClearLastFrame();
  // Takes all bytes of `packets` into the frame being built by hand-over, without copying them: `packets`
  // gets an empty buffer of at least the room it had in return. Returns 1, or -1 when memory runs out (then
  // `packets` keeps its bytes and the failure is reported).
  int AddCurrentFrameData(SelfAdaptBuffer* packets);
  // Seals the frame being built: its packages become the content of the next frame request. When the
  // recorder has not yet taken more than 2 MiB of earlier frames, first waits for it: 5 ms at most, or up to
  // 50 ms in all while more than 16 MiB wait.
  // `by_recorder`: sealed on the recorder thread itself (a last frame), which hands over at once (it makes the
  // room itself) and writes it with WriteSealedFrames rather than a request of its own.
  void SealFrame(bool by_recorder = false);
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
  // A frame's packages: the producers' buffers in the order they were handed over.
  struct Frame {
    std::vector<std::unique_ptr<SelfAdaptBuffer>> parts;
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

  // Frame lock: the frame being built and the hand-over of a frame to the sealed frames.
  mutable std::mutex frame_lock_;
  Frame building_;
  // Sealed frames, weighed by their bytes until the recorder takes them.
  HandOverQueue<Frame> sealed_;
  uint64_t dropped_bytes_ = 0;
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
