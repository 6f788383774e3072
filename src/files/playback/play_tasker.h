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
  // Display lease, the ring's rule: 1 with `cloud` and `slot` set (the oldest composition not leased yet),
  // locked until ReleaseLastBaseWindowControl(slot); 0 when nothing was composed since the last lease (keep
  // what is shown); -1 when busy.
  int GetLastBaseWindowPointsControl(std::shared_ptr<DisplayCloud>& cloud, int& slot) {
    return ring_.Lease(cloud, slot);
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
  // Compositions never leased because the display fell behind by more than the ring holds.
  uint64_t DisplaySkipped() const { return ring_.DisplaySkipped(); }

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
  // Ticks that waited for the display to take the frames waiting in the ring (it draws slower than they play).
  int64_t DisplayWaitTicks() const { return display_wait_ticks_.load(); }
  int64_t PlayedFrames() const { return played_frames_.load(); }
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
  virtual void MsgComputeFrameHandle(int frame_index);

 signals:
  void MsgUpdatePoints();
  void MsgInitFilePercent(int percent);
  void MsgPlayFinished();
  void MsgFrameChanged(int index);
  void MsgRecomputeFrameFinished(int frame_index);
  // A seek step whose frame could not be read: the seek ends there.
  void MsgRecomputeFrameFailed(int frame_index);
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
  // Reads the frame at next_frame_ and hands it to the devices; false when it cannot be read. A damaged frame,
  // or one beyond the display point limit, is computed as an empty frame and reported.
  bool ComputeFrame();
  // Returns held by the window's frames other than the oldest (which the next frame replaces).
  uint64_t WindowPointsBeforeNext();
  void PushWindowPoints(uint64_t points);
  void DropNewestWindowPoints();
  void ClearWindowPoints();
  // Every device has reported the frame in flight.
  void FinishFrame();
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
  int pending_seek_ = -1;  // a seek step that arrived while a frame was in flight
  std::atomic<int64_t> late_ticks_{0};
  std::atomic<int64_t> display_wait_ticks_{0};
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
