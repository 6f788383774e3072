#pragma once
// The one TLS policy of the viewer's requests to outside HTTPS services: TLS 1.2 or later, the server's
// certificate verified against the system's trusted certificates plus those a deployment adds, and a transfer
// time-out, so that a server that stops sending ends the request with an error instead of a wait forever.
#include <QList>
#include <QSslCertificate>
#include <QString>

class QNetworkRequest;
class QSettings;

class HttpsPolicy {
 public:
  static constexpr int kDefaultTransferTimeoutMs = 15000;

  // Sets the TLS configuration and the transfer time-out on a request about to be sent.
  void Apply(QNetworkRequest* request) const;

  // Certificates trusted in addition to the system's (for a service with a private certificate authority).
  void SetTrustedCertificates(const QList<QSslCertificate>& certificates) { extra_ca_ = certificates; }
  // The certificates of a PEM file; none for an empty path or a file without certificates.
  void TrustCertificateFile(const QString& pem_path);
  const QList<QSslCertificate>& TrustedCertificates() const { return extra_ca_; }

  // A request is aborted when no data moved for this long (milliseconds; 0 or less means the default).
  void SetTransferTimeout(int ms) { transfer_timeout_ms_ = ms > 0 ? ms : kDefaultTransferTimeoutMs; }
  int TransferTimeout() const { return transfer_timeout_ms_; }

  // Reads the policy's keys from the open group of a service's settings file: "ca_certificates" (a PEM file
  // trusted besides the system's certificates) and "transfer_timeout_ms" (left as it is when missing or not
  // above 0).
  static void ReadSettings(const QSettings& group, QString* ca_certificates, int* transfer_timeout_ms);

 private:
  QList<QSslCertificate> extra_ca_;
  int transfer_timeout_ms_ = kDefaultTransferTimeoutMs;
};
