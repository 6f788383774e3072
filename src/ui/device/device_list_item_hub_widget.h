#pragma once
// The row of one hub in the device panel's hub mode: broadcast code and kind, connect switch, an eye box for
// the points of every attached sensor, and once connected a state strip with the hub's state text and, in
// the warning and exception states, its status word in hexadecimal with a tooltip that spells it out. The
// attached sensors' rows are children of the row's tree item.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "device_list_item_device_widget.h"
#include "device_list_item_lidar_widget.h"
#include "ui_device_list_item_hub_widget.h"

class DeviceBase;
class DeviceHub;
class QTreeWidget;
class QTreeWidgetItem;

class DeviceListItemHubWidget : public DeviceListItemDeviceWidget {
  Q_OBJECT
 public:
  using RowMessage = DeviceListItemLidarWidget::RowMessage;
  static const char* const kStyleDeviceType;

  DeviceListItemHubWidget(int type, QString id, QTreeWidgetItem* item, QTreeWidget* tree,
                          DevicePanelServicesPtr services);
  ~DeviceListItemHubWidget() override;

  int ConnectDevice() override;
  int DisconnectDevice() override;
  int DeviceType() override { return 2; }

  // Sets the eye of the row and of its attached sensors' rows; nothing while the eye box is disabled.
  void SetPclShowEnable(bool show);

  // The connected hub's device object; null before a connect and once the registry has deleted it.
  DeviceHub* Device() const;
  // Applies a device state (0-5), work state and hub status word to the state strip; other states change
  // nothing.
  void ShowDeviceState(int device_state, int work_state, uint32_t status_word);

  static RowMessage ConnectErrorMessage(int error, const QString& hub_ip, const QString& viewer_ip,
                                        const QStringList& conflicts);
  static RowMessage DisconnectErrorMessage(int error);

 signals:
  // The row changed its height.
  void MsgUpdate();
  // After a bulk connect or disconnect, with the row's item.
  void MsgHubChanged(QTreeWidgetItem* item);
  // After a switch connect or disconnect, a bulk disconnect, and a change of the hub's attached sensors.
  void MsgHubChildLidarChanged(QTreeWidgetItem* father_item);

 private slots:
  void on_checkBox_is_connected_clicked();
  void on_checkBox_is_show_pcl_clicked();
  void on_pushButton_more_clicked();
  void on_pushButton_less_clicked();
  void MsgStatusUpdateHandle();
  void MsgHubLidarChangedHandle();

 private:
  void UiInit();
  bool CheckDeviceTypeValid() const override { return lidar_type_ == 0; }
  void AttachDevice() override;
  void DetachDevice() override { device_.clear(); }
  const DeviceBase* RowDevice() const override;
  RowMessage ConnectErrorMessageFor(int error, const QString& device_ip, const QString& viewer_ip,
                                    const QStringList& conflicts) override {
    return ConnectErrorMessage(error, device_ip, viewer_ip, conflicts);
  }
  RowMessage DisconnectErrorMessageFor(int error) override { return DisconnectErrorMessage(error); }
  void RowHeightChanged() override { emit MsgUpdate(); }
  void SetChildRowsPclShow(bool show);

  Ui::device_list_item_hub_widget ui_;
  QTreeWidget* tree_ = nullptr;
  int lidar_type_ = 0;
  // Deleted by the registry at disconnect: the guarded pointer turns null with it.
  QPointer<DeviceHub> device_;
};
