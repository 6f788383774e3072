/*
 * Turns raw replies into tokens, version lists, addresses and module records, and checks
 * downloaded bytes against such a record. The functions keep no state between calls. Names pass
 * through IsSafeName before they enter a result list, so callers can build paths from them;
 * addresses pass through ParseAddress in the same way. A failed parse shows as false or as an
 * empty or shortened list.
 */
#include "firmware_service_answers.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QXmlStreamReader>
#include <algorithm>

namespace firmware_service {

namespace {
constexpr int kMaxNameLength = 128;

// `ok` is needed because an empty object is also a valid answer: "{}" gives ok true, while "[]" or
// broken text gives ok false with the same empty object.
QJsonObject ObjectOf(const QByteArray& answer, bool& ok) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(answer, &error);
  ok = error.error == QJsonParseError::NoError && doc.isObject();
  return ok ? doc.object() : QJsonObject();
}
}  // namespace

bool IsSafeName(const QString& name) {
  if (name.isEmpty() || name.size() > kMaxNameLength) return false;
  bool only_dots = true;
  for (const QChar c : name) {
    // Compared by code and not with QChar::isLetter, which would let non-ASCII letters through.
    // Separators such as '/', '\' and ':' fail here, while "." and ".." pass the loop and are
    // refused by only_dots.
    const ushort u = c.unicode();
    const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' ||
                         u == '_' || u == '-';
    if (!allowed) return false;
    if (u != '.') only_dots = false;
  }
  return !only_dots;
}

bool ParseSignIn(const QByteArray& answer, QString& token) {
  bool ok = false;
  const QJsonObject o = ObjectOf(answer, ok);
  if (!ok || !o.contains(QStringLiteral("status_msg")) || !o.contains(QStringLiteral("token"))) return false;
  const QJsonValue status = o.value(QStringLiteral("status_msg"));
  if (!status.isString() || status.toString() != QStringLiteral("ok")) return false;
  token = o.value(QStringLiteral("token")).toString();
  return true;
}

QList<QString> ParseVersionList(const QByteArray& answer) {
  QList<QString> versions;
  const QJsonDocument doc = QJsonDocument::fromJson(answer);
  if (!doc.isArray()) return versions;
  const QJsonArray array = doc.array();
  for (const QJsonValue& v : array) {
    if (!v.isObject()) continue;
    const QJsonObject o = v.toObject();
    if (!o.contains(QStringLiteral("product_version"))) continue;
    const QString version = o.value(QStringLiteral("product_version")).toString();
    // A "product_version" that is not a string became an empty text above and is dropped here.
    if (IsSafeName(version)) versions.append(version);
  }
  // Sorted as text, not by number: "10.0" comes before "3.2".
  std::sort(versions.begin(), versions.end());
  return versions;
}

bool ParseAddress(const QByteArray& answer, QString& url) {
  bool ok = false;
  const QJsonObject o = ObjectOf(answer, ok);
  if (!ok || !o.contains(QStringLiteral("url"))) return false;
  const QString text = o.value(QStringLiteral("url")).toString();
  const QUrl address(text, QUrl::StrictMode);
  if (!address.isValid() || address.scheme() != QStringLiteral("https") || address.host().isEmpty()) return false;
  url = text;
  return true;
}

QList<ModuleRecord> ParseReleaseDescription(const QByteArray& answer, const QString& product_id) {
  QList<ModuleRecord> modules;
  QXmlStreamReader xml(answer);
  // Name of the only start element accepted next. It advances orq, device, firmware, release,
  // module and then stays at module, so sibling modules are all read, while a second release no
  // longer matches and ends the loop.
  QString expected = QStringLiteral("orq");
  while (!xml.atEnd() && !xml.hasError()) {
    const QXmlStreamReader::TokenType token = xml.readNext();
    if (token == QXmlStreamReader::EndElement) {
      if (xml.name() == QLatin1String("orq")) break;
      continue;
    }
    if (token != QXmlStreamReader::StartElement) continue;
    // Leaves with the modules collected so far, not with an empty list.
    if (xml.name() != expected) break;
    const QXmlStreamAttributes attributes = xml.attributes();
    if (expected == QLatin1String("orq")) {
      expected = QStringLiteral("device");
    } else if (expected == QLatin1String("device")) {
      if (!attributes.hasAttribute(QStringLiteral("id")) || attributes.value(QStringLiteral("id")) != product_id)
        break;
      expected = QStringLiteral("firmware");
    } else if (expected == QLatin1String("firmware")) {
      expected = QStringLiteral("release");
    } else if (expected == QLatin1String("release")) {
      expected = QStringLiteral("module");
    } else {  // "module"
      const QString id = QStringLiteral("id"), version = QStringLiteral("version"), size = QStringLiteral("size"),
                    md5 = QStringLiteral("md5");
      if (!attributes.hasAttribute(id) || !attributes.hasAttribute(version) || !attributes.hasAttribute(size) ||
          !attributes.hasAttribute(md5))
        continue;
      ModuleRecord m;
      m.id = attributes.value(id).toString();
      m.version = attributes.value(version).toString();
      bool number = false;
      m.size = attributes.value(size).toString().toLongLong(&number, 10);
      // Text such as "12kB" is no number and gives 0, a size that MatchesModule accepts only for
      // an empty body.
      if (!number) m.size = 0;
      m.md5 = attributes.value(md5).toString();
      // Reads the text and moves past the element's end; a child element inside is an error that ends the parse.
      m.file_name = xml.readElementText();
      if (xml.hasError()) break;
      // The text is not trimmed, so a name with spaces or line breaks around it is refused and its
      // module skipped.
      if (IsSafeName(m.file_name)) modules.append(m);
    }
  }
  return modules;
}

QString Signature(const QString& text) {
  return QString::fromLatin1(QCryptographicHash::hash(text.toLatin1(), QCryptographicHash::Md5).toHex());
}

QString DownloadFileName(const QString& version) {
  if (!IsSafeName(version)) return QString();
  bool ok = false;
  // "4.1.2" gives 4 and picks that pattern, with %1 replaced by the whole "4.1.2"; "v4.1" is no
  // number and gives an empty name.
  const int major = version.section(QLatin1Char('.'), 0, 0).toInt(&ok, 10);
  if (!ok) return QString();
  const char* pattern = nullptr;
  switch (major) {
    case 3: pattern = "TAVIK_VESK_FW_%1.bin"; break;
    case 4: pattern = "TAVIK_DRAVO_FW_%1.bin"; break;
    case 6: pattern = "TAVIK_ESSAL_FW_%1.bin"; break;
    case 8: pattern = "TAVIK_HUB_FW_%1.bin"; break;
    default: return QString();
  }
  const QString name = QString::fromLatin1(pattern).arg(version);
  // Checked again because the pattern lengthens the text: with major 3 it adds 18 characters, so a
  // version of 120 passes the first check but its name of 138 exceeds the limit.
  return IsSafeName(name) ? name : QString();
}

bool MatchesModule(const QByteArray& body, const ModuleRecord& module) {
  // The cheap size comparison comes first, so a body of the wrong length is never hashed.
  if (qint64(body.size()) != module.size) return false;
  const QByteArray digest = QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex();
  return !module.md5.isEmpty() && QString::fromLatin1(digest).compare(module.md5, Qt::CaseInsensitive) == 0;
}

}  // namespace firmware_service
