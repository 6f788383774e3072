#pragma once
#include <QWidget>

#include "ui/device/device_panel_services.h"

class QFrame;
class QStackedWidget;
class QVBoxLayout;
class ComputePclModule;
class DeviceManagerWidget;
class ZubPlayer;

// Content of the main window's device dock: a framed stack whose only page is the device panel.
class ControlCenterWindow : public QWidget {
  Q_OBJECT
 public:
  // The device panel reaches the rest of the viewer through `panel_services`.
  explicit ControlCenterWindow(DevicePanelServicesPtr panel_services);

  // The device panel's services: the registry, the adapters, the recorder and the play mode, with the live
  // pipeline's point visibility and recompute and the player's playing state as its callables. Any of them
  // may be null.
  static std::shared_ptr<DevicePanelServices> PanelServices(DeviceManager* devices, NetworkAdapterInfoManager* adapters,
                                                            PclSaver* saver, const PlayModeState* play_mode,
                                                            ComputePclModule* compute, ZubPlayer* player);
  ~ControlCenterWindow() override;

  DeviceManagerWidget* DevicePanel() const { return device_panel_; }

 private:
  void Constructor() {}
  void UiInit();

  QVBoxLayout* outer_layout_ = nullptr;
  QFrame* frame_ = nullptr;
  QVBoxLayout* frame_layout_ = nullptr;
  QStackedWidget* stacked_widget_ = nullptr;
  DeviceManagerWidget* device_panel_ = nullptr;
  DevicePanelServicesPtr panel_services_;
};
