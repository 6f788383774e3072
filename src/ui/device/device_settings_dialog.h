#pragma once
// The device settings dialog: a tree of the connected devices (a hub's attached sensors under it, by slot)
// beside the settings page of the device chosen in it. Pages are made when their device is first chosen and
// kept while it stays connected; the tree follows every change of the device list, also while the dialog is
// closed. GUI thread only.
#include <QDialog>
#include <QString>
#include <cstdint>
#include <memory>

#include "settings_widget.h"

class SettingsWidget;
class QStackedWidget;
class QTreeWidget;

class DeviceSettingsDialog : public QDialog {
  Q_OBJECT
 public:
  // The tree lists the devices of `sources.devices`; the pages read their devices from `sources`.
  explicit DeviceSettingsDialog(const SettingsDeviceSources& sources);
  ~DeviceSettingsDialog() override;

  // Rebuilds the tree from the devices connected now and shows the page of the item chosen before.
  void RefreshDevice();

  // The page class for a model code (hubs, Corra, Dravo, Essal and Fennet, Belto, Myrt); null for a model
  // code without a page.
  static SettingsWidget* CreateSettingsPage(uint32_t model_code, const QString& code,
                                            const SettingsDeviceSources& sources);

  QTreeWidget* DeviceTree() const;
  QStackedWidget* Pages() const;
  // The page made for a broadcast code, or null.
  SettingsWidget* PageOf(const QString& code) const;
  // The broadcast code whose page was activated last.
  QString CurrentCode() const;

  // Opening: the window grows to show the page whole where the screen's free area allows; a page that still
  // does not fit scrolls inside it.
  void setVisible(bool visible) override;

  class Internal;

 private:
  std::unique_ptr<Internal> internal_;
};
