#pragma once
// Updates the sensors attached to one connected hub through the hub: packs the firmware files picked for
// the models of the chosen sensors into the combined firmware file, orders the chosen sensors into update
// mode through the hub (over the SDK protocol first when the hub is connected so, then over the classic
// protocol), sends the combined file with the hub-child commands, follows the hub while it writes the
// sensors, reconnects the hub and ends with one final code per sensor.
//
// Progress per sensor (a sensor the hub reported as failed keeps -1): 0, 11 entering, 15 starting,
// 15 + 44 x sent / size while sending, 59 digest, 60 + 35 x p / 100 while the hub writes it (96 once
// written), 97 reconnecting, 99 after the search, then the final code.
#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>

#include "update_tasker_base.h"

class QTemporaryDir;

class UpdateV1SubLidarTasker : public UpdateTaskerBase {
  Q_OBJECT

 public:
  enum UpdateStatusType {
    kInitFirmwareFile = 1,
    kInitDeviceConnection = 2,
    kRequestEnterUpdateMode = 3,
    kRequestStartUpdate = 4,
    kTransFirmware = 5,
    kCheckFileMd5 = 6,
    kCheckHubUpdateLidarStatus = 7,
    kFinishUpdate = 8,
  };
  static constexpr int kStatusBufferSize = 1024;
  static constexpr int kMaxStatusRecords = (kStatusBufferSize - 3) / 18;  // 56

  UpdateV1SubLidarTasker(const QString& code, const UpdateContext& context);
  ~UpdateV1SubLidarTasker() override;

  // GUI thread, while not running: the listed codes that the hub's table holds, in the given order; each
  // starts at progress 0.
  void SetUpdateLidarList(const QStringList& codes);
  // GUI thread, while not running: model code -> firmware path.
  void SetFirmwareFileName(const QMap<LidarType, QString>& paths) override;
  // Any thread: a copy of the per-sensor progress.
  int GetUpdateProcess(QMap<QString, int>& out) const;
  void SetUpdateAllProcess(int value);
  void SetUpdateProcess(const QString& code, int value);
  // Writes the combined firmware file into this tasker's own temporary folder; 1 or -1.
  int CreateBigPackFile();
  QString BigPackPath() const { return big_pack_path_; }

  // Ignored while running or with an empty update list.
  void MsgStartUpdateHandle() override;

 private:
  bool HasWork() const override { return !update_list_.isEmpty(); }
  void RunStep(int step) override;
  // Writes an entry whatever it held (status records, sensors that left the hub).
  void WriteProcess(const QString& code, int value);
  void Fail();
  void OnAck(int type, int status, const unsigned char* buf, int len) override;
  QByteArray EnterPayload() const;
  void InitFirmwareFile();
  void InitDeviceConnection();
  void RequestEnterUpdateMode();
  void RequestStartUpdate();
  void TransFirmware();
  void CheckFileMd5();
  void CheckHubUpdateLidarStatus();
  void FinishUpdate();

  int chunk_size_ = 0;
  int slot_ = 0;
  QString big_pack_path_;
  QStringList update_list_;
  QMap<LidarType, QString> firmwares_;
  mutable std::mutex progress_lock_;  // a standard mutex: its hand-over is visible to the thread sanitizer
  QMap<QString, int> progress_map_;
  std::unique_ptr<FirmwareEncFile> file_;
  std::unique_ptr<QTemporaryDir> temp_dir_;
};
