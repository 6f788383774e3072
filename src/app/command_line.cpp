/*
 * Picks the recording path by the argument's text alone, without checking that the file exists.
 */
#include "command_line.h"

bool RecordingFromCommandLine(int argc, const char* const* argv, QString& path) {
  if (argc != 2 || !argv || !argv[1]) return false;
  const QString text = QString::fromLocal8Bit(argv[1]);
  // "a.tvk.bak" passes, "A.TVK" does not.
  if (!text.contains(QLatin1String(".tvk"), Qt::CaseSensitive)) return false;
  path = text;
  return true;
}
