/*
 * Copies text one character at a time, with NeedsEscape deciding which ones AppendEscape spells
 * out. A flag lets line breaks through for texts of several lines. Markup passes unchanged, so
 * labels need MakePlain too.
 */
#include "plain_text.h"

#include <QLabel>

namespace plain_text {
namespace {

void AppendEscape(QString& out, QChar c) {
  switch (c.unicode()) {
    case '\n': out += QLatin1String("\\n"); return;
    case '\r': out += QLatin1String("\\r"); return;
    case '\t': out += QLatin1String("\\t"); return;
    case 0x2028: out += QLatin1String("\\u2028"); return;
    case 0x2029: out += QLatin1String("\\u2029"); return;
    // Only the digits are padded and upper-cased: U+0007 gives \x07, U+001B gives \x1B.
    default: out += QLatin1String("\\x") + QString::number(c.unicode(), 16).rightJustified(2, QLatin1Char('0')).toUpper();
  }
}

bool NeedsEscape(QChar c) {
  const ushort u = c.unicode();
  return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
}

QString Escaped(const QString& outside, bool keep_line_feeds) {
  QString out;
  out.reserve(outside.size());
  for (int i = 0; i < outside.size(); ++i) {
    const QChar c = outside[i];
    if (!NeedsEscape(c)) {
      out += c;
    } else if (keep_line_feeds && c == QLatin1Char('\n')) {
      out += c;
    } else if (keep_line_feeds && c == QLatin1Char('\r') && i + 1 < outside.size() &&
               outside[i + 1] == QLatin1Char('\n')) {
      // a CR LF pair is one line break
    } else {
      // A carriage return with no line feed after it lands here even when line feeds are kept, and
      // shows as \r.
      AppendEscape(out, c);
    }
  }
  return out;
}

}  // namespace

QString Shown(const QString& outside) { return Escaped(outside, false); }

QString ShownLines(const QString& outside) { return Escaped(outside, true); }

void MakePlain(QLabel* label) {
  if (label != nullptr) label->setTextFormat(Qt::PlainText);
}

}  // namespace plain_text
