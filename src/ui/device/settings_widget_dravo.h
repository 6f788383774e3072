#pragma once
// The settings page of Dravo sensors (model code 2): IMU rate, return mode, fan and high sensitivity.
#include "settings_widget.h"
#include "ui_settings_widget_dravo.h"

class SettingsWidgetDravo : public SettingsPage {
  Q_OBJECT
 public:
  SettingsWidgetDravo(const QString& code, const SettingsDeviceSources& sources);
  // The page's parameters and particulars.
  static SettingsPageLayout Layout();

 private:
  Ui::dravo_settings_widget ui_;
};
