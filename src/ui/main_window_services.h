#pragma once
// The long-lived services the main window and its actions use, handed to the window by whoever makes it.
class AnalyzePclModule;
class CoreServices;
class ComputePclModule;
class ConfigManager;
class DeviceManager;
class FileConverterManager;
class LidarObjManager;
class LidarProxyManager;
class NetworkAdapterInfoManager;
class PclSaver;
class PointLoader;
class UpdateFirmwareModule;
class ZubPlayer;

// Any of them may be null (a window made without the device layer, a test's bare core): the commands that need
// a missing one do nothing, or say that the file could not be opened.
struct MainWindowServices {
  CoreServices* core = nullptr;  // play mode, status-bar texts
  ConfigManager* config = nullptr;
  ZubPlayer* player = nullptr;
  ComputePclModule* compute = nullptr;
  PointLoader* loader = nullptr;
  PclSaver* saver = nullptr;
  NetworkAdapterInfoManager* adapters = nullptr;
  DeviceManager* devices = nullptr;
  UpdateFirmwareModule* firmware = nullptr;
  LidarProxyManager* proxies = nullptr;
  AnalyzePclModule* analyze = nullptr;
  LidarObjManager* models = nullptr;  // the sensor models
  FileConverterManager* converter = nullptr;

  // The installed core and the managers it holds, with the configuration; all null without a core (the
  // configuration: without one).
  static MainWindowServices FromCore();
};
