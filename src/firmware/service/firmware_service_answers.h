#pragma once
// The firmware service's answers and the names they carry: sign-in and address replies (JSON), the version
// list (JSON array) and the release description (XML). Everything here comes from outside: a malformed
// answer yields nothing usable, never a crash, and a name that could reach outside a folder is refused.
#include <QByteArray>
#include <QList>
#include <QString>

namespace firmware_service {

// The product whose firmware the service lists.
inline const char kProductId[] = "qm4082";

// One module of a release, from the release description.
struct ModuleRecord {
  QString id;            // attribute "id"
  QString version;       // attribute "version"
  qint64 size = 0;       // attribute "size" as a decimal integer (0 when it is not a number)
  QString md5;           // attribute "md5"
  QString file_name;     // the element's text
  QString download_url;  // empty until the download-address request fills it
};

// True when `name` can be used as one path component inside a folder: 1 to 128 characters, only letters,
// digits, '.', '_' and '-', and not made of dots alone. Versions and file names of the service are used as
// folder and file names only when they pass.
bool IsSafeName(const QString& name);

// Sign-in reply: true, with `token` set, when the answer is a JSON object whose "status_msg" is the string
// "ok" and which has "token"; `token` is left untouched otherwise.
bool ParseSignIn(const QByteArray& answer, QString& token);

// Version-list reply: the "product_version" texts of the array's objects, sorted ascending; elements without
// the key, and versions that are not safe names, are left out. Anything but an array gives an empty list.
QList<QString> ParseVersionList(const QByteArray& answer);

// Address reply: true, with `url` set, when the answer is a JSON object whose "url" is an https address;
// `url` is left untouched otherwise. Addresses of any other scheme are refused: files come only over TLS.
bool ParseAddress(const QByteArray& answer, QString& url);

// Release description: the modules of the first release of the device `product_id`, in document order.
// A module lacking one of "id", "version", "size", "md5", or whose file name is not a safe name, is skipped;
// the parse ends at the first element out of place, at an XML error or at the end of the root element.
QList<ModuleRecord> ParseReleaseDescription(const QByteArray& answer, const QString& product_id);

// Request signature: MD5 of the Latin-1 bytes of `text`, as 32 lower-case hexadecimal digits.
QString Signature(const QString& text);

// Name of the file a version's download is written to, chosen by the version's major number (the text
// before the first '.'): 3, 4, 6 and 8 name the four firmware kinds; empty for any other number or when the
// version or the name is not a safe name.
QString DownloadFileName(const QString& version);

// True when `body` has the announced size and MD5 digest (hexadecimal, either case).
bool MatchesModule(const QByteArray& body, const ModuleRecord& module);

}  // namespace firmware_service
