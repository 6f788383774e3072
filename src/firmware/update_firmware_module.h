#pragma once
// The single entry point of firmware update for the rest of the viewer: one update handler per connected
// device that can be updated, the firmware file the user picked per model, the start of updates for a list
// of devices, and a per-device progress record that the update window polls. GUI thread only; the updates
// run on the handlers' worker threads.
//
// The registry reaches it through its hooks (RefreshDevice after every connect and disconnect,
// ReleaseDevice before a device object is dropped), which the application wires when it creates both.
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "base/device_defs.h"
#include "update_timing.h"

class DeviceManager;
class FirmwareUpdateHandler;
class QTimer;

class UpdateFirmwareModule : public QObject {
  Q_OBJECT  // reached through CoreServices::Manager<UpdateFirmwareModule>()

 public:
  // percent: the last progress number (0..99 while running, then 100, 101, 102 or -2);
  // state: 0 in progress, 1 failed and not reconnected, 2 failed but reconnected, 3 succeeded but not
  // reconnected, 4 succeeded.
  struct UpdateProcessInfo {
    int32_t percent = 0;
    int32_t state = 0;
  };
  static constexpr int kPollMs = 1000;

  explicit UpdateFirmwareModule(DeviceManager* manager, QObject* parent = nullptr);
  ~UpdateFirmwareModule() override;

  void SetFirmwareFile(const LidarType& type, const QString& path);
  void UpgradeFirmware(const QStringList& codes);
  UpdateProcessInfo GetUpdateProcessInfo(const QString& code);
  void RefreshDevice();
  // The registry is about to disconnect and drop the device of `code`: its update ends now.
  void ReleaseDevice(const QString& code);
  // Shut-down: every handler is deleted (running updates end, their threads stop) and the poll stops; the
  // module stays usable for reads. Before the registry goes.
  void Shutdown();

  // The waits of the state machines of handlers created from now on (tests shorten them), and an observer
  // of every progress number they write (called on the worker threads; tests record traces with it).
  void SetTiming(const UpdateTiming& timing);
  void SetProgressObserver(std::function<void(const QString& code, int value)> observer);
  // The state a progress number stands for (the comparison with 100 is unsigned: negatives are final).
  static int32_t StateOfPercent(int32_t percent);

  // Inspection (tests): codes with a handler, the file picked for a model, whether the progress poll runs.
  QStringList HandlerCodes() const;
  QString FirmwareFile(LidarType type) const;
  bool IsPolling() const;

  class Internal;

 private:
  Internal* internal_ = nullptr;
};
