#pragma once
// The settings page of Belto sensors (model code 6).
#include "settings_widget.h"
#include "ui_settings_widget_belto.h"

class SettingsWidgetBelto : public SettingsPage {
  Q_OBJECT
 public:
  SettingsWidgetBelto(const QString& code, const SettingsDeviceSources& sources);
  // The page's parameters and particulars.
  static SettingsPageLayout Layout();

 private:
  Ui::settings_widget_belto ui_;
};
