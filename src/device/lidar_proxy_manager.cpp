#include "lidar_proxy_manager.h"

LidarProxyManager* LidarProxyManager::instance_ = nullptr;

LidarProxyManager::LidarProxyManager(DeviceManager* device_manager) : device_manager_(device_manager) {
  Constructor();
}

LidarProxyManager::~LidarProxyManager() {
  qDeleteAll(proxies_);
  proxies_.clear();
  if (instance_ == this) instance_ = nullptr;
}

LidarProxyManager* LidarProxyManager::Instance() { return instance_; }

void LidarProxyManager::Constructor() {
  if (instance_) return;
  instance_ = this;
}

void LidarProxyManager::RefreshLidar() {
  emit MsgLidarProxyAboutToChange();
  if (rebuilder_) rebuilder_(proxies_);
  emit MsgLidarProxyChanged();
}

void LidarProxyManager::MsgLidarExtrinisChangedHandle() {
  for (LidarProxy* p : proxies_) p->UpdateExtrinsicFromLidar();
  emit MsgLidarProxyExtrinsicChanged();
}
