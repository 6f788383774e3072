#pragma once
// The HTTPS stand-in with the firmware service's routes (firmware_service_routes.py), its state written as
// JSON by the test and read again by the stub on every request, and the client settings that reach it.
#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "firmware/service/firmware_service_settings.h"
#include "support/https/https_stub_runner.h"

class ServiceStub {
 public:
  static constexpr char kAccount[] = "bench@tavik.test";
  static constexpr char kPassword[] = "s3cret pass";
  static constexpr char kAppKey[] = "A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6";
  static constexpr char kToken[] = "token-4711";

  ServiceStub() { ResetState(); }

  // The service with its account and nothing published.
  void ResetState() {
    state_ = QJsonObject();
    state_[QStringLiteral("account")] = QString::fromLatin1(kAccount);
    state_[QStringLiteral("password")] = QString::fromLatin1(kPassword);
    state_[QStringLiteral("app_key")] = QString::fromLatin1(kAppKey);
    state_[QStringLiteral("token")] = QString::fromLatin1(kToken);
    state_[QStringLiteral("versions")] = QJsonArray();
  }

  bool Start(const QString& max_tls = QString()) {
    if (!Write()) return false;
    HttpsStubRunner::Launch l;
    l.routes = QStringLiteral(TVK_FIRMWARE_SERVICE_ROUTES);
    l.args = QStringList{QStringLiteral("--service"), StatePath()};
    l.max_tls = max_tls;
    return runner_.Start(l);
  }

  // The client's transfer time-out in the tests, the installed default: no bytes for that long fails a request.
  static constexpr int kTransferTimeoutMs = 15000;

  // Settings of a client that trusts the stub's certificate: sign-in on 127.0.0.1, service on localhost.
  FirmwareServiceSettings Settings(int transfer_timeout_ms = kTransferTimeoutMs) const {
    FirmwareServiceSettings s;
    s.service_host = QStringLiteral("localhost:%1").arg(runner_.Port());
    s.sign_in_host = QStringLiteral("127.0.0.1:%1").arg(runner_.Port());
    s.account = QString::fromLatin1(kAccount);
    s.password = QString::fromLatin1(kPassword);
    s.app_key = QString::fromLatin1(kAppKey);
    s.ca_certificates = runner_.CertificatePath();
    s.transfer_timeout_ms = transfer_timeout_ms;
    return s;
  }

  // A release: its versions listed in the given order, one description per version.
  void SetVersions(const QStringList& versions) { state_[QStringLiteral("versions")] = QJsonArray::fromStringList(versions); }
  void SetDescription(const QString& version, const QByteArray& xml) { SetIn("descriptions", version, QString::fromUtf8(xml)); }
  void SetFile(const QString& module_id, const QByteArray& bytes) {
    SetIn("files", module_id, QString::fromLatin1(bytes.toBase64()));
  }
  void SetConfigUrl(const QString& version, const QString& url) { SetIn("config_urls", version, url); }
  void SetDownloadUrl(const QString& module_id, const QString& url) { SetIn("download_urls", module_id, url); }
  void SetHangFiles(bool hang) { state_[QStringLiteral("hang_files")] = hang; }
  // Takes the changes to the stub (also while it runs).
  bool Write() {
    QFile f(StatePath());
    if (!f.open(QIODevice::WriteOnly)) return false;
    return f.write(QJsonDocument(state_).toJson()) > 0;
  }

  // A module element whose size and digest announce `bytes`.
  static QByteArray Module(const QByteArray& id, const QByteArray& version, const QByteArray& file_name,
                           const QByteArray& bytes) {
    return "<module id=\"" + id + "\" version=\"" + version + "\" size=\"" + QByteArray::number(bytes.size()) +
           "\" md5=\"" + QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex() + "\">" + file_name +
           "</module>";
  }
  static QByteArray Description(const QByteArray& modules) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<orq><device id=\"qm4082\"><firmware><release>" + modules +
           "</release></firmware></device></orq>\n";
  }

  HttpsStubRunner& Runner() { return runner_; }
  QString Url(const QString& path) const { return QStringLiteral("https://localhost:%1%2").arg(runner_.Port()).arg(path); }
  // The requests seen, optionally only those of one route.
  QList<QJsonObject> Requests(const QString& route = QString()) const {
    QList<QJsonObject> out;
    for (const QJsonObject& r : runner_.Requests())
      if (route.isEmpty() || r.value(QStringLiteral("target")).toString().startsWith(route)) out.append(r);
    return out;
  }

 private:
  QString StatePath() const { return runner_.WorkDir() + QStringLiteral("/service.json"); }
  void SetIn(const char* group, const QString& key, const QString& value) {
    QJsonObject o = state_.value(QLatin1String(group)).toObject();
    o[key] = value;
    state_[QLatin1String(group)] = o;
  }

  HttpsStubRunner runner_;
  QJsonObject state_;
};
