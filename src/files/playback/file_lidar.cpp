#include "file_lidar.h"

#include "file_lidar_computer.h"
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
      thread_(QStringLiteral("FileLidar %1").arg(info.device_index), lcFiles()) {
  serial_ = tvk_format::SerialFromField(info.broadcast_code);
  Constructor(std::move(display));
}

void FileLidar::Constructor(std::shared_ptr<DisplaySettingsHolder> display) {
  if (type_ == kTvkVer11) {
    computer_ = new TvkVer11LidarComputer(serial_, info_.device_index, info_.extrinsic_enable, std::move(display));
    computer_->SetExtrinsicParam(PoseOf(info_));
  } else {
    computer_ = new TvkVer10LidarComputer(serial_, info_.device_index, std::move(display));
  }
  // Runs on the worker thread as it ends: the computer stops its timer and is deleted there, then the
  // destructor, waiting for that, may free everything the computer touched.
  thread_.Adopt(computer_);
  FileLidarComputer* computer = computer_;
  thread_.SetLastAct([computer] { computer->StopWork(); });
  connect(this, &FileLidar::MsgSetComputeState, computer_, &FileLidarComputer::MsgSetComputeStateHandle,
          Qt::QueuedConnection);
  connect(computer_, &FileLidarComputer::MsgAllDataComputeFinished, this, &FileLidar::MsgAllDataComputeFinished,
          Qt::QueuedConnection);
  thread_.Start();
}

FileLidar::~FileLidar() {
  // A stuck worker is left with its computer (and said so) rather than free memory it may still use.
  if (thread_.Stop(kFileLidarStopWaitMs)) computer_ = nullptr;  // deleted on its thread as it finished
}

void FileLidar::SetComputeState(bool is_compute) { emit MsgSetComputeState(is_compute); }
int FileLidar::InputRawData(const uint8_t* data, int length) { return computer_->InputRawData(data, length); }
void FileLidar::UpdateFramePoints(PclSaver* saver) { computer_->UpdateFramePoints(saver); }
void FileLidar::DiscardWorkingFrame() { computer_->DiscardWorkingFrame(); }
void FileLidar::SetFrameWindowSize(int n) { computer_->SetFrameWindowSize(n); }
void FileLidar::ClearData() { computer_->ClearData(); }
void FileLidar::SetExtrinsicParam(const ExternalDeviation& param) { computer_->SetExtrinsicParam(param); }
void FileLidar::SetVisible(bool visible) { computer_->SetVisible(visible); }
bool FileLidar::IsVisible() const { return computer_->IsVisible(); }
void FileLidar::SetHighLight(bool on) { computer_->SetHighLight(on); }
void FileLidar::GetLastFrameData(QVector<PclPointDetail>& details) { computer_->GetLastFrameData(details); }
void FileLidar::GetLastFramePcl(DisplayCloud& cloud) { computer_->GetLastFramePcl(cloud); }
void FileLidar::GetWindowFrameData(int k, QVector<PclPointDetail>& details) {
  computer_->GetWindowFrameData(k, details);
}
void FileLidar::GetWindowFramePoints(int k, DisplayCloud& cloud) { computer_->GetWindowFramePoint(k, cloud); }
void FileLidar::GetUnfilteredFrameData(int k, QVector<PclPointDetail>& details) {
  computer_->GetUnfilteredFrameData(k, details);
}
