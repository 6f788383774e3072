/*
 * Runs one recording at a time: a tasker on a worker thread does the indexing, playing and
 * seeking, and the player turns calls from the windows into signals queued to it. OpenFile
 * prepares a tasker and swaps it in through StopTasker and InstallTasker; the tasker's reports
 * come back queued and are relayed. A seek is counted report by report, and requests that arrive
 * meanwhile wait for its end. tasker_ changes under tasker_change_, so readers on other threads
 * hold that lock, and window_changes_ tells a long read that its window is outdated.
 */
#include "zub_player.h"

#include <QPointer>
#include <cmath>

#include "base/core_services.h"
#include "base/soft_check.h"
#include "files/files_log.h"
#include "files/tvk/pcl_saver.h"
#include "files/tvk/recording_format.h"
#include "play_tasker.h"

ZubPlayer* ZubPlayer::instance_ = nullptr;

namespace {
constexpr int kPlayerStopWaitMs = 10000;
}  // namespace

ZubPlayer::ZubPlayer(QObject* parent) : QObject(parent) { Constructor(); }

void ZubPlayer::Constructor() {
  // A second player returns here without a thread, which is why OpenFile and StopTasker test
  // thread_ before using it.
  if (instance_) return;
  instance_ = this;
  thread_ = std::make_unique<WorkerQThread>(QStringLiteral("ZubPlayer"), lcFiles());
  // The shut-down step may run after the player has been destroyed; the QPointer is then null and
  // the step does nothing.
  QPointer<ZubPlayer> self(this);
  CoreServices::AddShutdownStepIfCore(QStringLiteral("ZubPlayer"), [self] {
    if (self) self->Shutdown();
  });
}

ZubPlayer::~ZubPlayer() {
  Shutdown();
  // A tasker still working after the bounded waits stays with its thread (said so as the thread is let go);
  // its queued reports to this player are dropped with it.
  thread_.reset();
  if (instance_ == this) instance_ = nullptr;
}

ZubPlayer* ZubPlayer::Instance() { return instance_; }

void ZubPlayer::Shutdown() {
  StopTasker();
  playing_.store(false);
  seeking_.store(false);
  ForgetAskedDuringSeek();
  play_timer_state_.store(false);
}

// The counter rises before the lock is taken, so a ReadWindow in progress gives up at its next
// check instead of copying further frames. Clearing tasker_ under the lock waits for a reader that
// is using it and keeps later ones off before the thread is stopped.
bool ZubPlayer::StopTasker() {
  window_changes_.fetch_add(1);
  {
    std::lock_guard<std::mutex> lock(tasker_change_);
    tasker_ = nullptr;
  }
  if (!thread_) return true;
  // The tasker is deleted on the player thread as it finishes; one still working is left rather than free
  // what its thread uses.
  return thread_->Stop(kPlayerStopWaitMs);
}

// The caller owns the result. Null stands for any other version, including the negative results of
// CheckFileFormat, and makes OpenFile refuse the file.
PlayTasker* ZubPlayer::MakeTasker(int format_version) {
  if (format_version == tvk_format::kFormatVer10) return new TvkVer10Tasker;
  if (format_version == tvk_format::kFormatVer11) return new TvkVer11Tasker;
  return nullptr;
}

int ZubPlayer::CheckFileType(QString path) {
  const int version = tvk_format::CheckFileFormat(path);
  if (version == -2) return int(FileCheck::kUnreadable);
  if (TVK_FAIL_IF(version != tvk_format::kFormatVer10 && version != tvk_format::kFormatVer11, lcFiles,
                  "unknown recording format version"))
    return int(FileCheck::kInvalidType);
  // Kept so that OpenFile need not examine the same file again. A failed check leaves the earlier
  // pair in place, which does no harm because OpenFile compares the path.
  checked_path_ = path;
  checked_version_ = version;
  return int(FileCheck::kRecording);
}

bool ZubPlayer::OpenFile(QString path) {
  if (!thread_) return false;  // not the instance
  // The remembered version counts only for the very path that was checked; 0 means nothing is
  // remembered and the file is examined now. The pair is cleared after a successful opening, so
  // opening the path again examines it afresh.
  int version = (path == checked_path_) ? checked_version_ : 0;
  if (version == 0) version = tvk_format::CheckFileFormat(path);
  PlayTasker* tasker = MakeTasker(version);
  if (!tasker) return false;
  // The new tasker opens its file while the old one is still installed, so a failure up to this
  // point leaves the loaded recording untouched. Until InstallTasker adopts it, the new tasker
  // belongs to this function and is deleted on each early return.
  if (!tasker->OpenFile(path)) {
    delete tasker;
    return false;
  }
  if (!StopTasker()) {
    delete tasker;
    return false;
  }
  playing_.store(false);
  seeking_.store(false);
  ForgetAskedDuringSeek();
  play_timer_state_.store(false);
  InstallTasker(tasker);
  indexing_text_.clear();
  file_name_ = path;
  format_version_ = version;
  checked_path_.clear();
  checked_version_ = 0;
  return true;
}

// The order matters: connections and display settings are in place before the thread starts, and
// tasker_ is published last, so a reader on another thread cannot meet a half-prepared tasker. The
// connections are queued, so each slot runs on its receiver's thread and signals wait there in the
// order they were emitted.
void ZubPlayer::InstallTasker(PlayTasker* tasker) {
  thread_->Adopt(tasker);
  connect(this, &ZubPlayer::MsgSetPlayState, tasker, &PlayTasker::MsgSetPlayStateHandle, Qt::QueuedConnection);
  connect(this, &ZubPlayer::MsgInitFile, tasker, &PlayTasker::MsgInitFileHandle, Qt::QueuedConnection);
  connect(this, &ZubPlayer::MsgChangePlaySpeed, tasker, &PlayTasker::MsgChangePlaySpeedHandle,
          Qt::QueuedConnection);
  connect(this, &ZubPlayer::MsgSetPlayTimerState, tasker, &PlayTasker::MsgSetPlayTimerStateHandle,
          Qt::QueuedConnection);
  connect(this, &ZubPlayer::MsgRecomputeWindow, tasker, &PlayTasker::MsgComputeWindowHandle, Qt::QueuedConnection);
  connect(tasker, &PlayTasker::MsgUpdatePoints, this, &ZubPlayer::MsgUpdatePclHandle, Qt::QueuedConnection);
  connect(tasker, &PlayTasker::MsgInitFilePercent, this, &ZubPlayer::MsgInitFilePercentHandle,
          Qt::QueuedConnection);
  connect(tasker, &PlayTasker::MsgFrameChanged, this, &ZubPlayer::MsgFrameChangedHandle, Qt::QueuedConnection);
  connect(tasker, &PlayTasker::MsgPlayFinished, this, &ZubPlayer::MsgPlayFinished, Qt::QueuedConnection);
  connect(tasker, &PlayTasker::MsgRecomputeFrameFinished, this, &ZubPlayer::MsgRecoputeFrameFinishedHandle,
          Qt::QueuedConnection);
  connect(tasker, &PlayTasker::MsgRecomputeFrameFailed, this, &ZubPlayer::MsgRecomputeFrameFailedHandle,
          Qt::QueuedConnection);
  connect(tasker, &PlayTasker::MsgFrameRefused, this, &ZubPlayer::MsgFrameRefused, Qt::QueuedConnection);
  tasker->SetDisplaySettings(display_);
  thread_->Start(QThread::InheritPriority);
  {
    std::lock_guard<std::mutex> lock(tasker_change_);
    tasker_ = tasker;
  }
  // The size belongs to the player and outlives a recording: one chosen for the last recording
  // carries over to this one.
  tasker->SetFrameWindowSize(window_size_.load());
}

// Returns at once, since the signal is queued; the outcome arrives later in
// MsgInitFilePercentHandle.
void ZubPlayer::InitFileDetail() { emit MsgInitFile(); }

// ---------------------------------------------------------------------------------------------------------------
// Forwarders

void ZubPlayer::StartPlay() {
  window_changes_.fetch_add(1);
  emit MsgSetPlayState(true);
  playing_.store(true);
  play_timer_state_.store(true);
}

void ZubPlayer::StopPlay() {
  emit MsgSetPlayState(false);
  playing_.store(false);
  play_timer_state_.store(false);
}

bool ZubPlayer::SetPlaySpeed(float times) {
  // Written as a negated comparison so that NaN, which compares false with everything, is refused
  // too; isfinite then rejects infinity.
  if (!(times > 0.0f) || !std::isfinite(times)) return false;
  emit MsgChangePlaySpeed(times);
  return true;
}

void ZubPlayer::SetFrameWindowSize(int n) {
  if (!tasker_ || n < 1) return;
  if (seeking_.load()) {
    // The running seek computes the window it began with; the new size (and the recompute that follows a change
    // of it) comes when it ends, so the window shown is never left at the old size.
    window_after_seek_ = n;
    return;
  }
  window_changes_.fetch_add(1);
  tasker_->SetFrameWindowSize(n);
  // Stored only when the size is really applied, so during a seek FrameWindowSize still returns
  // the size that seek works with.
  window_size_.store(n);
}

void ZubPlayer::SetPlayTimerState(bool on) {
  if (!tasker_) return;
  play_timer_state_.store(on);
  tasker_->SetPlayTimerEnable(on);
  emit MsgSetPlayTimerState(on);
}

// Sets up the state by which the finished handler counts reports, before the request goes out.
// With index 40 and a window of 3, reports for 40, 41 and 42 are expected in that order and the
// third ends the seek. A forced seek takes a new number, so the replaced one's reports no longer
// match; requests already waiting stay until the new seek ends.
void ZubPlayer::MoveToFrame(int index, bool force) {
  if (!tasker_) return;
  if (!force && seeking_.load()) return;
  window_changes_.fetch_add(1);
  seek_expected_frame_ = index;
  seek_recomputed_ = 0;
  seeking_.store(true);
  seek_window_size_ = window_size_.load();
  ++seek_number_;
  // playing_ stays true while only the timer is paused; that is how the handlers know to switch
  // the timer on again when the seek ends.
  if (playing_.load()) SetPlayTimerState(false);
  tasker_->BeginWindowRecompute();
  // The player thread recomputes the whole window at once (no round trip through this thread per frame).
  emit MsgRecomputeWindow(index, seek_window_size_, seek_number_);
}

void ZubPlayer::MsgRecoputeFrameFinishedHandle(int frame_index, int seek) {
  // Reports of a seek that a forced one replaced are not part of the running seek.
  if (!seeking_.load() || seek != seek_number_ || frame_index != seek_expected_frame_) return;
  ++seek_recomputed_;
  seek_expected_frame_ = frame_index + 1;
  emit MsgUpdateRecomputePoints(seek_recomputed_);
  if (seek_recomputed_ < seek_window_size_) return;
  // Must be cleared before RunAskedDuringSeek, or the calls made there would see a running seek
  // and merely put the requests off again.
  seeking_.store(false);
  if (playing_.load()) SetPlayTimerState(true);
  RunAskedDuringSeek();
}

// Ends the seek early but otherwise as a full one does. For a window of 4 from frame 10 that fails
// at 12, frames 10 and 11 have been counted, the timer resumes if playing, and waiting requests
// run.
void ZubPlayer::MsgRecomputeFrameFailedHandle(int frame_index, int seek) {
  if (!seeking_.load() || seek != seek_number_ || frame_index != seek_expected_frame_) return;
  // The frame cannot be read: the seek ends with the frames recomputed so far.
  seeking_.store(false);
  if (playing_.load()) SetPlayTimerState(true);
  RunAskedDuringSeek();
}

void ZubPlayer::RecomputePcl() {
  if (!tasker_) return;
  if (seeking_.load()) {
    recompute_after_seek_ = true;  // the running seek may have read the frames with the settings before
    return;
  }
  // A recompute is a seek to the frame the window already starts at, so it follows the same
  // counting and also marks the window as changed.
  MoveToFrame(tasker_->CurrentFrameIndex(), false);
}

// The requests are copied and cleared first, because RecomputePcl starts a new seek that must
// begin with none pending. The size goes before the recompute so that this seek already covers the
// new window.
void ZubPlayer::RunAskedDuringSeek() {
  const int window = window_after_seek_;
  const bool recompute = recompute_after_seek_;
  ForgetAskedDuringSeek();
  if (window > 0) SetFrameWindowSize(window);
  if (recompute) RecomputePcl();
}

void ZubPlayer::ForgetAskedDuringSeek() {
  window_after_seek_ = 0;
  recompute_after_seek_ = false;
}

float ZubPlayer::SpeedReached() const { return tasker_ ? tasker_->SpeedReached() : 0.0f; }

int ZubPlayer::GetCurrentFrameIndex() { return tasker_ ? tasker_->CurrentFrameIndex() : -1; }
int ZubPlayer::GetTotalFrameCount() { return tasker_ ? tasker_->TotalFrameCount() : -1; }

void ZubPlayer::SetRecordEnable(bool enable) {
  if (tasker_) tasker_->SetRecordFileEnable(enable);
}

void ZubPlayer::SetDisplaySettings(std::shared_ptr<DisplaySettingsHolder> display) {
  // Null is replaced by a fresh holder, so display_ always points to one when InstallTasker passes
  // it on.
  display_ = display ? std::move(display) : std::make_shared<DisplaySettingsHolder>();
}

void ZubPlayer::ClearData() {
  window_changes_.fetch_add(1);
  if (tasker_) tasker_->ClearData();
}

// Reads tasker_ without the lock and so belongs on the GUI thread, the one that changes the
// pointer. GetLastWindowPoints and GetLastWindowData lock because other threads call them.
int ZubPlayer::GetLastBaseWindowPointsControl(std::shared_ptr<DisplayCloud>& cloud, int& slot,
                                              std::vector<size_t>* frame_bounds) {
  return tasker_ ? tasker_->GetLastBaseWindowPointsControl(cloud, slot, frame_bounds) : -1;
}

void ZubPlayer::ReleaseLastBaseWindowControl(int slot) {
  if (tasker_) tasker_->ReleaseLastBaseWindowControl(slot);
}

void ZubPlayer::ReturnRestingPages() {
  if (tasker_) tasker_->ReturnRestingPages();
}

void ZubPlayer::GetLastWindowPoints(DisplayCloud& cloud) {
  std::lock_guard<std::mutex> lock(tasker_change_);
  if (tasker_) tasker_->GetLastWindowPoints(cloud);
}

void ZubPlayer::GetLastWindowData(QVector<PclPointDetail>& details) {
  std::lock_guard<std::mutex> lock(tasker_change_);
  if (tasker_) tasker_->GetLastWindowData(details);
}

bool ZubPlayer::ReadWindow(const TakenFrameSink& take, const std::function<bool()>& stopped,
                           TakenFrame::Parts parts) {
  const uint64_t changes = window_changes_.load();
  // Also evaluated with tasker_change_ held, so `stopped` must not call a player method that takes
  // this lock: the mutex is not recursive.
  const auto going_on = [&] { return window_changes_.load() == changes && !(stopped && stopped()); };
  int frames = 0;
  std::vector<int> occupied;
  {
    std::lock_guard<std::mutex> lock(tasker_change_);
    if (!tasker_ || !going_on()) return false;
    frames = tasker_->WindowSize();
    occupied = tasker_->DeviceSlots();
  }
  // One object is refilled for each frame, so `take` has to copy or move out whatever it wants to
  // keep before it returns.
  TakenFrame frame(parts);
  // Two frames with devices in slots 0 and 3 are handed over as (0,0), (0,3), (1,0), (1,3). The
  // lock is released after each one, so OpenFile can get in between.
  for (int k = 0; k < frames; ++k) {
    for (int slot : occupied) {
      {
        std::lock_guard<std::mutex> lock(tasker_change_);
        // A frame that cannot be taken leaves the window read incomplete: it is not the window on display.
        if (!tasker_ || !going_on() || !tasker_->TakeWindowFrame(k, slot, frame)) return false;
      }
      take(frame);
    }
  }
  // Catches a change during the last `take`. A window without frames gets here directly and counts
  // as read.
  return going_on();
}

void ZubPlayer::UpdateLastFrameToSaver() {
  PclSaver* saver = CoreServices::Manager<PclSaver>();
  if (!saver) return;
  TakenWindow window;
  if (!ReadWindow([&window](TakenFrame& frame) { window.Add(frame); }, nullptr, TakenFrame::Parts::kRecordsOnly)) {
    // Without a recording an empty window is expected, so the warning is kept for a loaded one.
    if (tasker_) qCWarning(lcFiles) << "the window on display could not be read whole for the export";
    window = TakenWindow();
  }
  saver->AddLastDisplayFrameData(std::make_shared<const TakenWindow>(std::move(window)));
}

void ZubPlayer::GetDeviceInfoList(QList<Tvk11DeviceInfo>& list) {
  if (tasker_) tasker_->GetDeviceInfoList(list);
}

bool ZubPlayer::IsVisible(int index) { return tasker_ ? tasker_->IsLidarVisible(index) : false; }

void ZubPlayer::SetLidarPclVisible(int index, bool visible) {
  if (!tasker_) return;
  tasker_->SetLidarVisible(index, visible);
  emit MsgTvkLidarChanged();
}

void ZubPlayer::SetHighLightLidarList(QStringList serials) {
  if (tasker_) tasker_->SetHighLightLidarList(serials);
}

// ---------------------------------------------------------------------------------------------------------------
// Relayed reports

void ZubPlayer::MsgUpdatePclHandle() { emit MsgUpdatePointFrame(); }

void ZubPlayer::MsgFrameChangedHandle(int frame) {
  // Reports still queued when the timer was switched off, for instance by a seek during play, are
  // dropped here so they don't move the shown position.
  if (play_timer_state_.load()) emit MsgFrameChagned(frame);
}

void ZubPlayer::MsgInitFilePercentHandle(int percent) {
  // A (re-)indexed recording starts without a seek chain: reports of one started before will not come.
  if (percent > 100 || percent < 0) {
    seeking_.store(false);
    ForgetAskedDuringSeek();
  }
  // The text is fetched before MsgInitFilePercent is emitted, so a listener that reads
  // IndexingText on 101 or -1 gets the one for this run.
  if (tasker_ && percent > 100) {
    indexing_text_ = tasker_->DamageText();
    if (!indexing_text_.isEmpty()) CoreServices::PrintToLabel2(QStringLiteral("  ") + indexing_text_);
  } else if (tasker_ && percent < 0) {
    indexing_text_ = tasker_->IndexingError();
  }
  emit MsgInitFilePercent(percent);
  if (percent > 100) emit MsgTvkLidarChanged();
}
