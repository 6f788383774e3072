/*
 * Builds the hub's row on the shared steps of the base class and adds what only a hub needs: the
 * registry lookup of its device object, the texts for refusals, and an eye box that spreads to the
 * rows of the attached sensors. A connect or disconnect runs in the base first; only when that
 * reports a change does the row emit its own signals. From then on the device object's signals
 * drive the state strip and announce changes among the attached sensors.
 */
#include "device_list_item_hub_widget.h"

#include <QCoreApplication>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include "base/prompts/plain_text.h"
#include "device/device_hub.h"
#include "device/device_manager.h"
#include "device_list_item_child_lidar_widget.h"
#include "device_status_texts.h"

const char* const DeviceListItemHubWidget::kStyleDeviceType =
    "QLabel#label_device_type{background-color:rgba(255,255,255,0); font-family:Microsoft YaHei}";

DeviceListItemHubWidget::DeviceListItemHubWidget(int type, QString id, QTreeWidgetItem* item, QTreeWidget* tree,
                                                 DevicePanelServicesPtr services)
    : DeviceListItemDeviceWidget(std::move(id), item, std::move(services)), tree_(tree), lidar_type_(type) {
  // The initialiser list has already set lidar_type_, which UiInit reads for the kind label.
  UiInit();
}

DeviceListItemHubWidget::~DeviceListItemHubWidget() = default;

DeviceHub* DeviceListItemHubWidget::Device() const { return device_.data(); }

const DeviceBase* DeviceListItemHubWidget::RowDevice() const { return device_.data(); }

void DeviceListItemHubWidget::UiInit() {
  // Must come first, since PartsOf copies pointers to widgets that setupUi creates. It also
  // connects the on_..._clicked slots by name, so renaming a form object or a slot on one side
  // only loses the click.
  ui_.setupUi(this);
  SetUpRowParts(PartsOf(ui_));
  ui_.label_device_type->setText(lidar_type_ == kLidarTypeHub ? QStringLiteral("Hub") : QStringLiteral("Type Error"));
  ui_.label_device_id->setStyleSheet(QLatin1String(DeviceListItemLidarWidget::kStyleClear));
  ui_.label_device_type->setStyleSheet(QLatin1String(kStyleDeviceType));
}

// ---- messages ----

DeviceListItemHubWidget::RowMessage DeviceListItemHubWidget::ConnectErrorMessage(int error, const QString& hub_ip,
                                                                                 const QString& viewer_ip,
                                                                                 const QStringList& conflicts) {
  const QString warning = QStringLiteral("Warning!");
  const QString critical = QStringLiteral("Error!");
  switch (error) {
    case 1:
      return {true, warning, QStringLiteral("A deivce with the same SN already exists!"), QMessageBox::Warning};
    case 2: return {true, warning, QStringLiteral("Cannot connect more than 1 Hub!"), QMessageBox::Warning};
    case 3:
      return {true, critical, QStringLiteral("Device not exist in the net, please retry!"), QMessageBox::Critical};
    case 4:
      // With no hub address the default RowMessage, whose show is false, keeps the refusal silent.
      if (hub_ip.isEmpty()) return RowMessage();
      return {true, warning,
              QStringLiteral("Tavik Viewer is not in the same subnet as Hub! Hub IP: %1 , Viewer IP: %2")
                  .arg(hub_ip, viewer_ip),
              QMessageBox::Warning};
    case 5: return {true, critical, QStringLiteral("Failed to connect Hub!"), QMessageBox::Critical};
    case 6: {
      if (conflicts.isEmpty()) return RowMessage();
      QString list;
      // Each code is closed by a semicolon, the last one too: codes A and B give "A;B;".
      for (const QString& code : conflicts) list += QStringLiteral("%1;").arg(plain_text::Shown(code));
      return {true, critical,
              QStringLiteral("The IP address of Hub conflicts with other devices! The serial numbers of these devices "
                             "are as follows: \r\n%1")
                  .arg(list),
              QMessageBox::Critical};
    }
    case 255: return {true, critical, QStringLiteral("Undefined Error!"), QMessageBox::Critical};
    // Codes without a case stay silent, among them 7 and 8, which only the disconnect messages
    // know.
    default: return RowMessage();
  }
}

DeviceListItemHubWidget::RowMessage DeviceListItemHubWidget::DisconnectErrorMessage(int error) {
  const QString title = QStringLiteral("Error!");
  switch (error) {
    case 5: return {true, title, QStringLiteral("Failed to diconnect Hub!"), QMessageBox::Warning};
    case 7:
      return {true, title, QStringLiteral("Cannot disconnect Hub while upgrading firmware!"), QMessageBox::Warning};
    case 8:
      return {true, title, QStringLiteral("Cannot disconnect Hub while calibrating extrinsic parameters!"),
              QMessageBox::Warning};
    case 255: return {true, title, QStringLiteral("Undefined Error!"), QMessageBox::Warning};
    default: return RowMessage();
  }
}

// ---- connect and disconnect ----

void DeviceListItemHubWidget::AttachDevice() {
  DeviceManager* manager = RowRegistry();
  // Without a registry the pointer becomes null and the row subscribes to nothing.
  device_ = manager ? manager->GetHubPtr(device_id_) : nullptr;
  if (device_.isNull()) return;
  // UniqueConnection keeps a repeated attach to the same hub object from running the slot twice
  // for one signal.
  connect(device_.data(), &DeviceHub::MsgChildLidarChanged, this, &DeviceListItemHubWidget::MsgHubLidarChangedHandle,
          Qt::UniqueConnection);
  connect(device_.data(), &DeviceHub::MsgHubStateUpdate, this, &DeviceListItemHubWidget::MsgStatusUpdateHandle,
          Qt::UniqueConnection);
}

void DeviceListItemHubWidget::on_checkBox_is_connected_clicked() {
  // On false the connection is as before and the switch has been put back, so there is nothing to
  // announce.
  if (!ToggleConnection()) return;
  emit MsgHubChildLidarChanged(item_);
  services_->RecomputeCurPcl();
}

int DeviceListItemHubWidget::ConnectDevice() {
  if (!ConnectFromPanel()) return -1;
  ShowConnected();
  emit MsgHubChanged(item_);
  return 1;
}

int DeviceListItemHubWidget::DisconnectDevice() {
  if (!DisconnectFromPanel()) return -1;
  emit MsgHubChanged(item_);
  emit MsgHubChildLidarChanged(item_);
  // While the box is disabled SetPclShowEnable does nothing; ShowConnected enables it again.
  ui_.checkBox_is_show_pcl->setEnabled(false);
  // Pending events are handled here, so other slots can run before the return; no member of the
  // row is used afterwards.
  QCoreApplication::processEvents();
  return 1;
}

// ---- state strip ----

void DeviceListItemHubWidget::ShowDeviceState(int device_state, int work_state, uint32_t status_word) {
  ShowStateOnStrip(device_state, work_state, status_word, &HubStatusWordTooltip);
}

void DeviceListItemHubWidget::MsgStatusUpdateHandle() {
  const DeviceHub* hub = device_.data();
  // DetachDevice clears the pointer but does not disconnect the signal, so an update can still
  // arrive with no device to read.
  if (hub == nullptr) return;
  ShowDeviceState(hub->state_, hub->work_state_, hub->status_word_);
}

void DeviceListItemHubWidget::MsgHubLidarChangedHandle() { emit MsgHubChildLidarChanged(item_); }

// ---- eye box ----

void DeviceListItemHubWidget::SetChildRowsPclShow(bool show) {
  if (item_ == nullptr || tree_ == nullptr) return;
  // The cast yields null for an item without a widget or with another kind of widget, and such
  // children are skipped.
  for (int i = 0; i < item_->childCount(); ++i)
    if (auto* child = qobject_cast<DeviceListItemChildLidarWidget*>(tree_->itemWidget(item_->child(i), 0)))
      child->SetPclShowEnable(show);
}

void DeviceListItemHubWidget::on_checkBox_is_show_pcl_clicked() {
  // The box already has its new state when clicked is emitted, so isChecked gives what the user
  // chose.
  SetChildRowsPclShow(ui_.checkBox_is_show_pcl->isChecked());
  services_->RecomputeUnlessSampling();
}

void DeviceListItemHubWidget::SetPclShowEnable(bool show) {
  // Checking a box from code emits no clicked signal, so the child rows and the recompute are
  // handled here as well.
  if (!SetEyeBox(ui_.checkBox_is_show_pcl, show)) return;
  SetChildRowsPclShow(show);
  services_->RecomputeCurPcl();
}

// ---- fold and unfold ----

void DeviceListItemHubWidget::on_pushButton_more_clicked() { UnfoldRow(); }

void DeviceListItemHubWidget::on_pushButton_less_clicked() { FoldRow(); }
