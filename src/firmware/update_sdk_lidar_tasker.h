#pragma once
// Updates one directly connected sensor of model code 6 or 7 with the SDK upgrade commands: checks the SDK
// firmware file, asks the sensor to accept an upgrade, sends the payload in chunks of 1024 bytes, closes the
// transfer, follows the sensor's own progress, then reboots and reconnects it.
//
// Progress: 0 at the start, 1 while asking, 5 once accepted, 5 + 45 x sent / N while sending, 55 once
// closed, 55 + 40 x p / 100 for each progress answer p, then the final code.
#include <QMap>
#include <QString>
#include <memory>

#include "firmware_file_v1.h"
#include "update_tasker_base.h"

class UpdateSdkLidarTasker : public UpdateTaskerBase {
  Q_OBJECT

 public:
  enum UpdateStatusType {
    kInitFirmwareFile = 1,
    kRequestEnterUpdateMode = 2,
    kTransFirmware = 3,
    kFinishTransFirmware = 4,
    kCheckUpdateState = 5,
    kFinishUpdate = 6,
  };

  UpdateSdkLidarTasker(const QString& code, const UpdateContext& context);
  ~UpdateSdkLidarTasker() override;

  void MsgStartUpdateHandle() override;

 private:
  void RunStep(int step) override;
  void Fail();
  void InitFirmwareFile();
  void RequestEnterUpdateMode();
  void TransFirmware();
  void FinishTransFirmware();
  void CheckUpdateState();
  void FinishUpdate();

  std::unique_ptr<FirmwareFileV1> file_;
  bool accepted_ = false;  // the sensor accepted the upgrade request: it has to be rebooted at the end
};
