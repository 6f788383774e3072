#pragma once
// One row of the firmware update window: a connected sensor, hub-attached sensor or hub with its broadcast
// code, model name and firmware version, a check box that chooses it for the next start, a progress bar and
// a status text. Once started it polls the firmware module every 500 ms, shows the progress and the result,
// and says when the update has reached a final state. GUI thread only.
#include <QMainWindow>
#include <QString>

#include "ui_update_firmware_list_item_widget.h"

class DeviceManager;
class QTimer;
class UpdateFirmwareModule;

class UpdateFirmwareListItem : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int kPollMs = 500;

  // The row of `code`; the registry and the module are those of the window.
  UpdateFirmwareListItem(const QString& code, DeviceManager* devices, UpdateFirmwareModule* module);
  ~UpdateFirmwareListItem() override;

  // Reads the model code and firmware text again and shows the text (the model name stays).
  void UpdateInfo();
  void UpdateFirmwareVersion();
  void StartUpdate();
  void ResetUpdate();
  bool IsUpdateChecked() const;
  void SetUpdateChecked(bool checked);
  bool IsPolling() const;

  int LidarType() const { return lidar_type_; }
  QString Code() const { return code_; }
  Ui_update_firmware_list_item_widget* Form() { return &ui_; }

  // The name shown for a model code ("Type Error" for an unknown one).
  static QString ModelName(int model_code);

 signals:
  void MsgUpdateFinished();

 public slots:
  void UpdateTimeoutHandle();

 private:
  void Constructor();
  void UiInit();
  // Model code and firmware text of the row's device: the registry's device, else the hub-attached sensor's
  // proxy; -1 and an empty text when neither knows the code.
  void ReadDevice(int& model, QString& firmware) const;

  int lidar_type_ = -1;
  Ui_update_firmware_list_item_widget ui_;
  QString code_;
  QTimer* timer_ = nullptr;
  DeviceManager* devices_;
  UpdateFirmwareModule* module_;
};
