/*
 * Applies stored TLS settings and a time limit to a request. ReadSettings stores nothing in a
 * policy: its results count only once handed to TrustCertificateFile and SetTransferTimeout,
 * before Apply.
 */
#include "https_policy.h"

#include <QNetworkRequest>
#include <QSettings>
#include <QSslConfiguration>

void HttpsPolicy::Apply(QNetworkRequest* request) const {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  tls.setProtocol(QSsl::TlsV1_2OrLater);
  if (!extra_ca_.isEmpty()) tls.addCaCertificates(extra_ca_);
  request->setSslConfiguration(tls);
  request->setTransferTimeout(transfer_timeout_ms_);
}

void HttpsPolicy::ReadSettings(const QSettings& group, QString* ca_certificates, int* transfer_timeout_ms) {
  *ca_certificates = group.value(QStringLiteral("ca_certificates")).toString().trimmed();
  bool ok = false;
  const int timeout = group.value(QStringLiteral("transfer_timeout_ms")).toInt(&ok);
  // Text such as "abc" or "-5" keeps the caller's number, so the caller must initialise it
  // beforehand.
  if (ok && timeout > 0) *transfer_timeout_ms = timeout;
}

void HttpsPolicy::TrustCertificateFile(const QString& pem_path) {
  extra_ca_ = pem_path.isEmpty() ? QList<QSslCertificate>() : QSslCertificate::fromPath(pem_path, QSsl::Pem);
}
