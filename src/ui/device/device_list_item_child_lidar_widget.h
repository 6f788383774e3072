#pragma once
// The row of one sensor attached to a connected hub, a child of the hub's row in the device panel's hub
// mode: the sensor's broadcast code, its model name, an eye box for its points and a details line with its
// state and, in warning and error states, its status word with a tooltip that spells it out. It has no
// connect switch: the sensors behind a hub come and go with the hub. It follows the hub's table of attached
// sensors, read afresh at every update of that table.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>

#include "device_list_item_lidar_widget.h"
#include "device_panel_services.h"
#include "ui_device_list_item_child_lidar_widget.h"

class DeviceHub;
class QEvent;
class QTreeWidgetItem;

class DeviceListItemChildLidarWidget : public QWidget {
  Q_OBJECT
 public:
  // What the details line shows for one update of the hub's table; `change_text` false: nothing changes at
  // all.
  using StateView = DeviceListItemLidarWidget::StateView;

  // `services` (shared with the panel; null: none) reaches the registry, the recorder and the point pipeline.
  DeviceListItemChildLidarWidget(QString hub_code, QString sensor_code, QTreeWidgetItem* item,
                                 DevicePanelServicesPtr services);
  ~DeviceListItemChildLidarWidget() override;

  // Unfolds the row, as the more-arrow does.
  void Expand();
  // Shows or hides the sensor's points; nothing while the eye box is disabled. Does not recompute: the hub
  // row that calls it for all its children recomputes once.
  void SetPclShowEnable(bool show);
  // 1 (a sensor); part of no row contract.
  int DeviceType() const { return 1; }
  QString SensorCode() const { return sensor_code_; }
  QString ErrorCodeTooltip() const { return error_code_tooltip_; }

  static QString ModelName(int lidar_type);
  // The details line for a sensor the table lists (`listed`) with these values, or does not list.
  static StateView StateViewFor(bool listed, int device_state, int work_state, uint32_t status_word);
  // Applies a state view to the details line (the tooltip text is rebuilt when the status word is shown).
  void ShowState(const StateView& view, uint32_t status_word);

 public slots:
  bool eventFilter(QObject* obj, QEvent* obj_event) override;

 signals:
  // The row has unfolded or folded.
  void MsgItemResize();

 private slots:
  void on_checkBox_is_show_pcl_clicked();
  void on_pushButton_more_clicked();
  void on_pushButton_less_clicked();
  void MsgChildLidarStatusUpdateHandle();
  void MsgRecordStatusChangedHandle(bool status);

 private:
  void Constructor();
  void UiInit();
  void CheckErrorCodeDetail(int code);

  Ui::device_list_item_child_lidar_widget ui_;
  DevicePanelServicesPtr services_;
  QTreeWidgetItem* item_ = nullptr;
  QString sensor_code_;
  QString hub_code_;
  QString error_code_tooltip_;
  // The registry deletes the hub at its disconnect: the guarded pointer turns null with it.
  QPointer<DeviceHub> hub_;
};
