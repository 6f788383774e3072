/*
 * Keeps one row in step with its entry in the hub's sensor table. An update signal makes the row
 * fetch the table, find its own code, turn the entry into a state view and apply that view to the
 * labels; the view is computed by a static function that touches no widget. The eye box works in
 * the other direction, passing the user's choice to the point pipeline through the shared
 * services. Folding, eye box and hover handling use static helpers of the device row.
 */
#include "device_list_item_child_lidar_widget.h"

#include <QMap>

#include "base/prompts/plain_text.h"
#include "device/device_hub.h"
#include "device/device_manager.h"
#include "device_list_item_device_widget.h"
#include "device_list_item_lidar_widget.h"
#include "device_status_texts.h"
#include "files/tvk/pcl_saver.h"

// A null `services` is replaced by an empty set, so the other methods use `services_` without a
// check. Constructor() has to run before UiInit(), which already reads the table through `hub_`.
DeviceListItemChildLidarWidget::DeviceListItemChildLidarWidget(QString hub_code, QString sensor_code,
                                                               QTreeWidgetItem* item, DevicePanelServicesPtr services)
    : QWidget(nullptr),
      services_(services ? std::move(services) : std::make_shared<DevicePanelServices>()),
      item_(item),
      sensor_code_(std::move(sensor_code)),
      hub_code_(std::move(hub_code)) {
  Constructor();
  UiInit();
}

DeviceListItemChildLidarWidget::~DeviceListItemChildLidarWidget() = default;

void DeviceListItemChildLidarWidget::Constructor() {
  DeviceManager* manager = services_->devices;
  // The hub is looked up just this once. Without one, no update signal is connected and the row
  // keeps the "Disconnected" text that UiInit() gives it.
  hub_ = manager ? manager->GetHubPtr(hub_code_) : nullptr;
  if (!hub_.isNull())
    connect(hub_.data(), &DeviceHub::MsgSubLidarStateUpdate, this,
            &DeviceListItemChildLidarWidget::MsgChildLidarStatusUpdateHandle);
  if (PclSaver* saver = services_->saver)
    connect(saver, &PclSaver::MsgRecordStatusChanged, this,
            &DeviceListItemChildLidarWidget::MsgRecordStatusChangedHandle);
}

void DeviceListItemChildLidarWidget::UiInit() {
  ui_.setupUi(this);
  ui_.checkBox_is_show_pcl->setStyleSheet(QLatin1String(DeviceListItemLidarWidget::kStyleEyeBox));
  ui_.pushButton_more->setStyleSheet(QLatin1String(DeviceListItemLidarWidget::kStyleMoreArrow));
  ui_.pushButton_less->setStyleSheet(QLatin1String(DeviceListItemLidarWidget::kStyleLessArrow));
  plain_text::MakePlain(ui_.label_device_id);
  ui_.label_device_id->setText(plain_text::Shown(sensor_code_));
  ui_.checkBox_is_show_pcl->setChecked(true);
  // The row starts folded. FoldDetails() reads the current fold state from whether this widget is
  // hidden, so no separate flag is kept.
  ui_.status_code_widget->hide();
  QMap<QString, DeviceHub::ChildLidarStatusDetail> table;
  if (!hub_.isNull()) hub_->GetChildLidarDetail(table);
  // The table stays empty without a hub, so a missing hub and an unlisted sensor both end in the
  // "Disconnected" branch.
  auto it = table.constFind(sensor_code_);
  if (it != table.constEnd()) {
    ui_.label_device_type->setText(ModelName(it->lidar_type));
    ui_.label_error_code->installEventFilter(this);
  } else {
    ui_.label_status->setText(QStringLiteral("Disconnected"));
    ui_.label_device_id->setStyleSheet(QLatin1String(DeviceListItemLidarWidget::kStyleRed));
  }
}

QString DeviceListItemChildLidarWidget::ModelName(int lidar_type) {
  switch (lidar_type) {
    case kLidarTypeCorra: return QStringLiteral("CORRA");
    case kLidarTypeDravo: return QStringLiteral("DRAVO");
    case kLidarTypeEssal: return QStringLiteral("ESSAL");
    case kLidarTypeFennet: return QStringLiteral("Fennet");
    case kLidarTypeBelto: return QStringLiteral("Belto");
    case kLidarTypeMyrt: return QStringLiteral("MYRT");
    default: return QStringLiteral("Type Error");
  }
}

// The device state decides first, and the work state counts only when that is normal. For example,
// normal with kWorkStateError gives the work state's text in red plus the status word, while a
// warning gives "Warning!" in yellow plus the word, whatever the work state is.
DeviceListItemChildLidarWidget::StateView DeviceListItemChildLidarWidget::StateViewFor(bool listed,
                                                                                       int device_state,
                                                                                       int work_state,
                                                                                       uint32_t status_word) {
  StateView v;
  if (!listed) {
    v.Set(QStringLiteral("Disconnected"), DeviceListItemLidarWidget::kStyleRed);
    return v;
  }
  switch (device_state) {
    case kDeviceStatusNormal: {
      const QString text = DeviceListItemLidarWidget::WorkStateRowText(work_state, status_word);
      // A null text means there is nothing to show for this work state. The view stays unset, and
      // ShowState() then leaves the row as it was.
      if (text.isNull()) break;
      // An error work state shows red, with the status word.
      const bool error = work_state == kWorkStateError;
      v.Set(text, error ? DeviceListItemLidarWidget::kStyleRed : DeviceListItemLidarWidget::kStyleClear);
      if (error) v.ShowCode(status_word);
      break;
    }
    case kDeviceStatusWarning:
      v.Set(QStringLiteral("Warning!"), DeviceListItemLidarWidget::kStyleYellow);
      v.ShowCode(status_word);
      break;
    case kDeviceStatusException:
      v.Set(QStringLiteral("Critical Error!"), DeviceListItemLidarWidget::kStyleRed);
      v.ShowCode(status_word);
      break;
    case kDeviceStatusUpgrading:
      v.Set(QStringLiteral("Upgrading State"), DeviceListItemLidarWidget::kStyleClear);
      break;
    case kDeviceStatusHeartbeatLost: v.Set(QStringLiteral("Disconnected"), DeviceListItemLidarWidget::kStyleRed); break;
    default: break;  // the firmware exception and unknown states keep what the row showed
  }
  return v;
}

// A view without a text change returns early and keeps even an error code shown before. Otherwise
// the code label is either filled or hidden, so a word from an earlier warning does not remain
// beside a normal state.
void DeviceListItemChildLidarWidget::ShowState(const StateView& view, uint32_t status_word) {
  if (!view.change_text) return;
  ui_.label_status->setText(view.text);
  ui_.label_device_id->setStyleSheet(QLatin1String(view.style));
  if (view.show_error_code) {
    ui_.label_error_code->setText(view.error_code);
    ui_.label_error_code->show();
    CheckErrorCodeDetail(int(status_word));
  } else {
    ui_.label_error_code->hide();
  }
}

// The word arrives as an int and is cast back to unsigned, which keeps its bits: 0x80000001 comes
// in as a negative number and goes out as the same word.
void DeviceListItemChildLidarWidget::CheckErrorCodeDetail(int code) {
  error_code_tooltip_ = LidarStatusWordTooltip(uint32_t(code));
  // The label answers the tooltip request of a resting mouse itself (see the sensor row).
  ui_.label_error_code->setToolTip(error_code_tooltip_);
}

void DeviceListItemChildLidarWidget::MsgChildLidarStatusUpdateHandle() {
  if (hub_.isNull()) return;
  QMap<QString, DeviceHub::ChildLidarStatusDetail> table;
  hub_->GetChildLidarDetail(table);
  auto it = table.constFind(sensor_code_);
  if (it == table.constEnd()) {
    // The zeros are not looked at, because StateViewFor() returns before reading them when the
    // sensor is not listed.
    ShowState(StateViewFor(false, 0, 0, 0), 0);
    return;
  }
  ShowState(StateViewFor(true, it->state, it->work_state, it->status_word), it->status_word);
}

// The event is only observed for the tooltip and then passed on, so the label still handles it.
bool DeviceListItemChildLidarWidget::eventFilter(QObject* obj, QEvent* obj_event) {
  DeviceListItemDeviceWidget::HoverTooltip(obj, obj_event, ui_.label_error_code, error_code_tooltip_);
  return QWidget::eventFilter(obj, obj_event);
}

// setupUi() connects this slot by its name, so the slot and the check box have to be renamed
// together.
void DeviceListItemChildLidarWidget::on_checkBox_is_show_pcl_clicked() {
  services_->SetLidarPointEnable(sensor_code_, ui_.checkBox_is_show_pcl->isChecked());
  services_->RecomputeUnlessSampling();
}

// Setting the box from code emits no clicked signal, so the point pipeline has to be told here. A
// box disabled during recording stops both the tick and the call.
void DeviceListItemChildLidarWidget::SetPclShowEnable(bool show) {
  if (DeviceListItemDeviceWidget::SetEyeBox(ui_.checkBox_is_show_pcl, show))
    services_->SetLidarPointEnable(sensor_code_, show);
}

void DeviceListItemChildLidarWidget::MsgRecordStatusChangedHandle(bool status) {
  ui_.checkBox_is_show_pcl->setEnabled(!status);
}

void DeviceListItemChildLidarWidget::Expand() { on_pushButton_more_clicked(); }

// The resize signal goes out only when the fold state really changed; unfolding an open row emits
// nothing.
void DeviceListItemChildLidarWidget::on_pushButton_more_clicked() {
  if (DeviceListItemDeviceWidget::FoldDetails(this, item_, ui_.status_code_widget, ui_.pushButton_more, false))
    emit MsgItemResize();
}

void DeviceListItemChildLidarWidget::on_pushButton_less_clicked() {
  if (DeviceListItemDeviceWidget::FoldDetails(this, item_, ui_.status_code_widget, ui_.pushButton_more, true))
    emit MsgItemResize();
}
