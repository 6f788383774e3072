#pragma once
// The classic-protocol update of one device, shared by the sensor update (model codes 1 to 3) and the hub's
// own update: check the classic firmware file, enter update mode (a device connected over the SDK protocol
// is first ordered into update mode there and reconnected over the classic protocol), announce the size,
// send the chunks of the size the device chose, send the file's digest and restart the device. What comes
// after the restart is the subclass's.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <memory>

#include "update_tasker_base.h"

class UpdateV1TaskerBase : public UpdateTaskerBase {
  Q_OBJECT

 public:
  // Step numbers shared by both machines; the steps after the digest are the subclass's.
  enum Step { kStepInitFile = 1, kStepConnect = 2, kStepEnter = 3, kStepStart = 4, kStepTransfer = 5, kStepMd5 = 6 };

  UpdateV1TaskerBase(const QString& code, const UpdateContext& context, uint32_t kind);
  ~UpdateV1TaskerBase() override;

  void MsgStartUpdateHandle() override;

 protected:
  // Runs a step: one of the shared steps, else the subclass's (RunOwnStep).
  void RunStep(int step) override;
  // A step after the shared ones (from 7 on).
  virtual void RunOwnStep(int step) = 0;
  virtual int FinalStep() const = 0;
  // The progress span of the transfer (35 + span x sent / size) and the progress of the digest step.
  virtual int TransferSpan() const = 0;
  virtual int DigestProgress() const = 0;
  // The highest progress the transfer shows. By default a last chunk that carries bytes past the announced size
  // may pass 35 + span (held at 99, below the final codes).
  virtual int TransferCeiling() const { return 99; }
  // Wait after the first 167 answer before looking for the device again.
  virtual int EnterRetryWaitMs() const = 0;
  // After the digest step (restart sent or failed).
  virtual void AfterDigest() = 0;

  // Runs step 1 to 6; false for a step number the base does not run.
  bool RunSharedStep(int step);
  // The final step: reconnects the restarted device (looking for it `looks` times) and sets the final code.
  void FinishUpdate(int looks);
  void Fail();
  void OnAck(int type, int status, const unsigned char* buf, int len) override;

  std::unique_ptr<FirmwareEncFile> file_;
  bool enter_retried_ = false;
  int chunk_size_ = 0;
  int slot_ = 0;

 private:
  void InitFirmwareFile();
  void InitDeviceConnection();
  void RequestEnterUpdateMode();
  void RequestStartUpdate();
  void TransFirmware();
  void CheckFileMd5();
  void AckEnterUpdateHandle(int status);
  void AckStartUpdateHandle(int status, const unsigned char* buf, int len);
  void AckCheckFileMd5Handle(int status);

  int erase_progress_ = -1;
};
