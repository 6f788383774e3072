/*
 * Builds the signed GET request for the announcements. The URL and the signed text take path and
 * query from the same kPath and Query(), and the signed values are repeated in the headers, so the
 * receiver can compute the same signature.
 */
#include "cloud_control_request.h"

#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QNetworkRequest>
#include <QRandomGenerator>

#include "cloud_control_settings.h"

namespace cloud_control {

const char* const kPath = "/api/cloudcontrol/config";
const char* const kSignatureMethod = "HmacSHA256";

namespace {
const char* const kAppName = "qm4082-tavik-viewer";
const char* const kEnv = "PROD";
// Already percent-encoded: encoding it again would turn %5B into %255B and the URL would no longer
// match the signed text.
const char* const kNamespaces = "%5B%22Announcement%22%5D";
const char* const kContentType = "application/x-www-form-urlencoded";
}  // namespace

QString Query() {
  const QString pair = QStringLiteral("%1=%2");
  const QStringList pairs = {pair.arg(QStringLiteral("app_name"), QLatin1String(kAppName)),
                             pair.arg(QStringLiteral("env"), QLatin1String(kEnv)),
                             pair.arg(QStringLiteral("namespaces"), QLatin1String(kNamespaces))};
  return QLatin1Char('?') + pairs.join(QLatin1Char('&'));
}

QUrl RequestUrl(const QString& host) {
  if (host.isEmpty()) return QUrl();
  const QUrl url(QStringLiteral("https://") + host + QLatin1String(kPath) + Query(), QUrl::TolerantMode);
  // Text in the host setting can shift the URL's parts: "h/x" gives the path
  // "/x/api/cloudcontrol/config", which differs from kPath and is refused. mid(1) drops the '?',
  // which QUrl::query() leaves out.
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() || !url.userInfo().isEmpty() ||
      url.path() != QLatin1String(kPath) || url.hasFragment() ||
      url.query(QUrl::FullyEncoded) != Query().mid(1))
    return QUrl();
  return url;
}

QString SignedText(const QString& nonce, const QString& secret_id, const QString& timestamp) {
  // Each arg() fills its own literal before the parts are joined, so the percent sequences in
  // Query() are not taken for place markers. The signature depends on the order of these fields.
  return QLatin1String(kPath) + Query() + QStringLiteral("&X-Qz-Nonce=%1").arg(nonce) +
         QStringLiteral("&X-Qz-SecretId=%1").arg(secret_id) +
         QStringLiteral("&X-Qz-Signature-Method=%1").arg(QLatin1String(kSignatureMethod)) +
         QStringLiteral("&X-Qz-Timestamp=%1").arg(timestamp);
}

QByteArray Signature(const QString& text, const QString& key) {
  // The raw 32-byte digest is encoded, not its hex form, which gives 44 characters.
  return QMessageAuthenticationCode::hash(text.toLatin1(), key.toLatin1(), QCryptographicHash::Sha256).toBase64();
}

QString FreshTimestamp() { return QString::number(QDateTime::currentSecsSinceEpoch()); }

QString FreshNonce() {
  // Draws 0 to 99999 and pads with zeros, so 42 becomes "00042".
  return QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(100000), 5, 10, QLatin1Char('0'));
}

bool BuildRequest(const CloudControlSettings& settings, const QString& timestamp, const QString& nonce,
                  QNetworkRequest* request) {
  if (!request || !settings.HasService()) return false;
  const QUrl url = RequestUrl(settings.host);
  if (!url.isValid()) return false;
  // Nonce, secret id and timestamp must be the very strings sent in the headers below; the signing
  // key itself is not sent.
  const QByteArray signature = Signature(SignedText(nonce, settings.secret_id, timestamp), settings.signing_key);
  QNetworkRequest r(url);
  r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(kContentType));
  r.setRawHeader("X-Qz-SecretId", settings.secret_id.toLatin1());
  r.setRawHeader("X-Qz-Timestamp", timestamp.toLatin1());
  r.setRawHeader("X-Qz-Nonce", nonce.toLatin1());
  r.setRawHeader("X-Qz-Signature-Method", QByteArray(kSignatureMethod));
  r.setRawHeader("X-Qz-Sign", signature);
  *request = r;
  return true;
}

}  // namespace cloud_control
