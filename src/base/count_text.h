#pragma once
// A count with its noun in the right number, for the texts the program writes itself.
#include <QString>

// "1 frame", "0 frames", "12 frames".
inline QString CountText(qint64 count, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}
