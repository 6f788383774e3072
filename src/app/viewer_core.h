#pragma once
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include "base/core_services.h"

class ConfigManager;
class DeviceManager;
class LidarProxyManager;
class ComputePclModule;
class UpdateFirmwareModule;
class NetworkAdapterInfoManager;
class ZubPlayer;
class PclSaver;
class StatusBarPrinter;
class PointLoader;
class WebServiceManager;
class ViewerIniter;
class LidarObjManager;

// The application core: creates every long-lived manager once, in a fixed order, holds them for the whole
// run and keeps the current play mode. It is the system's CoreServices: the lower subsystems reach the play
// mode, the shut-down steps, the status-bar texts and the managers through that interface only.
class ViewerCore : public CoreServices {
  Q_OBJECT
 public:
  struct Bare {};

  // Creates all managers (the first object only; a second one stays empty).
  ViewerCore();
  // Becomes the instance without creating any manager; tools and unit tests fill the members they need.
  explicit ViewerCore(Bare);
  ~ViewerCore() override;

  static ViewerCore* Instance();

  QStringList CreationOrder() const { return creation_order_; }
  // Hands the area pick the windows of a played recording and of a loaded point file (those of the members
  // set: a bare core's tools and tests call it after filling them).
  void RegisterPickSources();
  void AttachStatusBarWindow(QObject* window) override;
  void ShowStatusText(int label, const QString& text) override;

  ConfigManager* config_ = nullptr;
  DeviceManager* device_manager_ = nullptr;
  LidarProxyManager* proxy_manager_ = nullptr;
  ComputePclModule* compute_module_ = nullptr;
  UpdateFirmwareModule* firmware_module_ = nullptr;
  NetworkAdapterInfoManager* adapter_manager_ = nullptr;
  ZubPlayer* player_ = nullptr;
  PclSaver* saver_ = nullptr;
  StatusBarPrinter* status_bar_printer_ = nullptr;
  PointLoader* point_loader_ = nullptr;
  WebServiceManager* web_service_manager_ = nullptr;
  ViewerIniter* initer_ = nullptr;
  QObject* initer_object_ = nullptr;  // the same object, for FindManager (tvk_core does not see ViewerIniter)
  LidarObjManager* lidar_obj_manager_ = nullptr;

 protected:
  QObject* FindManager(const QMetaObject& type) const override;

 private:
  void Contructor();
  void SignalConnect() {}
  void Created(const QString& name) { creation_order_.append(name); }

  QStringList creation_order_;
};
