#include "https_policy.h"

#include <QNetworkRequest>
#include <QSslConfiguration>

void HttpsPolicy::Apply(QNetworkRequest* request) const {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  tls.setProtocol(QSsl::TlsV1_2OrLater);
  if (!extra_ca_.isEmpty()) tls.addCaCertificates(extra_ca_);
  request->setSslConfiguration(tls);
  request->setTransferTimeout(transfer_timeout_ms_);
}

void HttpsPolicy::TrustCertificateFile(const QString& pem_path) {
  extra_ca_ = pem_path.isEmpty() ? QList<QSslCertificate>() : QSslCertificate::fromPath(pem_path, QSsl::Pem);
}
