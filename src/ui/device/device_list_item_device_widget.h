#pragma once
// The abstract row of the device panel: the panel reaches its sensor and hub rows only through this.
#include <QString>
#include <QWidget>

class DeviceListItemDeviceWidget : public QWidget {
 public:
  DeviceListItemDeviceWidget() : QWidget(nullptr) {}
  ~DeviceListItemDeviceWidget() override = default;

  // 1 connected, -1 not.
  virtual int ConnectDevice() = 0;
  // 1 disconnected, -1 not.
  virtual int DisconnectDevice() = 0;
  // The row's device is connected through this row.
  virtual bool IsConnected() = 0;
  // The row is in the middle of a connect started from its own switch and must not be removed.
  virtual bool IsWidgetLock() = 0;
  // 1 sensor row, 2 hub row.
  virtual int DeviceType() = 0;
  // The device's broadcast code, the key of the row.
  virtual QString DeviceId() = 0;
  // Connected, and the device has not reported a lost heartbeat.
  virtual bool IsHeartBeatConnected() = 0;
};
