/*
 * Creates the form's widgets and passes a static description of the page to the base class through
 * UiInit; the class overrides no base method, so behaviour particular to this page comes from the
 * layout's values.
 */
#include "settings_widget_corra.h"

SettingsWidgetCorra::SettingsWidgetCorra(const QString& code, const SettingsDeviceSources& sources)
    : SettingsPage(code, sources) {
  ui_.setupUi(this);
  UiInit(Layout());
}

SettingsPageLayout SettingsWidgetCorra::Layout() {
  SettingsPageLayout layout;
  layout.params = {{SettingsParam::kCoordinate}, {SettingsParam::kWorkMode}, {SettingsParam::kRain},
                   {SettingsParam::kFan}};
  layout.code7_std = "MYRT";
  layout.code7_loader = "BELTOPro";
  layout.loader_cleared = QStringList{"label_rain_suppression", "label_coordinate_type"};
  layout.loader_writes_all_ip = false;
  layout.ip_rule = SettingsIpRule::kFixedNetwork;
  return layout;
}
