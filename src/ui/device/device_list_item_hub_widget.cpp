#include "device_list_item_hub_widget.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QTreeWidgetItem>

#include "device_list_item_lidar_widget.h"
#include "device_manager.h"
#include "device_panel_hooks.h"
#include "pcl_saver.h"
#include "viewer_core.h"

namespace {

DeviceManager* HubRowRegistry() {
  ViewerCore* core = ViewerCore::Instance();
  return core ? core->device_manager_ : nullptr;
}

void ShowHubRowWarning(const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Yes);
  box.exec();
}

}  // namespace

DeviceListItemHubWidget::DeviceListItemHubWidget(int type, QString id, QTreeWidgetItem* item, QTreeWidget* tree)
    : DeviceListItemDeviceWidget(), device_id_(std::move(id)), item_(item), tree_(tree), lidar_type_(type) {
  ViewerCore* core = ViewerCore::Instance();
  if (core != nullptr && core->saver_ != nullptr)
    connect(core->saver_, &PclSaver::MsgRecordStatusChanged, this,
            &DeviceListItemHubWidget::MsgRecordStatusChangedHandle);
  UiInit();
}

DeviceListItemHubWidget::~DeviceListItemHubWidget() = default;

void DeviceListItemHubWidget::UiInit() {
  setObjectName(QStringLiteral("device_list_item_hub_widget"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  checkBox_is_show_pcl_ = new QCheckBox(this);
  checkBox_is_show_pcl_->setObjectName(QStringLiteral("checkBox_is_show_pcl"));
  checkBox_is_show_pcl_->setStyleSheet(QLatin1String(DeviceListItemLidarWidget::kStyleEyeBox));
  checkBox_is_show_pcl_->setChecked(true);
  checkBox_is_show_pcl_->setEnabled(false);
  label_device_id_ = new QLabel(device_id_, this);
  label_device_id_->setObjectName(QStringLiteral("label_device_id"));
  label_device_id_->setStyleSheet(QLatin1String(DeviceListItemLidarWidget::kStyleClear));
  label_device_type_ = new QLabel(lidar_type_ == kLidarTypeHub ? QStringLiteral("Hub") : QStringLiteral("Type Error"),
                                  this);
  label_device_type_->setObjectName(QStringLiteral("label_device_type"));
  checkBox_is_connected_ = new QCheckBox(this);
  checkBox_is_connected_->setObjectName(QStringLiteral("checkBox_is_connected"));
  checkBox_is_connected_->setStyleSheet(QLatin1String(DeviceListItemLidarWidget::kStyleConnectSwitch));
  layout->addWidget(checkBox_is_show_pcl_);
  layout->addWidget(label_device_id_, 1);
  layout->addWidget(label_device_type_);
  layout->addWidget(checkBox_is_connected_);
  connect(checkBox_is_connected_, &QCheckBox::clicked, this, &DeviceListItemHubWidget::SwitchClickedHandle);
}

void DeviceListItemHubWidget::SetSwitch(bool checked) {
  const QSignalBlocker blocker(checkBox_is_connected_);
  checkBox_is_connected_->setChecked(checked);
}

void DeviceListItemHubWidget::SwitchClickedHandle() {
  const bool checked = checkBox_is_connected_->isChecked();
  if (DevicePanelHooks::IsPlaybackRunning()) {
    SetSwitch(!checked);
    ShowHubRowWarning(QStringLiteral("Warning!"), QStringLiteral("Please stop playback first!"));
    return;
  }
  if (checked) {
    if (lidar_type_ != kLidarTypeHub) {
      SetSwitch(false);
      ShowHubRowWarning(QStringLiteral("Warning!"), QStringLiteral("Invalid device type!"));
      return;
    }
    widget_lock_ = true;
    const int result = ConnectDevice();
    widget_lock_ = false;
    if (result < 0) {
      SetSwitch(false);
      return;
    }
  } else if (DisconnectDevice() < 0) {
    SetSwitch(true);
    return;
  }
  if (DeviceManager* manager = HubRowRegistry()) manager->NotifyDeviceChangled();
  DevicePanelHooks::RecomputeCurPcl();
}

int DeviceListItemHubWidget::ConnectDevice() {
  if (connected_ || lidar_type_ != kLidarTypeHub) return -1;
  DeviceManager* manager = HubRowRegistry();
  if (manager == nullptr) return -1;
  DeviceManager::ErrorCode error = DeviceManager::kErrorNone;
  if (manager->AddDevice(device_id_, error) < 0) return -1;
  connected_ = true;
  heartbeat_connected_ = true;
  SetSwitch(true);
  checkBox_is_show_pcl_->setEnabled(true);
  emit MsgHubChanged(item_);
  return 1;
}

int DeviceListItemHubWidget::DisconnectDevice() {
  if (!connected_) return -1;
  DeviceManager* manager = HubRowRegistry();
  if (manager == nullptr) return -1;
  DeviceManager::ErrorCode error = DeviceManager::kErrorNone;
  if (manager->RemoveDevice(device_id_, error) < 0) return -1;
  connected_ = false;
  heartbeat_connected_ = false;
  SetSwitch(false);
  checkBox_is_show_pcl_->setEnabled(false);
  emit MsgHubChanged(item_);
  return 1;
}

void DeviceListItemHubWidget::SetPclShowEnable(bool show) {
  if (!checkBox_is_show_pcl_->isEnabled()) return;
  checkBox_is_show_pcl_->setChecked(show);
}

void DeviceListItemHubWidget::MsgRecordStatusChangedHandle(bool status) {
  checkBox_is_show_pcl_->setEnabled(!status && connected_);
}
