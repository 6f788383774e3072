#pragma once
// The row of one hub in the device panel's hub mode. This first shape shows the hub's broadcast code and
// kind and connects and disconnects it through the registry; its state strip, its eye box for the attached
// sensors and its child rows follow with the hub device object.
#include <QString>

#include "device_list_item_device_widget.h"

class QCheckBox;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

class DeviceListItemHubWidget : public DeviceListItemDeviceWidget {
  Q_OBJECT
 public:
  DeviceListItemHubWidget(int type, QString id, QTreeWidgetItem* item, QTreeWidget* tree);
  ~DeviceListItemHubWidget() override;

  int ConnectDevice() override;
  int DisconnectDevice() override;
  bool IsConnected() override { return connected_; }
  bool IsWidgetLock() override { return widget_lock_; }
  int DeviceType() override { return 2; }
  QString DeviceId() override { return device_id_; }
  bool IsHeartBeatConnected() override { return heartbeat_connected_; }

  // Shows or hides the points of every sensor attached to the hub (nothing while the eye box is disabled).
  void SetPclShowEnable(bool show);

 signals:
  void MsgHubChanged(QTreeWidgetItem* item);
  void MsgUpdate();
  void MsgHubChildLidarChanged();

 private slots:
  void SwitchClickedHandle();
  void MsgRecordStatusChangedHandle(bool status);

 private:
  void UiInit();
  void SetSwitch(bool checked);

  QString device_id_;
  QTreeWidgetItem* item_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  int lidar_type_ = 0;
  QLabel* label_device_id_ = nullptr;
  QLabel* label_device_type_ = nullptr;
  QCheckBox* checkBox_is_show_pcl_ = nullptr;
  QCheckBox* checkBox_is_connected_ = nullptr;
  bool widget_lock_ = false;
  bool connected_ = false;
  bool heartbeat_connected_ = false;
};
