#pragma once
// The settings page of Myrt sensors (model code 7): four return modes, IMU rate, scan pattern and high sensitivity.
#include "settings_widget.h"
#include "ui_settings_widget_beltopro.h"

class SettingsWidgetBeltopro : public SettingsPage {
  Q_OBJECT
 public:
  SettingsWidgetBeltopro(const QString& code, const SettingsDeviceSources& sources);
  // The page's parameters and particulars.
  static SettingsPageLayout Layout();

 private:
  Ui::settings_widget_beltopro ui_;
};
