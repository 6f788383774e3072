#pragma once
// The settings page of Essal and Fennet sensors (model codes 3 and 5): IMU rate, return mode and fan; the scan pattern is shown but cannot be changed.
#include "settings_widget.h"
#include "ui_settings_widget_std_lidar.h"

class SettingsWidgetStdLidar : public SettingsPage {
  Q_OBJECT
 public:
  SettingsWidgetStdLidar(const QString& code, const SettingsDeviceSources& sources);
  // The page's parameters and particulars.
  static SettingsPageLayout Layout();

 private:
  Ui::lidar_settings_widget ui_;
};
