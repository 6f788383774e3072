/*
 * Runs two blocking jobs against an HTTPS service: one collects a token, a version list and the
 * module records of each version, the other uses the records of one version to fetch, check and
 * store its files. A download depends on an earlier check, which left the token in token_ and the
 * records in version_map_. Within a job the steps pass data on through current_version_, token_
 * and module_list_, which direct calls do not touch; the lists, the map and the folder that direct
 * calls reach are used under data_lock_. Steps return 1 or -1, and a -1 ends the job as failed.
 */
#include "firmware_download_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrl>

#include "base/soft_check.h"
#include "firmware/firmware_log.h"
#include "https_communication_handler.h"

namespace {
const char kLanguage[] = "zh_cn";
const char kCheckFailedText[] = "Faild! Please check internet connection.";
const char kDownloadFailedText[] = "Download failed, please check internet connection";
}  // namespace

FirmwareDownloadTask::FirmwareDownloadTask() : FirmwareDownloadTask(FirmwareServiceSettings::LoadInstalled()) {}

FirmwareDownloadTask::FirmwareDownloadTask(const FirmwareServiceSettings& settings)
    : QObject(nullptr), settings_(settings) {
  Constructor();
}

// Deleting the handler here takes it off the child list, so ~QObject does not delete it again, and
// it goes while the task's members still exist.
FirmwareDownloadTask::~FirmwareDownloadTask() { delete request_handler_; }

void FirmwareDownloadTask::Constructor() {
  // A child, so that it follows the task to its worker thread.
  request_handler_ = new HttpsCommunicationHandler(this);
  request_handler_->Policy().SetTransferTimeout(settings_.transfer_timeout_ms);
  request_handler_->Policy().TrustCertificateFile(settings_.ca_certificates);
}

QString FirmwareDownloadTask::FirmwareStoreFolder() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/Doc/firmware/");
}

void FirmwareDownloadTask::SetDownloadPath(const QString& folder) {
  std::lock_guard<std::mutex> lock(data_lock_);
  download_folder_ = folder;
}

void FirmwareDownloadTask::GetVersionList(QList<QString>& list) {
  std::lock_guard<std::mutex> lock(data_lock_);
  list = version_list_;
}

void FirmwareDownloadTask::GetExistedVersionList(QList<QString>& list) {
  std::lock_guard<std::mutex> lock(data_lock_);
  list = existed_version_list_;
}

QString FirmwareDownloadTask::GetFirmwareFilename(const QString& version) {
  std::lock_guard<std::mutex> lock(data_lock_);
  // constFind leaves the map unchanged for an unknown version; operator[] would insert an empty
  // entry, which MsgStartDownloadHandle would then take for a known version.
  const auto it = version_map_.constFind(version);
  if (it == version_map_.constEnd() || it->isEmpty()) return QString();
  return it->first().file_name;
}

// The key goes in front and nothing separates the parts, so the result depends on the order in
// which the caller joined them, for example product, version, token in GetDstConfigUrl.
QString FirmwareDownloadTask::ComputeSignatureResult(const QString& values) const {
  return firmware_service::Signature(settings_.app_key + values);
}

int FirmwareDownloadTask::PostJson(const QString& host, const QString& path, const QMap<QString, QString>& fields,
                                   QByteArray& answer) {
  if (TVK_FAIL_IF(!settings_.HasService(), lcFirmware, "HasService failed")) return -1;
  QJsonObject body;
  for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) body.insert(it.key(), it.value());
  QNetworkRequest request(QUrl(QStringLiteral("https://") + host + path));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
  if (TVK_FAIL_IF(request_handler_->PostRequest(&request, QJsonDocument(body).toJson(QJsonDocument::Indented)) != 1,
                  lcFirmware, "PostRequest failed"))
    return -1;
  request_handler_->GetRequestResult(answer);
  return 1;
}

// Takes the address as it is: both callers pass one that ParseAddress has already held to https.
int FirmwareDownloadTask::GetUrl(const QString& url, QByteArray& answer) {
  QNetworkRequest request{QUrl(url)};
  if (TVK_FAIL_IF(request_handler_->GetRequest(&request) != 1, lcFirmware, "GetRequest failed")) return -1;
  request_handler_->GetRequestResult(answer);
  return 1;
}

int FirmwareDownloadTask::GetUserToken() {
  QByteArray answer;
  const QMap<QString, QString> fields{{QStringLiteral("email"), settings_.account},
                                      {QStringLiteral("password"), settings_.password}};
  if (TVK_FAIL_IF(PostJson(settings_.sign_in_host, QStringLiteral("/api/sign_in"), fields, answer) != 1, lcFirmware,
                  "PostJson failed"))
    return -1;
  return GetUserTokenFromData(answer);
}

// On a refused or malformed answer token_ keeps its earlier value, and the -1 ends the check job.
int FirmwareDownloadTask::GetUserTokenFromData(const QByteArray& data) {
  return firmware_service::ParseSignIn(data, token_) ? 1 : -1;
}

int FirmwareDownloadTask::GetAllConfig() {
  const QString product = QString::fromLatin1(firmware_service::kProductId);
  QByteArray answer;
  const QMap<QString, QString> fields{{QStringLiteral("product_id"), product},
                                      {QStringLiteral("language"), QString::fromLatin1(kLanguage)},
                                      {QStringLiteral("token"), token_},
                                      {QStringLiteral("signature"), ComputeSignatureResult(product + token_)}};
  if (TVK_FAIL_IF(PostJson(settings_.service_host, QStringLiteral("/getfile/getallfile"), fields, answer) != 1,
                  lcFirmware, "PostJson failed"))
    return -1;
  GetVersionListFromData(answer);
  return 1;
}

void FirmwareDownloadTask::GetVersionListFromData(const QByteArray& data) {
  // Parsed before the lock is taken, so that a direct call waits only for the swap. The old list
  // is freed with `versions`, after the lock is released.
  QList<QString> versions = firmware_service::ParseVersionList(data);
  std::lock_guard<std::mutex> lock(data_lock_);
  version_list_.swap(versions);
}

int FirmwareDownloadTask::GetDstConfigUrl(QString& url) {
  const QString product = QString::fromLatin1(firmware_service::kProductId);
  QByteArray answer;
  const QMap<QString, QString> fields{
      {QStringLiteral("product_id"), product},
      {QStringLiteral("product_version"), current_version_},
      {QStringLiteral("token"), token_},
      {QStringLiteral("signature"), ComputeSignatureResult(product + current_version_ + token_)}};
  if (TVK_FAIL_IF(PostJson(settings_.service_host, QStringLiteral("/getfile/configpath"), fields, answer) != 1,
                  lcFirmware, "PostJson failed"))
    return -1;
  return firmware_service::ParseAddress(answer, url) ? 1 : -1;
}

int FirmwareDownloadTask::GetDstConfig(const QString& url) {
  QByteArray answer;
  if (TVK_FAIL_IF(GetUrl(url, answer) != 1, lcFirmware, "GetUrl failed")) return -1;
  GetVersionDetailFromData(answer);
  return 1;
}

// Files the records under current_version_. Inserting under an existing key replaces the entry, so
// a version listed twice ends up with one.
void FirmwareDownloadTask::GetVersionDetailFromData(const QByteArray& data) {
  module_list_ = firmware_service::ParseReleaseDescription(data, QString::fromLatin1(firmware_service::kProductId));
  std::lock_guard<std::mutex> lock(data_lock_);
  version_map_.insert(current_version_, module_list_);
}

void FirmwareDownloadTask::CheckExistedFirmware() {
  QMap<QString, QList<FirmwareDownloadDetail>> versions;
  {
    // Works on a copy, cheap because Qt containers share their data, so that the disk checks below
    // run without the lock and do not hold up direct calls.
    std::lock_guard<std::mutex> lock(data_lock_);
    versions = version_map_;
  }
  QList<QString> complete;
  const QString store = FirmwareStoreFolder();
  for (auto it = versions.constBegin(); it != versions.constEnd(); ++it) {
    // Versions and file names are safe names (see the parsers): the paths stay inside the store.
    if (!firmware_service::IsSafeName(it.key())) continue;
    const QString folder = store + it.key();
    if (!QFileInfo(folder).isDir()) continue;
    bool all = true;
    for (const FirmwareDownloadDetail& m : it.value()) {
      if (!QFileInfo::exists(folder + QLatin1Char('/') + m.file_name)) {
        all = false;
        break;
      }
    }
    if (all) complete.append(it.key());
  }
  std::lock_guard<std::mutex> lock(data_lock_);
  existed_version_list_.append(complete);
}

void FirmwareDownloadTask::EndCheckJob(bool result, const char* text) {
  // The flag is down before the owner hears of the end, so a job it sends on the result is taken.
  busy_ = false;
  emit MsgGetAllConfigFinsihed(result);
  if (text) emit MsgDisplayInfo(QString::fromLatin1(text));
}

void FirmwareDownloadTask::MsgGetAllConfigHandle() {
  // Tests and sets the flag in one step. A job that finds it already set returns without any
  // signal, so its sender hears of no end.
  if (busy_.exchange(true)) return;
  emit MsgDisplayInfo(QStringLiteral("Start check firmware version......"));
  if (GetUserToken() != 1 || GetAllConfig() != 1) return EndCheckJob(false, nullptr);
  QList<QString> versions;
  {
    // Old details are dropped only after sign-in and the list request have succeeded; a failure
    // before this point leaves them usable. A failure in the loop below leaves the map with the
    // versions read so far and no version marked as existing.
    std::lock_guard<std::mutex> lock(data_lock_);
    version_map_.clear();
    existed_version_list_.clear();
    versions = version_list_;
  }
  for (const QString& version : versions) {
    // Set before the two calls below: the first puts it into the request and its signature, the
    // second uses it as the map key.
    current_version_ = version;
    QString url;
    if (GetDstConfigUrl(url) != 1 || GetDstConfig(url) != 1) return EndCheckJob(false, kCheckFailedText);
  }
  CheckExistedFirmware();
  EndCheckJob(true, "Check firmware version finished!");
}

// Fills download_url in module_list_ only; version_map_ keeps its records without addresses, so
// each download asks anew. A refused module does not stop the others from being asked, but the -1
// keeps the job from fetching files.
int FirmwareDownloadTask::GetDstFirmwareUrl() {
  const QString product = QString::fromLatin1(firmware_service::kProductId);
  int result = 1;
  // The signed text holds the module version twice: id "7" with version "2.5" gives qm4082, 2.5,
  // 7, 2.5 and the token, joined without separators.
  for (FirmwareDownloadDetail& m : module_list_) {
    // The download address is asked with the module's own version as the product version.
    const QMap<QString, QString> fields{
        {QStringLiteral("file_name"), m.file_name},
        {QStringLiteral("module_id"), m.id},
        {QStringLiteral("module_version"), m.version},
        {QStringLiteral("product_id"), product},
        {QStringLiteral("product_version"), m.version},
        {QStringLiteral("token"), token_},
        {QStringLiteral("signature"), ComputeSignatureResult(product + m.version + m.id + m.version + token_)}};
    QByteArray answer;
    QString url;
    if (PostJson(settings_.service_host, QStringLiteral("/getfile/downpath"), fields, answer) == 1 &&
        firmware_service::ParseAddress(answer, url))
      m.download_url = url;
    else
      result = -1;
  }
  return result;
}

bool FirmwareDownloadTask::StoreFile(const QString& folder, const QString& name, const QByteArray& body) {
  // An empty folder means none was set, and QDir would take it for the working directory.
  // DownloadFileName's empty answer for a version it cannot place is stopped here too, as
  // IsSafeName refuses it.
  if (folder.isEmpty() || !firmware_service::IsSafeName(name)) return false;
  if (!QDir().mkpath(folder)) return false;
  // Written beside the target and renamed over it once whole: a failed write leaves no partial file.
  QSaveFile file(QDir(folder).filePath(name));
  if (!file.open(QIODevice::WriteOnly)) return false;
  // A short count or -1 is a failure. After cancelWriting, commit discards the temporary file, so
  // a target stored earlier stays as it was.
  if (file.write(body) != body.size()) {
    file.cancelWriting();
    file.commit();
    return false;
  }
  return file.commit();
}

int FirmwareDownloadTask::GetDstFirmware() {
  QString folder;
  {
    // Read once, so that one job writes to one folder even if SetDownloadPath is called meanwhile.
    std::lock_guard<std::mutex> lock(data_lock_);
    folder = download_folder_;
  }
  const QString name = firmware_service::DownloadFileName(current_version_);
  int result = 1;
  for (const FirmwareDownloadDetail& m : module_list_) {
    QByteArray body;
    if (m.download_url.isEmpty() || GetUrl(m.download_url, body) != 1) {
      result = -1;
      continue;
    }
    // Nothing reaches the disk that is not the file the release description announced.
    if (!firmware_service::MatchesModule(body, m) || !StoreFile(folder, name, body)) result = -1;
  }
  return result;
}

void FirmwareDownloadTask::EndDownloadJob(bool result) {
  busy_ = false;
  emit MsgDownloadFinished(result);
  emit MsgDisplayInfo(result ? QStringLiteral("Download finished!") : QString::fromLatin1(kDownloadFailedText));
}

void FirmwareDownloadTask::MsgStartDownloadHandle(QString firmware_version) {
  if (busy_.exchange(true)) return;
  emit MsgDisplayInfo(QStringLiteral("Downloading, please wait..."));
  current_version_ = firmware_version;
  bool known = false;
  {
    std::lock_guard<std::mutex> lock(data_lock_);
    const auto it = version_map_.constFind(firmware_version);
    known = it != version_map_.constEnd() && firmware_service::IsSafeName(firmware_version);
    // The copy lets GetDstFirmwareUrl write addresses without the lock and without changing the
    // map. `it` is dereferenced only when known, since otherwise it may be the end position.
    module_list_ = known ? *it : QList<FirmwareDownloadDetail>();
  }
  if (!known) return EndDownloadJob(false);
  // The second step relies on the first having given every module an address.
  if (GetDstFirmwareUrl() != 1 || GetDstFirmware() != 1) return EndDownloadJob(false);
  EndDownloadJob(true);
}
