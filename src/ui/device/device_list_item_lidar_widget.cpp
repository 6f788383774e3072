/*
 * Builds the row of a directly connected sensor on the shared connect, strip and fold steps of the
 * base class, and holds style sheets and state texts that other rows use too. After a successful
 * connect the row takes its device object from the registry and subscribes to its state signal.
 * Each signal makes the row read the object's current state, work state and status word and pass
 * them to the strip. StateViewFor and the message builders are static and depend on their
 * arguments alone, so they can be used without a row. The eye box sets the point flag of this one
 * device before the points are recomputed.
 */
#include "device_list_item_lidar_widget.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QTreeWidgetItem>

#include "base/prompts/plain_text.h"
#include "device/device_lidar.h"
#include "device/device_manager.h"
#include "device_status_texts.h"

// The three label sheets select by the object name label_device_id, so they have no effect on a
// label with another name. The hub row uses kStyleClear as well, and its form therefore needs the
// same name.
const char* const DeviceListItemLidarWidget::kStyleRed =
    "QLabel#label_device_id{background-color:rgba(255,0,0,255); font-family:Microsoft YaHei}";
const char* const DeviceListItemLidarWidget::kStyleYellow =
    "QLabel#label_device_id{background-color:rgba(255,255,0,255); font-family:Microsoft YaHei}";
const char* const DeviceListItemLidarWidget::kStyleClear =
    "QLabel#label_device_id{background-color:rgba(255,255,255,0); font-family:Microsoft YaHei}";
const char* const DeviceListItemLidarWidget::kStyleEyeBox =
    "QCheckBox::indicator{width:32px;height:32px}"
    "QCheckBox::indicator:unchecked{border-image:url(:/ORQ View Resource/ic_topbar_eyes_hide.png)}"
    "QCheckBox::indicator:checked{border-image:url(:/ORQ View Resource/ic_topbar_eyes_display.png)}";
const char* const DeviceListItemLidarWidget::kStyleConnectSwitch =
    "QCheckBox::indicator{width:40px;height:40px}"
    "QCheckBox::indicator:unchecked{border-image:url(:/ORQ View Resource/ic_topbar_switch_on.png)}"
    "QCheckBox::indicator:checked{border-image:url(:/ORQ View Resource/ic_topbar_switch_off.png)}";
const char* const DeviceListItemLidarWidget::kStyleMoreArrow =
    "QPushButton{width:24px;height:24px;border-image:url(:/ORQ View Resource/ic_topbar_arrow_more.png)}";
const char* const DeviceListItemLidarWidget::kStyleLessArrow =
    "QPushButton{width:24px;height:24px;border-image:url(:/ORQ View Resource/ic_topbar_arrow_packup.png)}";
// Keeps the 24 by 24 pixel size of the arrow sheets but has no picture and a fully transparent
// background, so the button looks empty yet takes up the same room.
const char* const DeviceListItemLidarWidget::kStyleMoreHidden =
    "QPushButton{width:24px;height:24px;border:none;background-color:rgba(255,255,255,0)}";

DeviceListItemLidarWidget::DeviceListItemLidarWidget(int lidar_type, QString device_id, QTreeWidgetItem* item,
                                                     DevicePanelServicesPtr services)
    : DeviceListItemDeviceWidget(std::move(device_id), item, std::move(services)), lidar_type_(lidar_type) {
  UiInit();
}

DeviceListItemLidarWidget::~DeviceListItemLidarWidget() = default;

DeviceLidar* DeviceListItemLidarWidget::Device() const { return device_.data(); }

const DeviceBase* DeviceListItemLidarWidget::RowDevice() const { return device_.data(); }

void DeviceListItemLidarWidget::UiInit() {
  // Creates the widgets whose pointers PartsOf copies, so it must precede SetUpRowParts. It also
  // connects the on_..._clicked slots by object name; no other connect for them is made here.
  ui_.setupUi(this);
  SetUpRowParts(PartsOf(ui_));
  ui_.label_device_type->setText(ModelName(lidar_type_));
}

QString DeviceListItemLidarWidget::ModelName(int lidar_type) {
  switch (lidar_type) {
    case kLidarTypeCorra: return QStringLiteral("Corra");
    case kLidarTypeDravo: return QStringLiteral("Dravo");
    case kLidarTypeEssal: return QStringLiteral("Essal");
    case kLidarTypeFennet: return QStringLiteral("Fennet");
    case kLidarTypeBelto: return QStringLiteral("Belto");
    case kLidarTypeMyrt: return QStringLiteral("MYRT");
    // An unknown code only gets this label; whether the row may connect is decided separately by
    // IsConnectableType.
    default: return QStringLiteral("Type Error");
  }
}

bool DeviceListItemLidarWidget::IsConnectableType(int lidar_type) {
  // The range test comes first because a shift by a negative or too large count is undefined.
  // Example: 0xCE is 11001110 in binary; for code 6 the shift leaves 11, whose lowest bit is 1, so
  // it connects, while for code 4 it leaves 1100, whose lowest bit is 0, so it is refused.
  return lidar_type >= 0 && lidar_type <= 7 && ((0xCEu >> lidar_type) & 1u) != 0;
}

bool DeviceListItemLidarWidget::CheckDeviceTypeValid() const { return IsConnectableType(lidar_type_); }

QString DeviceListItemLidarWidget::WorkStateRowText(int work_state, uint32_t status_word) {
  switch (work_state) {
    // In this work state the status word is shown as a decimal percentage: 45 gives "Initializing:
    // 45%".
    case kWorkStateInitialising: return QStringLiteral("Initializing: %1%").arg(status_word);
    case kWorkStateNormal: return QStringLiteral("Normal State");
    case kWorkStatePowerSaving: return QStringLiteral("Power-saving State");
    case kWorkStateStandby: return QStringLiteral("Standby State");
    case kWorkStateError: return QStringLiteral("Error State");
    // The null string, unlike an empty one, tells StateViewFor to leave the shown text alone.
    default: return QString();
  }
}

void DeviceListItemLidarWidget::StateView::ShowCode(uint32_t status_word) {
  show_error_code = true;
  // Pads to eight lower-case hexadecimal digits with zeros: 26 becomes "0x0000001a".
  error_code = QStringLiteral("0x%1").arg(status_word, 8, 16, QLatin1Char('0'));
}

DeviceListItemLidarWidget::StateView DeviceListItemLidarWidget::StateViewFor(int device_state, int work_state,
                                                                             uint32_t status_word) {
  // Starts with change_text false and a null style, which is also what a state outside the known
  // ones returns.
  StateView v;
  switch (device_state) {
    case kDeviceStatusNormal:
      v.text = WorkStateRowText(work_state, status_word);
      // An unknown work state keeps the old text, but the style below is still set, so a red or
      // yellow label is cleared.
      v.change_text = !v.text.isNull();
      v.style = kStyleClear;
      break;
    case kDeviceStatusWarning:
      v.Set(QStringLiteral("Warning!"), kStyleYellow);
      v.ShowCode(status_word);
      break;
    case kDeviceStatusException:
      v.Set(QStringLiteral("Critical Error!"), kStyleRed);
      v.ShowCode(status_word);
      break;
    case kDeviceStatusFirmwareException:
      // No ShowCode here: the status word is shown only for the warning and exception states.
      v.Set(QStringLiteral("Firmware exception, please upgrade firmware!"), kStyleRed);
      break;
    case kDeviceStatusUpgrading: v.Set(QStringLiteral("Upgrading State"), kStyleClear); break;
    case kDeviceStatusHeartbeatLost:
      v.Set(QStringLiteral("Heart Beat Lost!"), kStyleRed);
      // The only state that sets this flag; the strip gets the loss as a flag and need not compare
      // texts.
      v.heartbeat_lost = true;
      break;
    default: break;
  }
  return v;
}

void DeviceListItemLidarWidget::ShowDeviceState(int device_state, int work_state, uint32_t status_word) {
  ShowStateOnStrip(device_state, work_state, status_word, &LidarStatusWordTooltip);
}

void DeviceListItemLidarWidget::MsgStatusUpdateHandle() {
  DeviceLidar* device = device_.data();
  // DetachDevice clears the pointer without disconnecting the signal, and the registry may delete
  // the object, so an update can find no device.
  if (device == nullptr) return;
  ShowDeviceState(device->state_, device->work_state_, device->status_word_);
}

DeviceListItemLidarWidget::RowMessage DeviceListItemLidarWidget::ConnectErrorMessage(int error,
                                                                                     const QString& lidar_ip,
                                                                                     const QString& viewer_ip,
                                                                                     const QStringList& conflicts) {
  RowMessage m;
  // Set in advance for the cases with a text; the silent cases drop m and return a fresh
  // RowMessage, whose show is false. The icon is not touched and stays at the struct's default,
  // Warning.
  m.show = true;
  switch (error) {
    case 1:
      m.title = QStringLiteral("Warning!");
      m.text = QStringLiteral("A deivce with the same SN already exists!");
      break;
    case 3:
      m.title = QStringLiteral("Error!");
      m.text = QStringLiteral("Device not exist in the net, please retry!");
      break;
    case 4:
      if (lidar_ip.isEmpty()) return RowMessage();
      m.title = QStringLiteral("Warning!");
      // The two-argument arg fills both places in one pass, so a percent sign in the first address
      // cannot be taken for a place marker.
      m.text = QStringLiteral("Tavik Viewer is not in the same subnet as LiDAR! LiDAR IP: %1 , Viewer IP: %2")
                   .arg(lidar_ip, viewer_ip);
      break;
    case 5:
      m.title = QStringLiteral("Error!");
      m.text = QStringLiteral("Failed to connect LiDAR!");
      break;
    case 6: {
      if (conflicts.isEmpty()) return RowMessage();
      QString list;
      // Two codes A and B give "A;B;", with a semicolon after the last one too.
      for (const QString& code : conflicts) list += QStringLiteral("%1;").arg(plain_text::Shown(code));
      m.title = QStringLiteral("Error!");
      m.text = QStringLiteral(
                   "The IP address of LiDAR conflicts with other devices! The serial numbers of these devices are "
                   "as follows: \r\n%1")
                   .arg(list);
      break;
    }
    case 255:
      m.title = QStringLiteral("Error!");
      m.text = QStringLiteral("Undefined Error!");
      break;
    // Code 2, the hub row's limit of one hub, has no case for a sensor and shows nothing.
    default: return RowMessage();
  }
  return m;
}

DeviceListItemLidarWidget::RowMessage DeviceListItemLidarWidget::DisconnectErrorMessage(int error) {
  RowMessage m;
  m.show = true;
  m.title = QStringLiteral("Error!");
  switch (error) {
    case 5: m.text = QStringLiteral("Failed to diconnect LiDAR!"); break;
    case 7: m.text = QStringLiteral("Cannot disconnect LiDAR while upgrading firmware!"); break;
    case 8: m.text = QStringLiteral("Cannot disconnect LiDAR while calibrating extrinsic parameters!"); break;
    case 255: m.text = QStringLiteral("Undefined Error!"); break;
    // Returns a fresh message because m already has show set and would open a box without text.
    default: return RowMessage();
  }
  return m;
}

void DeviceListItemLidarWidget::AttachDevice() {
  DeviceManager* manager = RowRegistry();
  // Without a registry the pointer becomes null and no subscription is made.
  device_ = manager ? manager->GetLidarPtr(device_id_) : nullptr;
  if (!device_.isNull())
    connect(device_.data(), &DeviceLidar::MsgLidarStateUpdate, this,
            &DeviceListItemLidarWidget::MsgStatusUpdateHandle, Qt::UniqueConnection);
}

void DeviceListItemLidarWidget::on_checkBox_is_connected_clicked() {
  // A refused change has already been explained and the switch put back by the base, so neither
  // the signal nor the recompute is due.
  if (!ToggleConnection()) return;
  emit MsgLidarChanged(item_);
  services_->RecomputeCurPcl();
}

int DeviceListItemLidarWidget::ConnectDevice() {
  if (!ConnectFromPanel()) return -1;
  // Sent before ShowConnected, so a directly connected slot runs before that step; the hub row
  // uses the opposite order.
  emit MsgLidarChanged(item_);
  ShowConnected();
  // Handles pending events, so other slots can run before the caller gets its 1.
  QCoreApplication::processEvents();
  return 1;
}

int DeviceListItemLidarWidget::DisconnectDevice() {
  if (!DisconnectFromPanel()) return -1;
  emit MsgLidarChanged(item_);
  // Until ShowConnected enables the box again, SetPclShowEnable has no effect on this row.
  ui_.checkBox_is_show_pcl->setEnabled(false);
  QCoreApplication::processEvents();
  return 1;
}

void DeviceListItemLidarWidget::on_checkBox_is_show_pcl_clicked() {
  // The device's flag must be set before the recompute, which would otherwise work with the old
  // choice.
  services_->SetLidarPointEnable(device_id_, ui_.checkBox_is_show_pcl->isChecked());
  services_->RecomputeUnlessSampling();
}

void DeviceListItemLidarWidget::SetPclShowEnable(bool show) {
  // Checking a box from code emits no clicked signal, so the slot is called directly; it reads the
  // state that SetEyeBox has just set. A disabled box gives false and the points stay as they are.
  if (SetEyeBox(ui_.checkBox_is_show_pcl, show)) on_checkBox_is_show_pcl_clicked();
}

void DeviceListItemLidarWidget::on_pushButton_more_clicked() { UnfoldRow(); }

void DeviceListItemLidarWidget::on_pushButton_less_clicked() { FoldRow(); }
