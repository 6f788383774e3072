// Creation of the long-lived managers. This file is part of tvk_app (not tvk_core) because it links every
// subsystem library; tests and tools that need only a few managers use ViewerCore(ViewerCore::Bare).
//
// The order below is fixed: a manager's constructor may reach an earlier one through its singleton or be
// handed one, and the configuration must exist before anything reads a setting. Each step records the
// manager's name (ViewerCore::CreationOrder) and, when it owns threads, registers a shut-down step; shut-down
// runs those steps in reverse order. A step whose subsystem is not built yet is a marked empty slot.

#include "config_manager.h"
#include "network_adapter_info_manager.h"
#include "pcl_saver.h"
#include "zub_player.h"
#include "status_bar_printer.h"
#include "viewer_core.h"
#include "viewer_initer.h"

ViewerCore::ViewerCore() : QObject(nullptr) {
  Contructor();
  SignalConnect();
}

void ViewerCore::Contructor() {
  if (instance_) return;  // a second core stays empty
  instance_ = this;

  // 1. Configuration: finds or creates <root>/data/config/ and reads Config.ini.
  config_ = new ConfigManager;
  Created(QStringLiteral("ConfigManager"));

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

  // 6. [DeviceManager] discovery thread and the 1500 ms probe timer.
  //    device_manager_ = new DeviceManager; Created("DeviceManager"); AddShutdownStep(...);

  // 7. [LidarProxyManager] given the device manager.
  //    proxy_manager_ = new LidarProxyManager(device_manager_); Created("LidarProxyManager");

  // 8. [ComputePclModule] given the proxy manager and the saver; frame-timer thread.
  //    compute_module_ = new ComputePclModule(proxy_manager_, saver_); Created("ComputePclModule");
  //    AddShutdownStep(...);

  // 9. [AnalyzePclModule] area statistics, pool of at most two threads.
  //    AnalyzePclModule::Initialize(); Created("AnalyzePclModule"); AddShutdownStep(... Destroy ...);

  // 10. [UpdateFirmwareModule] 1000 ms progress timer, not started.
  //    firmware_module_ = new UpdateFirmwareModule; Created("UpdateFirmwareModule");

  // 11. [PointLoader] loader thread.
  //    point_loader_ = new PointLoader; Created("PointLoader"); AddShutdownStep(...);

  // 12. [LidarObjManager] needs the proxy manager (7) and the player (5).
  //    lidar_obj_manager_ = new LidarObjManager; Created("LidarObjManager");

  // 13. [FileConverterManager] converter thread; held only in the module map.
  //    RegisterModule("Tvk to las tool", new FileConverterManager); Created("FileConverterManager");
  //    AddShutdownStep(...);

  // 14. [WebServiceManager] creates the cloud-control manager and its worker thread.
  //    web_service_manager_ = new WebServiceManager; Created("WebServiceManager"); AddShutdownStep(...);

  // 15. Start-up initer: its notice manager needs the cloud-control manager (14).
  initer_ = new ViewerIniter;
  Created(QStringLiteral("ViewerIniter"));

  // 16. Nothing feeds the display yet.
  play_mode_.store(kPlayNothing);
}
