/*
 * Plays one recorded device by passing its frames to a worker thread. SetComputeState(true) begins
 * a frame, InputFramePackage adds its packages, and SetComputeState(false) posts them as one job,
 * which the computer decodes before its report comes back queued. The getters and window calls
 * bypass that queue and go straight to the computer, which is shared by both threads and must
 * outlive the worker's use of it.
 */
#include "file_lidar.h"

#include "base/memory_pages.h"
#include "files/files_log.h"
#include "files/tvk/recording_format.h"

namespace {
constexpr int kFileLidarStopWaitMs = 5000;
}  // namespace

FileLidar::FileLidar(const Tvk11DeviceInfo& info, FileLidarType type, std::shared_ptr<DisplaySettingsHolder> display,
                     QObject* parent)
    : QObject(parent),
      type_(type),
      info_(info),
      thread_("FileLidar " + std::to_string(int(info.device_index))) {
  serial_ = tvk_format::SerialFromField(info.broadcast_code);
  if (type_ == kTvkVer11) {
    computer_ = new TvkVer11LidarComputer(serial_, info_.device_index, info_.extrinsic_enable, std::move(display));
    computer_->SetExtrinsicParam(PoseOf(info_));
  } else {
    computer_ = new TvkVer10LidarComputer(serial_, info_.device_index, std::move(display));
  }
  // The worker reports from its thread; the report reaches this object's thread queued.
  connect(computer_, &FileLidarComputer::MsgAllDataComputeFinished, this, &FileLidar::MsgAllDataComputeFinished,
          Qt::QueuedConnection);
  // Started last, so the computer, its extrinsic parameters and the connection are in place before
  // a job can run.
  thread_.Start();
}

FileLidar::~FileLidar() {
  // The closure takes this pointer rather than the object, because it may run after the object is
  // gone.
  FileLidarComputer* computer = computer_;
  // A stuck worker keeps its computer and deletes it as it ends, rather than have memory it still uses freed.
  if (thread_.Stop(WorkerThread::StopMode::kDropPending, kFileLidarStopWaitMs, [computer] { delete computer; })) {
    delete computer_;
  } else {
    qCWarning(lcFiles) << "playback device" << info_.device_index << "did not stop in time";
  }
  computer_ = nullptr;
}

void FileLidar::SetComputeState(bool is_compute, bool close_after) {
  if (is_compute) {
    // Drops packages left from a hand-over that was begun but not posted.
    job_.Clear();
  } else {
    // The packages move into a constant object owned by the job, so the worker can read them while
    // job_ is already being filled with the next frame.
    auto job = std::make_shared<const FramePackages>(std::move(job_));
    job_.Clear();
    FileLidarComputer* computer = computer_;
    thread_.Post([computer, job, close_after] { computer->ComputeFrame(*job, close_after); });
  }
  emit MsgSetComputeState(is_compute);
}

void FileLidar::InputFramePackage(const QByteArray& frame, int offset, int length) {
  // Consecutive packages from the same byte array share one entry: three packages of one frame
  // keep one reference to its bytes and three places in it.
  job_.Share(frame, offset, length);
}

void FileLidar::ReturnRestingPages() {
  // Hundreds of page returns a window: the worker makes them, not the GUI thread.
  FileLidarComputer* computer = computer_;
  thread_.Post([computer] {
    computer->window().ReturnUnusedPages();
    memory_pages::ReturnThreadHeapTop();
  });
}

// Runs at once on the caller's thread, not behind the queued jobs. Closing a frame before its job
// has run would close it without that job's points, so wait for MsgAllDataComputeFinished or let
// SetComputeState close it through close_after.
void FileLidar::UpdateFramePoints(PointRecorder* saver) { computer_->UpdateFramePoints(saver); }
void FileLidar::DiscardWorkingFrame() { computer_->DiscardWorkingFrame(); }
// A size below 1 leaves the window as it was.
void FileLidar::SetFrameWindowSize(int n) { computer_->SetFrameWindowSize(n); }
void FileLidar::ClearData() { computer_->ClearData(); }
void FileLidar::SetVisible(bool visible) { computer_->SetVisible(visible); }
bool FileLidar::IsVisible() const { return computer_->IsVisible(); }
void FileLidar::SetHighLight(bool on) { computer_->SetHighLight(on); }
void FileLidar::GetLastFrameData(QVector<PclPointDetail>& details) { computer_->GetLastFrameData(details); }
void FileLidar::GetLastFramePcl(DisplayCloud& cloud) { computer_->GetLastFramePcl(cloud); }
// With a window of 2 frames, k = 0 is the older and k = 1 the newer.
void FileLidar::GetWindowFrameData(int k, QVector<PclPointDetail>& details) {
  computer_->GetWindowFrameData(k, details);
}
void FileLidar::GetWindowFramePoints(int k, DisplayCloud& cloud) { computer_->GetWindowFramePoint(k, cloud); }
bool FileLidar::TakeWindowFrame(int k, TakenFrame& frame) { return computer_->window().TakeWindowFrame(k, frame); }
uint64_t FileLidar::WindowPointCount() { return computer_->window().WindowPointCount(); }
