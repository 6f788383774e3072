/*
 * Turns the service's JSON answer into a map of notices, checking the envelope first and then
 * parsing each notice's text as a JSON document of its own.
 */
#include "announcement_answer.h"

#include <QJsonDocument>
#include <QJsonValue>

AnnouncementError ParseAnnouncementAnswer(const QByteArray& answer, NoticeMap& notices) {
  // Malformed JSON or a top-level array gives an empty object here, which the next check refuses.
  const QJsonObject top = QJsonDocument::fromJson(answer).object();
  if (!top.contains(QLatin1String("result")) || !top.contains(QLatin1String("data"))) return kAnnouncementUnusable;
  const QJsonObject result = top.value(QLatin1String("result")).toObject();
  if (!result.contains(QLatin1String("code")) || !result.contains(QLatin1String("message")))
    return kAnnouncementUnusable;
  // A string or fraction reads as 0, as an integer read of JSON does.
  if (result.value(QLatin1String("code")).toInt() != 0) return kAnnouncementUnusable;
  const QJsonObject data = top.value(QLatin1String("data")).toObject();
  if (!data.contains(QLatin1String("Announcement"))) return kAnnouncementUnusable;
  const QJsonObject announcements = data.value(QLatin1String("Announcement")).toObject();

  NoticeMap parsed;
  for (auto it = announcements.constBegin(); it != announcements.constEnd(); ++it) {
    QByteArray text = it.value().toString().toUtf8();
    // Text after a zero byte would spoil the parse, so only the part before it is read.
    const int zero = text.indexOf('\0');
    if (zero >= 0) text.truncate(zero);
    parsed.insert(it.key(), QJsonDocument::fromJson(text).object());
  }
  // Swapped in last, so no early return leaves a half-filled map.
  notices.swap(parsed);
  return kAnnouncementRead;
}
