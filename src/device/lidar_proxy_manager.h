#pragma once
// Owns one LidarProxy per point source and rebuilds the set when the registry's sensors change.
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
  // Brings the proxy map in line with the connected point sources: deletes the proxies of vanished sources
  // and builds those of new ones. Supplied by the device layer (or by tests).
  using Rebuilder = std::function<void(QMap<QString, LidarProxy*>& proxies)>;

  explicit LidarProxyManager(DeviceManager* device_manager);
  ~LidarProxyManager() override;

  static LidarProxyManager* Instance();

  LidarProxy* GetLidarProxy(const QString& code) const { return proxies_.value(code, nullptr); }
  void GetLidarProxyList(QStringList& codes) const { codes = proxies_.keys(); }
  void RefreshLidar();
  void SetRebuilder(Rebuilder rebuilder) { rebuilder_ = std::move(rebuilder); }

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

  QMap<QString, LidarProxy*> proxies_;
  DeviceManager* device_manager_ = nullptr;
  Rebuilder rebuilder_;

  static LidarProxyManager* instance_;
};
