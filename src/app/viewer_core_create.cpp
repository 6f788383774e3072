// Creation of the long-lived managers. This file is part of tvk_app (not tvk_core) because it links every
// subsystem library; tests and tools that need only a few managers use ViewerCore(ViewerCore::Bare).
//
// The order below is fixed: a manager's constructor may reach an earlier one through its singleton or be
// handed one, and the configuration must exist before anything reads a setting. Each step records the
// manager's name (ViewerCore::CreationOrder) and, when it owns threads, registers a shut-down step; shut-down
// runs those steps in reverse order.

#include "base/config_manager.h"
#include "cloud/cloud_control_service_manager.h"
#include "cloud/web_service_manager.h"
#include "compute/analyze_pcl_module.h"
#include "compute/compute_pcl_module.h"
#include "device/device_manager.h"
#include "device/lidar_proxy_manager.h"
#include "device/network_adapter_info_manager.h"
#include "files/convert/file_converter_manager.h"
#include "files/convert/point_loader.h"
#include "files/point_budget.h"
#include "files/tvk/pcl_saver.h"
#include "files/playback/zub_player.h"
#include "firmware/update_firmware_module.h"
#include "lidar_visualizer/lidar_obj_manager.h"
#include "app/status_bar_printer.h"
#include "app/viewer_core.h"
#include "viewer_initer.h"

ViewerCore::ViewerCore() {
  Contructor();
  SignalConnect();
}

void ViewerCore::Contructor() {
  if (CoreServices::Instance()) return;  // a second core stays empty
  Install();

  // 1. Configuration: finds or creates <root>/data/config/ and reads Config.ini.
  config_ = new ConfigManager;
  Created(QStringLiteral("ConfigManager"));
  {
    // The display point limit (a played window, a loaded file): the setting, else a default from memory.
    QVariant limit;
    if (config_->GetPropertySetting(QString::fromLatin1(point_budget::kSettingKey), limit) == 1)
      point_budget::SetLimit(point_budget::LimitFromSetting(limit.toString()));
  }

  // 2. Status-bar printer: starts its thread. Its shut-down step is the first registered, so it runs last.
  status_bar_printer_ = new StatusBarPrinter;
  Created(QStringLiteral("StatusBarPrinter"));
  {
    StatusBarPrinter* printer = status_bar_printer_;
    AddShutdownStep(QStringLiteral("StatusBarPrinter"), [printer] { printer->Shutdown(); });
  }

  // 3. Recorder: starts the recorder thread; its shut-down step finishes a recording still open.
  saver_ = new PclSaver;
  Created(QStringLiteral("PclSaver"));

  // 4. Network adapters.
  adapter_manager_ = new NetworkAdapterInfoManager;
  Created(QStringLiteral("NetworkAdapterInfoManager"));

  // 5. Player singleton: creates the player thread, started when a recording is opened.
  player_ = new ZubPlayer;
  Created(QStringLiteral("ZubPlayer"));

  // 6. Device registry: its prober starts the discovery thread and the 1500 ms probe timer.
  device_manager_ = new DeviceManager;
  Created(QStringLiteral("DeviceManager"));
  AddShutdownStep(QStringLiteral("DeviceManager"), [this] {
    // Device objects end their clients' threads, the prober its discovery thread.
    delete device_manager_;
    device_manager_ = nullptr;
  });

  // 7. Sensor proxies over the registry.
  proxy_manager_ = new LidarProxyManager(device_manager_);
  Created(QStringLiteral("LidarProxyManager"));
  AddShutdownStep(QStringLiteral("LidarProxyManager"), [this] {
    delete proxy_manager_;
    proxy_manager_ = nullptr;
  });

  // 8. Live point pipeline, given the proxies and the recorder; starts the frame-timer thread and registers
  //    its own shut-down step (frame timer and compute threads).
  compute_module_ = new ComputePclModule(proxy_manager_, saver_);
  Created(QStringLiteral("ComputePclModule"));
  // One set of display settings for the whole viewer: the player (5) reads the live pipeline's.
  player_->SetDisplaySettings(compute_module_->DisplaySettingsSource());
  {
    DeviceManager::Hooks hooks;
    // Proxies: without a hook the registry refreshes the proxy manager that serves it.
    ComputePclModule* compute = compute_module_;
    hooks.is_calibrating = [compute] { return compute->IsCalibrating(); };
    device_manager_->SetHooks(hooks);
  }

  // 9. Area statistics: a pool of at most two threads. It reads the live window by itself; the windows of a
  //    played recording and of a loaded point file are handed to it once the loader (11) exists.
  AnalyzePclModule::Initialize();
  Created(QStringLiteral("AnalyzePclModule"));

  // 10. Firmware update: the 1000 ms progress timer, not started; one handler per updatable device, which the
  //     registry's hooks create, delete and release. Its shut-down step ends running updates before the
  //     registry drops the devices.
  firmware_module_ = new UpdateFirmwareModule(device_manager_);
  Created(QStringLiteral("UpdateFirmwareModule"));
  {
    UpdateFirmwareModule* firmware = firmware_module_;
    device_manager_->GetHooks().refresh_firmware = [firmware] { firmware->RefreshDevice(); };
    device_manager_->GetHooks().release_firmware = [firmware](const QString& code) { firmware->ReleaseDevice(code); };
    AddShutdownStep(QStringLiteral("UpdateFirmwareModule"), [firmware] { firmware->Shutdown(); });
  }

  // 11. Point-file loader: starts the loader thread.
  point_loader_ = new PointLoader;
  Created(QStringLiteral("PointLoader"));
  point_loader_->SetDisplaySettings(compute_module_->DisplaySettingsSource());
  AddShutdownStep(QStringLiteral("PointLoader"), [this] {
    delete point_loader_;  // quits and waits for the loader thread
    point_loader_ = nullptr;
  });
  RegisterPickSources();
  // A pick running at exit reads the loader: the module (which waits for its pool) ends before the loader.
  AddShutdownStep(QStringLiteral("AnalyzePclModule"), [] { AnalyzePclModule::Destroy(); });

  // 12. Sensor-model registry: connects to the proxy manager (7) and the player (5). It is handed where the
  //     model files of the start-up initer (15) are, which is created later.
  lidar_obj_manager_ = new LidarObjManager([this]() -> LidarObjIniter* {
    return initer_ != nullptr ? initer_->GetLidarObjIniter() : nullptr;
  });
  Created(QStringLiteral("LidarObjManager"));

  // 13. Recording converter: starts the converter thread; reached only through the module map.
  {
    auto* converter = new FileConverterManager;
    RegisterModule(QString::fromLatin1(FileConverterManager::kModuleName), converter);
    Created(QStringLiteral("FileConverterManager"));
    AddShutdownStep(QStringLiteral("FileConverterManager"), [this, converter] {
      module_map_.remove(QString::fromLatin1(FileConverterManager::kModuleName));
      delete converter;  // stops a running conversion, quits and waits for the converter thread
    });
  }

  // 14. Web services: the cloud-control manager and its worker thread, which carries the announcement fetch.
  web_service_manager_ = new WebServiceManager;
  Created(QStringLiteral("WebServiceManager"));
  AddShutdownStep(QStringLiteral("WebServiceManager"), [this] {
    if (CloudControlServiceManager* cloud = web_service_manager_->CloudControl()) cloud->StopThread();
  });

  // 15. Start-up initer: its notice manager needs the cloud-control manager (14).
  initer_ = new ViewerIniter;
  initer_object_ = initer_;
  Created(QStringLiteral("ViewerIniter"));

  // 16. Nothing feeds the display yet.
  play_mode_.store(kPlayNothing);
}
