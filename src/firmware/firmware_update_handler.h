#pragma once
// One connected device as the firmware module sees it: its update state machines ("taskers") on a worker
// thread of their own, the user's firmware choice and start order passed to them, and their progress
// numbers read back. Created and deleted by UpdateFirmwareModule on the GUI thread; the taskers run on the
// worker thread, reached only through queued start signals and the atomics they publish.
//
// FirmwareUpdateHandlerLidar: model codes 1 to 3 (classic update commands); FirmwareUpdateHandlerSdkLidar:
// model codes 6 and 7 (SDK upgrade commands); FirmwareUpdateHandlerHub: a hub (its own update, or that of its
// attached sensors).
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "base/device_defs.h"
#include "base/worker_qthread.h"
#include "update_tasker_base.h"

class QThread;

class FirmwareUpdateHandler : public QObject {
 public:
  FirmwareUpdateHandler() = default;
  // Stops the running update (its waits end at once) and the worker thread.
  ~FirmwareUpdateHandler() override;

  virtual void StartUpdate(const QStringList& codes) = 0;
  virtual void SetFirmwares(const QMap<LidarType, QString>& firmwares) = 0;
  virtual void GetUpdateProcessInfo(QMap<QString, int>& progress) = 0;

  // Ends the running update and the worker thread now (the device is about to go). Waits until the
  // current step has returned, which the stop makes quick (at most one protocol call). Idempotent.
  void Stop();
  bool Stopped() const { return thread_ == nullptr; }

 protected:
  // Creates the worker thread and the shared stop; the subclass then builds its taskers with Context(), moves
  // them with Adopt() and calls StartThread().
  void CreateThread(const UpdateContext& base);
  UpdateContext Context() const { return context_; }
  void Adopt(QObject* tasker);
  void StartThread();

 private:
  std::unique_ptr<WorkerQThread> thread_;  // the taskers are deleted on it as it ends
  UpdateContext context_;
};

class UpdateV1HubTasker;
class UpdateV1SubLidarTasker;

// A device with one tasker: the sensors of model codes 1 to 3 and 6, 7.
class FirmwareUpdateHandlerSingle : public FirmwareUpdateHandler {
  Q_OBJECT
 public:
  // Starts the tasker when it is idle and `codes` holds the device's code.
  void StartUpdate(const QStringList& codes) override;
  void SetFirmwares(const QMap<LidarType, QString>& firmwares) override;
  // The device's code with the tasker's progress number.
  void GetUpdateProcessInfo(QMap<QString, int>& progress) override;
 signals:
  void MsgStartUpdate();

 protected:
  explicit FirmwareUpdateHandlerSingle(const QString& code) : code_(code) {}
  // Creates the thread and the tasker `make` builds, and starts the thread.
  void Constructor(const UpdateContext& context,
                   const std::function<UpdateTaskerBase*(const QString&, const UpdateContext&)>& make);

 private:
  QString code_;
  UpdateTaskerBase* tasker_ = nullptr;
};

// Model codes 1 to 3: the classic update commands (UpdateV1LidarTasker).
class FirmwareUpdateHandlerLidar : public FirmwareUpdateHandlerSingle {
  Q_OBJECT
 public:
  FirmwareUpdateHandlerLidar(const QString& code, const UpdateContext& context);
};

// Model codes 6 and 7: the SDK upgrade commands (UpdateSdkLidarTasker).
class FirmwareUpdateHandlerSdkLidar : public FirmwareUpdateHandlerSingle {
  Q_OBJECT
 public:
  FirmwareUpdateHandlerSdkLidar(const QString& code, const UpdateContext& context);
};

// A hub: its own update (UpdateV1HubTasker) or that of its attached sensors (UpdateV1SubLidarTasker).
class FirmwareUpdateHandlerHub : public FirmwareUpdateHandler {
  Q_OBJECT
 public:
  FirmwareUpdateHandlerHub(const QString& code, const UpdateContext& context);
  void StartUpdate(const QStringList& codes) override;
  void SetFirmwares(const QMap<LidarType, QString>& firmwares) override;
  void GetUpdateProcessInfo(QMap<QString, int>& progress) override;
  bool ChildMode() const { return child_mode_; }
 signals:
  void MsgStartUpdate();
  void MsgStartChildUpdate();

 private:
  void Constructor(const UpdateContext& context);
  bool child_mode_ = false;
  QString code_;
  UpdateV1HubTasker* hub_tasker_ = nullptr;
  UpdateV1SubLidarTasker* child_tasker_ = nullptr;
};
