#include "viewer_initer.h"

#include "app/app_log.h"
#include "base/app_paths.h"
#include "base/config_manager.h"
#include "base/core_services.h"
#include "cloud/cloud_control_service_manager.h"
#include "cloud/notice_manager.h"
#include "lidar_visualizer/lidar_obj_initer.h"

ViewerIniter* ViewerIniter::instance_ = nullptr;

FirewallChecker::FirewallChecker() : QObject(nullptr) { Constructor(); }

void FirewallChecker::UpdateFirewallState(NoticeManager*) {}

ViewerIniter::ViewerIniter() { Constructor(); }

ViewerIniter::~ViewerIniter() {
  // Deletion order: notice manager, firewall checker, sensor-model loader.
  delete notice_manager_;
  notice_manager_ = nullptr;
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
  RegisterNoticeSource();
  firewall_checker_ = new FirewallChecker;
  // The notice manager connects to the cloud-control manager, which the core creates before this object.
  notice_manager_ = new NoticeManager;
  connect(notice_manager_, &NoticeManager::MsgUpdateNotice, this, &ViewerIniter::MsgNoticeUpdate);
  lidar_obj_initer_ = new LidarObjIniter;
}

namespace {
// Says once, at start, in the log and the status bar, when a file holding service secrets can be read by
// other users.
void WarnAboutReadableSecrets() {
  ConfigManager* config = ConfigManager::Instance();
  const QString paths[] = {
      ServiceSettingsFile(config ? config->RootFolder() : ViewerRootFolder(), QLatin1String(kCloudControlSettingsFile)),
      ServiceSettingsFile(ViewerRootFolder(), QLatin1String(kFirmwareServiceSettingsFile))};
  QStringList warnings;
  for (const QString& path : paths) {
    const QString text = ReadableByOthersWarning(path);
    if (text.isEmpty() || warnings.contains(text)) continue;
    qCWarning(lcApp).noquote() << text;
    warnings << text;
  }
  if (!warnings.isEmpty()) CoreServices::PrintToLabel2(QStringLiteral("  ") + warnings.join(QLatin1Char(' ')));
}
}  // namespace

void ViewerIniter::InitViewer() {
  WarnAboutReadableSecrets();
  if (CloudControlServiceManager* cloud = CloudControlServiceManager::Instance()) cloud->InitAnnoucement();
  if (notice_manager_) notice_manager_->Init();
  // Sensor models: the six OBJ/MTL sets, parsed here on the GUI thread.
  if (lidar_obj_initer_) lidar_obj_initer_->InitObj();
}

void ViewerIniter::GetNotices(QMap<QString, QJsonObject>& notices) {
  notices.clear();
  if (notice_manager_) notice_manager_->GetVisibleNotices(notices);
}
