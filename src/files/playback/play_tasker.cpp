/*
 * Plays a recording frame by frame and recomputes single frames for a seek, sharing one path for
 * both. A timer tick or a seek calls ComputeFrame, which reads the frame, splits it into packages
 * and hands them to the devices. Their completion signals are counted, and the last one leads to
 * FinishFrame, which closes the frame, composes it for display and moves on. The flag
 * frame_in_flight_ allows a single frame at a time, so a seek arriving meanwhile waits. Indexing
 * must have ended before frames can play, because that is when the devices and the frame count are
 * set.
 */
#include "play_tasker.h"

#include <QTimer>
#include <cmath>

#include "base/core_services.h"
#include "base/memory_pages.h"
#include "base/soft_check.h"
#include "compute/frame_close.h"
#include "file_lidar.h"
#include "file_lidar_computer.h"
#include "files/files_log.h"
#include "files/point_budget.h"
#include "files/tvk/pcl_saver.h"
#include "files/tvk/point_cloud_file.h"
#include "files/tvk/tvk_ver10_file.h"
#include "files/tvk/tvk_ver11_file.h"

namespace {
// Frame period in milliseconds at speed 1.0, from which MsgChangePlaySpeedHandle derives the timer
// interval.
constexpr int kPlayFrameMs = 50;
}  // namespace

PlayTasker::PlayTasker(int format_version, PointCloudFile* reader, QObject* parent)
    : QObject(parent), reader_(reader), format_version_(format_version) {
  reader_->setParent(this);
  // Direct, so the handler runs inside the reader's emit during InitFile: once the reader has sent
  // 101, the devices and the frame count are already in place.
  connect(reader_, &PointCloudFile::MsgInitFilePercent, this, &PlayTasker::MsgInitFilePercentHandle,
          Qt::DirectConnection);
  // Borrowed, not owned: the destructor leaves it alone, and each use here allows for null.
  saver_ = CoreServices::Manager<PclSaver>();
  display_ = std::make_shared<DisplaySettingsHolder>();
}

// The devices have no parent and must be deleted by hand. This happens while the reader still
// exists, since the reader is a child and goes later, in the QObject destructor.
PlayTasker::~PlayTasker() {
  DeleteDevices();
  delete play_timer_;
}

// Visits the occupied slots in index order and takes no lock itself. Callers on other threads must
// hold devices_lock_, which is not recursive, so locking here would deadlock them. The player
// thread may call it without the lock because the array is written on that same thread.
template <typename F>
void PlayTasker::ForEachDevice(F&& f) {
  for (FileLidar* device : devices_)
    if (device) f(device);
}

void PlayTasker::DeleteDevices() {
  // The pointers are moved out under the lock and deleted after it is released. Other threads then
  // find either the whole old set or empty slots, and do not wait for the destructors.
  std::array<FileLidar*, kMaxDevices> old{};
  {
    std::lock_guard<std::mutex> lock(devices_lock_);
    old = devices_;
    devices_.fill(nullptr);
    device_count_ = 0;
    device_list_.clear();
  }
  for (FileLidar* device : old) delete device;
}

QString PlayTasker::FileName() const { return reader_->FileName(); }
uint64_t PlayTasker::BytesRead() const { return reader_->BytesRead(); }

QString PlayTasker::IndexingError() const { return reader_->LastError(); }

QString PlayTasker::DamageText() const { return reader_->DamageText(); }

QString PlayTasker::FileInfoText() const {
  return QStringLiteral("  ") + reader_->FileName() + QStringLiteral("  ") +
         (format_version_ == tvk_format::kFormatVer11 ? QStringLiteral("Ver:1.1.0.0") : QStringLiteral("Ver:1.0.0.0"));
}

bool PlayTasker::OpenFile(QString path) {
  // A failed open returns before anything is reset, so the devices and counters of the earlier
  // recording stay.
  if (!reader_->OpenFile(path)) return false;
  DeleteDevices();
  next_frame_.store(0);
  total_frames_.store(0);
  window_start_.store(0);
  CoreServices::PrintToLabel1(QStringLiteral("points: 0"));
  CoreServices::PrintToLabel2(FileInfoText());
  return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Operations on all devices (any thread; the device array is read under its lock)

int PlayTasker::DeviceCount() {
  std::lock_guard<std::mutex> lock(devices_lock_);
  return device_count_;
}

FileLidar* PlayTasker::DeviceAt(int index) {
  if (index < 0 || index >= kMaxDevices) return nullptr;
  std::lock_guard<std::mutex> lock(devices_lock_);
  return devices_[size_t(index)];
}

void PlayTasker::SetFrameWindowSize(int n) {
  if (n < 1) return;
  // ClearWindowPoints takes window_points_lock_ while devices_lock_ is held. Keep that order
  // everywhere: taking devices_lock_ under window_points_lock_ could deadlock.
  std::lock_guard<std::mutex> lock(devices_lock_);
  ForEachDevice([n](FileLidar* d) { d->SetFrameWindowSize(n); });
  window_size_.store(n);
  ClearWindowPoints();
}

void PlayTasker::ClearData() {
  std::lock_guard<std::mutex> lock(devices_lock_);
  ForEachDevice([](FileLidar* d) { d->ClearData(); });
  ClearWindowPoints();
}

uint64_t PlayTasker::WindowPointsBeforeNext() {
  std::lock_guard<std::mutex> lock(window_points_lock_);
  // The next frame pushes out the oldest, so only the newest size - 1 counts still matter. With
  // size 3 and counts 10, 20, 30 the sum is 30 + 20 = 50; with size 1 it is 0.
  const size_t keep = size_t(std::max(window_size_.load(), 1) - 1);
  uint64_t sum = 0;
  size_t taken = 0;
  for (auto it = window_points_.rbegin(); it != window_points_.rend() && taken < keep; ++it, ++taken) sum += *it;
  return sum;
}

// Adds the newest count at the back and trims the front to the window size: with size 3, pushing
// 40 onto 10, 20, 30 leaves 20, 30, 40.
void PlayTasker::PushWindowPoints(uint64_t points) {
  std::lock_guard<std::mutex> lock(window_points_lock_);
  window_points_.push_back(points);
  while (window_points_.size() > size_t(std::max(window_size_.load(), 1))) window_points_.pop_front();
}

// Undoes the push made by ComputeFrame when FinishFrame drops a frame. Without it the same frame
// would be counted twice after being read again.
void PlayTasker::DropNewestWindowPoints() {
  std::lock_guard<std::mutex> lock(window_points_lock_);
  if (!window_points_.empty()) window_points_.pop_back();
}

void PlayTasker::ClearWindowPoints() {
  std::lock_guard<std::mutex> lock(window_points_lock_);
  window_points_.clear();
}

void PlayTasker::SetDisplaySettings(std::shared_ptr<DisplaySettingsHolder> display) {
  // A null argument is replaced by a fresh holder, so display_ is never null when MakeDevices
  // passes it on.
  display_ = display ? std::move(display) : std::make_shared<DisplaySettingsHolder>();
}

void PlayTasker::SetLidarVisible(int index, bool visible) {
  if (index < 0 || index >= kMaxDevices) return;
  std::lock_guard<std::mutex> lock(devices_lock_);
  if (devices_[size_t(index)]) devices_[size_t(index)]->SetVisible(visible);
}

bool PlayTasker::IsLidarVisible(int index) {
  if (index < 0 || index >= kMaxDevices) return false;
  std::lock_guard<std::mutex> lock(devices_lock_);
  return devices_[size_t(index)] ? devices_[size_t(index)]->IsVisible() : false;
}

void PlayTasker::SetHighLightLidarList(QStringList serials) {
  std::lock_guard<std::mutex> lock(devices_lock_);
  // An empty list highlights every device, not none.
  ForEachDevice([&](FileLidar* d) { d->SetHighLight(serials.isEmpty() || serials.contains(d->Serial())); });
}

// Does not clear `cloud` first, unlike GetLastWindowPoints; the caller decides what it holds
// beforehand.
void PlayTasker::GetLastFramePcl(DisplayCloud& cloud) {
  std::lock_guard<std::mutex> lock(devices_lock_);
  ForEachDevice([&](FileLidar* d) { d->GetLastFramePcl(cloud); });
}

void PlayTasker::ReturnRestingPages() {
  ring_.ReturnShownPages();
  std::unique_lock<std::mutex> lock(devices_lock_, std::try_to_lock);  // busy: the player is not at rest
  if (!lock.owns_lock()) return;
  // Queued to the thread this object lives in, because the heap top to be returned belongs to the
  // thread that runs the call.
  ForEachDevice([](FileLidar* d) { d->ReturnRestingPages(); });
  // The player thread reads the frames: what it freed last lies at the top of its arena.
  QMetaObject::invokeMethod(this, [] { memory_pages::ReturnThreadHeapTop(); }, Qt::QueuedConnection);
}

void PlayTasker::GetLastFrameData(QVector<PclPointDetail>& details) {
  std::lock_guard<std::mutex> lock(devices_lock_);
  ForEachDevice([&](FileLidar* d) { d->GetLastFrameData(details); });
}

void PlayTasker::GetLastWindowPoints(DisplayCloud& cloud) {
  cloud.clear();
  std::lock_guard<std::mutex> lock(devices_lock_);
  const int n = window_size_.load();
  // Frames form the outer loop and devices the inner one. With two frames and devices in slots 0
  // and 3 the order is frame 0 of slot 0, frame 0 of slot 3, then frame 1 of each.
  for (int k = 0; k < n; ++k) ForEachDevice([&](FileLidar* d) { d->GetWindowFramePoints(k, cloud); });
}

void PlayTasker::GetLastWindowData(QVector<PclPointDetail>& details) {
  details.clear();
  std::lock_guard<std::mutex> lock(devices_lock_);
  const int n = window_size_.load();
  for (int k = 0; k < n; ++k) ForEachDevice([&](FileLidar* d) { d->GetWindowFrameData(k, details); });
}

bool PlayTasker::TakeWindowFrame(int k, int slot, TakenFrame& frame) {
  if (slot < 0 || slot >= kMaxDevices) return false;
  std::lock_guard<std::mutex> lock(devices_lock_);
  FileLidar* device = devices_[size_t(slot)];
  return device && device->TakeWindowFrame(k, frame);
}

std::vector<int> PlayTasker::DeviceSlots() {
  std::lock_guard<std::mutex> lock(devices_lock_);
  std::vector<int> occupied;
  for (int slot = 0; slot < kMaxDevices; ++slot)
    if (devices_[size_t(slot)]) occupied.push_back(slot);
  return occupied;
}

uint64_t PlayTasker::WindowPointCount() {
  std::lock_guard<std::mutex> lock(devices_lock_);
  uint64_t n = 0;
  ForEachDevice([&](FileLidar* d) { n += d->WindowPointCount(); });
  return n;
}

// Gives the records as indexed, while RecordDeviceList is virtual and may alter them for
// re-recording.
void PlayTasker::GetDeviceInfoList(QList<Tvk11DeviceInfo>& list) {
  std::lock_guard<std::mutex> lock(devices_lock_);
  list = device_list_;
}

QList<Tvk11DeviceInfo> PlayTasker::RecordDeviceList() {
  std::lock_guard<std::mutex> lock(devices_lock_);
  return device_list_;
}

int PlayTasker::TotalFrameCount() { return total_frames_.load(); }
// The first frame of the window, not the newest one: FinishFrame sets it each time a frame is
// completed.
int PlayTasker::CurrentFrameIndex() { return window_start_.load(); }
void PlayTasker::SetPlayTimerEnable(bool enable) { play_timer_enabled_.store(enable); }

void PlayTasker::SetRecordFileEnable(bool enable) {
  // FinishFrame holds the same lock while it closes and records a frame, so FinishTvkSaving cannot
  // run in the middle of one. RecordDeviceList takes devices_lock_ inside it, so record_lock_ must
  // always come first.
  std::lock_guard<std::mutex> lock(record_lock_);
  re_record_.store(enable);
  if (enable) {
    recorded_frames_.store(0);
    CoreServices::PrintToLabel2(frame_close::RecordTimeText(0));
    if (saver_) saver_->SetDeviceIndexList(RecordDeviceList());
  } else {
    CoreServices::PrintToLabel2(FileInfoText());
    if (saver_) saver_->FinishTvkSaving();
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Display ring

void PlayTasker::UpdateLastFramePoints(bool add_points) {
  // With `add_points` false the callback adds nothing, and an empty composition goes to the
  // display.
  ring_.Compose([&](DisplayCloud& cloud) {
    if (add_points) ForEachDevice([&](FileLidar* d) { d->GetLastFramePcl(cloud); });
  });
}

// ---------------------------------------------------------------------------------------------------------------
// Player thread

void PlayTasker::MsgInitFileHandle() { reader_->InitFile(); }

// Builds the set in a local array without the lock and publishes array, count and list together,
// so other threads never see a half-made set. The old devices must have been deleted before, since
// the array is simply overwritten.
void PlayTasker::MakeDevices(const QList<Tvk11DeviceInfo>& list) {
  const FileLidar::FileLidarType type =
      format_version_ == tvk_format::kFormatVer11 ? FileLidar::kTvkVer11 : FileLidar::kTvkVer10;
  std::array<FileLidar*, kMaxDevices> made{};
  int count = 0;
  for (const Tvk11DeviceInfo& info : list) {
    const int slot = info.device_index;
    // An index beyond the slots, or one already taken, gets no device: its packages are skipped.
    if (slot >= kMaxDevices || made[size_t(slot)]) continue;
    auto* device = new FileLidar(info, type, display_);
    // The default connection queues reports sent from other threads to this object's thread. That
    // is why finished_devices_ can be a plain int.
    connect(device, &FileLidar::MsgAllDataComputeFinished, this, &PlayTasker::MsgAllDataComputeFinishedHandle);
    device->SetFrameWindowSize(window_size_.load());
    made[size_t(slot)] = device;
    ++count;
  }
  std::lock_guard<std::mutex> lock(devices_lock_);
  devices_ = made;
  // Counts the devices really made, which is the number of reports a frame waits for. It can be
  // smaller than device_list_, which keeps the skipped records too.
  device_count_ = count;
  device_list_ = list;
}

void PlayTasker::MsgInitFilePercentHandle(int percent) {
  // Values other than 101 are progress and are passed on; 101 marks the end of indexing and
  // triggers the replacement of the devices.
  if (percent != 101) {
    emit MsgInitFilePercent(percent);
    return;
  }
  // A frame still in flight belongs to the devices being replaced: its reports will not come.
  DeleteDevices();
  frame_in_flight_.store(false);
  finished_devices_ = 0;
  pending_seek_ = -1;
  next_frame_.store(0);
  window_start_.store(0);
  ClearWindowPoints();
  points_handed_.store(0);
  MakeDevices(reader_->DeviceList());
  total_frames_.store(reader_->FrameCount());
  const uint32_t duration = reader_->FrameDuration();
  // A duration of 0 or above 60000 ms is ignored and the interval already set stays.
  if (duration > 0 && duration <= 60000) play_interval_.store(int(duration));
  // With no device each frame completes at once; indexing still ends visibly with 101.
  emit MsgInitFilePercent(101);
}

void PlayTasker::MsgSetPlayStateHandle(bool is_play) {
  if (!play_timer_) {
    // Made here and not in the constructor, because a QTimer must be started and stopped on the
    // thread it lives in.
    play_timer_ = new QTimer(this);
    play_timer_->setTimerType(Qt::PreciseTimer);
    play_timer_->setInterval(play_interval_.load());
    connect(play_timer_, &QTimer::timeout, this, &PlayTasker::PlayTimeoutHandle);
  }
  if (is_play) {
    play_timer_->start();
    std::lock_guard<std::mutex> lock(record_lock_);
    if (re_record_.load() && saver_) saver_->SetDeviceIndexList(RecordDeviceList());
  } else {
    play_timer_->stop();
  }
  play_state_.store(is_play);
  // Clearing this while a frame is in flight makes FinishFrame drop that frame instead of showing
  // it.
  play_timer_enabled_.store(is_play);
}

void PlayTasker::MsgChangePlaySpeedHandle(float times) {
  // Written as a negated comparison so that NaN is refused along with zero and negative speeds.
  if (!(times > 0.0f) || !std::isfinite(times)) return;  // refused: the interval stays
  const float interval = float(kPlayFrameMs) / times;
  // Kept between 1 ms and one hour, and tested as a float before the conversion to int, which
  // could overflow. Speed 2 gives 25 ms; speed 200 gives 0.25, raised to 1; speed 0.00001 gives
  // 5000000, cut to 3600000.
  const int ms = interval >= 1.0f ? (interval > 3600000.0f ? 3600000 : int(interval)) : 1;
  play_interval_.store(ms);
  if (!play_timer_) return;
  if (play_timer_->isActive()) {
    play_timer_->stop();
    play_timer_->setInterval(ms);
    play_timer_->start();
  } else {
    play_timer_->setInterval(ms);
  }
}

// Starts or stops the timer only; play_timer_enabled_ is left alone. A running timer is not
// started again, since that would begin its period anew. Before the first play there is no timer
// and nothing happens.
void PlayTasker::MsgSetPlayTimerStateHandle(bool is_play) {
  if (!play_timer_) return;
  if (is_play && !play_timer_->isActive())
    play_timer_->start();
  else if (!is_play && play_timer_->isActive())
    play_timer_->stop();
}

void PlayTasker::PlayTimeoutHandle() {
  if (!play_timer_enabled_.load()) return;
  if (frame_in_flight_.load()) {
    late_ticks_.fetch_add(1);
    return;
  }
  // Every played frame joins the display's window: while the display is behind, play waits for it (the frame
  // rate drops, the window keeps every frame).
  if (ring_.WriterShouldWait()) {
    display_wait_ticks_.fetch_add(1);
    return;
  }
  // Tested after the in-flight check, so the last frame is finished and shown before
  // MsgPlayFinished is sent.
  if (next_frame_.load() >= total_frames_.load()) {
    play_timer_->stop();
    emit MsgPlayFinished();
    return;
  }
  finished_devices_ = 0;
  if (!ComputeFrame()) {
    // The frame can no longer be read (the file changed after indexing): play ends at the damage.
    play_timer_->stop();
    emit MsgPlayFinished();
    return;
  }
  // Set only after ComputeFrame succeeded. Reports from other threads are queued, so none is
  // handled before this slot returns and the flag is in place.
  frame_in_flight_.store(true);
  recompute_mode_ = false;
  // Without devices no report will ever arrive, so the frame has to be finished here.
  if (device_count_ == 0) FinishFrame();
}

void PlayTasker::MsgComputeFrameHandle(int frame_index) {
  if (frame_in_flight_.load()) {
    // Runs as soon as the frame in flight is finished, so the seek's first frame is not lost.
    pending_seek_ = frame_index;
    return;
  }
  // A frame outside the recording is shown empty and reported as finished, not failed, and
  // next_frame_ keeps its value.
  if (frame_index < 0 || frame_index >= total_frames_.load()) {
    UpdateLastFramePoints(false);
    emit MsgRecomputeFrameFinished(frame_index);
    return;
  }
  next_frame_.store(frame_index);
  finished_devices_ = 0;
  seek_window_size_ = window_size_.load();
  // The exchange consumes the request, so only the first step of a seek empties the counts and the
  // following steps add to them.
  if (window_restart_.exchange(false)) ClearWindowPoints();
  if (!ComputeFrame()) {
    emit MsgRecomputeFrameFailed(frame_index);
    return;
  }
  frame_in_flight_.store(true);
  recompute_mode_ = true;
  if (device_count_ == 0) FinishFrame();
}

// Every return of false comes before the devices are touched or a count is pushed, so a failed
// frame needs no undoing. A damaged or oversized frame is no failure: `frame` stays empty, the
// devices run with no packages and the window still moves on by one.
bool PlayTasker::ComputeFrame() {
  const int index = next_frame_.load();
  tvk_format::FrameEntry entry;
  if (!reader_->FrameAt(unsigned(index), entry)) return false;
  const bool ver11 = format_version_ == tvk_format::kFormatVer11;
  QByteArray frame;
  QString refusal;
  if (entry.damaged) {
    // The text counts frames from 1, while MsgFrameRefused carries the index from 0.
    refusal = QStringLiteral("Frame %1 is damaged: it is not shown.").arg(index + 1);
  } else {
    // The frame's returns must fit beside the window's newer frames. Its length bounds them; only a frame
    // whose bound does not fit has its packages counted (by their headers, without reading it whole).
    const uint64_t limit = point_budget::Limit();
    const uint64_t others = WindowPointsBeforeNext();
    // The test keeps the unsigned subtraction from wrapping. With a limit of 1000 and 700 held by
    // the others the room is 300: a bound of 400 leads to a count, and a counted 250 is accepted
    // while 350 is refused.
    const uint64_t room = limit > others ? limit - others : 0;
    const uint64_t bound = ver11 ? point_budget::MaxReturnsVer11(entry.length) : point_budget::MaxReturnsOld(entry.length);
    if (bound > room) {
      const uint64_t points = reader_->CountFramePoints(unsigned(index), kMaxDevices);
      if (points > room) refusal = point_budget::FrameRefusal(index, points, others, limit);
    }
    if (refusal.isEmpty() && reader_->ReadFrame(unsigned(index), frame) != 1) return false;
  }
  if (!refusal.isEmpty()) {
    refused_frames_.fetch_add(1);
    CoreServices::PrintToLabel2(QStringLiteral("  ") + refusal);
    emit MsgFrameRefused(index, refusal);
  }
  // Goes to every device, even one without packages in this frame, because the finish handler
  // waits for a report from each of them.
  ForEachDevice([](FileLidar* d) { d->SetComputeState(true); });
  uint64_t points = 0;
  if (!frame.isEmpty()) {
    SplitFrame(frame, [this, ver11, &points, &frame](int device_index, const uint8_t* package, int length) {
      if (device_index < 0 || device_index >= kMaxDevices || !devices_[size_t(device_index)]) return;
      // The device's job shares the frame's bytes.
      devices_[size_t(device_index)]->InputFramePackage(
          frame, int(reinterpret_cast<const char*>(package) - frame.constData()), length);
      // Old packages count a fixed number of points. A version 1.1 package names its data type in
      // one byte, and its count is points per packet times returns per point. The length is tested
      // before that byte is read and the type before it indexes the tables.
      if (!ver11) {
        points += tvk_format::kOldPackagePoints;
      } else if (length > tvk_format::kPackageDataTypePos) {
        const int type = package[tvk_format::kPackageDataTypePos];
        if (type < raw_packet::kDataTypeCount)
          points += uint64_t(raw_packet::kPointsPerPacket[type] * raw_packet::kReturnsPerPoint[type]);
      }
    });
  }
  ForEachDevice([](FileLidar* d) { d->SetComputeState(false); });
  PushWindowPoints(points);
  points_handed_.fetch_add(points);
  return true;
}

void PlayTasker::MsgAllDataComputeFinishedHandle() {
  // Reports that arrive with no frame in flight, such as those queued before the devices were
  // replaced, are ignored.
  if (!frame_in_flight_.load()) return;
  if (++finished_devices_ < device_count_) return;
  FinishFrame();
}

// Ends the frame in one of three ways: a seek step, a played frame, or a frame dropped by a pause.
// Only the first two advance next_frame_. In each, frame_in_flight_ is cleared before the waiting
// seek is started, which would otherwise just be put off again.
void PlayTasker::FinishFrame() {
  if (recompute_mode_) {
    // The null recorder keeps recomputed frames out of a running re-recording.
    ForEachDevice([](FileLidar* d) { d->UpdateFramePoints(nullptr); });
    UpdateLastFramePoints(true);
    const int done = next_frame_.fetch_add(1);
    // First frame of the window that ends at `done`: with size 3 and frame 9 done it is 7, and
    // with frame 0 done the -2 is raised to 0.
    window_start_.store(std::max(0, done + 1 - seek_window_size_));
    frame_in_flight_.store(false);
    finished_devices_ = 0;
    emit MsgRecomputeFrameFinished(done);
  } else if (play_timer_enabled_.load()) {
    {
      // Held across the flag test and the saver calls, so recording cannot be switched off between
      // them.
      std::lock_guard<std::mutex> lock(record_lock_);
      frame_close::CloseAndRecord(
          re_record_.load() ? saver_ : nullptr,
          [this](PointRecorder* recorder) { ForEachDevice([recorder](FileLidar* d) { d->UpdateFramePoints(recorder); }); },
          recorded_frames_);
    }
    // Must follow the closing step, since the composition takes each device's newest closed frame.
    UpdateLastFramePoints(true);
    const int done = next_frame_.fetch_add(1);
    window_start_.store(std::max(0, done + 1 - seek_window_size_));
    frame_in_flight_.store(false);
    finished_devices_ = 0;
    played_frames_.fetch_add(1);
    emit MsgFrameChanged(done);
    emit MsgUpdatePoints();
  } else {
    // Paused while the frame was being computed: the frame is dropped everywhere (display, window and
    // re-recording) and the next tick reads it again, so it is neither lost nor recorded twice.
    ForEachDevice([](FileLidar* d) { d->DiscardWorkingFrame(); });
    DropNewestWindowPoints();
    frame_in_flight_.store(false);
    finished_devices_ = 0;
  }
  if (pending_seek_ != -1) {
    const int seek = pending_seek_;
    // Cleared before the call, because with no devices the seek finishes inside it and comes back
    // to this point.
    pending_seek_ = -1;
    MsgComputeFrameHandle(seek);
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Versions

TvkVer10Tasker::TvkVer10Tasker(QObject* parent) : PlayTasker(tvk_format::kFormatVer10, new TvkVer10File, parent) {}

// Also records the timer state as the play state, even when no timer exists yet; the base method
// leaves play_state_ unchanged.
void TvkVer10Tasker::MsgSetPlayTimerStateHandle(bool is_play) {
  PlayTasker::MsgSetPlayTimerStateHandle(is_play);
  play_state_.store(is_play);
}

int TvkVer10Tasker::SplitFrame(const QByteArray& frame, const tvk_format::PackageSink& take) {
  return tvk_format::SplitOldFrame(reinterpret_cast<const uint8_t*>(frame.constData()), size_t(frame.size()),
                                   kMaxDevices, take);
}

QList<Tvk11DeviceInfo> TvkVer10Tasker::RecordDeviceList() {
  // Re-recorded version 1.0 points carry no extrinsic transform.
  QList<Tvk11DeviceInfo> list = PlayTasker::RecordDeviceList();
  // Only the copy is changed, so GetDeviceInfoList still gives the recorded transform. The saver
  // gets this version through the virtual call.
  for (Tvk11DeviceInfo& info : list) {
    info.extrinsic_enable = 0;
    info.roll = info.pitch = info.yaw = 0.0f;
    info.x = info.y = info.z = 0.0f;
  }
  return list;
}

TvkVer11Tasker::TvkVer11Tasker(QObject* parent) : PlayTasker(tvk_format::kFormatVer11, new TvkVer11File, parent) {}

// Differs from the version 1.0 tasker only in the splitter; the device records go to a
// re-recording unchanged, transform included.
int TvkVer11Tasker::SplitFrame(const QByteArray& frame, const tvk_format::PackageSink& take) {
  return tvk_format::SplitVer11Frame(reinterpret_cast<const uint8_t*>(frame.constData()), size_t(frame.size()),
                                     kMaxDevices, take);
}
