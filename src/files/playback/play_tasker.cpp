#include "play_tasker.h"

#include <QTimer>
#include <chrono>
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
constexpr int kPlayFrameMs = 50;
// Play that fell further behind its clock than this gives the lost time up instead of catching it up.
constexpr int kMaxCatchUpMs = 1000;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

PlayTasker::PlayTasker(int format_version, PointCloudFile* reader, QObject* parent)
    : QObject(parent), reader_(reader), format_version_(format_version) {
  reader_->setParent(this);
  connect(reader_, &PointCloudFile::MsgInitFilePercent, this, &PlayTasker::MsgInitFilePercentHandle,
          Qt::DirectConnection);
  saver_ = CoreServices::Manager<PclSaver>();
  display_ = std::make_shared<DisplaySettingsHolder>();
}

PlayTasker::~PlayTasker() {
  DeleteDevices();
  delete play_timer_;
}

template <typename F>
void PlayTasker::ForEachDevice(F&& f) {
  for (FileLidar* device : devices_)
    if (device) f(device);
}

void PlayTasker::DeleteDevices() {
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
  std::lock_guard<std::mutex> lock(devices_lock_);
  ForEachDevice([n](FileLidar* d) { d->SetFrameWindowSize(n); });
  window_size_.store(n);
  ring_.SetWindowFrames(n);
  ClearWindowPoints();
}

void PlayTasker::ClearData() {
  std::lock_guard<std::mutex> lock(devices_lock_);
  ForEachDevice([](FileLidar* d) { d->ClearData(); });
  ClearWindowPoints();
}

uint64_t PlayTasker::WindowPointsBeforeNext() {
  std::lock_guard<std::mutex> lock(window_points_lock_);
  const size_t keep = size_t(std::max(window_size_.load(), 1) - 1);
  uint64_t sum = 0;
  size_t taken = 0;
  for (auto it = window_points_.rbegin(); it != window_points_.rend() && taken < keep; ++it, ++taken) sum += *it;
  return sum;
}

void PlayTasker::PushWindowPoints(uint64_t points) {
  std::lock_guard<std::mutex> lock(window_points_lock_);
  window_points_.push_back(points);
  while (window_points_.size() > size_t(std::max(window_size_.load(), 1))) window_points_.pop_front();
}

void PlayTasker::DropNewestWindowPoints() {
  std::lock_guard<std::mutex> lock(window_points_lock_);
  if (!window_points_.empty()) window_points_.pop_back();
}

void PlayTasker::ClearWindowPoints() {
  std::lock_guard<std::mutex> lock(window_points_lock_);
  window_points_.clear();
}

void PlayTasker::SetDisplaySettings(std::shared_ptr<DisplaySettingsHolder> display) {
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
  ForEachDevice([&](FileLidar* d) { d->SetHighLight(serials.isEmpty() || serials.contains(d->Serial())); });
}

void PlayTasker::GetLastFramePcl(DisplayCloud& cloud) {
  std::lock_guard<std::mutex> lock(devices_lock_);
  ForEachDevice([&](FileLidar* d) { d->GetLastFramePcl(cloud); });
}

void PlayTasker::ReturnRestingPages() {
  ring_.ReturnShownPages();
  std::unique_lock<std::mutex> lock(devices_lock_, std::try_to_lock);  // busy: the player is not at rest
  if (!lock.owns_lock()) return;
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

void PlayTasker::GetDeviceInfoList(QList<Tvk11DeviceInfo>& list) {
  std::lock_guard<std::mutex> lock(devices_lock_);
  list = device_list_;
}

QList<Tvk11DeviceInfo> PlayTasker::RecordDeviceList() {
  std::lock_guard<std::mutex> lock(devices_lock_);
  return device_list_;
}

int PlayTasker::TotalFrameCount() { return total_frames_.load(); }
int PlayTasker::CurrentFrameIndex() { return window_start_.load(); }
void PlayTasker::SetPlayTimerEnable(bool enable) { play_timer_enabled_.store(enable); }

void PlayTasker::SetRecordFileEnable(bool enable) {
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
  ring_.Compose([&](DisplayCloud& cloud) {
    if (add_points) ForEachDevice([&](FileLidar* d) { d->GetLastFramePcl(cloud); });
  });
}

// ---------------------------------------------------------------------------------------------------------------
// Player thread

void PlayTasker::MsgInitFileHandle() { reader_->InitFile(); }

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
    connect(device, &FileLidar::MsgAllDataComputeFinished, this, &PlayTasker::MsgAllDataComputeFinishedHandle);
    device->SetFrameWindowSize(window_size_.load());
    made[size_t(slot)] = device;
    ++count;
  }
  std::lock_guard<std::mutex> lock(devices_lock_);
  devices_ = made;
  device_count_ = count;
  device_list_ = list;
}

void PlayTasker::MsgInitFilePercentHandle(int percent) {
  if (percent != 101) {
    emit MsgInitFilePercent(percent);
    return;
  }
  // A frame still in flight belongs to the devices being replaced: its reports will not come.
  DeleteDevices();
  frame_in_flight_.store(false);
  recompute_mode_ = false;
  finished_devices_ = 0;
  pending_seek_ = -1;
  next_frame_.store(0);
  window_start_.store(0);
  ClearWindowPoints();
  points_handed_.store(0);
  MakeDevices(reader_->DeviceList());
  total_frames_.store(reader_->FrameCount());
  const uint32_t duration = reader_->FrameDuration();
  if (duration > 0 && duration <= 60000) play_interval_.store(int(duration));
  // With no device each frame completes at once; indexing still ends visibly with 101.
  emit MsgInitFilePercent(101);
}

void PlayTasker::MsgSetPlayStateHandle(bool is_play) {
  if (!play_timer_) {
    play_timer_ = new QTimer(this);
    play_timer_->setTimerType(Qt::PreciseTimer);
    play_timer_->setInterval(play_interval_.load());
    connect(play_timer_, &QTimer::timeout, this, &PlayTasker::PlayTimeoutHandle);
  }
  if (is_play) {
    play_timer_->start();
    RestartPlayClock();
    std::lock_guard<std::mutex> lock(record_lock_);
    if (re_record_.load() && saver_) saver_->SetDeviceIndexList(RecordDeviceList());
  } else {
    play_timer_->stop();
    speed_reached_.store(0.0f);
  }
  play_state_.store(is_play);
  play_timer_enabled_.store(is_play);
}

void PlayTasker::RestartPlayClock() {
  clock_start_ms_ = SteadyMs();
  clock_frames_ = 0;
  speed_since_ms_ = clock_start_ms_;
  played_at_ms_.clear();
  speed_reached_.store(0.0f);
}

int64_t PlayTasker::FramesDue() const {
  // Frame k of the clock is due at k intervals (a tick a little early still counts).
  const int interval = std::max(1, play_interval_.load());
  return (SteadyMs() - clock_start_ms_ + interval / 2) / interval;
}

void PlayTasker::MeasureSpeed(int64_t now_ms, bool played) {
  if (played) played_at_ms_.push_back(now_ms);
  while (!played_at_ms_.empty() && played_at_ms_.front() <= now_ms - kSpeedSpanMs) played_at_ms_.pop_front();
  const int64_t span = std::min<int64_t>(kSpeedSpanMs, now_ms - speed_since_ms_);
  if (span < kSpeedMinSpanMs) {
    speed_reached_.store(0.0f);
    return;
  }
  // Each played frame is one frame duration of the recording.
  const double duration = double(reader_->FrameDuration() > 0 ? reader_->FrameDuration() : kPlayFrameMs);
  int64_t frames = 0;
  for (int64_t at : played_at_ms_) frames += at > now_ms - span ? 1 : 0;
  speed_reached_.store(float(double(frames) * duration / double(span)));
}

void PlayTasker::MsgChangePlaySpeedHandle(float times) {
  if (!(times > 0.0f) || !std::isfinite(times)) return;  // refused: the interval stays
  const float interval = float(kPlayFrameMs) / times;
  const int ms = interval >= 1.0f ? (interval > 3600000.0f ? 3600000 : int(interval)) : 1;
  play_interval_.store(ms);
  if (!play_timer_) return;
  if (play_timer_->isActive()) {
    play_timer_->stop();
    play_timer_->setInterval(ms);
    play_timer_->start();
    RestartPlayClock();
  } else {
    play_timer_->setInterval(ms);
  }
}

void PlayTasker::MsgSetPlayTimerStateHandle(bool is_play) {
  if (!play_timer_) return;
  if (is_play && !play_timer_->isActive()) {
    play_timer_->start();
    RestartPlayClock();
  } else if (!is_play && play_timer_->isActive()) {
    play_timer_->stop();
    speed_reached_.store(0.0f);
  }
}

void PlayTasker::PlayTimeoutHandle() {
  if (!play_timer_enabled_.load() || !play_timer_ || !play_timer_->isActive()) return;
  MeasureSpeed(SteadyMs(), false);
  if (frame_in_flight_.load()) {
    late_ticks_.fetch_add(1);
    return;
  }
  // Play keeps the chosen speed: a frame is computed when it is due (a display that draws the window more slowly
  // gets the frames that came meanwhile together, DisplaySlotRing). One that came late is followed at once.
  const int64_t due = FramesDue();
  if (clock_frames_ >= due) return;  // ahead of the clock: the timer brings the next one
  if (due - clock_frames_ > std::max<int64_t>(2, kMaxCatchUpMs / std::max(1, play_interval_.load())))
    clock_frames_ = due - 1;  // too far behind to catch up: the speed reached says so
  if (next_frame_.load() >= total_frames_.load()) {
    play_timer_->stop();
    emit MsgPlayFinished();
    return;
  }
  finished_devices_ = 0;
  reports_expected_ = device_count_;
  if (!ComputeFrame(next_frame_.load(), false)) {
    // The frame can no longer be read (the file changed after indexing): play ends at the damage.
    play_timer_->stop();
    emit MsgPlayFinished();
    return;
  }
  ++clock_frames_;
  frame_in_flight_.store(true);
  recompute_mode_ = false;
  if (device_count_ == 0) FinishFrame();
}

void PlayTasker::MsgComputeWindowHandle(int first_frame, int count, int seek) {
  if (frame_in_flight_.load()) {
    // Runs as soon as the frame or seek in flight is finished, so no frame of the seek is lost.
    pending_first_ = first_frame;
    pending_count_ = count;
    pending_seek_ = seek;
    return;
  }
  seek_ = seek;
  seek_first_ = first_frame;
  seek_count_ = std::max(1, count);
  seek_posted_ = 0;
  seek_failed_at_ = -1;
  seek_window_size_ = window_size_.load();
  if (window_restart_.exchange(false)) ClearWindowPoints();
  recompute_mode_ = true;
  // Every frame goes to the devices at once: each decodes and closes them in turn, without waiting for the
  // others or for this thread between frames.
  const int total = total_frames_.load();
  for (int f = std::max(0, first_frame); f < first_frame + seek_count_ && f < total; ++f) {
    if (!ComputeFrame(f, true)) {
      seek_failed_at_ = f;
      break;
    }
    ++seek_posted_;
  }
  finished_devices_ = 0;
  reports_expected_ = seek_posted_ * device_count_;
  frame_in_flight_.store(true);
  if (reports_expected_ == 0) FinishWindow();
}

void PlayTasker::FinishWindow() {
  // The devices' windows end with the seek's frames, oldest first.
  const int n = window_size_.load();
  const int total = total_frames_.load();
  const int end = seek_failed_at_ >= 0 ? seek_failed_at_ : seek_first_ + seek_count_;
  int posted = 0;
  for (int f = seek_first_; f < end; ++f) {
    if (f < 0 || f >= total) {
      UpdateLastFramePoints(false);  // outside the recording: an empty frame
    } else {
      const int position = n - seek_posted_ + posted++;
      ring_.Compose([&](DisplayCloud& cloud) {
        if (position >= 0) ForEachDevice([&](FileLidar* d) { d->GetWindowFramePoints(position, cloud); });
      });
    }
    emit MsgRecomputeFrameFinished(f, seek_);
  }
  if (seek_posted_ > 0) {
    const int next = std::max(0, seek_first_) + seek_posted_;
    next_frame_.store(next);
    window_start_.store(std::max(0, next - seek_window_size_));
  }
  recompute_mode_ = false;
  frame_in_flight_.store(false);
  finished_devices_ = 0;
  if (seek_failed_at_ >= 0) emit MsgRecomputeFrameFailed(seek_failed_at_, seek_);
  RunPendingSeek();
}

void PlayTasker::RunPendingSeek() {
  if (pending_seek_ == -1) return;
  const int seek = pending_seek_;
  pending_seek_ = -1;
  MsgComputeWindowHandle(pending_first_, pending_count_, seek);
}

bool PlayTasker::ComputeFrame(int index, bool close_after) {
  tvk_format::FrameEntry entry;
  if (!reader_->FrameAt(unsigned(index), entry)) return false;
  const bool ver11 = format_version_ == tvk_format::kFormatVer11;
  QByteArray frame;
  QString refusal;
  if (entry.damaged) {
    refusal = QStringLiteral("Frame %1 is damaged: it is not shown.").arg(index + 1);
  } else {
    // The frame's returns must fit beside the window's newer frames. Its length bounds them; only a frame
    // whose bound does not fit has its packages counted (by their headers, without reading it whole).
    const uint64_t limit = point_budget::Limit();
    const uint64_t others = WindowPointsBeforeNext();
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
  ForEachDevice([](FileLidar* d) { d->SetComputeState(true); });
  uint64_t points = 0;
  if (!frame.isEmpty()) {
    SplitFrame(frame, [this, ver11, &points, &frame](int device_index, const uint8_t* package, int length) {
      if (device_index < 0 || device_index >= kMaxDevices || !devices_[size_t(device_index)]) return;
      // The device's job shares the frame's bytes.
      devices_[size_t(device_index)]->InputFramePackage(
          frame, int(reinterpret_cast<const char*>(package) - frame.constData()), length);
      if (!ver11) {
        points += tvk_format::kOldPackagePoints;
      } else if (length > tvk_format::kPackageDataTypePos) {
        const int type = package[tvk_format::kPackageDataTypePos];
        if (type < raw_packet::kDataTypeCount)
          points += uint64_t(raw_packet::kPointsPerPacket[type] * raw_packet::kReturnsPerPoint[type]);
      }
    });
  }
  ForEachDevice([close_after](FileLidar* d) { d->SetComputeState(false, close_after); });
  PushWindowPoints(points);
  points_handed_.fetch_add(points);
  return true;
}

void PlayTasker::MsgAllDataComputeFinishedHandle() {
  if (!frame_in_flight_.load()) return;
  if (++finished_devices_ < reports_expected_) return;
  if (recompute_mode_)
    FinishWindow();
  else
    FinishFrame();
}

void PlayTasker::FinishFrame() {
  if (play_timer_enabled_.load()) {
    {
      std::lock_guard<std::mutex> lock(record_lock_);
      frame_close::CloseAndRecord(
          re_record_.load() ? saver_ : nullptr,
          [this](PointRecorder* recorder) { ForEachDevice([recorder](FileLidar* d) { d->UpdateFramePoints(recorder); }); },
          recorded_frames_);
    }
    UpdateLastFramePoints(true);
    const int done = next_frame_.fetch_add(1);
    window_start_.store(std::max(0, done + 1 - seek_window_size_));
    frame_in_flight_.store(false);
    finished_devices_ = 0;
    played_frames_.fetch_add(1);
    MeasureSpeed(SteadyMs(), true);
    emit MsgFrameChanged(done);
    emit MsgUpdatePoints();
    // Behind the clock (this frame came late): the next follows at once.
    if (pending_seek_ == -1 && clock_frames_ < FramesDue()) {
      catch_up_frames_.fetch_add(1);
      QMetaObject::invokeMethod(this, &PlayTasker::PlayTimeoutHandle, Qt::QueuedConnection);
    }
  } else {
    // Paused while the frame was being computed: the frame is dropped everywhere (display, window and
    // re-recording) and the next tick reads it again, so it is neither lost nor recorded twice.
    ForEachDevice([](FileLidar* d) { d->DiscardWorkingFrame(); });
    DropNewestWindowPoints();
    --clock_frames_;
    frame_in_flight_.store(false);
    finished_devices_ = 0;
  }
  RunPendingSeek();
}

// ---------------------------------------------------------------------------------------------------------------
// Versions

TvkVer10Tasker::TvkVer10Tasker(QObject* parent) : PlayTasker(tvk_format::kFormatVer10, new TvkVer10File, parent) {}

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
  for (Tvk11DeviceInfo& info : list) {
    info.extrinsic_enable = 0;
    info.roll = info.pitch = info.yaw = 0.0f;
    info.x = info.y = info.z = 0.0f;
  }
  return list;
}

TvkVer11Tasker::TvkVer11Tasker(QObject* parent) : PlayTasker(tvk_format::kFormatVer11, new TvkVer11File, parent) {}

int TvkVer11Tasker::SplitFrame(const QByteArray& frame, const tvk_format::PackageSink& take) {
  return tvk_format::SplitVer11Frame(reinterpret_cast<const uint8_t*>(frame.constData()), size_t(frame.size()),
                                     kMaxDevices, take);
}
