#pragma once
#include <QString>

// The viewer's command-line rule: exactly one argument (an argument count of 2) whose text, decoded from the
// local 8-bit encoding, contains ".tvk" (case-sensitive, anywhere) names a recording to open. Any other
// command line is ignored. Returns true and sets `path` in that one case; `path` is left alone otherwise.
bool RecordingFromCommandLine(int argc, const char* const* argv, QString& path);
