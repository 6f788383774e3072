#pragma once
#include <QObject>

#include "cloud_control_types.h"

// Where the notification centre reads the notices to show and learns that they changed. The application's
// start-up object implements it by relaying the notice filter and registers itself when it is made; the
// centre reaches it through Instance() (null before, and then the centre stays empty).
class NoticeSource : public QObject {
  Q_OBJECT
 public:
  ~NoticeSource() override;
  static NoticeSource* Instance();

  // Replaces `notices` with the notices to show, notice key to notice object.
  virtual void GetNotices(NoticeMap& notices) = 0;

 signals:
  // The notices to show have been (re)built.
  void MsgNoticeUpdate();

 protected:
  NoticeSource() : QObject(nullptr) {}
  // Makes this object the instance (the first one to ask keeps it).
  void RegisterNoticeSource();

 private:
  static NoticeSource* instance_;
};
