/*
 * Builds the layout tables from which the shared settings page sets itself up: its parameters,
 * device type texts, IP rule, and what is cleared or hidden. The page template passes the result
 * of Layout() to UiInit in its constructor, where a parameter whose combo box is not in the form
 * is dropped.
 */
#include "sensor_settings_pages.h"

namespace {

using P = SettingsParam;

}  // namespace

SettingsPageLayout SettingsWidgetCorra::Layout() {
  SettingsPageLayout layout;
  layout.params = {{P::kCoordinate}, {P::kWorkMode}, {P::kRain}, {P::kFan}};
  layout.loader_cleared = QStringList{"label_rain_suppression", "label_coordinate_type"};
  // With false, the loader view writes the address but leaves the mask and gateway labels as they
  // are.
  layout.loader_writes_all_ip = false;
  layout.ip_rule = SettingsIpRule::kFixedNetwork;
  return layout;
}

SettingsPageLayout SettingsWidgetDravo::Layout() {
  SettingsPageLayout layout;
  layout.params = {{P::kCoordinate}, {P::kWorkMode}, {P::kImu}, {P::kEcho}, {P::kFan}, {P::kHighSensitivity}};
  layout.code7_std = "BELTOPro";
  layout.loader_cleared = QStringList{"label_imu_freq", "label_coordinate_type", "label_echo_type", "label_fan_ctrl"};
  layout.loader_writes_all_ip = false;
  return layout;
}

// Essal and Fennet: the Dravo's loader view; the scan pattern shown only, in place of high sensitivity.
SettingsPageLayout SettingsWidgetStdLidar::Layout() {
  SettingsPageLayout layout = SettingsWidgetDravo::Layout();
  // Replaces the Dravo list as a whole; false makes Wire skip that box.
  layout.params = {{P::kCoordinate}, {P::kWorkMode}, {P::kImu}, {P::kEcho}, {P::kFan}, {P::kRepetitive, false}};
  layout.code7_std = "MYRT";
  layout.always_hidden = QStringList{"label_8", "comboBox_repetitive_scan", "label_5", "label_25"};
  return layout;
}

SettingsPageLayout SettingsWidgetBelto::Layout() {
  SettingsPageLayout layout;
  layout.params = {{P::kCoordinate}, {P::kWorkMode}, {P::kEcho}};
  layout.loader_cleared = QStringList{"label_coordinate_type", "label_echo_type"};
  return layout;
}

SettingsPageLayout SettingsWidgetBeltopro::Layout() {
  SettingsPageLayout layout;
  layout.params = {{P::kCoordinate}, {P::kWorkMode},   {P::kImu},
                   {P::kEcho},       {P::kRepetitive}, {P::kHighSensitivity}};
  // Gives the return mode box its fourth item, "Triple Return".
  layout.triple_return = true;
  layout.code7_loader = "MYRT";
  layout.loader_cleared = QStringList{"label_imu_freq", "label_coordinate_type", "label_echo_type"};
  return layout;
}
