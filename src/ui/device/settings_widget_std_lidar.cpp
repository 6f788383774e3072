/*
 * Describes this page to the base class as a list of parameters and widget names, handed over once
 * setupUi has built the form.
 */
#include "settings_widget_std_lidar.h"

SettingsWidgetStdLidar::SettingsWidgetStdLidar(const QString& code, const SettingsDeviceSources& sources)
    : SettingsPage(code, sources) {
  ui_.setupUi(this);
  UiInit(Layout());
}

SettingsPageLayout SettingsWidgetStdLidar::Layout() {
  SettingsPageLayout layout;
  layout.params = {{SettingsParam::kCoordinate}, {SettingsParam::kWorkMode}, {SettingsParam::kImu},
                   {SettingsParam::kEcho},       {SettingsParam::kFan},      {SettingsParam::kRepetitive, false}};
  layout.code7_std = "MYRT";
  layout.code7_loader = "BELTOPro";
  layout.loader_cleared = QStringList{"label_imu_freq", "label_coordinate_type", "label_echo_type", "label_fan_ctrl"};
  layout.loader_writes_all_ip = false;
  layout.always_hidden = QStringList{"label_8", "comboBox_repetitive_scan", "label_5", "label_25"};
  return layout;
}
