/*
 * Shows the update of one device on a form. The constructor prepares the timer and fills the
 * labels; StartUpdate begins polling, and UpdateTimeoutHandle turns the module's state for the
 * code into bar and status text until a final state stops the timer. ReadDevice supplies model and
 * firmware for the first fill and for later refreshes. The row starts no update itself: it only
 * displays what the module reports.
 */
#include "update_firmware_list_item_widget.h"

#include <QTimer>

#include "base/prompts/plain_text.h"
#include "device/device_base.h"
#include "device/device_manager.h"
#include "device/lidar_proxy.h"
#include "device/lidar_proxy_manager.h"
#include "firmware/update_firmware_module.h"

UpdateFirmwareListItem::UpdateFirmwareListItem(const QString& code, DeviceManager* devices,
                                               UpdateFirmwareModule* module)
    : QMainWindow(nullptr), code_(code), devices_(devices), module_(module) {
  // Must exist before Constructor runs, which sets its interval and connects it.
  timer_ = new QTimer(this);
  Constructor();
  UiInit();
}

UpdateFirmwareListItem::~UpdateFirmwareListItem() = default;

void UpdateFirmwareListItem::Constructor() {
  timer_->setInterval(kPollMs);
  connect(timer_, &QTimer::timeout, this, &UpdateFirmwareListItem::UpdateTimeoutHandle);
}

QString UpdateFirmwareListItem::ModelName(int model_code) {
  switch (model_code) {
    case 0: return QStringLiteral("Hub");
    case 1: return QStringLiteral("Corra");
    case 2: return QStringLiteral("Dravo");
    case 3: return QStringLiteral("Essal");
    case 4: return QStringLiteral("Zez-2");
    case 5: return QStringLiteral("Fennet");
    case 6: return QStringLiteral("Belto");
    case 7: return QStringLiteral("MYRT");
    default: return QStringLiteral("Type Error");
  }
}

void UpdateFirmwareListItem::ReadDevice(int& model, QString& firmware) const {
  if (DeviceBase* d = devices_ != nullptr ? devices_->GetDevicePtr(code_) : nullptr) {
    model = d->lidar_type_;
    firmware = d->info_.firmware_version;
    return;
  }
  if (LidarProxyManager* proxies = LidarProxyManager::Instance())
    if (LidarProxy* proxy = proxies->GetLidarProxy(code_)) {
      model = int(proxy->lidar_type_);
      firmware = proxy->Property().firmware_version;
      return;
    }
  model = -1;
  firmware.clear();
}

void UpdateFirmwareListItem::UiInit() {
  ui_.setupUi(this);
  ui_.progressBar_update_percent->setRange(0, 100);
  ui_.progressBar_update_percent->setValue(0);
  QString firmware;
  // A code that nobody knows gives -1 here, which ModelName shows as "Type Error".
  ReadDevice(lidar_type_, firmware);
  ui_.checkBox_is_update->setChecked(true);
  // These two labels show text from outside this class, while label_type shows a name from
  // ModelName's fixed list.
  for (QLabel* label : {ui_.label_sn_code, ui_.label_current_firmware_version}) plain_text::MakePlain(label);
  ui_.label_sn_code->setText(plain_text::Shown(code_));
  ui_.label_type->setText(ModelName(lidar_type_));
  ui_.label_current_firmware_version->setText(plain_text::Shown(firmware));
  ui_.label_update_status->setText(QStringLiteral("Ready......"));
}

void UpdateFirmwareListItem::UpdateInfo() {
  QString firmware;
  ReadDevice(lidar_type_, firmware);
  ui_.label_current_firmware_version->setText(plain_text::Shown(firmware));
}

void UpdateFirmwareListItem::UpdateFirmwareVersion() {
  // A local variable keeps lidar_type_ as it was: a device that is missing just after its update
  // would otherwise turn the stored model into -1.
  int model = -1;
  QString firmware;
  ReadDevice(model, firmware);
  ui_.label_current_firmware_version->setText(plain_text::Shown(firmware));
}

void UpdateFirmwareListItem::StartUpdate() {
  // Starting a running QTimer restarts its interval, so without the test repeated calls would push
  // the next poll back.
  if (!timer_->isActive()) timer_->start();
}

// Resets the display only. The module's record stays, so a later StartUpdate shows whatever state
// that record then holds.
void UpdateFirmwareListItem::ResetUpdate() {
  timer_->stop();
  ui_.progressBar_update_percent->setValue(0);
  ui_.label_update_status->setText(QStringLiteral("Ready......"));
}

bool UpdateFirmwareListItem::IsUpdateChecked() const { return ui_.checkBox_is_update->isChecked(); }

void UpdateFirmwareListItem::SetUpdateChecked(bool checked) {
  // A disabled check box keeps its state whatever the caller asks.
  if (ui_.checkBox_is_update->isEnabled()) ui_.checkBox_is_update->setChecked(checked);
}

bool UpdateFirmwareListItem::IsPolling() const { return timer_->isActive(); }

void UpdateFirmwareListItem::UpdateTimeoutHandle() {
  if (module_ == nullptr) return;
  const UpdateFirmwareModule::UpdateProcessInfo info = module_->GetUpdateProcessInfo(code_);
  QString text;
  // Stays 0 for states 1 to 3, so the bar falls back to empty even for state 3, where the update
  // itself succeeded; only state 4 fills it.
  int value = 0;
  switch (info.state) {
    case 0:
      ui_.label_update_status->setText(QStringLiteral("Upgrading, please wait for a moment."));
      ui_.progressBar_update_percent->setValue(info.percent);  // a value outside 0..100 is ignored
      // Returns with the timer running, so the next tick reads the progress again.
      return;
    case 1: text = QStringLiteral("Upgrading failed, please reconnect and try again."); break;
    case 2: text = QStringLiteral("Upgrading failed, please try again."); break;
    case 3: text = QStringLiteral("Upgrading succeed, but failed to reconnect."); break;
    case 4:
      text = QStringLiteral("Upgrading succeed.");
      value = 100;
      UpdateFirmwareVersion();
      break;
    // A state outside 0 to 4 changes nothing, and polling goes on.
    default: return;
  }
  ui_.label_update_status->setText(text);
  ui_.progressBar_update_percent->setValue(value);
  // Stopped before the signal, so a directly connected slot sees IsPolling as false, and a
  // StartUpdate made from that slot is not undone here.
  timer_->stop();
  emit MsgUpdateFinished();
}
