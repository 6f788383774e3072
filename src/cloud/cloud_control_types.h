#pragma once
#include <QJsonObject>
#include <QMap>
#include <QMetaType>
#include <QString>

// How the announcement fetch ended, as the cloud-control client reports it to the GUI thread.
enum WebCommState : int {
  kWebCommAnswered = 0,      // the answer arrived without a network error
  kWebCommHostNotFound = 1,  // the service's host was not found
};

// Whether the answer could be used.
enum AnnouncementError : int {
  kAnnouncementRead = 0,      // the announcements were read
  kAnnouncementUnusable = 1,  // not the expected JSON, a nonzero result code, no announcement object, or map busy
};

Q_DECLARE_METATYPE(WebCommState)
Q_DECLARE_METATYPE(AnnouncementError)

// Notice key to notice object, in ascending key order.
using NoticeMap = QMap<QString, QJsonObject>;
