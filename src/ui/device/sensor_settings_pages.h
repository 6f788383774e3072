#pragma once
// The settings pages of the sensors (connected directly or behind a hub), one class per model family: each
// brings its form and the table of its parameters (its static Layout()), and the shared page does the rest.
#include "settings_widget.h"
#include "ui_settings_widget_belto.h"
#include "ui_settings_widget_beltopro.h"
#include "ui_settings_widget_corra.h"
#include "ui_settings_widget_dravo.h"
#include "ui_settings_widget_std_lidar.h"

// A sensor page of class `Page`: the form built on the page, then the page set up from `Page::Layout()`.
template <class Page, class Form>
class SensorSettingsPage : public SettingsPage {
 public:
  SensorSettingsPage(const QString& code, const SettingsDeviceSources& sources) : SettingsPage(code, sources) {
    form_.setupUi(this);
    UiInit(Page::Layout());
  }

 private:
  Form form_;
};

// Corra (model code 1): its static address lies on the fixed network 192.168.1.x/24, in the host range that
// the broadcast code names.
class SettingsWidgetCorra : public SensorSettingsPage<SettingsWidgetCorra, Ui::settings_widget_corra> {
  Q_OBJECT
 public:
  using SensorSettingsPage::SensorSettingsPage;
  static SettingsPageLayout Layout();
};

// Dravo (2): IMU rate, return mode, fan and high sensitivity.
class SettingsWidgetDravo : public SensorSettingsPage<SettingsWidgetDravo, Ui::dravo_settings_widget> {
  Q_OBJECT
 public:
  using SensorSettingsPage::SensorSettingsPage;
  static SettingsPageLayout Layout();
};

// Essal and Fennet (3 and 5): IMU rate, return mode and fan; the scan pattern is shown but cannot be changed.
class SettingsWidgetStdLidar : public SensorSettingsPage<SettingsWidgetStdLidar, Ui::lidar_settings_widget> {
  Q_OBJECT
 public:
  using SensorSettingsPage::SensorSettingsPage;
  static SettingsPageLayout Layout();
};

// Belto (6): return mode.
class SettingsWidgetBelto : public SensorSettingsPage<SettingsWidgetBelto, Ui::settings_widget_belto> {
  Q_OBJECT
 public:
  using SensorSettingsPage::SensorSettingsPage;
  static SettingsPageLayout Layout();
};

// Myrt (7): four return modes, IMU rate, scan pattern and high sensitivity.
class SettingsWidgetBeltopro : public SensorSettingsPage<SettingsWidgetBeltopro, Ui::settings_widget_beltopro> {
  Q_OBJECT
 public:
  using SensorSettingsPage::SensorSettingsPage;
  static SettingsPageLayout Layout();
};
