#include "point_computer.h"

#include <pthread.h>

#include <QDebug>
#include <algorithm>
#include <chrono>

#include "base/memory_pages.h"
#include "base/thread_mailbox.h"
#include "compute/compute_log.h"
#include "device/lidar_proxy.h"
#include "compute/recording_frames.h"

// ---------------------------------------------------------------------------------------------------------------
// PointComputerTaskStd

PointComputerTaskStd::PointComputerTaskStd(LidarProxy* proxy, int node_reserve,
                                           std::shared_ptr<DisplaySettingsHolder> display)
    : broadcast_code_(proxy ? proxy->broadcast_code_ : QString()),
      hand_over_(new uint8_t[size_t(kHandOverCapacity)]),
      proxy_(proxy),
      display_(std::move(display)) {
  Q_UNUSED(node_reserve);
  converter_.set_external_deviations(ExternalDeviation());
  coder_.set_color_coding_mode(LidarColorCoding::REFLECTIVITY_MODE);
  window_.SetFrameWindowSize(2);
  if (proxy_) proxy_->AttachConsumer(hand_over_.get(), &length_word_, kHandOverCapacity);
  // A precise 10 ms cadence; after a stall the next pull follows at once, then the cadence resumes.
  worker_.SetTick(kPullIntervalMs, [this] { Pull(); });
}

PointComputerTaskStd::~PointComputerTaskStd() { Stop(5000); }

void PointComputerTaskStd::Start() { worker_.Start(); }

bool PointComputerTaskStd::Stop(int timeout_ms) {
  RequestStop();
  const bool ended = worker_.Stop(WorkerThread::StopMode::kDropPending, timeout_ms);
  if (!ended) qCWarning(lcCompute) << "point computer" << broadcast_code_ << "did not stop in time";
  return ended;
}

bool PointComputerTaskStd::StopOrHandOver(int timeout_ms) {
  RequestStop();
  DetachProxy();  // waits for a pull in progress: no later pull reaches the proxy
  {
    std::lock_guard<std::mutex> lock(notify_mutex_);
    cut_off_ = true;
  }
  disconnect();  // every receiver of the signals (the thread may be about to emit one)
  PointComputerTaskStd* self = this;
  const bool ended = worker_.Stop(WorkerThread::StopMode::kDropPending, timeout_ms, [self] { delete self; });
  if (!ended) qCWarning(lcCompute) << "point computer" << broadcast_code_ << "did not stop in time; it ends on its own";
  return ended;
}

void PointComputerTaskStd::Post(std::function<void()> job) { worker_.Post(std::move(job)); }

void PointComputerTaskStd::ReturnRestingPages() {
  // Hundreds of page returns a window: the compute thread makes them, not the GUI thread.
  Post([this] {
    window_.ReturnUnusedPages();
    memory_pages::ReturnThreadHeapTop();
  });
}

void PointComputerTaskStd::MsgSetSampleStateHandle(bool is_sample) {
  Post([this, is_sample] {
    sampling_ = is_sample;
    window_.SetSampling(is_sample);
    last_pull_ = std::chrono::steady_clock::now();
    last_pull_ns_ = clock_ ? clock_->NowNs() : -1;
    worker_.SetTicking(is_sample);  // a pull every 10 ms while sampling
  });
}

void PointComputerTaskStd::Pull() {
  int32_t length = 0;
  {
    std::lock_guard<std::mutex> lock(pull_mutex_);
    if (!proxy_ || pull_paused_) return;
    length_word_ = 0;
    emit MsgUpdateRawData();
    proxy_->MsgUpdateRawDataHandle();
    length = length_word_;
  }
  if (length < 0) {
    std::lock_guard<std::mutex> lock(stats_mutex_);
    ++stats_.oversized_pulls;
    return;
  }
  // The pull takes what arrived since the previous one: after a stall longer than the window lasts only the
  // newest window's time of it (in proportion) is decoded for the display, all of it is recorded. Within the
  // window every point is shown: the frames closed meanwhile lack this sensor's points, which the newest holds.
  const auto now = std::chrono::steady_clock::now();
  const double since_ms = std::chrono::duration<double, std::milli>(now - last_pull_).count();
  last_pull_ = now;
  // What the pull took came in since the pull before it: the recording places it by that time.
  PullArrival arrived;
  if (clock_) {
    arrived.to_ns = clock_->NowNs();
    arrived.from_ns = last_pull_ns_ >= 0 ? last_pull_ns_ : arrived.to_ns;
    last_pull_ns_ = arrived.to_ns;
  }
  if (length < 1) {
    if (arrived.to_ns >= 0) window_.NoteEmptyPull(arrived.to_ns);
    return;
  }
  if (length > kHandOverCapacity) length = kHandOverCapacity;
  const double window_ms = double(std::max(1, window_.requested_size())) * kFrameMs;
  const int64_t show_newest =
      since_ms > window_ms ? std::max<int64_t>(1, int64_t(double(length) * window_ms / since_ms)) : 0;
  int64_t walked = 0;
  {
    std::lock_guard<TimedMutex> frame(window_.frame_lock());
    ApplyPendingLocked();
    PrepareDecoderLocked();
  }
  // The window takes the frame lock again for the decode; the settings prepared above stay in the decoder,
  // which only this thread uses.
  walked = window_.DecodeIntoCurrentFrame(decoder_, hand_over_.get(), length, decoder_.settings.device_index,
                                          &pass_cut_, show_newest, arrived);
  if (length > kHandOverResident) ReleaseHandOverPages(length);
  std::lock_guard<std::mutex> lock(stats_mutex_);
  ++stats_.pulls;
  stats_.bytes_pulled += uint64_t(length);
  stats_.bytes_walked += uint64_t(walked);
}

void PointComputerTaskStd::ReleaseHandOverPages(int64_t length) {
  // Only the compute thread and the proxy's pull (which it runs) touch the buffer.
  memory_pages::Release(hand_over_.get(), size_t(kHandOverResident), size_t(length));
}

void PointComputerTaskStd::ApplyPendingLocked() {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  if (extrinsic_pending_) {
    converter_.set_external_deviations(extrinsic_);
    extrinsic_pending_ = false;
  }
}

void PointComputerTaskStd::PrepareDecoderLocked() {
  decode_converter_ = converter_;
  // One snapshot of the display settings for the whole pass.
  if (display_.Take()) display_.current().ApplyTo(coder_);
  decoder_.settings = settings_.Snapshot();
  decoder_.settings.tag_filter = display_.current().tag_filter;
  coder_.set_lidar_id(settings_.device_index.load());
}

bool PointComputerTaskStd::LockFrameForJob() {
  while (!window_.frame_lock().try_lock_for_ms(50)) {
    if (worker_.StopRequested()) return false;
  }
  return true;
}

void PointComputerTaskStd::MsgRecomputeHandle() {
  Post([this] {
    if (sampling_) return;  // refused while sampling, nothing is emitted
    if (cali_state_.load()) {
      DoCalibrate();
      return;
    }
    DoRecompute();
  });
}

void PointComputerTaskStd::MsgGenerateCalibratingPointHandle() {
  Post([this] {
    if (sampling_) return;
    DoCalibrate();
  });
}

void PointComputerTaskStd::DoRecompute() {
  // The recomputed frame replaces a window frame only when the recomputation really ran: the frame lock is
  // waited for (in tries, so a stop request still ends the thread) instead of closing an unrecomputed frame.
  if (!LockFrameForJob()) return;
  {
    std::lock_guard<TimedMutex> frame(window_.frame_lock(), std::adopt_lock);
    ApplyPendingLocked();
    PrepareDecoderLocked();
    window_.RecomputeAndCloseLocked(decoder_);
  }
  Notify([this] { emit MsgRecomputeFinished(); });
}

void PointComputerTaskStd::Notify(std::function<void()> emit_on_owner) {
  std::lock_guard<std::mutex> lock(notify_mutex_);
  if (cut_off_) return;
  if (mailbox_)
    mailbox_->Post(std::move(emit_on_owner));
  else
    emit_on_owner();
}

void PointComputerTaskStd::DoCalibrate() {
  // Retried until the window's frame lock is taken (a stop request ends the wait).
  while (!window_.GenerateCalibratingPoint(cali_chosen_.load())) {
    if (worker_.StopRequested()) return;
  }
  Notify([this] { emit MsgGenerateCalibratingPointsFinished(broadcast_code_); });
}

void PointComputerTaskStd::SetExtrinsicParam(LidarExternalParam p) {
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    extrinsic_ = p;
    extrinsic_pending_ = true;
  }
  if (window_.frame_lock().try_lock_for_ms(50)) {
    {
      std::lock_guard<std::mutex> lock(settings_mutex_);
      if (extrinsic_pending_) {
        converter_.set_external_deviations(extrinsic_);
        extrinsic_pending_ = false;
      }
    }
    window_.frame_lock().unlock();
    return;
  }
  // Busy: the compute thread applies it as soon as it holds the frame lock.
  Post([this] {
    std::lock_guard<TimedMutex> frame(window_.frame_lock());
    ApplyPendingLocked();
  });
}

void PointComputerTaskStd::UpdateExtrinsicFromLidar() {
  LidarExternalParam p;
  {
    std::lock_guard<std::mutex> lock(pull_mutex_);
    if (!proxy_) return;
    p = proxy_->extrinsic_;
  }
  SetExtrinsicParam(p);
}

LidarExternalParam PointComputerTaskStd::GetExtrinsicParam() const {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  return extrinsic_;
}

void PointComputerTaskStd::UpdateLastExtrinsicParam() {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  last_extrinsic_ = extrinsic_;
}

LidarExternalParam PointComputerTaskStd::GetLastExtrinsicParam() const {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  return last_extrinsic_;
}

void PointComputerTaskStd::SetCaliState(bool on) {
  cali_state_.store(on);
  if (!on) cali_chosen_.store(false);
}

void PointComputerTaskStd::PausePull(bool paused) {
  std::lock_guard<std::mutex> lock(pull_mutex_);
  pull_paused_ = paused;
}

void PointComputerTaskStd::DetachProxy() {
  std::lock_guard<std::mutex> lock(pull_mutex_);
  proxy_ = nullptr;
}

void PointComputerTaskStd::SetFrameWindowSize(int n) {
  if (n < 1) return;
  // The frame lock is only ever held for one pass: retry rather than leave this window at another size.
  for (int attempt = 0; attempt < 100 && !window_.SetFrameWindowSize(n); ++attempt) {
  }
}

void PointComputerTaskStd::ClearData() {
  for (int attempt = 0; attempt < 100 && !window_.ClearData(); ++attempt) {
  }
}

bool PointComputerTaskStd::UpdatePointFrame(RecordingFrames* recording, int wait_ms, int64_t now_ns) {
  uint64_t dropped = 0;
  const PointFrameWindow::TimedHandOver hand_over = [&](SelfAdaptBuffer& bytes,
                                                        const std::vector<ArrivalSpan>& arrivals, int64_t covered) {
    if (!recording->Add(this, bytes, arrivals, now_ns, covered)) dropped = bytes.Size();
  };
  const PointFrameWindow::Closed c =
      recording ? window_.UpdatePointFrame(wait_ms, hand_over) : window_.UpdatePointFrame(wait_ms);
  std::lock_guard<std::mutex> lock(stats_mutex_);
  if (!c.closed) {
    ++stats_.frames_merged;
    return false;
  }
  ++stats_.frames_closed;
  stats_.points_framed += c.points;
  stats_.records_framed += c.records;
  stats_.recording_bytes_dropped += dropped;
  ReportSkipsLocked();
  return true;
}

void PointComputerTaskStd::ReportSkipsLocked() {
  const uint64_t skipped = window_.SkippedRecords();
  const uint64_t dropped = stats_.recording_bytes_dropped;
  if (skipped == reported_records_skipped_ && dropped == reported_bytes_dropped_) return;
  const auto now = std::chrono::steady_clock::now();
  if (last_skip_report_ != std::chrono::steady_clock::time_point{} &&
      now - last_skip_report_ < std::chrono::milliseconds(kSkipReportIntervalMs))
    return;
  if (skipped != reported_records_skipped_)
    qCInfo(lcCompute).nospace() << "point computer " << broadcast_code_ << ": " << skipped - reported_records_skipped_
                                << " points recorded but left out of the display (the display was behind; "
                                << skipped << " in all)";
  if (dropped != reported_bytes_dropped_)
    qCWarning(lcCompute).nospace() << "point computer " << broadcast_code_ << ": " << dropped - reported_bytes_dropped_
                                   << " bytes not recorded (memory ran out; " << dropped
                                   << " in all)";
  reported_records_skipped_ = skipped;
  reported_bytes_dropped_ = dropped;
  last_skip_report_ = now;
}

PointComputerStats PointComputerTaskStd::Stats() const {
  PointComputerStats s;
  {
    std::lock_guard<std::mutex> lock(stats_mutex_);
    s = stats_;
  }
  s.records_skipped = window_.SkippedRecords();
  s.packets_skipped = window_.SkippedPackets();
  return s;
}

// ---------------------------------------------------------------------------------------------------------------
// PointComputer

PointComputer::PointComputer(LidarProxy* proxy, int node_reserve, std::shared_ptr<DisplaySettingsHolder> display)
    : broadcast_code_(proxy ? proxy->broadcast_code_ : QString()), proxy_(proxy) {
  Constructor(node_reserve, std::move(display));
}

void PointComputer::Constructor(int node_reserve, std::shared_ptr<DisplaySettingsHolder> display) {
  mailbox_ = new ThreadMailbox(this);
  task_ = new PointComputerTaskStd(proxy_, node_reserve, std::move(display));
  task_->SetMailbox(mailbox_);
  connect(this, &PointComputer::MsgSetSampleState, task_, &PointComputerTaskStd::MsgSetSampleStateHandle,
          Qt::DirectConnection);
  connect(this, &PointComputer::MsgRecompute, task_, &PointComputerTaskStd::MsgRecomputeHandle, Qt::DirectConnection);
  connect(this, &PointComputer::MsgGenerateCalibratingPoints, task_,
          &PointComputerTaskStd::MsgGenerateCalibratingPointHandle, Qt::DirectConnection);
  // The task's reports are emitted on this object's (GUI) thread through the mailbox.
  connect(task_, &PointComputerTaskStd::MsgRecomputeFinished, this, &PointComputer::MsgRecomputeFinishedHandle,
          Qt::DirectConnection);
  connect(task_, &PointComputerTaskStd::MsgGenerateCalibratingPointsFinished, this,
          &PointComputer::MsgGenerateCalibratingPointsFinished, Qt::DirectConnection);
  task_->Start();
}

PointComputer::~PointComputer() {
  mailbox_->Close();
  if (task_->StopOrHandOver(stop_timeout_ms_)) delete task_;
  // else: the task's own thread deletes it once its last pass has ended; nothing here is freed under it.
  task_ = nullptr;
}
