#pragma once
#include <QByteArray>

#include "cloud_control_types.h"

// Reads the cloud-control service's answer (UTF-8 JSON):
//   {"result": {"code": 0, "message": ...}, "data": {"Announcement": {"<notice key>": "<JSON text of the notice>"}}}
// Returns kAnnouncementUnusable, leaving `notices` untouched, when the answer is not such an object, lacks
// "result", "data", "code", "message" or "Announcement", or has a nonzero code (a code that is not a whole
// number reads as 0). Otherwise `notices` is replaced by every announced notice in ascending key order: a
// notice value that is not a string holding a JSON object (up to its first zero byte) gives an empty object.
AnnouncementError ParseAnnouncementAnswer(const QByteArray& answer, NoticeMap& notices);
