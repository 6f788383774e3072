/*
 * Collects notices from the cloud-control manager and from AddNotice, and filters them by the
 * disabled keys. Both paths go through Merge, where the first notice of a key wins, and listeners
 * are told to fetch the visible ones again.
 */
#include "notice_manager.h"

#include "base/config_manager.h"
#include "cloud_control_service_manager.h"

NoticeManager::NoticeManager() : QObject(nullptr) { Constructor(); }

void NoticeManager::Constructor() {
  if (CloudControlServiceManager* cloud = CloudControlServiceManager::Instance())
    connect(cloud, &CloudControlServiceManager::MsgInitAnnouncementFinished, this,
            &NoticeManager::MsgInitAnnouncementFinishedHandle);
}

void NoticeManager::Init() {
  // Only notices merged later are tested against the new keys; visible_notices_ is not filtered
  // again, so this belongs before the first notice.
  QStringList keys;
  if (ConfigManager* config = ConfigManager::Instance()) config->GetDisabledNoticeList(keys);
  disabled_keys_ = keys;
}

void NoticeManager::GetVisibleNotices(NoticeMap& notices) const { notices = visible_notices_; }

bool NoticeManager::Merge(const QString& key, const QJsonObject& notice) {
  if (all_notices_.contains(key)) return false;
  all_notices_.insert(key, notice);
  if (!disabled_keys_.contains(key, Qt::CaseSensitive)) visible_notices_.insert(key, notice);
  return true;
}

void NoticeManager::AddNotice(QString key, QJsonObject& notice) {
  if (Merge(key, notice)) emit MsgUpdateNotice();
}

void NoticeManager::MsgInitAnnouncementFinishedHandle(WebCommState, AnnouncementError) {
  NoticeMap copied;
  if (CloudControlServiceManager* cloud = CloudControlServiceManager::Instance()) cloud->GetAnnoucementMap(copied);
  for (auto it = copied.constBegin(); it != copied.constEnd(); ++it) Merge(it.key(), it.value());
  // Signalled whatever the outcome, even when nothing new was merged.
  emit MsgUpdateNotice();
}
