/*
 * Supplies a form and a three-parameter table, leaving device reads, writes and refreshing to the
 * shared page class.
 */
#include "settings_widget_belto.h"

SettingsWidgetBelto::SettingsWidgetBelto(const QString& code, const SettingsDeviceSources& sources)
    : SettingsPage(code, sources) {
  // The form must exist before UiInit, which connects its widgets.
  ui_.setupUi(this);
  UiInit(Layout());
}

SettingsPageLayout SettingsWidgetBelto::Layout() {
  SettingsPageLayout layout;
  layout.params = {{SettingsParam::kCoordinate}, {SettingsParam::kWorkMode}, {SettingsParam::kEcho}};
  layout.code7_std = "MYRT";
  layout.code7_loader = "BELTOPro";
  layout.loader_cleared = QStringList{"label_coordinate_type", "label_echo_type"};
  return layout;
}
