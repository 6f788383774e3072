#pragma once
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>

#include "cloud/notice_source.h"

class NoticeManager;
class LidarObjIniter;

// Placeholder kept for the firewall state; nothing reads it.
class FirewallChecker : public QObject {
  Q_OBJECT
 public:
  FirewallChecker();
  void UpdateFirewallState(NoticeManager* notice_manager);

 private:
  void Constructor() {}

  bool state_a_ = false;
  bool state_b_ = false;
  bool state_c_ = false;
};

// Owns the start-up objects of the announcements and the sensor-model view and runs their initialisation
// once the main window exists. An initer made while another one is installed holds none of them and skips
// them.
// It is the notification centre's notice source: MsgNoticeUpdate relays the notice filter's update and
// GetNotices hands out its visible notices.
class ViewerIniter : public NoticeSource {
  Q_OBJECT
 public:
  ViewerIniter();
  ~ViewerIniter() override;
  ViewerIniter(const ViewerIniter&) = delete;
  ViewerIniter& operator=(const ViewerIniter&) = delete;

  static ViewerIniter* Instance();

  // Starts the announcement fetch, loads the disabled-notice list and the sensor models (GUI thread).
  void InitViewer();
  // Replaces `notices` with the announcements to show (empty while there is no notice manager).
  void GetNotices(QMap<QString, QJsonObject>& notices) override;

  FirewallChecker* GetFirewallChecker() const { return firewall_checker_; }
  NoticeManager* GetNoticeManager() const { return notice_manager_; }
  LidarObjIniter* GetLidarObjIniter() const { return lidar_obj_initer_; }

 private:
  void Constructor();

  FirewallChecker* firewall_checker_ = nullptr;
  NoticeManager* notice_manager_ = nullptr;
  LidarObjIniter* lidar_obj_initer_ = nullptr;

  static ViewerIniter* instance_;
};
