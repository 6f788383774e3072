#pragma once
#include <QMap>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <vector>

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
// run and keeps the current play mode.
class ViewerCore : public QObject {
  Q_OBJECT
 public:
  enum PclPlayMode { kPlayNothing = 0, kPlayLive = 1, kPlayRecording = 2, kPlayCsv = 3, kPlayLas = 4 };
  struct Bare {};

  // Creates all managers (the first object only; a second one stays empty).
  ViewerCore();
  // Becomes the instance without creating any manager; tools and unit tests fill the members they need.
  explicit ViewerCore(Bare);
  ~ViewerCore() override;

  static ViewerCore* Instance();

  void SetPclPlayMode(int mode);
  int PlayMode() const { return play_mode_.load(); }
  QObject* GetModulePtr(const QString& name) const;
  void RegisterModule(const QString& name, QObject* module) { module_map_.insert(name, module); }

  // Shut-down work registered by managers as they are created; run in reverse order by Shutdown(),
  // which the application calls when the event loop is about to quit.
  void AddShutdownStep(const QString& name, std::function<void()> step);
  void Shutdown();
  QStringList CreationOrder() const { return creation_order_; }

  QMap<QString, QObject*> module_map_;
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
  LidarObjManager* lidar_obj_manager_ = nullptr;

 signals:
  void MsgPclPlayhModeChanged(int mode);

 private:
  void Contructor();
  void SignalConnect() {}
  void Created(const QString& name) { creation_order_.append(name); }

  std::atomic<int> play_mode_{0};
  std::vector<std::pair<QString, std::function<void()>>> shutdown_steps_;
  QStringList creation_order_;
  bool shut_down_ = false;

  static ViewerCore* instance_;
};
