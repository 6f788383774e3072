#pragma once
// File names are the file system's bytes. Qt turns them into QString and back through the locale codec
// (QFile::decodeName / encodeName, QDir listings, QCoreApplication::arguments, the file dialogs); with the
// plain UTF-8 codec a name that is not valid UTF-8 decodes to replacement characters and no longer names
// its file. The codec installed here is UTF-8 for valid text and carries every other byte through a QString
// unchanged (byte b as the lone surrogate U+DC00 + b, and back), so any name opens, records, exports and
// converts.

#include <QByteArray>
#include <QString>

namespace file_names {

// Installs the byte-preserving codec as the locale codec when the locale's codec is UTF-8 (once; any
// thread, before file names are decoded, i.e. at the start of main). Returns true when it is in effect.
bool InstallByteSafeLocaleCodec();

// The conversions themselves (also usable without installing the codec).
QString DecodeBytes(const QByteArray& bytes);
QByteArray EncodeBytes(const QString& text);

}  // namespace file_names
