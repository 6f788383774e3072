#include "compute_pcl_module.h"

#include "compute/compute_log.h"

#include <QMetaObject>
#include <QDebug>
#include <QPointer>
#include <mutex>

#include "base/core_services.h"
#include "base/thread_mailbox.h"
#include "point_computer.h"
#include "point_computer_manager.h"

ComputePclModule* ComputePclModule::instance_ = nullptr;

ComputePclModule::SlotLease::SlotLease(ComputePclModule* module) : module_(module) {
  int index = -1;
  if (module_ && module_->GetLastBaseWindowPointsControl(cloud_, index, &frame_bounds_) == 1) index_ = index;
}

void ComputePclModule::SlotLease::Release() {
  if (index_ < 0) return;
  module_->ReleaseLastBaseWindowPointsControl(index_);
  index_ = -1;
  cloud_.reset();
  frame_bounds_.clear();
}

struct ComputePclModule::TickGate {
  std::mutex mutex;
  ComputePclModule* module = nullptr;  // null once closed
};

ComputePclModule::ComputePclModule(LidarProxyManager* proxies, PointRecorder* saver, int node_reserve,
                                   std::shared_ptr<DisplaySettingsHolder> display)
    : gate_(std::make_shared<TickGate>()),
      display_(display ? std::move(display) : std::make_shared<DisplaySettingsHolder>()) {
  gate_->module = this;
  mailbox_ = new ThreadMailbox(this);
  manager_ = new PointComputerManager(proxies, saver, node_reserve, display_);
  timer_ = new PointFrameTimer(manager_);
  Constructor();
}

ComputePclModule::~ComputePclModule() {
  Shutdown();
  {
    std::lock_guard<std::mutex> lock(gate_->mutex);  // a tick's call into this module has returned
    gate_->module = nullptr;
  }
  if (!timer_ended_) timer_ended_ = timer_->Stop(kLateStopStallMs);
  if (timer_ended_) {
    delete timer_;
    delete manager_;
  } else {
    // Stalled in a tick: the timer, the manager and its computers stay with the thread rather than be freed
    // under it.
    qCWarning(lcCompute) << "frame timer still runs: the point pipeline is left to it";
  }
  if (instance_ == this) instance_ = nullptr;
}

ComputePclModule* ComputePclModule::Instance() { return instance_; }

void ComputePclModule::Constructor() {
  if (!instance_) instance_ = this;
  // The frame timer runs its own thread; requests to it are single words, so the calls are direct.
  connect(this, &ComputePclModule::MsgInitFrameTimer, timer_, &PointFrameTimer::MsgInitTimerHandle,
          Qt::DirectConnection);
  connect(this, &ComputePclModule::MsgSetSampleStatus, timer_, &PointFrameTimer::MsgSetSampleStateHandle,
          Qt::DirectConnection);
  connect(this, &ComputePclModule::MsgChangeIntegralTime, timer_, &PointFrameTimer::MsgChangeIntegralTimeHandle,
          Qt::DirectConnection);
  const auto through_gate = [gate = gate_](void (ComputePclModule::*handler)()) {
    return [gate, handler] {
      std::lock_guard<std::mutex> lock(gate->mutex);
      if (gate->module) (gate->module->*handler)();
    };
  };
  connect(timer_, &PointFrameTimer::MsgUpdateFrame, this, through_gate(&ComputePclModule::OnFrameTick),
          Qt::DirectConnection);
  connect(timer_, &PointFrameTimer::MsgTimeout, this, through_gate(&ComputePclModule::OnTimerTick),
          Qt::DirectConnection);
  connect(manager_, &PointComputerManager::MsgUpdateRecomputePoints, this, &ComputePclModule::MsgUpdateRecomputePoints);
  connect(manager_, &PointComputerManager::MsgUpdatePointFrame, this, &ComputePclModule::MsgUpdatePointFrame);
  connect(manager_, &PointComputerManager::MsgUpdateCalibratingPoints, this,
          &ComputePclModule::MsgUpdateCalibratingPoints);
  QPointer<ComputePclModule> self(this);
  CoreServices::AddShutdownStepIfCore("ComputePclModule", [self] {
    if (self) self->Shutdown();
  });
  emit MsgInitFrameTimer();
}

void ComputePclModule::Shutdown(int timeout_ms) {
  if (shut_down_) return;
  shut_down_ = true;
  // From here on the proxies belong to whichever pipeline comes next, even while this one's threads end late.
  manager_->LeaveProxies();
  timer_->MsgSetSampleStateHandle(false);
  // The computers' passes end first: a frame tick in progress waits for their frame locks, and a pass over a
  // full hand-over buffer can take seconds on a loaded machine.
  manager_->RequestStopAllComputers();
  bool timer_ended = timer_->Stop(timeout_ms);
  mailbox_->Close();
  manager_->SetSampleState(false);
  manager_->StopAllComputers(timeout_ms);
  // A late tick still uses the computers, the recorder and the core: the teardown after this step waits for it
  // while it moves on.
  if (!timer_ended) timer_ended = timer_->Stop(kLateStopStallMs);
  timer_ended_ = timer_ended;
}

void ComputePclModule::OnFrameTick() {
  // At most one announcement waits in the GUI queue: when drawing is slower than the ticks, the ticks in
  // between fold into it and the display leases every slot composed meanwhile, in turn, when it gets there.
  if (frame_pending_.exchange(true)) {
    frames_coalesced_.fetch_add(1);
    return;
  }
  mailbox_->Post([this] {
    frame_pending_.store(false);
    // Nothing new when the display took this tick's frame already (with an earlier announcement) or the tick
    // composed none: a lease now would hand out an older slot in turn and step the view back in time (after a
    // stop, the view would stand on that old frame, empty when it was composed while the points were hidden).
    if (!manager_->HasUnleasedFrame()) return;
    frames_announced_.fetch_add(1);
    emit MsgUpdatePointFrame();
  });
}

void ComputePclModule::OnTimerTick() {
  if (timeout_pending_.exchange(true)) return;
  mailbox_->Post([this] {
    timeout_pending_.store(false);
    manager_->MsgUpdateSlidingWindowTimeoutHandle();
  });
}

bool ComputePclModule::IsCalibrating() const { return manager_->IsCalibrating(); }

void ComputePclModule::StartSample() {
  manager_->SetSampleState(true);
  emit MsgSetSampleStatus(true);
}

void ComputePclModule::StopSample() {
  // The frame ticks end before the pulls: a frame closed after the last pull would be empty, and the empty
  // frames would push the last picture out of the view that stands still after the stop.
  emit MsgSetSampleStatus(false);
  manager_->SetSampleState(false);
}

bool ComputePclModule::IsSampling() const { return manager_->IsSampling(); }
void ComputePclModule::SetRecordEnable(bool enable) { manager_->SetRecordEnable(enable); }
void ComputePclModule::SetFrameWindowSize(int n) { manager_->SetFrameWindowSize(n); }
int ComputePclModule::FrameWindowSize() const { return manager_->FrameWindowSize(); }
void ComputePclModule::RecomputeCurPcl() { manager_->RecomputeLastFrame(); }
void ComputePclModule::GenerateCaliPcl() { manager_->GenerateCaliPcl(); }
void ComputePclModule::ClearData() { manager_->ClearData(); }
void ComputePclModule::SetLidarPointEnable(QString code, bool enable) { manager_->SetLidarPointEnable(code, enable); }

int ComputePclModule::GetLastBaseWindowPointsControl(std::shared_ptr<DisplayCloud>& cloud, int& index,
                                                     std::vector<size_t>* frame_bounds) {
  return manager_->GetLastBaseWindowPointsControl(cloud, index, frame_bounds);
}

void ComputePclModule::ReleaseLastBaseWindowPointsControl(int index) {
  manager_->ReleaseLastBaseWindowPointsControl(index);
}

void ComputePclModule::ReturnRestingPages() { manager_->ReturnRestingPages(); }
uint64_t ComputePclModule::PointsLeftOut() const { return manager_->PointsLeftOut(); }

void ComputePclModule::GetLastBaseWindowPoints(DisplayCloud& cloud) { manager_->GetLastBaseWindowPoints(cloud); }
int ComputePclModule::GetLastWindowData(QVector<PclPointDetail>& records) {
  return manager_->GetLastWindowData(records);
}
void ComputePclModule::GetLastWindowPoints(DisplayCloud& cloud) { manager_->GetLastWindowPoints(cloud); }
bool ComputePclModule::ReadWindow(const TakenFrameSink& take, const std::function<bool()>& stopped) {
  return manager_->ReadWindow(take, stopped);
}
void ComputePclModule::GetLidarCalibratingPoints(QString code, DisplayCloud& cloud) {
  manager_->GetLidarCalibratingPoints(code, cloud);
}
void ComputePclModule::SetCaliState(bool state) { manager_->SetCaliState(state); }
void ComputePclModule::SetExtrinsicParam(QString code, LidarExternalParam param) {
  manager_->SetExtrinsicParam(code, param);
}
int ComputePclModule::GetExtrinsicParam(QString code, LidarExternalParam& out) {
  return manager_->GetExtrinsicParam(code, out);
}
void ComputePclModule::GetExtrinsicParams(QMap<QString, LidarExternalParam>& out) {
  manager_->GetExtrinsicParams(out);
}
void ComputePclModule::GetExtrinsicParams(QMap<int, LidarExternalParam>& out) { manager_->GetExtrinsicParams(out); }
void ComputePclModule::UpdateLastExtrinsicParam() { manager_->UpdateLastExtrinsicParam(); }
int ComputePclModule::UpdateLastFrameDataToSaver() { return manager_->UpdateLastFrameDataToSaver(); }
void ComputePclModule::GetVisibleLidarList(QStringList& codes) { manager_->GetVisibleLidarList(codes); }
void ComputePclModule::SetCaliColorCodingChosenList(QStringList codes, bool enable) {
  manager_->SetCaliColorCodingChosenList(codes, enable);
}
void ComputePclModule::SetHighLightList(QStringList codes) { manager_->SetHighLightList(codes); }
