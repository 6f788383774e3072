/*
 * Lays out a borderless-margin frame around a stacked widget and places the device panel in it.
 * The layout is finished inside the constructor. A static builder packs the registry, recorder,
 * pipeline and player into one services struct; a caller builds that struct first and passes it to
 * the constructor, which hands it on to the panel.
 */
#include "control_center_window.h"

#include <QFrame>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "compute/compute_pcl_module.h"
#include "files/playback/zub_player.h"
#include "ui/device/device_manager_window.h"

// `panel_services_` is set before the body runs because UiInit() passes it to the panel it
// creates.
ControlCenterWindow::ControlCenterWindow(DevicePanelServicesPtr panel_services)
    : QWidget(nullptr), panel_services_(std::move(panel_services)) {
  Constructor();
  UiInit();
}

ControlCenterWindow::~ControlCenterWindow() = default;

std::shared_ptr<DevicePanelServices> ControlCenterWindow::PanelServices(DeviceManager* devices,
                                                                       NetworkAdapterInfoManager* adapters,
                                                                       PclSaver* saver, const PlayModeState* play_mode,
                                                                       ComputePclModule* compute, ZubPlayer* player) {
  auto services = std::make_shared<DevicePanelServices>();
  // These four are stored as plain pointers without taking ownership, so the objects have to live
  // as long as the services are used.
  services->devices = devices;
  services->adapters = adapters;
  services->saver = saver;
  services->play_mode = play_mode;
  // The callables may outlive the module. The guarded pointer turns null when the module is
  // deleted, so a later call does nothing; a null `compute` behaves the same way.
  const QPointer<ComputePclModule> held_compute(compute);
  services->set_lidar_point_enable = [held_compute](const QString& code, bool enable) {
    if (held_compute) held_compute->SetLidarPointEnable(code, enable);
  };
  services->recompute_cur_pcl = [held_compute] {
    if (held_compute) held_compute->RecomputeCurPcl();
  };
  const QPointer<ZubPlayer> held_player(player);
  // With no player, or after its deletion, the answer is false.
  services->is_playing = [held_player] { return held_player && held_player->IsPlay(); };
  return services;
}

void ControlCenterWindow::UiInit() {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("control_center_window"));
  resize(369, 718);
  setWindowTitle(QStringLiteral("Form"));
  outer_layout_ = new QVBoxLayout(this);
  outer_layout_->setObjectName(QStringLiteral("verticalLayout_3"));
  outer_layout_->setSpacing(0);
  outer_layout_->setContentsMargins(0, 0, 0, 0);
  frame_ = new QFrame(this);
  frame_->setObjectName(QStringLiteral("frame"));
  frame_->setFrameShape(QFrame::StyledPanel);
  frame_->setFrameShadow(QFrame::Raised);
  frame_->setStyleSheet(QStringLiteral(
      "QFrame#frame{border:1px solid rgb(142,155,188); border-top: 0px; border-bottom: 0px}"));
  frame_layout_ = new QVBoxLayout(frame_);
  frame_layout_->setObjectName(QStringLiteral("verticalLayout"));
  frame_layout_->setSpacing(0);
  frame_layout_->setContentsMargins(0, 0, 0, 0);
  stacked_widget_ = new QStackedWidget(frame_);
  stacked_widget_->setObjectName(QStringLiteral("stackedWidget"));
  frame_layout_->addWidget(stacked_widget_);
  outer_layout_->addWidget(frame_);
  // Created without a parent: addWidget() makes the stack its owner, so it is deleted together
  // with the window.
  device_panel_ = new DeviceManagerWidget(panel_services_);
  stacked_widget_->addWidget(device_panel_);
}
