#pragma once
#include <QByteArray>
#include <QString>
#include <QUrl>

class QNetworkRequest;
struct CloudControlSettings;

// The signed announcement request of the cloud-control service: a GET of "/api/cloudcontrol/config" whose
// path, query and signing headers are signed with HMAC-SHA256.
namespace cloud_control {

extern const char* const kPath;             // "/api/cloudcontrol/config"
extern const char* const kSignatureMethod;  // "HmacSHA256"

// "?app_name=...&env=PROD&namespaces=%5B%22Announcement%22%5D" (values as they stand, no further encoding).
QString Query();
// https://<host><path><query>, parsed tolerantly; invalid (empty) when the host is empty or does not stay a
// bare host[:port] (a host setting holding a path, query, user or another scheme gives no URL).
QUrl RequestUrl(const QString& host);
// path + query + "&X-Qz-Nonce=..&X-Qz-SecretId=..&X-Qz-Signature-Method=HmacSHA256&X-Qz-Timestamp=..".
QString SignedText(const QString& nonce, const QString& secret_id, const QString& timestamp);
// Base64 (RFC 4648) of HMAC-SHA256 over the Latin-1 bytes of `text`, keyed with the Latin-1 bytes of `key`.
QByteArray Signature(const QString& text, const QString& key);

// A fresh timestamp (seconds since the epoch, 10 digits) and nonce (5 random decimal digits) for each
// request, so that a captured request cannot be replayed as it stands.
QString FreshTimestamp();
QString FreshNonce();

// Fills `request` with the URL, the Content-Type and the signing headers; false (request untouched) when the
// settings name no usable service.
bool BuildRequest(const CloudControlSettings& settings, const QString& timestamp, const QString& nonce,
                  QNetworkRequest* request);

}  // namespace cloud_control
