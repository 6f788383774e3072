#pragma once
// The device panel, content of the main window's device dock: one row per discovered sensor (sensor mode)
// or hub (hub mode, with a child row per attached sensor under each connected hub), bulk connect and
// disconnect, point visibility of all rows, sorting, and a count line. GUI thread only.
#include <QMainWindow>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QVector>

#include "device_panel_services.h"
#include "ui_device_manager_window.h"

class DeviceListItemDeviceWidget;
class DeviceProber;
class QAction;
class QMenu;
class QPoint;
class QTreeWidgetItem;

class DeviceManagerWidget : public QMainWindow {
  Q_OBJECT
 public:
  static constexpr int kSensorDeviceLimit = 27;
  static constexpr int kHubDeviceLimit = 1;

  // `services` (shared with the rows; null: none) reaches the registry, the play mode and the point pipeline.
  explicit DeviceManagerWidget(DevicePanelServicesPtr services);
  ~DeviceManagerWidget() override;

  QSize sizeHint() const override;

  int HubMode() const { return hub_mode; }
  int DeviceLimit() const { return device_limit; }
  bool IsUpdateEnabled() const { return update_enable; }
  // The row widget of a top-level item (null for an item without one).
  DeviceListItemDeviceWidget* RowAt(int index) const;
  int RowCount() const;
  // The four context actions ("Connect Device", "Disconnect Device", "Enable Pcl", "Disable Pcl").
  QAction* ConnectContextAction() const { return connect_action_; }
  QAction* DisconnectContextAction() const { return disconnect_action_; }
  QAction* EnablePclContextAction() const { return enable_pcl_action_; }
  QAction* DisablePclContextAction() const { return disable_pcl_action_; }

 public slots:
  void UpdateDeviceCount();

 protected:
  // Number of devices the registry holds (hubs and sensors); the limit check of the connect actions.
  virtual int RegisteredDeviceCount() const;

 private slots:
  void MsgProbeUpdateHandle();
  void MsgHubLidarChangedHandle();
  void MsgLidarChangedHandle(QTreeWidgetItem* item);
  void MsgHubChangedHandle(QTreeWidgetItem* item);
  void MsgUpdateTreeItemHandle();
  void ShowDeviceManagerMenuHandle(const QPoint& pos);
  void ConnectDeviceContextactionHandle();
  void DisconnectDeviceContextactionHandle();
  void EnablePclContextactionHandle();
  void DisablePclContextactionHandle();
  void ConnectAllActionHandle();
  void DisconnectAllAcitonHandle();
  void SetAllPclVisibleHandle();
  void SetAllPclInvisibleHandle();
  void SortDevicesActionHandle();
  void on_radioButton_lidar_clicked();
  void on_radioButton_hub_clicked();

 private:
  void Constructor();
  void UiInit();
  void ActionInit();

  // Rows of the given items (top-level only), guarded: a row that disappears while an action lets events
  // run (message boxes, the rows' own event processing) is skipped instead of used.
  QVector<QPointer<DeviceListItemDeviceWidget>> RowsOf(const QList<QTreeWidgetItem*>& items) const;
  QList<QTreeWidgetItem*> TopLevelItems() const;
  bool RefusedDuringPlayback(const QString& title);
  void ConnectRows(const QVector<QPointer<DeviceListItemDeviceWidget>>& rows);
  void DisconnectRows(const QVector<QPointer<DeviceListItemDeviceWidget>>& rows);
  void FinishDeviceAction();
  void SetRowsPclShow(const QList<QTreeWidgetItem*>& items, bool show, bool connected_only);
  void RemoveTopLevelRow(int index);
  void SwitchMode(int mode);
  void AddSensorRow(const QString& code, int lidar_type);
  void AddHubRow(const QString& code);

  DevicePanelServicesPtr services_;
  bool update_enable = true;
  int device_limit = 0;
  int hub_mode = 0;
  Ui::device_manager_window ui_;
  DeviceProber* prober_ = nullptr;
  QMenu* menu_ = nullptr;
  QAction* connect_action_ = nullptr;
  QAction* disconnect_action_ = nullptr;
  QAction* enable_pcl_action_ = nullptr;
  QAction* disable_pcl_action_ = nullptr;
};
