#pragma once
// Owns one LidarProxy per point source (a directly connected sensor or a sensor attached to a connected
// hub) and rebuilds the set when the registry's sensors change. GUI thread.
//
// A rebuild announces itself first (MsgLidarProxyAboutToChange: consumers stop pulling), cuts every
// vanished proxy from its source, announces the new set (MsgLidarProxyChanged) and only then deletes the
// vanished proxies, so no compute thread ever pulls through a deleted proxy, device or ring.
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "lidar_proxy.h"

class DeviceManager;

class LidarProxyManager : public QObject {
  Q_OBJECT
 public:
  // Test seam: replaces the registry-driven rebuild (fake proxies in the point pipeline's tests).
  using Rebuilder = std::function<void(QMap<QString, LidarProxy*>& proxies)>;

  explicit LidarProxyManager(DeviceManager* device_manager);
  ~LidarProxyManager() override;

  static LidarProxyManager* Instance();

  LidarProxy* GetLidarProxy(const QString& code) const { return proxies_.value(code, nullptr); }
  void GetLidarProxyList(QStringList& codes) const { codes = proxies_.keys(); }
  void RefreshLidar();
  void SetRebuilder(Rebuilder rebuilder) { rebuilder_ = std::move(rebuilder); }
  DeviceManager* Registry() const { return device_manager_; }

 signals:
  // Emitted by RefreshLidar before any proxy is deleted or built: consumers stop pulling until the change.
  void MsgLidarProxyAboutToChange();
  void MsgLidarProxyChanged();
  void MsgLidarProxyExtrinsicChanged();

 public slots:
  void MsgLidarChangedHandle() { RefreshLidar(); }
  void MsgLidarExtrinisChangedHandle();

 private:
  void Constructor();
  void Rebuild(QList<LidarProxy*>& retired);
  static void Detach(LidarProxy* proxy);

  QMap<QString, LidarProxy*> proxies_;
  DeviceManager* device_manager_ = nullptr;
  Rebuilder rebuilder_;

  static LidarProxyManager* instance_;
};
