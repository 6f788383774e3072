#pragma once
// The play taskers: workers on the player thread that play one opened recording. A tasker owns the reader and
// one FileLidar per recorded device; each play tick reads the next frame, hands each device its packages as one
// job that shares the frame's bytes, waits until every device has computed its share and composes the devices' newest frames into the display
// slot ring that the display handler leases (the live pipeline's ring and lease rule). The same machinery recomputes a window of frames after a
// seek, re-records the played frames and hands the current window's records to the exporters.

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "base/timed_lock.h"
#include "compute/display_point.h"
#include "compute/display_settings.h"
#include "compute/display_slot_ring.h"
#include "compute/lidar_color_coding.h"
#include "compute/pcl_point_detail.h"
#include "files/tvk/recording_format.h"

class FileLidar;
class PclSaver;
class PointCloudFile;
class QTimer;
class TakenFrame;

class PlayTasker : public QObject {
  Q_OBJECT
 public:
  static constexpr int kRingSize = DisplaySlotRing::kSlotCount;
  static constexpr int kMaxDevices = tvk_format::kMaxDeviceIndex + 1;  // device indexes 0..26

  ~PlayTasker() override;

  // Opens the recording (GUI thread, before the tasker runs on the player thread). False when it cannot be
  // opened; nothing else changes then.
  virtual bool OpenFile(QString path);
  virtual void SetFrameWindowSize(int n);
  virtual void ClearData();
  virtual void GetLastFrameData(QVector<PclPointDetail>& details);
  virtual void GetLastFramePcl(DisplayCloud& cloud);
  // Both replace the container's content with the window, oldest frame first, devices in index order.
  virtual void GetLastWindowPoints(DisplayCloud& cloud);
  virtual void GetLastWindowData(QVector<PclPointDetail>& details);
  // For a reader that walks the window frame by frame (the area pick, an export): frame k of the device at
  // `slot` (PointFrameWindow::TakeWindowFrame), under the device lock only. False without a device at `slot`,
  // or when k is outside its window.
  bool TakeWindowFrame(int k, int slot, TakenFrame& frame);
  // The slots that hold a device, in order.
  std::vector<int> DeviceSlots();
  // Display points held in the frames of every device's window.
  uint64_t WindowPointCount();
  virtual void GetDeviceInfoList(QList<Tvk11DeviceInfo>& list);
  virtual void SetRecordFileEnable(bool enable);
  virtual void SetLidarVisible(int index, bool visible);
  virtual int TotalFrameCount();
  virtual int CurrentFrameIndex();
  virtual void SetPlayTimerEnable(bool enable);

  // The display settings every device made from now on reads (GUI thread, before the tasker runs; null: the
  // tasker's own).
  void SetDisplaySettings(std::shared_ptr<DisplaySettingsHolder> display);
  DisplaySettingsHolder* DisplaySettingsSource() const { return display_.get(); }

  // A seek is about to recompute the whole window (GUI thread, before its first step is queued): the frames
  // it replaces no longer count against the display point limit.
  void BeginWindowRecompute() { window_restart_.store(true); }

  bool IsLidarVisible(int index);
  void SetHighLightLidarList(QStringList serials);
  // Display lease, the ring's rule: 1 with `cloud` and `slot` set (the oldest composition not leased yet, its
  // frames at `frame_bounds`), locked until ReleaseLastBaseWindowControl(slot); 0 when nothing was composed
  // since the last lease (keep what is shown); -1 when busy.
  int GetLastBaseWindowPointsControl(std::shared_ptr<DisplayCloud>& cloud, int& slot,
                                     std::vector<size_t>* frame_bounds = nullptr) {
    return ring_.Lease(cloud, slot, frame_bounds);
  }
  void ReleaseLastBaseWindowControl(int slot) { ring_.Release(slot); }
  // GUI thread, the display at rest: the compositions it has shown give their pages back
  // (DisplaySlotRing::ReturnShownPages); the decoding threads, as jobs of their own, those of the devices' frame
  // storage not in use (PointFrameWindow::ReturnUnusedPages); the player and decoding threads the free tops of
  // their heap arenas (memory_pages::ReturnThreadHeapTop).
  void ReturnRestingPages();
  // Player thread: composes the ring's next slot (5 ms try) from every device's newest frame, or leaves it
  // empty when `add_points` is false.
  void UpdateLastFramePoints(bool add_points);
  // Frames never leased because newer ones filled the display's window before it took them.
  uint64_t DisplaySkipped() const { return ring_.DisplaySkipped(); }
  // Frames that joined a waiting composition (the display was behind by more than the ring's slots).
  uint64_t DisplayFramesMerged() const { return ring_.FramesMerged(); }

  int FormatVersion() const { return format_version_; }
  int PlayInterval() const { return play_interval_.load(); }
  int WindowSize() const { return window_size_.load(); }
  // Devices that have a FileLidar.
  int DeviceCount();
  // The device of a recorded device index, or null (valid until the next indexing replaces the devices).
  FileLidar* DeviceAt(int index);
  bool IsRecording() const { return re_record_.load(); }
  int RecordedFrameCount() const { return int(recorded_frames_.load()); }
  // Ticks that found the previous frame still being computed (the frame came late).
  int64_t LateTicks() const { return late_ticks_.load(); }
  // Frames started at once after the one before because play was behind the chosen speed (catching up).
  int64_t CatchUpFrames() const { return catch_up_frames_.load(); }
  int64_t PlayedFrames() const { return played_frames_.load(); }
  // The play state the player thread is in: set as it handles a play or a pause (any thread).
  bool PlayState() const { return play_state_.load(); }
  // The speed play reached over the last kSpeedSpanMs (recording time over wall time, 1.0 for the recording's
  // own pace); 0 while not measured (not playing, or for less than kSpeedMinSpanMs since play started, the
  // speed changed or a seek ended).
  static constexpr int kSpeedSpanMs = 2000;
  static constexpr int kSpeedMinSpanMs = 1000;
  float SpeedReached() const { return speed_reached_.load(); }
  QString FileName() const;
  // After indexing: why indexing failed, or what is damaged in the recording (empty for a sound one).
  QString IndexingError() const;
  QString DamageText() const;
  // Frames computed (played or recomputed) with nothing shown: damaged, or beyond the display point limit.
  int64_t RefusedFrames() const { return refused_frames_.load(); }
  // Returns handed to the devices since the file was indexed (for tests: what the frames produced).
  uint64_t PointsHandedOver() const { return points_handed_.load(); }
  // Bytes read from the recording (any thread): a seek's or a frame's progress while it reads.
  uint64_t BytesRead() const;

 public slots:
  virtual void MsgSetPlayStateHandle(bool is_play);
  virtual void MsgInitFileHandle();
  virtual void MsgChangePlaySpeedHandle(float times);
  virtual void MsgSetPlayTimerStateHandle(bool is_play);
  // A seek (number `seek`): recomputes the `count` frames from `first_frame`. Every frame is read and handed to
  // the devices at once, each device decodes and closes them in turn, and once all have done so the frames are
  // composed in order, each reported with MsgRecomputeFrameFinished (a frame outside the recording is composed
  // empty). A frame that cannot be read ends the seek there (MsgRecomputeFrameFailed). A seek that comes while a
  // frame or a seek is computed runs once that is done; a newer one replaces it while it waits.
  virtual void MsgComputeWindowHandle(int first_frame, int count, int seek);

 signals:
  void MsgUpdatePoints();
  void MsgInitFilePercent(int percent);
  void MsgPlayFinished();
  void MsgFrameChanged(int index);
  void MsgRecomputeFrameFinished(int frame_index, int seek);
  // A frame of a seek that could not be read: the seek ends there.
  void MsgRecomputeFrameFailed(int frame_index, int seek);
  // A frame reached in play or in a seek shows nothing: it is damaged, or it holds more points than the
  // display window may (the reason says which and is also printed to status-bar label 2).
  void MsgFrameRefused(int frame_index, QString reason);

 protected:
  // Takes ownership of `reader` (made a child, so it moves to the player thread with the tasker).
  PlayTasker(int format_version, PointCloudFile* reader, QObject* parent = nullptr);

  // Hands every package of `frame` (frame header included) whose device index is below kMaxDevices to `take`.
  virtual int SplitFrame(const QByteArray& frame, const tvk_format::PackageSink& take) = 0;
  // The device records as a re-recording stores them.
  virtual QList<Tvk11DeviceInfo> RecordDeviceList();
  QString FileInfoText() const;

  PointCloudFile* reader_ = nullptr;
  const int format_version_;
  QTimer* play_timer_ = nullptr;  // made on the player thread on first use
  std::atomic<bool> play_state_{false};

 private slots:
  void PlayTimeoutHandle();
  void MsgInitFilePercentHandle(int percent);
  void MsgAllDataComputeFinishedHandle();

 private:
  // Reads frame `index` and hands it to the devices (`close_after`: each closes it once decoded); false when it
  // cannot be read. A damaged frame, or one beyond the display point limit, is computed as an empty frame and
  // reported.
  bool ComputeFrame(int index, bool close_after);
  // Returns held by the window's frames other than the oldest (which the next frame replaces).
  uint64_t WindowPointsBeforeNext();
  void PushWindowPoints(uint64_t points);
  void DropNewestWindowPoints();
  void ClearWindowPoints();
  // Every device has reported the frame in flight.
  void FinishFrame();
  // Every device has reported every frame of the seek in flight: composes and reports them.
  void FinishWindow();
  // Starts the seek that waited for the frame or seek in flight.
  void RunPendingSeek();
  // The play clock: frames are due at the chosen speed from the moment play started (or the speed changed, or a
  // seek ended); a frame that came late is followed at once by the next one until play is on time again.
  void RestartPlayClock();
  int64_t FramesDue() const;
  // Player thread: measures the speed reached (SpeedReached) at `now_ms` (steady clock); `played` adds a frame.
  void MeasureSpeed(int64_t now_ms, bool played);
  void DeleteDevices();
  void MakeDevices(const QList<Tvk11DeviceInfo>& list);
  template <typename F>
  void ForEachDevice(F&& f);

  std::atomic<bool> re_record_{false};
  std::atomic<bool> frame_in_flight_{false};
  std::atomic<bool> play_timer_enabled_{false};
  bool recompute_mode_ = false;
  std::atomic<int> window_size_{2};
  std::atomic<int> play_interval_{50};
  std::atomic<uint32_t> recorded_frames_{0};
  std::atomic<int> total_frames_{0};
  std::atomic<int> next_frame_{0};
  std::atomic<int> window_start_{0};
  int seek_window_size_ = 2;
  int finished_devices_ = 0;
  int reports_expected_ = 0;  // device reports the frame or seek in flight waits for
  // The seek in flight: its number, its frames, those handed to the devices, the frame that could not be read
  // (-1: none).
  int seek_ = 0;
  int seek_first_ = 0;
  int seek_count_ = 0;
  int seek_posted_ = 0;
  int seek_failed_at_ = -1;
  // A seek that arrived while a frame or seek was in flight (pending_seek_ -1: none).
  int pending_seek_ = -1;
  int pending_first_ = 0;
  int pending_count_ = 0;
  std::atomic<int64_t> late_ticks_{0};
  std::atomic<int64_t> catch_up_frames_{0};
  // Player thread: the play clock and the frames played within the last kSpeedSpanMs (steady milliseconds).
  int64_t clock_start_ms_ = 0;
  int64_t clock_frames_ = 0;  // frames started since clock_start_ms_
  int64_t speed_since_ms_ = 0;
  std::deque<int64_t> played_at_ms_;
  std::atomic<float> speed_reached_{0.0f};
  std::atomic<int64_t> played_frames_{0};
  std::atomic<int64_t> refused_frames_{0};
  std::atomic<uint64_t> points_handed_{0};

  // Returns of the frames in the window, oldest first (at most window size entries); the next frame's
  // room under the display point limit is what the newer ones leave.
  std::mutex window_points_lock_;
  std::deque<uint64_t> window_points_;
  std::atomic<bool> window_restart_{false};

  // The display settings, handed to every device made.
  std::shared_ptr<DisplaySettingsHolder> display_;

  // The devices and their records: written only on the player thread (and before it runs) under
  // devices_lock_; other threads read them under the lock.
  std::mutex devices_lock_;
  QList<Tvk11DeviceInfo> device_list_;
  std::array<FileLidar*, kMaxDevices> devices_{};
  int device_count_ = 0;

  // Re-recording: the flag and the saver calls of one frame are serialised with switching it off.
  std::mutex record_lock_;
  PclSaver* saver_ = nullptr;

  DisplaySlotRing ring_;
};

// Format version 1: version 1.0 and "zub_V1.0" recordings.
class TvkVer10Tasker : public PlayTasker {
  Q_OBJECT
 public:
  explicit TvkVer10Tasker(QObject* parent = nullptr);
  void MsgSetPlayTimerStateHandle(bool is_play) override;

 protected:
  int SplitFrame(const QByteArray& frame, const tvk_format::PackageSink& take) override;
  QList<Tvk11DeviceInfo> RecordDeviceList() override;
};

// Format version 2: version 1.1 recordings.
class TvkVer11Tasker : public PlayTasker {
  Q_OBJECT
 public:
  explicit TvkVer11Tasker(QObject* parent = nullptr);

 protected:
  int SplitFrame(const QByteArray& frame, const tvk_format::PackageSink& take) override;
};
