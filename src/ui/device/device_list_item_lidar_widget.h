#pragma once
// The row of one directly connected sensor in the device panel: broadcast code, model name, connect switch,
// eye box, and once connected a details line with the state text and, in the warning and exception states,
// the status word in hexadecimal with a tooltip that spells it out.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "device_list_item_device_widget.h"
#include "ui_device_list_item_lidar_widget.h"

class DeviceLidar;
class QTreeWidgetItem;

class DeviceListItemLidarWidget : public DeviceListItemDeviceWidget {
  Q_OBJECT
 public:
  // Style sheets of the row.
  static const char* const kStyleRed;
  static const char* const kStyleYellow;
  static const char* const kStyleClear;
  static const char* const kStyleEyeBox;
  static const char* const kStyleConnectSwitch;
  static const char* const kStyleMoreArrow;
  static const char* const kStyleLessArrow;
  static const char* const kStyleMoreHidden;

  // Height of a folded and of an unfolded row.
  static constexpr int kFoldedHeight = 34;
  static constexpr int kUnfoldedHeight = 60;

  // What the details line shows for one device state (the hub child rows' too).
  struct StateView {
    bool change_text = false;  // false: the state text stays as it is
    QString text;
    const char* style = nullptr;  // style sheet of label_device_id
    bool show_error_code = false;
    QString error_code;  // "0x%08x", when shown
    bool heartbeat_lost = false;

    // A new state text in `row_style`.
    void Set(const QString& state_text, const char* row_style) {
      change_text = true;
      text = state_text;
      style = row_style;
    }
    // The status word shown beside it.
    void ShowCode(uint32_t status_word);
  };
  DeviceListItemLidarWidget(int lidar_type, QString device_id, QTreeWidgetItem* item, DevicePanelServicesPtr services);
  ~DeviceListItemLidarWidget() override;

  int ConnectDevice() override;
  int DisconnectDevice() override;
  int DeviceType() override { return 1; }

  // Shows or hides the sensor's points through the eye box; nothing happens while the box is disabled.
  void SetPclShowEnable(bool show);

  // The connected device object; null before a connect and once the registry has deleted it.
  DeviceLidar* Device() const;
  // Applies a device state (0-5), work state and status word to the details line; other states change
  // nothing. Called by the state slot with the device object's current values.
  void ShowDeviceState(int device_state, int work_state, uint32_t status_word);

  static QString ModelName(int lidar_type);
  // Model codes 1, 2, 3, 6 and 7 (bit mask 0xCE over codes 0 to 7).
  static bool IsConnectableType(int lidar_type);
  static StateView StateViewFor(int device_state, int work_state, uint32_t status_word);
  // The details line's text for a work state of a device in the normal state; null for an unknown one.
  static QString WorkStateRowText(int work_state, uint32_t status_word);
  // The message for a refused connect or disconnect. `lidar_ip` / `viewer_ip` (error 4) and `conflicts`
  // (error 6) are the values looked up for the row's device; error 4 without a probe record (empty
  // `lidar_ip`) and error 6 with an empty list show nothing.
  static RowMessage ConnectErrorMessage(int error, const QString& lidar_ip, const QString& viewer_ip,
                                        const QStringList& conflicts);
  static RowMessage DisconnectErrorMessage(int error);

 signals:
  // The row has unfolded or folded.
  void MsgUpdte();
  // After every successful connect and disconnect, with the row's tree item.
  void MsgLidarChanged(QTreeWidgetItem* item);

 private slots:
  void on_pushButton_more_clicked();
  void on_pushButton_less_clicked();
  void on_checkBox_is_show_pcl_clicked();
  void on_checkBox_is_connected_clicked();
  void MsgStatusUpdateHandle();

 private:
  void UiInit();
  bool CheckDeviceTypeValid() const override;
  // Device reference and state subscription after a successful connect.
  void AttachDevice() override;
  void DetachDevice() override { device_.clear(); }
  const DeviceBase* RowDevice() const override;
  RowMessage ConnectErrorMessageFor(int error, const QString& device_ip, const QString& viewer_ip,
                                    const QStringList& conflicts) override {
    return ConnectErrorMessage(error, device_ip, viewer_ip, conflicts);
  }
  RowMessage DisconnectErrorMessageFor(int error) override { return DisconnectErrorMessage(error); }
  void RowHeightChanged() override { emit MsgUpdte(); }

  Ui::device_list_item_lidar_widget ui_;
  int lidar_type_ = 0;
  // The registry deletes the device object on disconnect (possibly later, once idle), and a lost sensor can
  // be removed by another path: the guarded pointer turns null with it.
  QPointer<DeviceLidar> device_;
};
