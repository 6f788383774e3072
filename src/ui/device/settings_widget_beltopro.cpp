/*
 * Describes a six-parameter page as a table that the shared page class wires to the form.
 */
#include "settings_widget_beltopro.h"

SettingsWidgetBeltopro::SettingsWidgetBeltopro(const QString& code, const SettingsDeviceSources& sources)
    : SettingsPage(code, sources) {
  ui_.setupUi(this);
  UiInit(Layout());
}

SettingsPageLayout SettingsWidgetBeltopro::Layout() {
  SettingsPageLayout layout;
  layout.params = {{SettingsParam::kCoordinate}, {SettingsParam::kWorkMode},   {SettingsParam::kImu},
                   {SettingsParam::kEcho},       {SettingsParam::kRepetitive}, {SettingsParam::kHighSensitivity}};
  // Gives the return mode combo four items; the default false would leave three.
  layout.triple_return = true;
  layout.code7_std = "MYRT";
  // Replaces the default BELTOPro, so both views name model code 7 alike.
  layout.code7_loader = "MYRT";
  layout.loader_cleared = QStringList{"label_imu_freq", "label_coordinate_type", "label_echo_type"};
  return layout;
}
