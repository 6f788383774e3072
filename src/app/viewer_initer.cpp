#include "viewer_initer.h"

#include "lidar_visualizer/lidar_obj_initer.h"

// Headers of the announcement subsystem go here as it lands, e.g.
//   #include "cloud/notice_manager.h"
//   #include "cloud/cloud_control_service_manager.h"

ViewerIniter* ViewerIniter::instance_ = nullptr;

FirewallChecker::FirewallChecker() : QObject(nullptr) { Constructor(); }

void FirewallChecker::UpdateFirewallState(NoticeManager*) {}

ViewerIniter::ViewerIniter() : QObject(nullptr) { Constructor(); }

ViewerIniter::~ViewerIniter() {
  // Deletion order: notice manager, firewall checker, sensor-model loader.
  // [notice manager]      delete notice_manager_;
  delete firewall_checker_;
  firewall_checker_ = nullptr;
  delete lidar_obj_initer_;
  lidar_obj_initer_ = nullptr;
  if (instance_ == this) instance_ = nullptr;
}

ViewerIniter* ViewerIniter::Instance() { return instance_; }

void ViewerIniter::Constructor() {
  if (instance_) return;
  instance_ = this;
  firewall_checker_ = new FirewallChecker;
  // [notice manager] needs the cloud-control manager, which the core creates before this object:
  //   notice_manager_ = new NoticeManager;
  //   connect(notice_manager_, &NoticeManager::MsgUpdateNotice, this, &ViewerIniter::MsgNoticeUpdate);
  lidar_obj_initer_ = new LidarObjIniter;
}

void ViewerIniter::InitViewer() {
  // [announcement fetch]  if (auto* cloud = CloudControlServiceManager::Instance()) cloud->InitAnnoucement();
  // [disabled notices]    if (notice_manager_) notice_manager_->Init();
  // Sensor models: the six OBJ/MTL sets, parsed here on the GUI thread.
  if (lidar_obj_initer_) lidar_obj_initer_->InitObj();
}

void ViewerIniter::GetNotices(QMap<QString, QJsonObject>& notices) {
  notices.clear();
  // [notice manager] if (notice_manager_) notice_manager_->GetVisibleNotices(notices);
}
