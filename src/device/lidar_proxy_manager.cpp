/*
 * Keeps one proxy per broadcast code in step with the sensors and hubs the device manager lists.
 * RefreshLidar() announces the change, updates the map, cuts retired proxies from their sources,
 * announces the result and only then deletes them. Extrinsic changes leave the map alone and just
 * refresh the proxies in it.
 */
#include "lidar_proxy_manager.h"

#include "device_hub.h"
#include "device_manager.h"
#include "lidar_proxy_lidar.h"

LidarProxyManager* LidarProxyManager::instance_ = nullptr;

LidarProxyManager::LidarProxyManager(DeviceManager* device_manager) : device_manager_(device_manager) {
  Constructor();
}

LidarProxyManager::~LidarProxyManager() {
  // A pull may be running on another thread, so each source is cut, which waits for that pull,
  // before the proxies are deleted.
  for (LidarProxy* p : proxies_) Detach(p);
  qDeleteAll(proxies_);
  proxies_.clear();
  if (instance_ == this) instance_ = nullptr;
}

LidarProxyManager* LidarProxyManager::Instance() { return instance_; }

void LidarProxyManager::Constructor() {
  // The first manager stays the instance; a later one returns here and is not connected to the
  // device signals.
  if (instance_) return;
  instance_ = this;
  if (device_manager_ != nullptr) {
    connect(device_manager_, &DeviceManager::MsgLidarChanged, this, &LidarProxyManager::MsgLidarChangedHandle);
    connect(device_manager_, &DeviceManager::MsgLidarExtrinsicChanged, this,
            &LidarProxyManager::MsgLidarExtrinisChangedHandle);
  }
}

void LidarProxyManager::Detach(LidarProxy* proxy) {
  if (auto* d = qobject_cast<LidarProxyLidar*>(proxy)) d->DetachSource();
  if (auto* s = qobject_cast<LidarProxySubLidar*>(proxy)) s->DetachSource();
}

void LidarProxyManager::Rebuild(QList<LidarProxy*>& retired) {
  if (device_manager_ == nullptr) return;
  // 1., 2. the connected sources
  QList<QString> devices;
  device_manager_->GetDeviceList(devices);
  QStringList lidars;
  QStringList children;
  // `hubs` remembers which hub carries each child for step 6, while `children` is the flat list
  // step 5 checks against. If two hubs list the same new child, the hub whose code sorts first
  // gets it.
  QMap<QString, QStringList> hubs;
  for (const QString& code : devices) {
    DeviceBase* d = device_manager_->GetDevicePtr(code);
    if (d == nullptr) continue;
    if (d->device_kind_ == kDeviceKindLidar) {
      lidars.append(code);
    } else if (d->device_kind_ == kDeviceKindHub) {
      DeviceHub* hub = device_manager_->GetHubPtr(code);
      if (hub == nullptr) continue;
      const QStringList codes = hub->ChildCodes();
      hubs.insert(code, codes);
      children.append(codes);
    }
  }
  // 3. direct proxies of vanished sensors
  for (const QString& code : proxies_.keys()) {
    // keys() returned a copy, so take() can shrink the map during the loop. The proxy is only
    // moved to `retired`; the caller still has to detach and delete it.
    LidarProxy* p = proxies_.value(code);
    if (p->kind_ == LidarProxy::kDirect && !lidars.contains(code)) retired.append(proxies_.take(code));
  }
  // 4. new direct sensors
  for (const QString& code : lidars)
    if (!proxies_.contains(code)) proxies_.insert(code, new LidarProxyLidar(code, device_manager_));
  // 5. hub-attached proxies of vanished children
  for (const QString& code : proxies_.keys()) {
    LidarProxy* p = proxies_.value(code);
    if (p->kind_ == LidarProxy::kHubAttached && !children.contains(code)) retired.append(proxies_.take(code));
  }
  // 6. new children
  for (auto it = hubs.constBegin(); it != hubs.constEnd(); ++it)
    for (const QString& child : it.value())
      if (!proxies_.contains(child)) proxies_.insert(child, new LidarProxySubLidar(child, it.key(), device_manager_));
}

void LidarProxyManager::RefreshLidar() {
  emit MsgLidarProxyAboutToChange();
  QList<LidarProxy*> retired;
  if (rebuilder_) {
    // The callback edits the map itself and `retired` stays empty, so proxies it removes are
    // neither detached nor deleted here.
    rebuilder_(proxies_);
  } else {
    Rebuild(retired);
  }
  for (LidarProxy* p : retired) Detach(p);
  emit MsgLidarProxyChanged();
  // Deleted after the signal, so directly connected listeners can drop their pointers while the
  // objects still exist.
  qDeleteAll(retired);
}

void LidarProxyManager::MsgLidarExtrinisChangedHandle() {
  // Values are refreshed before the signal, so listeners read the new extrinsics.
  for (LidarProxy* p : proxies_) p->UpdateExtrinsicFromLidar();
  emit MsgLidarProxyExtrinsicChanged();
}
