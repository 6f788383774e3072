/*
 * Passes requests to a task on a worker thread and its results back, through queued connections in
 * both directions. Two flags, used only on the owner's thread, keep one job in flight: a request
 * sets its flag, and the matching finished handler clears it when the task's signal is delivered.
 * The owner's thread therefore needs a running event loop, or the flag stays set and later jobs
 * are not sent.
 */
#include "firmware_file_manager.h"

#include "base/soft_check.h"
#include "firmware/firmware_log.h"
#include "firmware_download_task.h"

FirmwareFileManager::FirmwareFileManager() : FirmwareFileManager(FirmwareServiceSettings::LoadInstalled()) {}

FirmwareFileManager::FirmwareFileManager(const FirmwareServiceSettings& settings)
    : QObject(nullptr), worker_thread_(QStringLiteral("firmware-service"), lcFirmware()) {
  Constructor(settings);
}

FirmwareFileManager::~FirmwareFileManager() {
  // The thread's end interrupts a waiting request; the task is then deleted on its thread.
  worker_thread_.Stop(-1);
}

void FirmwareFileManager::Constructor(const FirmwareServiceSettings& settings) {
  task_ = worker_thread_.Adopt(new FirmwareDownloadTask(settings));

  connect(this, &FirmwareFileManager::MsgStartDownload, task_, &FirmwareDownloadTask::MsgStartDownloadHandle,
          Qt::QueuedConnection);
  connect(this, &FirmwareFileManager::MsgStopDownload, task_, &FirmwareDownloadTask::MsgStopDownloadHandle,
          Qt::QueuedConnection);
  connect(this, &FirmwareFileManager::MsgGetAllConfig, task_, &FirmwareDownloadTask::MsgGetAllConfigHandle,
          Qt::QueuedConnection);
  connect(task_, &FirmwareDownloadTask::MsgGetAllConfigFinsihed, this,
          &FirmwareFileManager::MsgGetAllConfigFinishedHandle, Qt::QueuedConnection);
  connect(task_, &FirmwareDownloadTask::MsgDownloadPercent, this, &FirmwareFileManager::MsgDownloadPercentHandle,
          Qt::QueuedConnection);
  connect(task_, &FirmwareDownloadTask::MsgDownloadFinished, this, &FirmwareFileManager::MsgDownloadFinishedHandle,
          Qt::QueuedConnection);
  connect(task_, &FirmwareDownloadTask::MsgDisplayInfo, this, &FirmwareFileManager::MsgDisplayInfo,
          Qt::QueuedConnection);
  // Started last, once task_ is set and its connections are in place.
  worker_thread_.Start(QThread::InheritPriority);
}

void FirmwareFileManager::CheckAllPackVersion() {
  // A job request that reached the task while another runs would be dropped without an answer.
  if (checking_ || downloading_) return;
  checking_ = true;
  emit MsgGetAllConfig();
}

int FirmwareFileManager::DownloadFirmware(QString version, QString folder) {
  if (TVK_FAIL_IF(checking_ || downloading_, lcFirmware, "a check or download is already running")) return -1;
  downloading_ = true;
  // Set directly and before the signal, so the queued job finds its own folder. The refusal above
  // keeps a running job's folder from being replaced.
  task_->SetDownloadPath(folder);
  emit MsgStartDownload(version);
  return 1;
}

void FirmwareFileManager::GetVersionList(QList<QString>& list) { task_->GetVersionList(list); }

QString FirmwareFileManager::GetFirmwareName(QString version) { return task_->GetFirmwareFilename(version); }

// Answers from the last check's list, not from the disk: files added or removed since then count
// only after another check.
int FirmwareFileManager::IsFirmwareExist(QString version) {
  QList<QString> existed;
  task_->GetExistedVersionList(existed);
  return existed.contains(version) ? 1 : 0;
}

void FirmwareFileManager::RestoreDstVersion(QString first, QString second, QString third, QString fourth) {
  dst_versions_[0] = first;
  dst_versions_[1] = second;
  dst_versions_[2] = third;
  dst_versions_[3] = fourth;
}

QString FirmwareFileManager::GetDstVersion(FirmwareType kind) const {
  const int k = int(kind);
  // An enum can hold a value outside its names, so the range is checked before 1 to 4 become
  // indexes 0 to 3: kFirmwareType3 reads dst_versions_[2].
  if (k < kFirmwareType1 || k > kFirmwareType4) return QString();
  return dst_versions_[k - 1];
}

void FirmwareFileManager::MsgGetAllConfigFinishedHandle(bool result) {
  // Cleared before the relay, so that a slot called directly by the signal can already start the
  // next job.
  checking_ = false;
  emit MsgGetAllConfigFinsihed(result);
}

void FirmwareFileManager::MsgDownloadFinishedHandle(bool result) {
  downloading_ = false;
  emit MsgDownloadFinished(result);
}
