#pragma once
#include <QList>
#include <QObject>
#include <QString>

#include "base/worker_qthread.h"
#include "firmware_service_settings.h"

class FirmwareDownloadTask;
class QThread;

// The front of the firmware-service client for the thread that creates it: owns a FirmwareDownloadTask on
// a worker thread of its own, turns its calls into queued job requests, relays the task's results and
// answers version questions from the task's lists. It sends one job at a time: a check or a download asked
// for while an earlier job has not reported its end is not sent (a check is dropped, a download refused).
class FirmwareFileManager : public QObject {
  Q_OBJECT
 public:
  enum FirmwareType { kFirmwareType1 = 1, kFirmwareType2 = 2, kFirmwareType3 = 3, kFirmwareType4 = 4 };

  // Settings from the viewer's settings file.
  FirmwareFileManager();
  explicit FirmwareFileManager(const FirmwareServiceSettings& settings);
  // Asks the worker thread to end and waits for it; a request in flight is given up.
  ~FirmwareFileManager() override;
  FirmwareFileManager(const FirmwareFileManager&) = delete;
  FirmwareFileManager& operator=(const FirmwareFileManager&) = delete;

  // Starts the check job; its end arrives as MsgGetAllConfigFinsihed, its texts through MsgDisplayInfo.
  void CheckAllPackVersion();
  // Starts the download of `version` into `folder`: 1, or -1 (nothing done) while a job runs.
  int DownloadFirmware(QString version, QString folder);
  // True from a DownloadFirmware until its end arrives.
  bool IsDowloading() const { return downloading_; }
  void GetVersionList(QList<QString>& list);
  QString GetFirmwareName(QString version);
  // 1 when all files of `version` are present under the firmware store, else 0.
  int IsFirmwareExist(QString version);
  void RestoreDstVersion(QString first, QString second, QString third, QString fourth);
  QString GetDstVersion(FirmwareType kind) const;

 signals:
  void MsgGetAllConfig();
  void MsgStartDownload(QString version);
  void MsgStopDownload();
  void MsgGetAllConfigFinsihed(bool result);
  // The end of a download job (relayed).
  void MsgDownloadFinished(bool result);
  void MsgDisplayInfo(QString info);
  void MsgDownloadPercent(QString version, int percent);

 private:
  void Constructor(const FirmwareServiceSettings& settings);
  void MsgGetAllConfigFinishedHandle(bool result);
  void MsgDownloadPercentHandle(int) {}
  void MsgDownloadFinishedHandle(bool result);

  bool downloading_ = false;
  bool checking_ = false;
  QString dst_versions_[4];
  // The task is deleted on its thread as the thread ends, ordered after this thread's last call into it.
  WorkerQThread worker_thread_;
  FirmwareDownloadTask* task_ = nullptr;
};
