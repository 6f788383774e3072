#pragma once
// The abstract row of the device panel: the panel reaches its sensor and hub rows only through this. It also
// carries what both kinds of row do alike with their forms: the connect switch, the state strip with its
// error-code tooltip, the eye box and its lock while recording, and folding.
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>

#include "device_panel_services.h"

class DeviceBase;
class DeviceManager;
class PclSaver;
class QCheckBox;
class QEvent;
class QLabel;
class QPushButton;
class QTreeWidgetItem;

class DeviceListItemDeviceWidget : public QWidget {
 public:
  DeviceListItemDeviceWidget() : QWidget(nullptr), services_(std::make_shared<DevicePanelServices>()) {}
  // `services` (shared with the panel and the other rows; null: none) is how the row reaches the registry, the
  // recorder, the play mode and the point pipeline.
  DeviceListItemDeviceWidget(QString device_id, QTreeWidgetItem* item, DevicePanelServicesPtr services);
  ~DeviceListItemDeviceWidget() override = default;

  // A user message: a box with one Yes button; `show` false means nothing is shown.
  struct RowMessage {
    bool show = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::Warning;
  };
  // Runs the message modally (nothing when it is not to be shown).
  static void ShowMessage(const RowMessage& message);

  // 1 connected, -1 not.
  virtual int ConnectDevice() = 0;
  // 1 disconnected, -1 not.
  virtual int DisconnectDevice() = 0;
  // The row's device is connected through this row.
  virtual bool IsConnected() { return connected_; }
  // The row is in the middle of a connect started from its own switch and must not be removed.
  virtual bool IsWidgetLock() { return widget_lock_; }
  // 1 sensor row, 2 hub row.
  virtual int DeviceType() = 0;
  // The device's broadcast code, the key of the row.
  virtual QString DeviceId() { return device_id_; }
  // Connected, and the device has not reported a lost heartbeat.
  virtual bool IsHeartBeatConnected() { return heartbeat_connected_; }

  // The tooltip text of the error-code label, rebuilt each time a status word is shown there.
  QString ErrorCodeTooltip() const { return error_code_tooltip_; }

  // Shows the error-code tooltip while the pointer is over the error-code label.
  bool eventFilter(QObject* obj, QEvent* obj_event) override;

  // What every kind of row (the hub child row too) does alike with its form.
  // Shows `text` as tooltip when the pointer enters `label` and hides it when it leaves; other objects and
  // events are left alone.
  static void HoverTooltip(QObject* obj, QEvent* obj_event, const QLabel* label, const QString& text);
  // Unfolds (shows `details`, height 60) or folds (hides it, height 34) a row: the item's size hint and the
  // row take the new height, the more-arrow is hidden while unfolded. False, and nothing changes, when the
  // row already is so.
  static bool FoldDetails(QWidget* row, QTreeWidgetItem* item, QWidget* details, QPushButton* more, bool fold);
  // Disables the eye box while `saver` (may be null) records and enables it when the recording stops.
  static void LockEyeBoxWhileRecording(QCheckBox* eye_box, PclSaver* saver);
  // Checks or clears an enabled eye box; false, and nothing changes, while it is disabled.
  static bool SetEyeBox(QCheckBox* eye_box, bool show);

 protected:
  // The parts of a row's form that both kinds of row have, under the same object names.
  struct RowParts {
    QLabel* device_id = nullptr;
    QLabel* status_info = nullptr;
    QLabel* error_code = nullptr;
    QCheckBox* connect_switch = nullptr;
    QCheckBox* eye_box = nullptr;
    QWidget* property = nullptr;
    QPushButton* more = nullptr;
    QPushButton* less = nullptr;
  };
  template <class Form>
  static RowParts PartsOf(Form& ui) {
    return {ui.label_device_id, ui.label_status_info, ui.label_error_code, ui.checkBox_is_connected,
            ui.checkBox_is_show_pcl, ui.widget_property, ui.pushButton_more, ui.pushButton_less};
  }

  // What each kind of row adds to the shared connect and disconnect steps; a row without a form of its own
  // (one that does not call SetUpRowParts) uses none of them.
  virtual bool CheckDeviceTypeValid() const { return false; }
  // Takes the device object of a new connection and subscribes to its state.
  virtual void AttachDevice() {}
  // Lets go of the device object at a disconnect.
  virtual void DetachDevice() {}
  // The connected device object, or null.
  virtual const DeviceBase* RowDevice() const { return nullptr; }
  // The message for a refused connect: `device_ip` / `viewer_ip` (error 4) and `conflicts` (error 6) are
  // looked up for the row's device.
  virtual RowMessage ConnectErrorMessageFor(int error, const QString& device_ip, const QString& viewer_ip,
                                            const QStringList& conflicts) {
    Q_UNUSED(error) Q_UNUSED(device_ip) Q_UNUSED(viewer_ip) Q_UNUSED(conflicts)
    return RowMessage();
  }
  virtual RowMessage DisconnectErrorMessageFor(int error) { Q_UNUSED(error); return RowMessage(); }
  // The row has unfolded or folded.
  virtual void RowHeightChanged() {}

  static RowMessage WarningMessage(const char* text);
  // The registry of connected devices; null when the row was given none.
  DeviceManager* RowRegistry() const { return services_->devices; }
  const DevicePanelServices& Services() const { return *services_; }

  // Takes the form's shared parts, gives them their styles and the state of an unconnected, folded row, and
  // locks the eye box while a recording runs.
  void SetUpRowParts(const RowParts& parts);
  // Puts the switch back without any signal of its own.
  void RestoreSwitch(bool checked);
  // Applies a device state (0-5), work state and status word to the state strip; other states change nothing.
  // `tooltip` spells out a status word for the error-code label.
  void ShowStateOnStrip(int device_state, int work_state, uint32_t status_word, QString (*tooltip)(uint32_t));
  // A device of the classic protocol: the strip asks for a firmware upgrade.
  void ShowProtocolException(const DeviceBase* device);
  // The strip of a row with no device.
  void ClearStrip();
  // Unfold and fold; nothing when the row already is so.
  void UnfoldRow();
  void FoldRow();

  // The connect switch was clicked: connects or disconnects and shows the outcome, or puts the switch back
  // and tells why. True when the connection changed; the registry has then been told.
  bool ToggleConnection();
  // A connect from the panel with the switch still off, and a disconnect with it still on: no messages but
  // for an invalid device type; true when the connection changed, with the switch moved.
  bool ConnectFromPanel();
  bool DisconnectFromPanel();
  // The row of a new connection: firmware check, unfolded, eye box enabled.
  void ShowConnected();

  DevicePanelServicesPtr services_;
  QString device_id_;
  QTreeWidgetItem* item_ = nullptr;
  QString error_code_tooltip_;
  bool widget_lock_ = false;
  bool connected_ = false;
  bool heartbeat_connected_ = false;
  RowParts parts_;

 private:
  // Adds the row's device to the registry or removes it, telling nobody; false without a registry or when it
  // refuses.
  bool ChangeRegistry(bool connect);
  // The row's state for a connection just made or just ended.
  void TookConnection();
  void DroppedConnection();
  // The message for a refused connect, with what it names looked up: the device's and the viewer's address
  // (error 4, when the device has a probe record) or the codes of the devices in an address conflict (error 6).
  RowMessage LookUpConnectErrorMessage(int error);
};
