#pragma once
// The settings page of a hub (model codes 0 and 4): the hub's state and the words of its status word, the
// power of its nine sensor slots, its coordinate type, its IP configuration on the fixed network
// 192.168.1.11 to 192.168.1.220 (or a dynamic one) and its reboot. It talks to the hub's device object.
#include "settings_widget.h"
#include "ui_settings_widget_hub.h"

class DeviceHub;
class QCheckBox;

class SettingsWidgetHub : public SettingsPage {
  Q_OBJECT
 public:
  SettingsWidgetHub(const QString& code, const SettingsDeviceSources& sources);
  static SettingsPageLayout Layout();

 private slots:
  void on_checkBox_slot_power_1_clicked();
  void on_checkBox_slot_power_2_clicked();
  void on_checkBox_slot_power_3_clicked();
  void on_checkBox_slot_power_4_clicked();
  void on_checkBox_slot_power_5_clicked();
  void on_checkBox_slot_power_6_clicked();
  void on_checkBox_slot_power_7_clicked();
  void on_checkBox_slot_power_8_clicked();
  void on_checkBox_slot_power_9_clicked();

 private:
  DeviceHub* Hub() const;
  bool DeviceExists() const override;
  bool ReadDevice(SettingsSnapshot& snapshot) const override;
  int WriteParameter(SettingsParam param, int value) override;
  int WriteIpDetail(const LidarIpDetail& wire_detail) override;
  int RebootDevice() override;
  void UpdateStdSettings() override;
  void UpdateLoaderSettings() override;
  void UpdateLidarState() override { UpdateHubState(); }
  void UpdateHubState();
  void ShowSettingGroups(bool show);
  // Switches the power of slot n (1..9) as its check box now says; a refusal puts the box back.
  void SlotPowerClicked(int slot);
  QCheckBox* SlotBox(int slot) const;

  Ui::hub_settings_widget ui_;
};
