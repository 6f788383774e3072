#include "point_computer_manager.h"

#include <QDebug>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>

#include "base/core_services.h"
#include "base/count_text.h"
#include "base/soft_check.h"
#include "compute/compute_log.h"
#include "compute/frame_close.h"
#include "compute/recording_frames.h"
#include "device/device_manager.h"
#include "device/lidar_proxy.h"
#include "device/lidar_proxy_manager.h"
#include "point_computer.h"
#include "compute/point_recorder.h"

namespace {

void CopyCodeField(const QString& code, char* field16) {
  std::memset(field16, 0, 16);
  const QByteArray bytes = code.toLatin1().left(15);
  std::memcpy(field16, bytes.constData(), size_t(bytes.size()));
}
}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// PointComputerManager

PointComputerManager::PointComputerManager(LidarProxyManager* proxies, PointRecorder* saver, int node_reserve,
                                           std::shared_ptr<DisplaySettingsHolder> display)
    : record_clock_(std::make_shared<RecordingClock>()),
      display_(display ? std::move(display) : std::make_shared<DisplaySettingsHolder>()),
      saver_(saver),
      proxies_(proxies),
      node_reserve_(node_reserve) {
  last_frame_gate_ = std::make_shared<LastFrameGate>();
  last_frame_gate_->manager = this;
  Constructor();
}

PointComputerManager::~PointComputerManager() {
  {
    std::lock_guard<std::mutex> gate(last_frame_gate_->lock);  // a last frame in progress ends first
    last_frame_gate_->manager = nullptr;
  }
  {
    std::lock_guard<TimedMutex> lock(manager_lock_);
    RequestStopAllComputers();  // all are asked before any is waited for
    for (PointComputer* c : qAsConst(computers_)) delete c;  // each stops its thread (bounded) or hands it over
    computers_.clear();
  }
}

void PointComputerManager::Constructor() {
  if (proxies_) {
    connect(proxies_, &LidarProxyManager::MsgLidarProxyAboutToChange, this,
            &PointComputerManager::MsgLidarProxyAboutToChangeHandle);
    connect(proxies_, &LidarProxyManager::MsgLidarProxyChanged, this,
            &PointComputerManager::MsgLidarProxyChangedHandle);
    connect(proxies_, &LidarProxyManager::MsgLidarProxyExtrinsicChanged, this,
            &PointComputerManager::MsgLidarProxyExtrinsicChangedHandle);
  }
  SetFrameWindowSize(2);
  // Sources that exist already get their computers now rather than at the next proxy change.
  if (proxies_) MsgLidarProxyChangedHandle();
}

// --- proxy changes ----------------------------------------------------------------------------------------------

void PointComputerManager::MsgLidarProxyAboutToChangeHandle() {
  // Proxies may be deleted next: no pull may reach one until the change has been applied.
  for (PointComputer* c : qAsConst(computers_)) c->PausePull(true);
  pulls_paused_ = true;
}

void PointComputerManager::MsgLidarProxyChangedHandle() {
  if (left_proxies_) return;
  if (ApplyProxyChange()) {
    proxy_change_pending_ = false;
    return;
  }
  // The lock was busy: the change is retried until it has been applied (pulls stay paused meanwhile).
  proxy_change_pending_ = true;
  ScheduleProxyChangeRetry();
}

void PointComputerManager::ScheduleProxyChangeRetry() {
  if (proxy_retry_scheduled_) return;
  proxy_retry_scheduled_ = true;
  QTimer::singleShot(10, this, [this] {
    proxy_retry_scheduled_ = false;
    if (proxy_change_pending_) MsgLidarProxyChangedHandle();
  });
}

bool PointComputerManager::ApplyProxyChange() {
  QStringList codes;
  if (proxies_) proxies_->GetLidarProxyList(codes);
  // A computer stays only while its proxy is the very object it is attached to.
  auto in_step = [&](const QString& code) {
    PointComputer* c = computers_.value(code, nullptr);
    LidarProxy* p = proxies_ ? proxies_->GetLidarProxy(code) : nullptr;
    return c && p && c->Proxy() == p && p->consumer_buffer_ == c->Task()->HandOverBuffer();
  };
  bool same = codes == computers_.keys();
  for (int i = 0; same && i < codes.size(); ++i) same = in_step(codes[i]);
  if (same) {
    if (pulls_paused_) {
      for (PointComputer* c : qAsConst(computers_)) c->PausePull(false);
      pulls_paused_ = false;
    }
    return true;
  }
  window_changes_.fetch_add(1);
  if (!manager_lock_.try_lock_for_ms(50)) return false;
  {
    std::lock_guard<TimedMutex> lock(manager_lock_, std::adopt_lock);
    QList<PointComputer*> gone;
    for (const QString& code : computers_.keys()) {
      if (codes.contains(code) && in_step(code)) continue;
      PointComputer* c = computers_.take(code);
      c->DetachProxy();
      c->Task()->RequestStop();  // all are asked before any is waited for
      gone.append(c);
    }
    for (PointComputer* c : qAsConst(gone)) delete c;  // stops its thread (bounded) or hands the task to it
    const bool sampling = sampling_.load();
    for (const QString& code : codes) {
      if (computers_.contains(code)) continue;
      LidarProxy* proxy = proxies_->GetLidarProxy(code);
      if (!proxy) continue;
      auto* c = new PointComputer(proxy, node_reserve_, display_);
      c->Task()->SetRecordingClock(record_clock_);
      if (computer_stop_timeout_ms_ >= 0) c->SetStopTimeout(computer_stop_timeout_ms_);
      computers_.insert(code, c);
      connect(c, &PointComputer::MsgRecomputeFinished, this, &PointComputerManager::MsgRecomputeFinishedHandle);
      connect(c, &PointComputer::MsgGenerateCalibratingPointsFinished, this,
              &PointComputerManager::MsgGenerateCalibratingPointsFinishedHandle);
      c->SetFrameWindowSize(window_size_.load());
      c->SetPointEnable(proxy->points_enabled_);
      if (sampling) {
        // Joins the running sample with a device index no other sensor holds.
        c->SetLidarTvkIndex(FreeDeviceIndex());
        c->StartSample();
      }
    }
    if (!sampling) Renumber();
    for (PointComputer* c : qAsConst(computers_)) c->PausePull(false);
    pulls_paused_ = false;
  }
  ResetSlots();
  AbortPasses();
  return true;
}

void PointComputerManager::Renumber() {
  int i = 0;
  for (PointComputer* c : qAsConst(computers_)) c->SetLidarTvkIndex(i++);
  next_device_index_ = i;
}

int PointComputerManager::FreeDeviceIndex() {
  if (next_device_index_ <= kMaxDeviceIndex) return next_device_index_++;
  // All recordable indices were handed out since the last renumbering: the lowest one no sensor holds.
  for (int candidate = 0;; ++candidate) {
    bool used = false;
    for (PointComputer* c : qAsConst(computers_)) used = used || c->LidarTvkIndex() == candidate;
    if (!used) return candidate;
  }
}

int PointComputerManager::DeviceIndexOf(const QString& code) const {
  PointComputer* c = computers_.value(code, nullptr);
  return c ? c->LidarTvkIndex() : -1;
}

void PointComputerManager::ResetSlots() { ring_.Reset(); }

void PointComputerManager::AbortPasses() {
  recompute_expected_ = 0;
  recompute_reported_ = 0;
  recomputed_frames_ = 0;
  cali_expected_ = 0;
  cali_reported_ = 0;
  cali_busy_ = false;
}

void PointComputerManager::MsgLidarProxyExtrinsicChangedHandle() {
  // Each computer stores the change at once and applies it as soon as its frame lock is free: none is dropped.
  for (PointComputer* c : qAsConst(computers_)) c->UpdateExtrinsicFromLidar();
}

void PointComputerManager::RequestStopAllComputers() {
  for (PointComputer* c : qAsConst(computers_)) c->Task()->RequestStop();
}

void PointComputerManager::StopAllComputers(int timeout_ms) {
  // All are asked first: none goes on decoding while the ones before it are waited for.
  RequestStopAllComputers();
  window_changes_.fetch_add(1);
  std::lock_guard<TimedMutex> lock(manager_lock_);
  for (PointComputer* c : qAsConst(computers_)) {
    // A thread left running must not reach its proxy, which the core deletes next.
    if (!c->Task()->Stop(timeout_ms)) c->DetachProxy();
  }
}

void PointComputerManager::LeaveProxies() {
  left_proxies_ = true;
  if (proxies_) disconnect(proxies_, nullptr, this, nullptr);
  proxy_change_pending_ = false;
}

void PointComputerManager::SetComputerStopTimeout(int ms) {
  computer_stop_timeout_ms_ = ms;
  for (PointComputer* c : qAsConst(computers_)) c->SetStopTimeout(ms);
}

// --- frame close and display ring --------------------------------------------------------------------------------

QString PointComputerManager::RecordTimeText(uint32_t ticks) { return frame_close::RecordTimeText(ticks); }

void PointComputerManager::SetRecordClock(ClockNow now) { record_clock_->Set(std::move(now)); }

int64_t PointComputerManager::SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {
// What was lost, without the text around it: "lost before recording: ...; link to ... lost for 22 s, ...".
QString pcm_loss_body(const DeviceLosses& lost, int64_t now_ms) {
  QStringList before;
  if (lost.points_by_system != 0)
    before << CountText(qint64(lost.points_by_system), "datagram", "datagrams") +
                  QStringLiteral(" dropped by the system");
  if (lost.points_by_viewer != 0)
    before << CountText(qint64(lost.points_by_viewer), "point packet", "point packets") +
                  QLatin1String(before.isEmpty() ? " dropped by the viewer" : " by the viewer");
  if (lost.answers_by_system != 0)
    before << CountText(qint64(lost.answers_by_system), "device answer", "device answers") +
                  QStringLiteral(" dropped by the system");
  QStringList parts;
  if (!before.isEmpty()) parts << QStringLiteral("lost before recording: ") + before.join(QStringLiteral(", "));
  QStringList links;
  for (const DeviceLosses::LinkLost& l : lost.links_lost)
    links << QStringLiteral("link to %1 lost for %2 s")
                 .arg(l.code, QString::number(std::max<int64_t>(0, now_ms - l.since_ms) / 1000));
  const QString thrown =
      lost.points_link_lost == 0
          ? QString()
          : QStringLiteral(" (%1 thrown away)")
                .arg(CountText(qint64(lost.points_link_lost), "point packet", "point packets"));
  if (!links.isEmpty())
    parts << links.join(QStringLiteral(", ")) +
                 QLatin1String(links.size() == 1 ? ", its points not recorded" : ", their points not recorded") + thrown;
  else if (!thrown.isEmpty())
    parts << CountText(qint64(lost.points_link_lost), "point packet", "point packets") +
                 QStringLiteral(" thrown away while a link was lost");
  return parts.join(QStringLiteral("; "));
}
}  // namespace

QString PointComputerManager::LossText(const DeviceLosses& lost, int64_t now_ms) {
  const QString body = pcm_loss_body(lost, now_ms);
  return body.isEmpty() ? QString() : QStringLiteral("   ") + body;
}

QString PointComputerManager::RecordingEndText(const DeviceLosses& lost, int64_t now_ms) {
  const QString body = pcm_loss_body(lost, now_ms);
  return body.isEmpty() ? QStringLiteral(" ") : QStringLiteral("  Recording ended: ") + body;
}

void PointComputerManager::NoteLossesAtRecordStart() {
  DeviceLosses start;
  if (DeviceManager* registry = proxies_ ? proxies_->Registry() : nullptr) {
    registry->RefreshLossTotals();
    start = registry->LossTotals();
  }
  std::lock_guard<std::mutex> lock(record_start_losses_lock_);
  record_start_losses_ = start;
  record_start_ms_ = SteadyNowMs();
}

DeviceLosses PointComputerManager::LossesSinceRecordStart() const {
  DeviceManager* registry = proxies_ ? proxies_->Registry() : nullptr;
  if (!registry) return {};
  const DeviceLosses now = registry->LossTotals();
  std::lock_guard<std::mutex> lock(record_start_losses_lock_);
  DeviceLosses lost = now.Since(record_start_losses_);
  // A link lost before the recording began is missing from it since its start.
  for (DeviceLosses::LinkLost& l : lost.links_lost) l.since_ms = std::max(l.since_ms, record_start_ms_);
  return lost;
}

QString PointComputerManager::EndOfRecordingText() {
  // The counts as of now.
  if (DeviceManager* registry = proxies_ ? proxies_->Registry() : nullptr) registry->RefreshLossTotals();
  return RecordingEndText(LossesSinceRecordStart());
}

DeviceLosses PointComputerManager::RecordingLosses() const {
  if (!recording_.load(std::memory_order_acquire)) return {};
  return LossesSinceRecordStart();
}

void PointComputerManager::UpdatePointFrame(const std::function<void()>& progress) {
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  const auto start = Clock::now();
  if (!manager_lock_.try_lock_for_ms(50)) {
    ticks_skipped_.fetch_add(1);
    return;
  }
  std::shared_ptr<RecordingFrames> recording;
  int64_t now_ns = 0;
  std::vector<const void*> present;  // the sources of the recording now
  {
    std::lock_guard<TimedMutex> lock(manager_lock_, std::adopt_lock);
    if (saver_ && recording_.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> frames(record_frames_lock_);
      recording = record_frames_;
    }
    if (recording) now_ns = record_clock_->NowNs();
    // The sensors share one short wait per tick for a frame lock that a pull holds while it decodes a piece: a
    // frame still busy after it goes on into the next (merged, counted), so a tick takes about the same time
    // however many pulls it meets.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseBudgetMs);
    closed_.clear();
    for (PointComputer* c : qAsConst(computers_)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (c->UpdatePointFrame(recording.get(), int(std::max<int64_t>(0, left.count())), now_ns))
        closed_.push_back(c);
      else
        frames_merged_.fetch_add(1);
      if (recording) present.push_back(c->Task());
      if (progress) progress();
    }
    frames_closed_.fetch_add(1);
    ComposeSlot(&closed_);
  }
  // The recorder gets the frames complete by now outside the manager lock: handing them over may wait for it.
  if (recording) RecordReadyFrames(*recording, present, now_ns);
  longest_tick_ms_.store(std::max(longest_tick_ms_.load(), ms(Clock::now() - start)));
}

void PointComputerManager::HandFrames(std::vector<RecordingFrames::Frame>& ready, bool wait_for_room) {
  for (RecordingFrames::Frame& frame : ready) {
    saver_->ClearLastFrame();
    for (RecordingFrames::Slice& slice : frame.slices)
      saver_->AddCurrentFrameSlice(std::move(slice.bytes), slice.offset, slice.length);
    // Only the first frame of a tick waits for a recorder that is behind: a tick that comes late hands over
    // many frames and must not wait once for each.
    saver_->SaveTvkFrame(wait_for_room);
    wait_for_room = false;
  }
}

void PointComputerManager::RecordReadyFrames(RecordingFrames& frames, const std::vector<const void*>& present,
                                             int64_t now_ns) {
  {
    // One hand-over at a time keeps the frames in order (a last frame being built on the recorder thread waits).
    std::lock_guard<std::mutex> out(record_out_lock_);
    std::vector<RecordingFrames::Frame> ready = frames.TakeReady(present, now_ns);
    HandFrames(ready, true);
  }
  // The record time is the length of the recording so far: its frames at 50 ms each.
  const uint32_t taken = frames.FramesTaken();
  recording_ticks_.store(taken);
  const QString text = RecordTimeText(taken);
  std::lock_guard<std::mutex> shown(record_text_lock_);
  if (recording_.load(std::memory_order_acquire)) CoreServices::PrintToLabel2(text + LossText(RecordingLosses()));
}

bool PointComputerManager::ComposeSlot(const std::vector<PointComputer*>* closed) {
  return ring_.Compose([&](DisplayCloud& cloud) {
    if (closed) {
      for (PointComputer* c : *closed) c->GetLastFramePoint(cloud);
    } else {
      for (PointComputer* c : qAsConst(computers_)) c->GetLastFramePoint(cloud);
    }
  });
}

// --- sampling and recording --------------------------------------------------------------------------------------

void PointComputerManager::SetSampleState(bool state) {
  window_changes_.fetch_add(1);
  for (PointComputer* c : qAsConst(computers_)) {
    if (state)
      c->StartSample();
    else
      c->StopSample();
  }
  sampling_.store(state);
}

void PointComputerManager::SetRecordEnable(bool enable) {
  if (enable) {
    Renumber();
    QList<Tvk11DeviceInfo> list;
    for (auto it = computers_.constBegin(); it != computers_.constEnd(); ++it) {
      LidarProxy* proxy = proxies_ ? proxies_->GetLidarProxy(it.key()) : nullptr;
      if (!proxy) continue;
      if (proxy->lidar_type_ == kLidarTypeInvalid) continue;  // its index stays consumed
      Tvk11DeviceInfo info;
      std::memset(&info, 0, sizeof(info));
      CopyCodeField(it.key(), info.broadcast_code);
      if (proxy->kind_ == LidarProxy::kHubAttached) CopyCodeField(proxy->hub_broadcast_code_, info.hub_broadcast_code);
      info.device_index = uint8_t(it.value()->LidarTvkIndex());
      info.device_type = uint8_t(proxy->lidar_type_);
      info.extrinsic_enable = it.value()->ExtrinsicEnable() ? 1 : 0;
      SetPose(info, proxy->extrinsic_);
      list.append(info);
    }
    if (saver_) {
      saver_->SetDeviceIndexList(list);
      saver_->SetFramesToCome(0);
    }
    recording_ticks_.store(0);
    {
      // A new recording's frames start now; a recording stopped before keeps its own until its last frame.
      std::lock_guard<std::mutex> frames(record_frames_lock_);
      record_frames_ = std::make_shared<RecordingFrames>(record_clock_->NowNs());
    }
    NoteLossesAtRecordStart();
    CoreServices::PrintToLabel2(RecordTimeText(0));
    recording_.store(true, std::memory_order_release);
  } else {
    // The GUI thread does not wait for the frames still open: each computer sets apart what it pulled so far
    // (before it takes another packet), and the recorder takes that on its own thread, behind the frames handed
    // over before and ahead of the finish below, waiting there for one piece of a pull in progress at most, never
    // for a frame tick. What comes after the stop is not recorded.
    const bool was_recording = recording_.load();
    const QString end_text = was_recording ? EndOfRecordingText() : QStringLiteral(" ");
    std::shared_ptr<RecordingFrames> frames;
    std::vector<StopCut> cuts;
    int64_t stop_ns = 0;
    {
      std::lock_guard<std::mutex> shown(record_text_lock_);
      if (was_recording && saver_) {
        record_stopping_.store(true);
        stop_ns = record_clock_->NowNs();
        {
          std::lock_guard<std::mutex> held(record_frames_lock_);
          frames = record_frames_;
        }
        for (PointComputer* c : qAsConst(computers_)) cuts.push_back(StopCut{c->Task(), c->Task()->CutRecording()});
      }
      recording_.store(false, std::memory_order_release);
      CoreServices::PrintToLabel2(end_text);
    }
    if (was_recording && saver_ && frames) {
      saver_->SetFramesToCome(frames->FramesToCome(stop_ns));
      std::shared_ptr<LastFrameGate> gate = last_frame_gate_;
      const bool asked = saver_->RecordLastFrame([gate, frames, cuts, stop_ns](PointRecorder*) {
        std::lock_guard<std::mutex> open(gate->lock);
        if (gate->manager) gate->manager->RecordLastFrame(*frames, cuts, stop_ns);
      });
      if (!asked) {  // the recorder takes nothing any more
        record_stopping_.store(false);
        saver_->SetFramesToCome(0);
      }
    }
    if (saver_) saver_->FinishTvkSaving();
  }
}

void PointComputerManager::RecordLastFrame(RecordingFrames& frames, const std::vector<StopCut>& cuts,
                                           int64_t stop_ns) {
  if (!record_stopping_.load()) return;
  // No manager lock: a frame timer that runs late takes it again as soon as it lets it go, tick after tick, and a
  // waiter that a starved machine wakes too late would wait for as long as that lasts. Each computer's packets
  // are set apart within one piece of a pull (a computer that went set them apart as it went).
  for (const StopCut& c : cuts) {
    PointFrameWindow::TakeCut(c.cut, [&](SelfAdaptBuffer& bytes, const std::vector<ArrivalSpan>& arrivals,
                                         int64_t covered) {
      if (!frames.Add(c.source, bytes, arrivals, stop_ns, covered))
        qCWarning(lcCompute) << "memory ran out: packets of the recording's last frame are lost";
    });
  }
  {
    // Behind the frames a tick in progress hands over; the recorder writes them all once this returns.
    std::lock_guard<std::mutex> out(record_out_lock_);
    std::vector<RecordingFrames::Frame> last = frames.TakeAll(stop_ns);
    HandFrames(last, false);
    saver_->SetFramesToCome(0);  // the recorder has them now
  }
  record_stopping_.store(false);
}

// --- window, recomputation, calibration --------------------------------------------------------------------------

void PointComputerManager::SetFrameWindowSize(int n) {
  if (n < 1) return;
  window_changes_.fetch_add(1);
  for (PointComputer* c : qAsConst(computers_)) c->SetFrameWindowSize(n);
  ring_.SetWindowFrames(n);
  ring_.Reset(size_t(n) * size_t(kSlotReservePerFrame));
  window_size_.store(n);
}

void PointComputerManager::RecomputeLastFrame() {
  if (sampling_.load()) return;
  window_changes_.fetch_add(1);
  const int n = window_size_.load();
  if (computers_.isEmpty()) {
    if (calibrating_) return;
    for (int i = 1; i <= n; ++i) emit MsgUpdateRecomputePoints(i);
    return;
  }
  if (calibrating_) {
    GenerateCaliPcl();
    return;
  }
  recompute_reported_ = 0;
  recomputed_frames_ = 0;
  recompute_expected_ = computers_.size();
  for (PointComputer* c : qAsConst(computers_)) c->RecomputeLastFrame();
}

void PointComputerManager::MsgRecomputeFinishedHandle() {
  if (recompute_expected_ == 0) return;  // the pass was abandoned when the sensors changed
  ++recompute_reported_;
  if (recompute_reported_ < recompute_expected_) return;
  ++recomputed_frames_;
  recompute_reported_ = 0;
  ComposeSlot();
  emit MsgUpdateRecomputePoints(recomputed_frames_);
  if (recomputed_frames_ >= window_size_.load()) {
    recomputed_frames_ = 0;
    recompute_expected_ = 0;
    return;
  }
  for (PointComputer* c : qAsConst(computers_)) c->RecomputeLastFrame();
}

void PointComputerManager::GenerateCaliPcl() {
  if (sampling_.load() || cali_busy_) return;
  if (computers_.isEmpty()) return;
  cali_busy_ = true;
  cali_reported_ = 0;
  cali_expected_ = computers_.size();
  for (PointComputer* c : qAsConst(computers_)) c->GenerateCalibratingPoints();
}

void PointComputerManager::MsgGenerateCalibratingPointsFinishedHandle(QString lidar_id) {
  if (cali_expected_ == 0) return;
  ++cali_reported_;
  emit MsgUpdateCalibratingPoints(lidar_id, cali_reported_);
  if (cali_reported_ >= cali_expected_) {
    cali_reported_ = 0;
    cali_expected_ = 0;
    cali_busy_ = false;
  }
}

void PointComputerManager::ClearData() {
  window_changes_.fetch_add(1);
  for (PointComputer* c : qAsConst(computers_)) c->ClearData();
}

// --- settings ----------------------------------------------------------------------------------------------------

void PointComputerManager::SetCaliState(bool state) {
  for (PointComputer* c : qAsConst(computers_)) c->SetCaliState(state);
  calibrating_ = state;
}

void PointComputerManager::SetCaliColorCodingChosenList(QStringList codes, bool enable) {
  for (auto it = computers_.constBegin(); it != computers_.constEnd(); ++it)
    it.value()->SetCalibrationChosenColorModeEnable(codes.contains(it.key()) ? enable : !enable);
}

void PointComputerManager::SetHighLightList(QStringList codes) {
  for (auto it = computers_.constBegin(); it != computers_.constEnd(); ++it)
    it.value()->SetHighLight(codes.isEmpty() || codes.contains(it.key()));
}

void PointComputerManager::SetLidarPointEnable(QString code, bool enable) {
  if (PointComputer* c = computers_.value(code, nullptr)) c->SetPointEnable(enable);
  if (!proxies_) return;
  if (LidarProxy* p = proxies_->GetLidarProxy(code)) p->points_enabled_ = enable;
  emit proxies_->MsgLidarProxyChanged();
}

void PointComputerManager::GetVisibleLidarList(QStringList& codes) {
  codes.clear();
  for (auto it = computers_.constBegin(); it != computers_.constEnd(); ++it)
    if (it.value()->PointEnable()) codes.append(it.key());
}

void PointComputerManager::SetExtrinsicParam(QString code, LidarExternalParam param) {
  if (PointComputer* c = computers_.value(code, nullptr)) c->SetExtrinsicParam(param);
}

int PointComputerManager::GetExtrinsicParam(QString code, LidarExternalParam& out) {
  PointComputer* c = computers_.value(code, nullptr);
  if (TVK_FAIL_IF(!c, lcCompute, "no computer for this lidar")) return -1;
  c->GetExtrinsicParam(out);
  return 1;
}

void PointComputerManager::GetExtrinsicParams(QMap<QString, LidarExternalParam>& out) {
  out.clear();
  if (!manager_lock_.try_lock_for_ms(50)) return;
  std::lock_guard<TimedMutex> lock(manager_lock_, std::adopt_lock);
  for (auto it = computers_.constBegin(); it != computers_.constEnd(); ++it) {
    LidarExternalParam p;
    it.value()->GetExtrinsicParam(p);
    out.insert(it.key(), p);
  }
}

void PointComputerManager::GetExtrinsicParams(QMap<int, LidarExternalParam>& out) {
  out.clear();
  if (!manager_lock_.try_lock_for_ms(50)) return;
  std::lock_guard<TimedMutex> lock(manager_lock_, std::adopt_lock);
  for (PointComputer* c : qAsConst(computers_)) {
    LidarExternalParam p;
    c->GetExtrinsicParam(p);
    out.insert(c->LidarTvkIndex(), p);
  }
}

void PointComputerManager::UpdateLastExtrinsicParam() {
  for (PointComputer* c : qAsConst(computers_)) c->UpdateLastExtrinsicParam();
}

void PointComputerManager::GetLidarCalibratingPoints(QString code, DisplayCloud& cloud) {
  cloud.clear();
  if (PointComputer* c = computers_.value(code, nullptr)) c->GetCalibratingPoint(cloud);
}

void PointComputerManager::ReturnRestingPages() {
  ring_.ReturnShownPages();
  if (!manager_lock_.try_lock()) return;
  std::lock_guard<TimedMutex> lock(manager_lock_, std::adopt_lock);
  for (PointComputer* c : qAsConst(computers_))
    if (c) c->ReturnRestingPages();
}

uint64_t PointComputerManager::PointsLeftOut() const {
  uint64_t left_out = 0;
  for (PointComputer* c : qAsConst(computers_)) left_out += c->Task()->SkippedRecords();
  return left_out;
}

void PointComputerManager::GetLastBaseWindowPoints(DisplayCloud& cloud) {
  std::lock_guard<TimedMutex> lock(manager_lock_);
  for (PointComputer* c : qAsConst(computers_)) c->GetLastFramePoint(cloud);
}

void PointComputerManager::GetLastWindowPoints(DisplayCloud& cloud) {
  std::lock_guard<TimedMutex> lock(manager_lock_);
  const int n = window_size_.load();
  for (int i = 0; i < n; ++i)
    for (PointComputer* c : qAsConst(computers_)) c->GetWindowFramePoint(i, cloud);
}

int PointComputerManager::GetLastWindowData(QVector<PclPointDetail>& records) {
  std::lock_guard<TimedMutex> lock(manager_lock_);
  const int n = window_size_.load();
  for (int i = 0; i < n; ++i)
    for (PointComputer* c : qAsConst(computers_)) c->GetWindowFrameData(i, records);
  return n;
}

bool PointComputerManager::ReadWindow(const TakenFrameSink& take, const std::function<bool()>& stopped,
                                      TakenFrame::Parts parts) {
  const uint64_t changes = window_changes_.load();
  const auto going_on = [&] { return window_changes_.load() == changes && !(stopped && stopped()); };
  const int frames = window_size_.load();
  int sensors = 0;
  {
    std::lock_guard<TimedMutex> lock(manager_lock_);
    if (!going_on()) return false;
    sensors = computers_.size();
  }
  TakenFrame frame(parts);
  for (int k = 0; k < frames; ++k) {
    for (int i = 0; i < sensors; ++i) {
      {
        std::lock_guard<TimedMutex> lock(manager_lock_);
        // A frame that cannot be taken (its read lock stayed busy) leaves the window read incomplete.
        if (!going_on() || computers_.size() != sensors ||
            !std::next(computers_.constBegin(), i).value()->window().TakeWindowFrame(k, frame))
          return false;
      }
      take(frame);
    }
  }
  return going_on();
}

int PointComputerManager::UpdateLastFrameDataToSaver() {
  if (TVK_FAIL_IF(computers_.isEmpty(), lcCompute, "no lidar computers")) return -1;
  TakenWindow window;
  if (!ReadWindow([&window](TakenFrame& frame) { window.Add(frame); }, nullptr, TakenFrame::Parts::kRecordsOnly)) {
    qCWarning(lcCompute) << "the window on display could not be read whole for the export";
    return -1;
  }
  if (saver_) saver_->AddLastDisplayFrameData(std::make_shared<const TakenWindow>(std::move(window)));
  return 1;
}

void PointComputerManager::MsgUpdateSlidingWindowTimeoutHandle() {
  for (PointComputer* c : qAsConst(computers_)) c->UpdateWindowMemerySpace();
}

// ---------------------------------------------------------------------------------------------------------------
// PointFrameTimer

PointFrameTimer::PointFrameTimer(PointComputerManager* manager) : manager_(manager) {
  // Precise cadence; ticks missed during a stall are skipped, not replayed in a burst.
  thread_.SetTick(
      kIntervalMs,
      [this] {
        const auto now = std::chrono::steady_clock::now();
        if (last_tick_ != std::chrono::steady_clock::time_point{}) {
          const auto gap = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now - last_tick_).count());
          if (gap > longest_gap_ms_.load()) longest_gap_ms_.store(gap);
        }
        last_tick_ = now;
        emit MsgTimeout();
        if (ticks_connected_.load()) FrameTimeoutHandle();
      },
      WorkerThread::FirstTick::kAfterInterval, WorkerThread::Stall::kSkipMissed);
  thread_.SetTicking(true);
}

PointFrameTimer::~PointFrameTimer() {
  // The owner deletes the timer once Stop() returned true; this only ends a thread that was never stopped.
  Stop(5000);
}

void PointFrameTimer::MsgInitTimerHandle() { thread_.Start(); }

bool PointFrameTimer::IsRunning() const { return thread_.IsRunning(); }

bool PointFrameTimer::Stop(int timeout_ms) {
  const bool was_late = late_;
  const bool ended = thread_.Stop(WorkerThread::StopMode::kDropPending, timeout_ms);
  late_ = !ended;
  if (!ended && !was_late) qCWarning(lcCompute) << "frame timer did not stop in time";
  if (ended && was_late) qCWarning(lcCompute) << "frame timer stopped late";
  return ended;
}

void PointFrameTimer::FrameTimeoutHandle() {
  if (manager_) manager_->UpdatePointFrame([this] { thread_.MarkProgress(); });
  emit MsgUpdateFrame();
}
