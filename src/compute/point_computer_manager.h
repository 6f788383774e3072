#pragma once
// Frame assembly of the live pipeline: one point computer per sensor proxy, the 50 ms frame close on the
// frame-timer thread, the hand-over to the recorder and the five-slot ring of display clouds.

#include <QColor>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/device_defs.h"
#include "base/timed_lock.h"
#include "base/worker_thread.h"
#include "compute/display_point.h"
#include "compute/display_settings.h"
#include "compute/display_slot_ring.h"
#include "compute/lidar_color_coding.h"
#include "compute/pcl_point_detail.h"
#include "compute/point_frame_window.h"
#include "compute/recording_frames.h"
#include "device/device_base.h"

class LidarProxyManager;
class PointRecorder;
class PointComputer;
class RecordingClock;

class PointComputerManager : public QObject {
  Q_OBJECT

 public:
  static constexpr int kSlotCount = DisplaySlotRing::kSlotCount;
  static constexpr int kSlotReservePerFrame = 100000;
  // Device indices a recording can name (9 hub slots x 3 sensors).
  static constexpr int kMaxDeviceIndex = 26;
  static constexpr int kStopAllTimeoutMs = 2000;
  // What one frame tick waits, in all, for sensors whose pull was appending when their frame was to close.
  static constexpr int kCloseBudgetMs = 5;

  // `node_reserve`: initial capacity of every frame container of the computers (tests pass small values).
  // `display`: the display settings every computer reads (null: defaults of its own).
  PointComputerManager(LidarProxyManager* proxies, PointRecorder* saver, int node_reserve = 90000,
                       std::shared_ptr<DisplaySettingsHolder> display = nullptr);
  ~PointComputerManager() override;

  // Frame-timer thread: closes every sensor's frame, feeds the recorder and composes a display slot.
  // `progress` (optional) is called after each sensor's frame close: a stop waiting for the tick follows it.
  void UpdatePointFrame(const std::function<void()>& progress = {});

  // Display lease (GUI thread), the ring's rule: 1 with `cloud` and `index` set until released (the oldest
  // composition not leased yet, its frames at `frame_bounds`); 0 when nothing was composed since the last
  // lease (keep what is shown); -1 busy.
  int GetLastBaseWindowPointsControl(std::shared_ptr<DisplayCloud>& cloud, int& index,
                                     std::vector<size_t>* frame_bounds = nullptr) {
    return ring_.Lease(cloud, index, frame_bounds);
  }
  // A slot was composed after the last one leased (a lease now hands out the next frame).
  bool HasUnleasedFrame() const { return ring_.HasUnleasedFrame(); }
  void ReleaseLastBaseWindowPointsControl(int index) { ring_.Release(index); }
  // GUI thread, the display at rest: the compositions it has shown give their pages back
  // (DisplaySlotRing::ReturnShownPages); the compute threads, as jobs of their own, those of the frame storage
  // not in use (PointFrameWindow::ReturnUnusedPages) and the free tops of their heap arenas
  // (memory_pages::ReturnThreadHeapTop).
  void ReturnRestingPages();
  // Slots that hold a composition: the waiting ones, and one still leased by the display (diagnostics).
  int CompositionsHeld() const { return ring_.CompositionsHeld(); }

  void SetSampleState(bool state);
  bool IsSampling() const { return sampling_.load(); }
  // Returns at once. Recording places every packet pulled into the 50 ms frame of the time it arrived (see
  // RecordingFrames). Stopping sets apart what every computer pulled so far (the frames still open included) and
  // hands it to the recorder, which takes it on its own thread (waiting for one piece of a pull in progress at
  // most, never for the manager lock or a frame tick) and writes the frames up to the stop before it finishes the
  // recording: every packet pulled before the stop is recorded, none pulled after it.
  void SetRecordEnable(bool enable);
  bool IsRecording() const { return recording_.load(std::memory_order_acquire); }
  // A stopped recording's last frame has not been handed to the recorder yet.
  bool IsRecordingLastFrame() const { return record_stopping_.load(); }
  // The recording's clock, by which the packets' arrival places them into 50 ms frames (tests hold it; by default,
  // null, the steady clock). Any thread.
  using ClockNow = std::function<std::chrono::steady_clock::time_point()>;
  void SetRecordClock(ClockNow now);
  void SetFrameWindowSize(int n);
  int FrameWindowSize() const { return window_size_.load(); }
  void RecomputeLastFrame();
  void GenerateCaliPcl();
  void ClearData();
  // The display settings the computers read (any thread).
  DisplaySettingsHolder& DisplaySettingsSource() const { return *display_; }
  LidarColorCoding::COLOR_CODING_MODE ColorCodingMode() const { return display_->Snapshot()->color_mode; }
  void SetCaliState(bool state);
  bool IsCalibrating() const { return calibrating_; }
  void SetCaliColorCodingChosenList(QStringList codes, bool enable);
  void SetHighLightList(QStringList codes);
  void SetLidarPointEnable(QString code, bool enable);
  void GetVisibleLidarList(QStringList& codes);
  void SetExtrinsicParam(QString code, LidarExternalParam param);
  int GetExtrinsicParam(QString code, LidarExternalParam& out);
  void GetExtrinsicParams(QMap<QString, LidarExternalParam>& out);
  void GetExtrinsicParams(QMap<int, LidarExternalParam>& out);
  void UpdateLastExtrinsicParam();
  void GetLidarCalibratingPoints(QString code, DisplayCloud& cloud);
  void GetLastBaseWindowPoints(DisplayCloud& cloud);
  // Any thread (the area pick calls them from its pool): they hold the manager lock while they read.
  void GetLastWindowPoints(DisplayCloud& cloud);
  int GetLastWindowData(QVector<PclPointDetail>& records);
  // The area pick's walk over the window (any thread): hands `take` every sensor's frame in the order above,
  // each taken out under the locks (its records decoded when `take` asks, with none held), so a caller of the
  // manager lock waits for one frame's copy at most. False when the window changed meanwhile (sensors, window
  // size, sampling, cleared or recomputed), a frame could not be taken (its read lock stayed busy for 50 ms) or
  // `stopped` returned true (asked before every frame). `parts`: what is taken of each frame.
  bool ReadWindow(const TakenFrameSink& take, const std::function<bool()>& stopped = nullptr,
                  TakenFrame::Parts parts = TakenFrame::Parts::kPointsAndRecords);
  // Hands the recorder the frames of the window on display as ReadWindow takes them, their records not decoded
  // (the export decodes them): 1, or -1 without sensors or when the window could not be read whole (then the
  // recorder keeps what it had).
  int UpdateLastFrameDataToSaver();

  // Device index of a sensor's computer, -1 without one (tests and diagnostics).
  int DeviceIndexOf(const QString& code) const;
  QStringList ComputerCodes() const { return computers_.keys(); }
  PointComputer* Computer(const QString& code) const { return computers_.value(code, nullptr); }
  // The lock that guards the computer map against the frame close (tests hold it to simulate a busy tick).
  TimedMutex& manager_lock() { return manager_lock_; }
  // Asks every compute thread to end (no waiting, no manager lock: a frame tick may hold it while it waits for a
  // computer's pass, which this request ends at its next packet). Shut-down only.
  void RequestStopAllComputers();
  // Stops every compute thread (bounded waits); the computers stay but compute nothing more. Shut-down only.
  void StopAllComputers(int timeout_ms = kStopAllTimeoutMs);
  // Stops following the proxies (shut-down): a change of proxies no longer builds computers here, and no pending
  // change is retried. A pipeline left to a late frame timer must not take the proxies' consumer places from the
  // pipeline that follows it.
  void LeaveProxies();
  // Bound of each computer's stop when it is deleted (a sensor removed, the manager deleted). A computer whose
  // thread does not end in time leaves its task to that thread, which deletes it as it ends.
  void SetComputerStopTimeout(int ms);

  // "  Record time: hh:mm:ss" for a number of 50 ms frames. While recording the status bar shows the length of
  // the recording so far: the frames handed to the recorder, each 50 ms of the time the packets arrived in (a
  // frame tick that comes late hands over as many frames as the time it missed).
  static QString RecordTimeText(uint32_t ticks);
  // What follows the record time on the status bar while datagrams of the devices are lost on their way in, or a
  // device's link is lost: "   lost before recording: 10 datagrams dropped by the system, 2 point packets by the
  // viewer, 1 device answer dropped by the system; link to 13UUG1R00400170 lost for 22 s, its points not recorded
  // (5200 point packets thrown away)"; empty when nothing was lost. A link's time runs to `now_ms` (steady clock).
  static QString LossText(const DeviceLosses& lost, int64_t now_ms = SteadyNowMs());
  // The status bar's text as a recording ends: " " (nothing) when nothing was lost, else "  Recording ended: "
  // followed by what was lost, as LossText says it.
  static QString RecordingEndText(const DeviceLosses& lost, int64_t now_ms = SteadyNowMs());
  static int64_t SteadyNowMs();
  // What the devices' datagrams lost on their way in since recording was switched on, and the devices whose link
  // is lost, each from the start of the recording at the earliest (any thread; nothing before, and without a
  // registry).
  DeviceLosses RecordingLosses() const;
  uint32_t RecordingTicks() const { return recording_ticks_.load(); }
  // Frames the frame timer closed, and ticks that gave up on a busy manager lock.
  uint64_t FramesClosed() const { return frames_closed_.load(); }
  uint64_t TicksSkipped() const { return ticks_skipped_.load(); }
  // Sensor frames a tick could not close because the sensor's frame lock stayed busy (each went on and was
  // closed with the next tick, none lost), and composed display frames that were never leased because newer
  // ones filled the display's window before it took them.
  uint64_t FramesMerged() const { return frames_merged_.load(); }
  uint64_t DisplaySkipped() const { return ring_.DisplaySkipped(); }
  // Display frames that joined a waiting composition (the display was behind by more than the ring's slots).
  uint64_t DisplayFramesMerged() const { return ring_.FramesMerged(); }
  // Returns the computers recorded but left out of the display so far, as their threads fell behind by more
  // than the window lasts (GUI thread).
  uint64_t PointsLeftOut() const;
  // The longest frame tick so far (closing and composing), in milliseconds.
  uint64_t LongestTickMs() const { return longest_tick_ms_.load(); }

 signals:
  void MsgUpdateRecomputePoints(int index);
  void MsgUpdateCalibratingPoints(QString lidar_id, int index);
  void MsgUpdatePointFrame();

 public slots:
  void MsgLidarProxyChangedHandle();
  void MsgLidarProxyAboutToChangeHandle();
  void MsgLidarProxyExtrinsicChangedHandle();
  void MsgRecomputeFinishedHandle();
  void MsgGenerateCalibratingPointsFinishedHandle(QString lidar_id);
  void MsgUpdateSlidingWindowTimeoutHandle();

 private:
  void Constructor();
  // Applies a proxy change; false when the manager lock was busy (the caller retries).
  bool ApplyProxyChange();
  void ScheduleProxyChangeRetry();
  void Renumber();
  int FreeDeviceIndex();
  // Composes the ring's next slot from the computers' newest frames (5 ms try of the slot lock): with
  // `closed`, only of the computers in it, as a computer whose frame went on into the next tick still holds the
  // frame composed last time; without, of every computer.
  bool ComposeSlot(const std::vector<PointComputer*>* closed = nullptr);
  void ResetSlots();
  void AbortPasses();

  std::atomic<bool> sampling_{false};
  std::atomic<bool> recording_{false};
  // Set at the stop of a recording until its last frame has been handed to the recorder.
  std::atomic<bool> record_stopping_{false};
  // The frame tick prints the record time only while recording: the stop's text is never followed by a time.
  std::mutex record_text_lock_;
  const std::shared_ptr<RecordingClock> record_clock_;
  // The frames of the recording (made when it starts; a stopped one's are kept by its last frame's request).
  std::mutex record_frames_lock_;
  std::shared_ptr<RecordingFrames> record_frames_;
  // Held while frames go to the recorder: the frames of a tick and a recording's last frames keep their order.
  std::mutex record_out_lock_;
  // Hands `ready` to the recorder in order.
  void HandFrames(std::vector<RecordingFrames::Frame>& ready, bool wait_for_room);
  // Frame-timer thread, no manager lock: the frames complete by `now_ns` go to the recorder; the record time.
  void RecordReadyFrames(RecordingFrames& frames, const std::vector<const void*>& present, int64_t now_ns);
  // The recorder's last-frame request reaches the manager through the gate, which the destructor closes.
  struct LastFrameGate {
    std::mutex lock;
    PointComputerManager* manager = nullptr;
  };
  std::shared_ptr<LastFrameGate> last_frame_gate_;
  // What each computer set apart at a stop, and the source it records.
  struct StopCut {
    const void* source = nullptr;
    std::shared_ptr<PointFrameWindow::RecordingCut> cut;
  };
  // Recorder thread: the packets each computer set apart at the stop (`stop_ns`) join `frames`, whose frames up to
  // the stop then go to the recorder, which writes them once this returns. Takes no lock of the manager's but
  // the one that keeps the recorder's frames in order.
  void RecordLastFrame(RecordingFrames& frames, const std::vector<StopCut>& cuts, int64_t stop_ns);
  bool cali_busy_ = false;
  bool calibrating_ = false;
  std::atomic<uint32_t> recording_ticks_{0};
  // The registry's loss totals when recording was switched on, and when that was (steady clock, ms).
  mutable std::mutex record_start_losses_lock_;
  DeviceLosses record_start_losses_;
  int64_t record_start_ms_ = 0;
  // GUI thread, as recording is switched on: takes the registry's totals as the start of the recording's losses.
  void NoteLossesAtRecordStart();
  // What was lost since recording was switched on (a link lost before counts from then), whether or not it is on.
  DeviceLosses LossesSinceRecordStart() const;
  // GUI thread, as recording is switched off: what the recording lacks (RecordingEndText).
  QString EndOfRecordingText();
  int recompute_expected_ = 0;
  int recompute_reported_ = 0;
  int cali_expected_ = 0;
  int cali_reported_ = 0;
  std::atomic<int> window_size_{2};
  // Counts the changes of the window (GUI thread): a gathering that sees it move stops.
  std::atomic<uint64_t> window_changes_{0};
  int recomputed_frames_ = 0;
  const std::shared_ptr<DisplaySettingsHolder> display_;
  TimedMutex manager_lock_;
  PointRecorder* saver_ = nullptr;
  LidarProxyManager* proxies_ = nullptr;
  QMap<QString, PointComputer*> computers_;
  std::vector<PointComputer*> closed_;  // the computers that closed a frame in this tick (frame-timer thread)
  const int node_reserve_;
  DisplaySlotRing ring_;
  // Indices handed out since the last renumbering (a sensor added while sampling never reuses one).
  int next_device_index_ = 0;
  bool proxy_change_pending_ = false;
  bool left_proxies_ = false;  // GUI thread: shut down, proxy changes are no longer followed
  bool proxy_retry_scheduled_ = false;
  bool pulls_paused_ = false;
  std::atomic<uint64_t> frames_closed_{0};
  std::atomic<uint64_t> ticks_skipped_{0};
  std::atomic<uint64_t> frames_merged_{0};
  std::atomic<uint64_t> longest_tick_ms_{0};
  int computer_stop_timeout_ms_ = -1;  // negative: the computer's own default
};

// Drives the frame close every 50 ms on the frame-timer thread (a standard thread of its own, started by
// MsgInitTimerHandle). MsgTimeout is emitted every tick; the frame close and MsgUpdateFrame only while the
// frame ticks are connected (sampling).
class PointFrameTimer : public QObject {
  Q_OBJECT

 public:
  static constexpr int kIntervalMs = 50;

  explicit PointFrameTimer(PointComputerManager* manager);
  ~PointFrameTimer() override;

  // Ends the frame-timer thread, waiting up to `timeout_ms` while its tick shows no progress; false when it did
  // not end in time: it is then left running and this object, the manager and what the manager reaches must
  // not be deleted until a later Stop() returned true.
  bool Stop(int timeout_ms);
  bool IsRunning() const;
  // The longest time from one tick to the next so far (ms): above kIntervalMs when a tick ran long or the
  // thread did not get to run.
  uint64_t LongestTickGapMs() const { return longest_gap_ms_.load(); }

 public slots:
  void MsgInitTimerHandle();
  void MsgSetSampleStateHandle(bool is_sample) { ticks_connected_.store(is_sample); }
  void MsgChangeIntegralTimeHandle(int msc) { integral_time_.store(msc); }

 signals:
  void MsgUpdateFrame();
  void MsgTimeout();

 private:
  void FrameTimeoutHandle();

  PointComputerManager* manager_;
  std::atomic<bool> ticks_connected_{false};
  std::atomic<int> integral_time_{0};
  bool late_ = false;  // owner thread: a Stop() gave up waiting
  std::chrono::steady_clock::time_point last_tick_;  // timer thread
  std::atomic<uint64_t> longest_gap_ms_{0};
  WorkerThread thread_{"FrameTimer"};  // last: ends before the members its ticks use go
};
