/*
 * Shows and changes a hub's settings by overriding the base page's device access. Reads go from
 * the hub object into a SettingsSnapshot, and the update methods turn that snapshot into label
 * texts, check boxes and a combo index. Writes go straight to the hub object and pass its result
 * back, with a negative number meaning failure. The hub is looked up again for each operation, so
 * a hub that has gone yields false, -1 or an early return.
 */
#include "settings_widget_hub.h"

#include <QCheckBox>
#include <QLabel>

#include "base/prompts/plain_text.h"
#include "device/device_hub.h"
#include "device/device_manager.h"

SettingsWidgetHub::SettingsWidgetHub(const QString& code, const SettingsDeviceSources& sources)
    : SettingsPage(code, sources) {
  ui_.setupUi(this);
  // Called from this constructor because a virtual call made during the base constructor would not
  // yet reach the overrides below.
  UiInit(Layout());
}

SettingsPageLayout SettingsWidgetHub::Layout() {
  SettingsPageLayout layout;
  layout.params = {{SettingsParam::kCoordinate}};
  layout.ip_rule = SettingsIpRule::kHub;
  layout.hub_attached_rule = false;
  layout.reboot_failed = "Failed to reboot this hub!";
  layout.reboot_done = "Reboot successfully, please reconnect this hub!";
  return layout;
}

DeviceHub* SettingsWidgetHub::Hub() const {
  DeviceManager* manager = sources_.devices;
  return manager ? manager->GetHubPtr(broadcast_code_) : nullptr;
}

bool SettingsWidgetHub::DeviceExists() const { return Hub() != nullptr; }

bool SettingsWidgetHub::ReadDevice(SettingsSnapshot& s) const {
  const DeviceHub* hub = Hub();
  // The snapshot stays untouched on failure, so callers must test the result before they use its
  // fields.
  if (hub == nullptr) return false;
  s.device_state = hub->state_;
  s.work_state = hub->work_state_;
  s.status_word = hub->status_word_;
  s.coordinate_type = hub->coordinate_type_;
  s.firmware_version = hub->info_.firmware_version;
  s.ip_detail = hub->ip_detail_;
  s.model_code = uint32_t(hub->lidar_type_);
  s.slot_power_mask = hub->slot_power_mask_;
  return true;
}

int SettingsWidgetHub::WriteParameter(SettingsParam param, int value) {
  DeviceHub* hub = Hub();
  // The coordinate type is the one parameter a hub accepts here; another parameter gets the same
  // -1 as a missing hub.
  if (hub == nullptr || param != SettingsParam::kCoordinate) return -1;
  return hub->SetCoordinateType(PointCoordinateType(value));
}

int SettingsWidgetHub::WriteIpDetail(const LidarIpDetail& wire_detail) {
  DeviceHub* hub = Hub();
  return hub ? hub->SetIpDetail(wire_detail) : -1;
}

int SettingsWidgetHub::RebootDevice() {
  DeviceHub* hub = Hub();
  return hub ? hub->Reboot() : -1;
}

QCheckBox* SettingsWidgetHub::SlotBox(int slot) const {
  // The lookup is by object name, so the form must keep the names checkBox_slot_power_1 to
  // checkBox_slot_power_9; the callers use the result without a null test.
  return findChild<QCheckBox*>(QStringLiteral("checkBox_slot_power_%1").arg(slot));
}

void SettingsWidgetHub::ShowSettingGroups(bool show) {
  ui_.groupBox_ip_setting->setVisible(show);
  ui_.groupBox_state_setting->setVisible(show);
  ui_.groupBox_slot_setting->setVisible(show);
}

void SettingsWidgetHub::UpdateStdSettings() {
  SettingsSnapshot s;
  if (!ReadDevice(s)) return;
  ShowSettingGroups(true);
  ui_.label_device_type->setText(QStringLiteral("HUB"));
  SetLabel("label_firmware_version", plain_text::Shown(s.firmware_version));
  const QString work = settings_text::WorkStateText(s.work_state);
  // A null text means that the state has no wording, and the label then keeps what it showed
  // before.
  if (!work.isNull()) ui_.label_work_state->setText(work);
  const QString mode = settings_text::IpModeText(s.ip_detail.ip_mode);
  if (!mode.isNull()) ui_.label_ip_mode->setText(mode);
  ui_.label_ip_addr->setText(settings_text::DottedAddress(s.ip_detail.ip));
  ui_.label_subnet_mask->setText(settings_text::DottedAddress(s.ip_detail.net_mask));
  ui_.label_gateway->setText(settings_text::DottedAddress(s.ip_detail.gateway));
  const settings_param::View v = settings_param::ViewOf(SettingsParam::kCoordinate, s, 2);
  if (!v.text.isNull()) ui_.label_coordinate_type->setText(v.text);
  ui_.comboBox_coordinate_type->setCurrentIndex(v.index);
  ShowIpMode(s.ip_detail.ip_mode);
  // Slot n sits in bit n-1: a mask of 5 (binary 101) checks slots 1 and 3. setChecked does not
  // emit clicked, so this refresh sends no power command to the hub.
  for (int slot = 1; slot <= 9; ++slot) SlotBox(slot)->setChecked((s.slot_power_mask >> (slot - 1)) & 1u);
  RememberCurrentIndices();
}

void SettingsWidgetHub::UpdateLoaderSettings() {
  SettingsSnapshot s;
  if (!ReadDevice(s)) return;
  // The setting groups are hidden in this state, and UpdateStdSettings shows them again.
  ShowSettingGroups(false);
  ui_.label_device_type->setText(QStringLiteral("HUB"));
  ui_.label_firmware_version->clear();
  ui_.label_work_state->setText(QStringLiteral("Firmware exception"));
  ui_.label_coordinate_type->clear();
  ui_.label_ip_addr->setText(settings_text::DottedAddress(s.ip_detail.ip));
}

void SettingsWidgetHub::UpdateHubState() {
  SettingsSnapshot s;
  if (!ReadDevice(s) || s.device_state == kDeviceStatusFirmwareException) return;
  const QString work = settings_text::WorkStateText(s.work_state);
  if (!work.isNull()) ui_.label_work_state->setText(work);
  // While the hub initialises, the status labels are emptied and the status word is not decoded.
  if (s.work_state == kWorkStateInitialising) {
    for (const QString& name : settings_text::HubStatusLabels())
      if (QLabel* label = findChild<QLabel*>(name)) label->clear();
    return;
  }
  for (const settings_text::PanelLine& line : settings_text::HubStatusPanel(s.status_word))
    if (!line.text.isNull()) SetLabel(line.label, line.text);
}

void SettingsWidgetHub::SlotPowerClicked(int slot) {
  DeviceHub* hub = Hub();
  if (hub == nullptr) return;
  QCheckBox* box = SlotBox(slot);
  // The click has already toggled the box, so this is the wanted state, and undoing it after a
  // refusal means setting the opposite.
  const bool on = box->isChecked();
  HandlerScope scope(this);
  const int result = hub->SetHubSlotPowerEnable(static_cast<unsigned char>(slot), on ? 1 : 0);
  // The page may be gone by the time the hub call returns, so Alive is tested before the box or
  // another member is touched.
  if (!scope.Alive() || result >= 0) return;
  box->setChecked(!on);
  RunBox(QMessageBox::Warning, QStringLiteral("Error"),
         on ? QStringLiteral("Failed to enable slot %1!").arg(slot) : QStringLiteral("Failed to disable slot %1!").arg(slot));
}

// These names follow Qt's on_object_signal pattern, by which setupUi connects them; renaming a
// slot or its box breaks the link without a compile error.
void SettingsWidgetHub::on_checkBox_slot_power_1_clicked() { SlotPowerClicked(1); }
void SettingsWidgetHub::on_checkBox_slot_power_2_clicked() { SlotPowerClicked(2); }
void SettingsWidgetHub::on_checkBox_slot_power_3_clicked() { SlotPowerClicked(3); }
void SettingsWidgetHub::on_checkBox_slot_power_4_clicked() { SlotPowerClicked(4); }
void SettingsWidgetHub::on_checkBox_slot_power_5_clicked() { SlotPowerClicked(5); }
void SettingsWidgetHub::on_checkBox_slot_power_6_clicked() { SlotPowerClicked(6); }
void SettingsWidgetHub::on_checkBox_slot_power_7_clicked() { SlotPowerClicked(7); }
void SettingsWidgetHub::on_checkBox_slot_power_8_clicked() { SlotPowerClicked(8); }
void SettingsWidgetHub::on_checkBox_slot_power_9_clicked() { SlotPowerClicked(9); }
