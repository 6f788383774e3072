/*
 * Supplies the base settings page with a form and a list of parameters and label names. It
 * overrides no base method, and setupUi runs before UiInit so that the widgets exist when the
 * layout is handed over.
 */
#include "settings_widget_dravo.h"

SettingsWidgetDravo::SettingsWidgetDravo(const QString& code, const SettingsDeviceSources& sources)
    : SettingsPage(code, sources) {
  ui_.setupUi(this);
  UiInit(Layout());
}

SettingsPageLayout SettingsWidgetDravo::Layout() {
  SettingsPageLayout layout;
  layout.params = {{SettingsParam::kCoordinate}, {SettingsParam::kWorkMode}, {SettingsParam::kImu},
                   {SettingsParam::kEcho},       {SettingsParam::kFan},      {SettingsParam::kHighSensitivity}};
  layout.code7_std = "BELTOPro";
  layout.code7_loader = "BELTOPro";
  layout.loader_cleared = QStringList{"label_imu_freq", "label_coordinate_type", "label_echo_type", "label_fan_ctrl"};
  layout.loader_writes_all_ip = false;
  return layout;
}
