#pragma once
#include <QObject>
#include <QStringList>

#include "cloud_control_types.h"

// The notice filter (GUI thread): keeps every notice received in this run and those to show, which are the
// ones whose key the user has not disabled (configuration group "disabled_notice", read by Init). A notice
// once received is never replaced or removed during the run.
class NoticeManager : public QObject {
  Q_OBJECT
 public:
  // Connects to the cloud-control manager's outcome (which must exist already).
  NoticeManager();

  // Replaces the disabled keys with those of the configuration.
  void Init();
  // Replaces `notices` with a copy of the notices to show.
  void GetVisibleNotices(NoticeMap& notices) const;
  // Adds one notice unless its key is known already (then nothing changes and nothing is signalled).
  void AddNotice(QString key, QJsonObject& notice);

  QStringList DisabledKeys() const { return disabled_keys_; }
  NoticeMap AllNotices() const { return all_notices_; }

 signals:
  void MsgUpdateNotice();

 private slots:
  void MsgInitAnnouncementFinishedHandle(WebCommState state, AnnouncementError error);

 private:
  void Constructor();
  // Adds the notice when its key is new; returns whether it did.
  bool Merge(const QString& key, const QJsonObject& notice);

  NoticeMap all_notices_;
  NoticeMap visible_notices_;
  QStringList disabled_keys_;
};
