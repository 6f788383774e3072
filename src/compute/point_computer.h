#pragma once
// The live point computer of one point source: its compute thread pulls the source's raw packets through the
// proxy every 10 ms, records them behind the source's device index, decodes, transforms, colours and filters
// them into the current frame of the source's window. Plain containers only (no PCL).

#include <QColor>
#include <QObject>
#include <QString>
#include <QVector>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/device_defs.h"
#include "base/worker_thread.h"
#include "compute/display_point.h"
#include "compute/display_settings.h"
#include "compute/lidar_color_coding.h"
#include "compute/pcl_point_detail.h"
#include "compute/point_frame_window.h"
#include "compute/point_packet_decoder.h"
#include "compute/ray_converter.h"

class LidarProxy;
class RecordingClock;
class RecordingFrames;
class ThreadMailbox;

// Counters of one computer, for benchmarks and diagnostics (all monotonic).
struct PointComputerStats {
  uint64_t pulls = 0;              // pulls that moved bytes
  uint64_t bytes_pulled = 0;       // bytes handed over by the proxy
  uint64_t bytes_walked = 0;       // bytes of whole packets recorded and decoded
  uint64_t oversized_pulls = 0;    // pulls refused by the proxy (pending bytes beyond the buffer)
  uint64_t frames_closed = 0;      // frame closes by the frame timer
  uint64_t frames_merged = 0;      // frame closes that found the frame lock busy: the frame went on into the next
  uint64_t points_framed = 0;      // display points in the frames closed (kept by the tag filter)
  uint64_t records_framed = 0;     // records (every decoded return) in the frames closed
  uint64_t recording_bytes_dropped = 0;  // bytes the recording could not keep (memory ran out)
  uint64_t records_skipped = 0;  // records of packets recorded but left out of the display (the thread was behind)
  uint64_t packets_skipped = 0;  // their packets

  // Records that reached a closed frame or were recorded and counted as skipped by a display that fell
  // behind: every record the computer took.
  uint64_t RecordsAccounted() const { return records_framed + records_skipped; }
};

// The compute task. Lives on the GUI thread as an object; its work runs on a standard thread of its own (one
// per point source), started by Start() and stopped by Stop(). Requests from other threads are posted to that
// thread's queue; settings are single words, and the display settings one snapshot, read at the start of every
// pass.
class PointComputerTaskStd : public QObject {
  Q_OBJECT

 public:
  // As large as the largest source ring (the SDK client's point ring of a directly connected sensor), so a
  // pull always takes everything pending. Only the part a pull fills is ever touched.
  static constexpr int kHandOverCapacity = 16 * 1024 * 1024;
  static constexpr int kPullIntervalMs = 10;
  // How long a frame close waits for the frame lock (held by a pull while it decodes one piece) before the frame
  // is left to go on and closed with the next tick.
  static constexpr int kCloseLockMs = 5;
  // A pull larger than this gives the hand-over buffer's pages beyond it back after its decode: a backlog
  // taken at once after a stall does not stay resident.
  static constexpr int kHandOverResident = 1024 * 1024;
  // A pull takes what came since the previous one. One that comes longer after it than the frame window lasts
  // (window frames x kFrameMs: the thread fell behind by more than the window) decodes only the newest window's
  // time of what it took, in proportion: the older points would have left the window by now. They are still
  // recorded, and counted as skipped by the display (Stats().records_skipped, SkippedRecords).
  static constexpr int kFrameMs = 50;

  // Attaches the hand-over buffer to the proxy (null: a task that never pulls). `display` is the pipeline's
  // display settings (null: defaults of its own). `node_reserve` sizes nothing: the window's frame storage
  // follows the typical frame.
  explicit PointComputerTaskStd(LidarProxy* proxy, int node_reserve = 90000,
                                std::shared_ptr<DisplaySettingsHolder> display = nullptr);
  ~PointComputerTaskStd() override;

  // The finished signals are emitted on the mailbox's thread (set before Start; null: on the compute thread).
  void SetMailbox(ThreadMailbox* mailbox) { mailbox_ = mailbox; }
  // The clock by which pulls note when their packets arrived, for the recording's frames (set before sampling
  // starts; null: the packets' arrival is not noted).
  void SetRecordingClock(std::shared_ptr<const RecordingClock> clock) { clock_ = std::move(clock); }
  // Starts the compute thread (once).
  void Start();
  // Asks the compute thread to end its work without waiting: a pass in progress skips its remaining packets
  // and later passes decode nothing. Lets an owner of several computers ask all of them before it waits for any.
  void RequestStop() { pass_cut_.store(true); }
  // Ends the compute thread (RequestStop, then waits up to `timeout_ms` for the current pass to end). False when
  // it did not end in time; the thread is then left running detached and the task must not be deleted.
  bool Stop(int timeout_ms);
  // The owner lets the task go: it is cut off from its proxy and from every receiver of its reports, then its
  // thread is stopped within the bound. True: the thread has ended and the caller deletes the task. False: the
  // task now belongs to its thread, which deletes it once its last pass has ended; the caller forgets it.
  bool StopOrHandOver(int timeout_ms);

  // --- requests, carried out on the compute thread ---
  void MsgSetSampleStateHandle(bool is_sample);
  // Recomputes the oldest window frame with the current settings and closes it (not while sampling); emits
  // MsgRecomputeFinished. With the calibration state set it builds the calibration cloud instead.
  void MsgRecomputeHandle();
  void MsgGenerateCalibratingPointHandle();

  // --- settings (any thread) ---
  // Stored at once and applied under the frame lock: now when the lock is free within 50 ms, else by the
  // compute thread as soon as it gets the lock. A change is never dropped.
  void SetExtrinsicParam(LidarExternalParam p);
  void UpdateExtrinsicFromLidar();
  // The newest extrinsic parameters set (applied or about to be).
  LidarExternalParam GetExtrinsicParam() const;
  void UpdateLastExtrinsicParam();
  LidarExternalParam GetLastExtrinsicParam() const;
  DisplaySettingsHolder* DisplaySettingsSource() const { return display_.holder(); }
  void SetPointEnable(bool enable) { window_.SetPointsEnabled(enable); }
  bool PointEnable() const { return window_.PointsEnabled(); }
  void SetLidarTvkIndex(int index) { settings_.device_index.store(index); }
  int LidarTvkIndex() const { return settings_.device_index.load(); }
  void SetCaliState(bool on);
  bool CaliState() const { return cali_state_.load(); }
  void SetCalibrationChosenColorModeEnable(bool chosen) { cali_chosen_.store(chosen); }
  bool CalibrationChosen() const { return cali_chosen_.load(); }
  void SetHighLight(bool on) { settings_.highlight.store(on); }
  bool HighLight() const { return settings_.highlight.load(); }
  void SetExtrinsicEnable(bool on) { settings_.extrinsic_enable.store(on); }
  bool ExtrinsicEnable() const { return settings_.extrinsic_enable.load(); }
  void SetPointCoordinateType(PointCoordinateType type) { coordinate_type_.store(int(type)); }

  // --- proxy guard (GUI thread) ---
  // Paused: no pull runs after this returns (a pull in progress is waited for) until resumed.
  void PausePull(bool paused);
  // Forgets the proxy: no pull reaches it any more (a pull in progress is waited for).
  void DetachProxy();

  // --- window (the frame assembly) ---
  void SetFrameWindowSize(int n);  // retried until the frame lock is taken
  void UpdateWindowMemerySpace() { window_.UpdateWindowMemerySpace(); }
  void ClearData();                // retried until the frame lock is taken
  // Closes the current frame. With a recording, the packets recorded since the last close go to it with the
  // times they arrived (`now_ns`: the time of the close, on the recording clock). False when the frame lock
  // stayed busy for `wait_ms`: the frame goes on and is closed with the next call (its packets then reach the
  // recording with the next close).
  bool UpdatePointFrame(RecordingFrames* recording, int wait_ms = kCloseLockMs, int64_t now_ns = 0);
  // A recording stops (returns at once): the packets pulled so far are set apart (PointFrameWindow::TakeCut).
  std::shared_ptr<PointFrameWindow::RecordingCut> CutRecording() { return window_.CutRecording(); }

  void GetWindowFrameData(int k, QVector<PclPointDetail>& out) { window_.GetWindowFrameData(k, out); }
  void GetLastFrameData(QVector<PclPointDetail>& out) { window_.GetLastFrameData(out); }
  void GetWindowFramePoint(int k, DisplayCloud& out) { window_.GetWindowFramePoint(k, out); }
  void GetLastFramePoints(DisplayCloud& out) { window_.GetLastFramePoints(out); }
  void GetCalibratingPoint(DisplayCloud& out) { window_.GetCalibratingPoint(out); }

  bool IsSampling() const { return window_.IsSampling(); }
  PointFrameWindow& window() { return window_; }
  // The display is at rest (GUI thread): the compute thread, as a job of its own, gives back the pages of the
  // window's frame storage not in use and the free top of its heap arena.
  void ReturnRestingPages();
  QString BroadcastCode() const { return broadcast_code_; }
  const unsigned char* HandOverBuffer() const { return hand_over_.get(); }
  PointComputerStats Stats() const;
  // Returns recorded but left out of the display so far (any thread).
  uint64_t SkippedRecords() const { return window_.SkippedRecords(); }

 signals:
  void MsgRecomputeFinished();
  void MsgGenerateCalibratingPointsFinished(QString lidar_id);
  // Emitted on the compute thread right before each pull.
  void MsgUpdateRawData();
  void MsgReduceFinished();

 private:
  void Post(std::function<void()> job);
  void Pull();
  // Compute thread, frame lock held: the pending extrinsic change takes effect.
  void ApplyPendingLocked();
  // Gives the hand-over buffer's pages past kHandOverResident (up to `length`) back to the system.
  void ReleaseHandOverPages(int64_t length);
  void PrepareDecoderLocked();
  void DoRecompute();
  void DoCalibrate();
  bool LockFrameForJob();  // waits for the frame lock in 50 ms tries; false when the thread is stopping
  void Notify(std::function<void()> emit_on_owner);

  // Reports pass notify_mutex_: once cut off, no report reaches the mailbox or a receiver any more.
  std::mutex notify_mutex_;
  bool cut_off_ = false;
  ThreadMailbox* mailbox_ = nullptr;

  const QString broadcast_code_;
  std::unique_ptr<uint8_t[]> hand_over_;  // not initialised: pages are touched only as pulls fill them
  int32_t length_word_ = 0;

  // Proxy and pause flag: a pull holds pull_mutex_ while it reaches the proxy.
  std::mutex pull_mutex_;
  LidarProxy* proxy_ = nullptr;
  bool pull_paused_ = false;

  PointFrameWindow window_;
  RayConverter converter_;         // frame lock
  RayConverter decode_converter_;  // compute thread: the converter's copy a pull decodes with (frame lock free)
  LidarColorCoding coder_;         // compute thread
  PointPacketDecoder decoder_{&decode_converter_, &coder_};
  AtomicDecodeSettings settings_;
  DisplaySettingsReader display_;  // compute thread (the holder: any thread)
  std::atomic<bool> cali_state_{false};
  std::atomic<bool> cali_chosen_{false};
  std::atomic<int> coordinate_type_{0};

  // The extrinsic parameters and their pending change.
  mutable std::mutex settings_mutex_;
  LidarExternalParam extrinsic_;       // newest set
  LidarExternalParam last_extrinsic_;
  bool extrinsic_pending_ = false;

  bool sampling_ = false;  // compute thread (mirrored into the window's flag)
  std::chrono::steady_clock::time_point last_pull_{};  // compute thread: when the last pull began
  std::shared_ptr<const RecordingClock> clock_;
  int64_t last_pull_ns_ = -1;  // compute thread: the same on the recording clock

  mutable std::mutex stats_mutex_;
  PointComputerStats stats_;
  // What the log was last told about points left out of the display and recording bytes dropped (at most one
  // line per kSkipReportIntervalMs, so that a machine that stays behind does not flood the log).
  static constexpr int kSkipReportIntervalMs = 5000;
  std::chrono::steady_clock::time_point last_skip_report_{};
  uint64_t reported_records_skipped_ = 0;
  uint64_t reported_bytes_dropped_ = 0;
  void ReportSkipsLocked();  // with stats_mutex_ held

  // Set by RequestStop/Stop: a decode pass ends at its next packet, so that a stop does not wait for the bytes
  // pending (up to the whole hand-over buffer, seconds of decoding on a loaded machine).
  std::atomic<bool> pass_cut_{false};

  // The compute thread and its queue; last, so that it ends before the members its jobs use go.
  WorkerThread worker_{"PointComputer"};
};

// One point source's computer: owns the task and its thread.
class PointComputer : public QObject {
  Q_OBJECT

 public:
  static constexpr int kStopTimeoutMs = 5000;

  explicit PointComputer(LidarProxy* proxy, int node_reserve = 90000,
                         std::shared_ptr<DisplaySettingsHolder> display = nullptr);
  // Stops the compute thread (bounded wait) and deletes the task; a thread that did not end in time deletes
  // the task itself once it has ended (the task no longer reaches the proxy or this object).
  ~PointComputer() override;

  // Bound of the stop in the destructor (tests use a small one to take the late path).
  void SetStopTimeout(int ms) { stop_timeout_ms_ = ms; }

  void StartSample() { emit MsgSetSampleState(true); }
  void StopSample() { emit MsgSetSampleState(false); }
  void RecomputeLastFrame() { emit MsgRecompute(); }
  void GenerateCalibratingPoints() { emit MsgGenerateCalibratingPoints(); }

  void SetFrameWindowSize(int n) { task_->SetFrameWindowSize(n); }
  void UpdateWindowMemerySpace() { task_->UpdateWindowMemerySpace(); }
  bool UpdatePointFrame(RecordingFrames* recording, int wait_ms = PointComputerTaskStd::kCloseLockMs,
                        int64_t now_ns = 0) {
    return task_->UpdatePointFrame(recording, wait_ms, now_ns);
  }
  void ClearData() { task_->ClearData(); }
  void GetWindowFrameData(int k, QVector<PclPointDetail>& out) { task_->GetWindowFrameData(k, out); }
  void GetWindowFramePoint(int k, DisplayCloud& out) { task_->GetWindowFramePoint(k, out); }
  void GetCalibratingPoint(DisplayCloud& out) { task_->GetCalibratingPoint(out); }
  PointFrameWindow& window() { return task_->window(); }
  // The display is at rest: see PointComputerTaskStd::ReturnRestingPages.
  void ReturnRestingPages() { task_->ReturnRestingPages(); }
  void GetLastFrameData(QVector<PclPointDetail>& out) { task_->GetLastFrameData(out); }
  void GetLastFramePoint(DisplayCloud& out) { task_->GetLastFramePoints(out); }
  void SetExtrinsicParam(LidarExternalParam p) { task_->SetExtrinsicParam(p); }
  void UpdateExtrinsicFromLidar() { task_->UpdateExtrinsicFromLidar(); }
  void GetExtrinsicParam(LidarExternalParam& out) const { out = task_->GetExtrinsicParam(); }
  void UpdateLastExtrinsicParam() { task_->UpdateLastExtrinsicParam(); }
  void SetPointEnable(bool enable) {
    points_enabled_ = enable;
    task_->SetPointEnable(enable);
  }
  bool PointEnable() const { return points_enabled_; }
  void SetLidarTvkIndex(int index) { task_->SetLidarTvkIndex(index); }
  int LidarTvkIndex() const { return task_->LidarTvkIndex(); }
  void SetCaliState(bool on) { task_->SetCaliState(on); }
  void SetCalibrationChosenColorModeEnable(bool chosen) { task_->SetCalibrationChosenColorModeEnable(chosen); }
  void SetHighLight(bool on) { task_->SetHighLight(on); }
  void SetExtrinsicEnable(bool on) { task_->SetExtrinsicEnable(on); }
  bool ExtrinsicEnable() const { return task_->ExtrinsicEnable(); }
  void SetPointCoordinateType(PointCoordinateType type) { task_->SetPointCoordinateType(type); }

  void PausePull(bool paused) { task_->PausePull(paused); }
  void DetachProxy() { task_->DetachProxy(); }

  QString BroadcastCode() const { return broadcast_code_; }
  LidarProxy* Proxy() const { return proxy_; }
  PointComputerTaskStd* Task() const { return task_; }

 signals:
  void MsgSetSampleState(bool state);
  void MsgRecompute();
  void MsgGenerateCalibratingPoints();
  void MsgRecomputeFinished();
  void MsgGenerateCalibratingPointsFinished(QString lidar_id);

 private slots:
  void MsgRecomputeFinishedHandle() { emit MsgRecomputeFinished(); }

 private:
  void Constructor(int node_reserve, std::shared_ptr<DisplaySettingsHolder> display);

  bool points_enabled_ = true;
  QString broadcast_code_;
  LidarProxy* proxy_ = nullptr;
  PointComputerTaskStd* task_ = nullptr;
  ThreadMailbox* mailbox_ = nullptr;
  int stop_timeout_ms_ = kStopTimeoutMs;
};
