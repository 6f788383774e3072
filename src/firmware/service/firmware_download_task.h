#pragma once
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <atomic>
#include <mutex>

#include "firmware_service_answers.h"
#include "firmware_service_settings.h"

class HttpsCommunicationHandler;
class QNetworkRequest;

// The firmware service's client, a worker object on its owner's thread. The check job signs in, fetches the
// product's version list and every version's release description, and finds the versions already complete
// on disk ("<application folder>/Doc/firmware/<version>/"); the download job asks for the download address of
// each module of one version, fetches the files, checks each against the size and MD5 digest of the release
// description and only then writes it into the download folder. Jobs start through queued slots and report
// through signals; every request blocks the worker thread until its reply has been handled, and a job that
// arrives while one runs is dropped. The owner's direct calls read and write under the task's lock.
class FirmwareDownloadTask : public QObject {
  Q_OBJECT
 public:
  using FirmwareDownloadDetail = firmware_service::ModuleRecord;

  // Settings from the viewer's settings file.
  FirmwareDownloadTask();
  explicit FirmwareDownloadTask(const FirmwareServiceSettings& settings);
  ~FirmwareDownloadTask() override;
  FirmwareDownloadTask(const FirmwareDownloadTask&) = delete;
  FirmwareDownloadTask& operator=(const FirmwareDownloadTask&) = delete;

  // Direct calls, from any thread.
  void SetDownloadPath(const QString& folder);
  bool IsDownloading() const { return busy_.load(); }
  void GetVersionList(QList<QString>& list);
  void GetExistedVersionList(QList<QString>& list);
  // File name of the version's first module; empty when the version has no modules or is not known.
  QString GetFirmwareFilename(const QString& version);

  // "<application folder>/Doc/firmware/", where complete versions are looked for.
  static QString FirmwareStoreFolder();

 public slots:
  void MsgGetAllConfigHandle();
  void MsgStartDownloadHandle(QString firmware_version);
  // A running job cannot be stopped.
  void MsgStopDownloadHandle() {}

 signals:
  void MsgGetAllConfigFinsihed(bool result);
  void MsgDownloadFinished(bool result);
  void MsgDisplayInfo(QString info);
  void MsgDownloadPercent(int percent);

 private:
  void Constructor();

  int GetUserToken();
  int GetUserTokenFromData(const QByteArray& data);
  int GetAllConfig();
  void GetVersionListFromData(const QByteArray& data);
  int GetDstConfigUrl(QString& url);
  int GetDstConfig(const QString& url);
  void GetVersionDetailFromData(const QByteArray& data);
  void CheckExistedFirmware();
  int GetDstFirmwareUrl();
  int GetDstFirmware();
  QString ComputeSignatureResult(const QString& values) const;

  // POST of a JSON object of strings to https://<host><path>; the reply body goes to `answer`.
  int PostJson(const QString& host, const QString& path, const QMap<QString, QString>& fields, QByteArray& answer);
  int GetUrl(const QString& url, QByteArray& answer);
  // Writes one checked file into the download folder; false when it cannot be written whole.
  bool StoreFile(const QString& folder, const QString& name, const QByteArray& body);
  void EndCheckJob(bool result, const char* text);
  void EndDownloadJob(bool result);

  const FirmwareServiceSettings settings_;
  std::atomic<bool> busy_{false};
  QString current_version_;
  QString token_;
  HttpsCommunicationHandler* request_handler_ = nullptr;

  // What the owner's direct calls reach.
  std::mutex data_lock_;
  QString download_folder_;
  QList<QString> version_list_;
  QList<QString> existed_version_list_;
  QList<FirmwareDownloadDetail> module_list_;
  QMap<QString, QList<FirmwareDownloadDetail>> version_map_;
};
