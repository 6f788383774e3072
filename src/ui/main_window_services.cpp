/*
 * Looks up the shared service objects and returns them as plain pointers in a struct passed by
 * value; the struct is a snapshot and does not follow later changes.
 */
#include "main_window_services.h"

#include "base/config_manager.h"
#include "base/core_services.h"
#include "compute/analyze_pcl_module.h"
#include "compute/compute_pcl_module.h"
#include "device/device_manager.h"
#include "device/lidar_proxy_manager.h"
#include "device/network_adapter_info_manager.h"
#include "files/convert/file_converter_manager.h"
#include "files/convert/point_loader.h"
#include "files/playback/zub_player.h"
#include "files/tvk/pcl_saver.h"
#include "firmware/update_firmware_module.h"
#include "lidar_visualizer/lidar_obj_manager.h"

MainWindowServices MainWindowServices::FromCore() {
  MainWindowServices s;
  s.core = CoreServices::Instance();
  s.config = ConfigManager::Instance();
  s.player = CoreServices::Manager<ZubPlayer>();
  s.compute = CoreServices::Manager<ComputePclModule>();
  s.loader = CoreServices::Manager<PointLoader>();
  s.saver = CoreServices::Manager<PclSaver>();
  s.adapters = CoreServices::Manager<NetworkAdapterInfoManager>();
  s.devices = CoreServices::Manager<DeviceManager>();
  s.firmware = CoreServices::Manager<UpdateFirmwareModule>();
  s.proxies = LidarProxyManager::Instance();
  s.analyze = AnalyzePclModule::Instance();
  s.models = LidarObjManager::Instance();
  // Found by module name rather than by type, so it needs a cast: a module of another class leaves
  // the pointer null. The core is tested first because the call goes through it.
  if (s.core != nullptr)
    s.converter = qobject_cast<FileConverterManager*>(s.core->GetModulePtr(FileConverterManager::kModuleName));
  return s;
}
