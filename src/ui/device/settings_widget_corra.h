#pragma once
// The settings page of Corra sensors (model code 1), whose static address lies on the fixed network 192.168.1.x/24 in the host range that the broadcast code names.
#include "settings_widget.h"
#include "ui_settings_widget_corra.h"

class SettingsWidgetCorra : public SettingsPage {
  Q_OBJECT
 public:
  SettingsWidgetCorra(const QString& code, const SettingsDeviceSources& sources);
  // The page's parameters and particulars.
  static SettingsPageLayout Layout();

 private:
  Ui::settings_widget_corra ui_;
};
