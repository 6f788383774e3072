/*
 * Handles the connect switch, the state strip and the folding details of a device row whose
 * widgets arrive through SetUpRowParts(), which has to run before the methods that use them. A
 * click on the switch goes through ToggleConnection(): the registry is asked first, and the row
 * shows the new connection only after it agrees, while a refusal puts the switch back and shows a
 * message. The panel's own connect and disconnect calls follow the same order but keep registry
 * refusals silent. Static helpers for the eye box, folding and tooltip also serve rows of other
 * classes.
 */
#include "device_list_item_device_widget.h"

#include <QCheckBox>
#include <QCursor>
#include <QEvent>
#include <QHostAddress>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolTip>
#include <QTreeWidgetItem>

#include "base/prompts/plain_text.h"
#include "base/prompts/user_prompts.h"
#include "device/device_base.h"
#include "device/device_manager.h"
#include "device/device_prober.h"
#include "device/network_adapter_info_manager.h"
#include "device_list_item_lidar_widget.h"
#include "files/tvk/pcl_saver.h"

DeviceListItemDeviceWidget::DeviceListItemDeviceWidget(QString device_id, QTreeWidgetItem* item,
                                                       DevicePanelServicesPtr services)
    : QWidget(nullptr),
      services_(services ? std::move(services) : std::make_shared<DevicePanelServices>()),
      device_id_(std::move(device_id)),
      item_(item) {}

void DeviceListItemDeviceWidget::ShowMessage(const RowMessage& message) {
  if (!message.show) return;
  // Rows live in the window the user works in: the box stays above it.
  UserPrompts::Current()->Message(QApplication::activeWindow(), message.icon, message.title, message.text);
}

DeviceListItemDeviceWidget::RowMessage DeviceListItemDeviceWidget::WarningMessage(const char* text) {
  return {true, QStringLiteral("Warning!"), QLatin1String(text), QMessageBox::Warning};
}

// Only codes 4 and 6 need facts from the registry: 4 the probed device address and the current
// adapter's address, 6 the list of conflicting devices. For other codes, or without a registry,
// the message is built from empty values.
DeviceListItemDeviceWidget::RowMessage DeviceListItemDeviceWidget::LookUpConnectErrorMessage(int error) {
  QString device_ip;
  QString viewer_ip;
  QStringList conflicts;
  DeviceManager* manager = RowRegistry();
  if (error == 4 && manager != nullptr && manager->prober_ != nullptr) {
    DeviceProbeDetail detail;
    // A result below 1 means no probe detail was found, and both addresses stay empty.
    if (manager->prober_->GetProbeDeviceDetail(device_id_, detail) >= 1) {
      device_ip = QHostAddress(static_cast<quint32>(detail.ip)).toString();
      NetworkAdapterInfoManager::AdapterInfo info;
      if (NetworkAdapterInfoManager* adapters = services_->adapters) adapters->GetCurrentAdapterInfo(info);
      viewer_ip = info.ip;
    }
  } else if (error == 6 && manager != nullptr) {
    manager->GetIpConflictDeviceList(device_id_, conflicts);
  }
  return ConnectErrorMessageFor(error, device_ip, viewer_ip, conflicts);
}

// The eye box starts ticked but disabled: points count as shown, yet the user cannot change that
// until ShowConnected() enables the box.
void DeviceListItemDeviceWidget::SetUpRowParts(const RowParts& parts) {
  parts_ = parts;
  parts_.eye_box->setStyleSheet(QLatin1String(DeviceListItemLidarWidget::kStyleEyeBox));
  parts_.connect_switch->setStyleSheet(QLatin1String(DeviceListItemLidarWidget::kStyleConnectSwitch));
  parts_.more->setStyleSheet(QLatin1String(DeviceListItemLidarWidget::kStyleMoreArrow));
  parts_.less->setStyleSheet(QLatin1String(DeviceListItemLidarWidget::kStyleLessArrow));
  parts_.property->hide();
  plain_text::MakePlain(parts_.device_id);
  parts_.device_id->setText(plain_text::Shown(device_id_));
  parts_.eye_box->setChecked(true);
  parts_.error_code->installEventFilter(this);
  parts_.eye_box->setEnabled(false);
  LockEyeBoxWhileRecording(parts_.eye_box, services_->saver);
}

void DeviceListItemDeviceWidget::LockEyeBoxWhileRecording(QCheckBox* eye_box, PclSaver* saver) {
  // The eye box is the context object of the connection, so the connection ends with it and the
  // lambda cannot run on a deleted box.
  if (saver != nullptr)
    connect(saver, &PclSaver::MsgRecordStatusChanged, eye_box,
            [eye_box](bool recording) { eye_box->setEnabled(!recording); });
}

// Returns whether the box was open to change, not whether its value differed: an enabled box that
// is already ticked still gives true for `show` true.
bool DeviceListItemDeviceWidget::SetEyeBox(QCheckBox* eye_box, bool show) {
  if (!eye_box->isEnabled()) return false;
  eye_box->setChecked(show);
  return true;
}

// Signals are blocked while the switch is set, so correcting it from code does not look like
// another request to connect or disconnect.
void DeviceListItemDeviceWidget::RestoreSwitch(bool checked) {
  const QSignalBlocker blocker(parts_.connect_switch);
  parts_.connect_switch->setChecked(checked);
}

void DeviceListItemDeviceWidget::ShowStateOnStrip(int device_state, int work_state, uint32_t status_word,
                                                  QString (*tooltip)(uint32_t)) {
  // States outside the known range change nothing. With -1, for example, the text, the colour, the
  // error code and the heartbeat flag all stay as they were.
  if (device_state < 0 || device_state > kDeviceStatusHeartbeatLost) return;
  const auto v = DeviceListItemLidarWidget::StateViewFor(device_state, work_state, status_word);
  // Text and colour are applied independently, so a view may change one and keep the other. The
  // error code has no such middle way: a view without one hides the label.
  if (v.change_text) parts_.status_info->setText(v.text);
  if (v.style != nullptr) parts_.device_id->setStyleSheet(QLatin1String(v.style));
  if (v.show_error_code) {
    parts_.error_code->setText(v.error_code);
    parts_.error_code->show();
    error_code_tooltip_ = tooltip(status_word);
    // The label answers the tooltip request of a resting mouse itself; left to the panel's tree (which has no
    // tooltip for the row) the request would take the shown tooltip away.
    parts_.error_code->setToolTip(error_code_tooltip_);
  } else {
    parts_.error_code->hide();
  }
  // Only the heartbeat flag falls here; `connected_` keeps its value until DroppedConnection().
  if (v.heartbeat_lost) heartbeat_connected_ = false;
}

// Acts only on a device that speaks the classic protocol; with null or another protocol the strip
// keeps its content.
void DeviceListItemDeviceWidget::ShowProtocolException(const DeviceBase* device) {
  if (device == nullptr || device->protocol_type_ != kDeviceProtocolClassic) return;
  parts_.device_id->setStyleSheet(QLatin1String(DeviceListItemLidarWidget::kStyleRed));
  parts_.status_info->setText(QStringLiteral("Firmware exception, please upgrade firmware!"));
  parts_.error_code->hide();
}

void DeviceListItemDeviceWidget::ClearStrip() {
  parts_.device_id->setStyleSheet(QLatin1String(DeviceListItemLidarWidget::kStyleClear));
  parts_.status_info->clear();
  parts_.error_code->hide();
}

// Events of other watched objects are ignored by comparing pointers. On leaving, the empty text
// makes QToolTip hide what it shows.
void DeviceListItemDeviceWidget::HoverTooltip(QObject* obj, QEvent* obj_event, const QLabel* label,
                                              const QString& text) {
  if (obj == nullptr || obj != label) return;
  if (obj_event->type() == QEvent::Enter)
    QToolTip::showText(QCursor::pos(), text);
  else if (obj_event->type() == QEvent::Leave)
    QToolTip::showText(QCursor::pos(), QString());
}

bool DeviceListItemDeviceWidget::eventFilter(QObject* obj, QEvent* obj_event) {
  HoverTooltip(obj, obj_event, parts_.error_code, error_code_tooltip_);
  return QWidget::eventFilter(obj, obj_event);
}

bool DeviceListItemDeviceWidget::FoldDetails(QWidget* row, QTreeWidgetItem* item, QWidget* details,
                                             QPushButton* more, bool fold) {
  // isHidden() reports the explicit hide, whereas isVisible() would also be false while the parent
  // window is not shown. Folding details that are already hidden compares true with true and
  // returns false, so callers report no height change.
  if (details->isHidden() == fold) return false;
  details->setVisible(!fold);
  const QSize size(row->width(),
                   fold ? DeviceListItemLidarWidget::kFoldedHeight : DeviceListItemLidarWidget::kUnfoldedHeight);
  // The tree takes the row height from the item's size hint, so resizing the widget alone would
  // not move the rows below it.
  if (item != nullptr) item->setData(0, Qt::SizeHintRole, size);
  row->resize(size);
  if (!fold) more->setFlat(true);
  more->setStyleSheet(QLatin1String(fold ? DeviceListItemLidarWidget::kStyleMoreArrow
                                         : DeviceListItemLidarWidget::kStyleMoreHidden));
  return true;
}

void DeviceListItemDeviceWidget::UnfoldRow() {
  if (FoldDetails(this, item_, parts_.property, parts_.more, false)) RowHeightChanged();
}

void DeviceListItemDeviceWidget::FoldRow() {
  if (FoldDetails(this, item_, parts_.property, parts_.more, true)) RowHeightChanged();
}

void DeviceListItemDeviceWidget::ShowConnected() {
  ShowProtocolException(RowDevice());
  UnfoldRow();
  parts_.eye_box->setEnabled(true);
}

// The click has already flipped the switch, so isChecked() is the state the user wants. Switching
// on during playback therefore reads true, and the switch is put back to false. True is returned
// only when the registry carried out the change.
bool DeviceListItemDeviceWidget::ToggleConnection() {
  const bool checked = parts_.connect_switch->isChecked();
  if (services_->IsPlaybackRunning()) {
    RestoreSwitch(!checked);
    ShowMessage(WarningMessage("Please stop playback first!"));
    return false;
  }
  DeviceManager* manager = RowRegistry();
  // What a missing registry reports; the registry sets its own code on every refusal.
  DeviceManager::ErrorCode error = DeviceManager::kErrorFailed;
  if (checked) {
    if (!CheckDeviceTypeValid()) {
      RestoreSwitch(false);
      ShowMessage(WarningMessage("Invalid device type!"));
      return false;
    }
    widget_lock_ = true;
    const int result = manager ? manager->AddDevice(device_id_, error) : -1;
    // A negative result is a refusal; 0 and above count as success. `error` then selects the
    // message.
    if (result < 0) {
      RestoreSwitch(false);
      ShowMessage(LookUpConnectErrorMessage(error));
      widget_lock_ = false;
      return false;
    }
    widget_lock_ = false;
    // The connection flags and AttachDevice() come first, then the display, which asks RowDevice()
    // for the device's protocol.
    TookConnection();
    ShowConnected();
  } else {
    const int result = manager ? manager->RemoveDevice(device_id_, error) : -1;
    if (result < 0) {
      RestoreSwitch(true);
      ShowMessage(DisconnectErrorMessageFor(error));
      return false;
    }
    DroppedConnection();
    parts_.eye_box->setEnabled(false);
  }
  // Reached only after a successful change, because the refusals above have all returned;
  // listeners are not told about failed attempts.
  if (manager != nullptr) manager->NotifyDeviceChangled();
  return true;
}

// Does nothing for a row that is already connected. An invalid device type is reported to the
// user, but a registry refusal only shows in the false result.
bool DeviceListItemDeviceWidget::ConnectFromPanel() {
  if (parts_.connect_switch->isChecked()) return false;
  if (!CheckDeviceTypeValid()) {
    ShowMessage(WarningMessage("Invalid device type!"));
    return false;
  }
  // The switch is touched only after the registry has agreed, so a refusal leaves nothing to put
  // back, unlike a click, which flips the switch beforehand.
  if (!ChangeRegistry(true)) return false;
  TookConnection();
  RestoreSwitch(true);
  return true;
}

bool DeviceListItemDeviceWidget::DisconnectFromPanel() {
  if (!parts_.connect_switch->isChecked() || !ChangeRegistry(false)) return false;
  DroppedConnection();
  RestoreSwitch(false);
  return true;
}

// A missing registry counts as a refusal. The error code is dropped, since the callers only need
// to know whether the change happened.
bool DeviceListItemDeviceWidget::ChangeRegistry(bool connect) {
  DeviceManager* manager = RowRegistry();
  if (manager == nullptr) return false;
  DeviceManager::ErrorCode error = DeviceManager::kErrorNone;
  return (connect ? manager->AddDevice(device_id_, error) : manager->RemoveDevice(device_id_, error)) >= 0;
}

void DeviceListItemDeviceWidget::TookConnection() {
  heartbeat_connected_ = true;
  connected_ = true;
  AttachDevice();
}

// Both callers come here after RemoveDevice() has succeeded, so DetachDevice() must not count on
// the device still being there. FoldRow() reports a new height only if the row was unfolded.
void DeviceListItemDeviceWidget::DroppedConnection() {
  heartbeat_connected_ = false;
  connected_ = false;
  DetachDevice();
  ClearStrip();
  FoldRow();
}
