#include "sensor_settings_pages.h"

#include "ui_settings_widget_belto.h"
#include "ui_settings_widget_beltopro.h"
#include "ui_settings_widget_corra.h"
#include "ui_settings_widget_dravo.h"
#include "ui_settings_widget_std_lidar.h"

namespace {

// A sensor page: its form built on the page, then the page set up from its table.
template <class Form>
class SensorSettingsPage : public SettingsPage {
 public:
  SensorSettingsPage(const QString& code, const SettingsDeviceSources& sources, const SettingsPageLayout& layout)
      : SettingsPage(code, sources) {
    form_.setupUi(this);
    UiInit(layout);
  }

 private:
  Form form_;
};

using P = SettingsParam;

SettingsPageLayout CorraLayout() {
  SettingsPageLayout layout;
  layout.params = {{P::kCoordinate}, {P::kWorkMode}, {P::kRain}, {P::kFan}};
  layout.loader_cleared = QStringList{"label_rain_suppression", "label_coordinate_type"};
  layout.loader_writes_all_ip = false;
  layout.ip_rule = SettingsIpRule::kFixedNetwork;
  return layout;
}

SettingsPageLayout DravoLayout() {
  SettingsPageLayout layout;
  layout.params = {{P::kCoordinate}, {P::kWorkMode}, {P::kImu}, {P::kEcho}, {P::kFan}, {P::kHighSensitivity}};
  layout.code7_std = "BELTOPro";
  layout.loader_cleared = QStringList{"label_imu_freq", "label_coordinate_type", "label_echo_type", "label_fan_ctrl"};
  layout.loader_writes_all_ip = false;
  return layout;
}

// Essal and Fennet: the Dravo's loader view; the scan pattern shown only, in place of high sensitivity.
SettingsPageLayout StdLidarLayout() {
  SettingsPageLayout layout = DravoLayout();
  layout.params = {{P::kCoordinate}, {P::kWorkMode}, {P::kImu}, {P::kEcho}, {P::kFan}, {P::kRepetitive, false}};
  layout.code7_std = "MYRT";
  layout.always_hidden = QStringList{"label_8", "comboBox_repetitive_scan", "label_5", "label_25"};
  return layout;
}

SettingsPageLayout BeltoLayout() {
  SettingsPageLayout layout;
  layout.params = {{P::kCoordinate}, {P::kWorkMode}, {P::kEcho}};
  layout.loader_cleared = QStringList{"label_coordinate_type", "label_echo_type"};
  return layout;
}

SettingsPageLayout MyrtLayout() {
  SettingsPageLayout layout;
  layout.params = {{P::kCoordinate}, {P::kWorkMode},   {P::kImu},
                   {P::kEcho},       {P::kRepetitive}, {P::kHighSensitivity}};
  layout.triple_return = true;
  layout.code7_loader = "MYRT";
  layout.loader_cleared = QStringList{"label_imu_freq", "label_coordinate_type", "label_echo_type"};
  return layout;
}

}  // namespace

SettingsPage* CreateSensorSettingsPage(uint32_t model_code, const QString& code,
                                       const SettingsDeviceSources& sources) {
  switch (model_code) {
    case kLidarTypeCorra: return new SensorSettingsPage<Ui::settings_widget_corra>(code, sources, CorraLayout());
    case kLidarTypeDravo: return new SensorSettingsPage<Ui::dravo_settings_widget>(code, sources, DravoLayout());
    case kLidarTypeEssal:
    case kLidarTypeFennet: return new SensorSettingsPage<Ui::lidar_settings_widget>(code, sources, StdLidarLayout());
    case kLidarTypeBelto: return new SensorSettingsPage<Ui::settings_widget_belto>(code, sources, BeltoLayout());
    case kLidarTypeMyrt: return new SensorSettingsPage<Ui::settings_widget_beltopro>(code, sources, MyrtLayout());
    default: return nullptr;
  }
}
