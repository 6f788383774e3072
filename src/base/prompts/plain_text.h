#pragma once
// Text from outside the program (broadcast codes, serials, device and file names, paths, firmware versions,
// server texts, error strings quoting them) is shown as text, never as markup, and never breaks a layout.
//
// - A QLabel that shows such text is made plain once where it is built: MakePlain(label). QLabel otherwise
//   guesses rich text from the content ("<h1>" in a code would show a heading).
// - Each outside part of a text passes through Shown() (one line) or ShownLines() (a text meant to run over
//   several lines) before it is put into a label, an item, a message box or the status bar.
// - Message boxes are plain text always (DialogPrompts); tree, list and table items never guess markup.
// - Where a widget takes markup (a link), the outside part is Shown() and then QString::toHtmlEscaped().
#include <QString>

class QLabel;

namespace plain_text {

// `outside` with every control character written as a visible escape: "\n", "\r", "\t" for line feed,
// carriage return and tab, "\xHH" for the other C0 characters, DEL and the C1 characters (U+0080 to U+009F),
// "\u2028" and "\u2029" for the Unicode line and paragraph separators. A file name with a line feed thus stays
// on one line. Everything else is kept as it is.
QString Shown(const QString& outside);
// The same, but line feeds (and a carriage return before one) stay line breaks.
QString ShownLines(const QString& outside);
// Makes `label` show its texts as plain text from now on.
void MakePlain(QLabel* label);

}  // namespace plain_text
