/*
 * Drives an update of several sensors through one hub as a chain of steps, each of which names its
 * successor with Next. Steps that send a request arm an acknowledgement wait, and OnAck picks the
 * next step from the answer; the other steps go on by themselves. Every failure goes through Fail
 * to FinishUpdate, the one place that clears running_. The update list and firmware paths stay
 * fixed while running_ is set, whereas the progress map is shared between threads and is touched
 * only under progress_lock_. A negative entry marks a failed sensor, which the bulk progress
 * writes leave alone.
 */
#include "update_v1_sublidar_tasker.h"

#include <QDir>
#include <QTemporaryDir>
#include <cstring>

#include "base/byte_order.h"
#include "base/soft_check.h"
#include "big_pack_file.h"
#include "device/device_manager.h"
#include "firmware_enc_file.h"
#include "firmware_log.h"
#include "protocol/classic/classic_commands.h"
#include "protocol/classic/lidarapi.h"
#include "protocol/sdk/sdk_lidar.h"

UpdateV1SubLidarTasker::UpdateV1SubLidarTasker(const QString& code, const UpdateContext& context)
    : UpdateTaskerBase(code, context) {
  TakeClients(kDeviceKindHub);
}

// Defined here because the header only forward-declares QTemporaryDir, and the unique_ptr needs
// the complete type to delete it.
UpdateV1SubLidarTasker::~UpdateV1SubLidarTasker() = default;

void UpdateV1SubLidarTasker::SetUpdateLidarList(const QStringList& codes) {
  // The steps read update_list_ without a lock, so a list offered during a run is dropped. With no
  // manager or no such hub the table stays empty, and so does the list, which leaves HasWork
  // false.
  std::lock_guard<std::mutex> settings(settings_mutex_);
  if (running_.load()) return;
  QMap<QString, DeviceHub::ChildLidarStatusDetail> table;
  if (context_.manager != nullptr)
    if (DeviceHub* hub = context_.manager->GetHubPtr(code_)) hub->GetChildLidarDetail(table);
  QStringList list;
  QMap<QString, int> progress;
  for (const QString& c : codes) {
    // Codes unknown to the hub and repeated codes are skipped, so each sensor is listed once and
    // has exactly one progress entry.
    if (!table.contains(c) || list.contains(c)) continue;
    list.append(c);
    progress.insert(c, 0);
  }
  update_list_ = list;
  std::lock_guard<std::mutex> lock(progress_lock_);
  progress_map_ = progress;
}

void UpdateV1SubLidarTasker::SetFirmwareFileName(const QMap<LidarType, QString>& paths) {
  std::lock_guard<std::mutex> settings(settings_mutex_);
  if (running_.load()) return;
  firmwares_ = paths;
}

int UpdateV1SubLidarTasker::GetUpdateProcess(QMap<QString, int>& out) const {
  // A copy of its own, entry by entry: a shared copy would leave the entries' memory to the worker thread's
  // next write without an ordering the thread sanitizer can see.
  out.clear();
  std::lock_guard<std::mutex> lock(progress_lock_);
  for (auto it = progress_map_.cbegin(); it != progress_map_.cend(); ++it) out.insert(QString(it.key().constData(), it.key().size()), it.value());
  return 1;
}

// Gives all sensors that have not failed the same value. The trace callback runs after the lock is
// released, since progress_lock_ is not recursive and a callback that asked for the progress would
// otherwise block itself.
void UpdateV1SubLidarTasker::SetUpdateAllProcess(int value) {
  QStringList written;
  {
    std::lock_guard<std::mutex> lock(progress_lock_);
    for (auto it = progress_map_.begin(); it != progress_map_.end(); ++it)
      if (it.value() >= 0) {
        it.value() = value;
        written.append(it.key());
      }
  }
  if (context_.trace)
    for (const QString& c : written) context_.trace(c, value);
}

// Unlike WriteProcess, this leaves a failed sensor at its negative value; a code without an entry
// is ignored.
void UpdateV1SubLidarTasker::SetUpdateProcess(const QString& code, int value) {
  {
    std::lock_guard<std::mutex> lock(progress_lock_);
    auto it = progress_map_.find(code);
    if (it == progress_map_.end() || it.value() < 0) return;
    it.value() = value;
  }
  if (context_.trace) context_.trace(code, value);
}

void UpdateV1SubLidarTasker::WriteProcess(const QString& code, int value) {
  {
    std::lock_guard<std::mutex> lock(progress_lock_);
    if (!progress_map_.contains(code)) return;
    progress_map_[code] = value;
  }
  if (context_.trace) context_.trace(code, value);
}

int UpdateV1SubLidarTasker::CreateBigPackFile() {
  // The folder is created once and kept for later calls. If creation fails the pointer is cleared,
  // so that the next call tries again.
  if (!temp_dir_) {
    temp_dir_.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/tavik-viewer-firmware-XXXXXX")));
    if (TVK_FAIL_IF(!temp_dir_->isValid(), lcFirmware, "no temporary folder for the combined firmware file")) {
      temp_dir_.reset();
      return -1;
    }
  }
  const QString path = temp_dir_->filePath(QString::fromLatin1(big_pack::kFileName));
  const QMap<QString, DeviceHub::ChildLidarStatusDetail> table = access_.ChildTable();
  QList<big_pack::Entry> entries;
  QStringList packed;
  for (const QString& code : update_list_) {
    // A sensor that left the hub since it was listed gets no firmware (least of all the hub's own): it fails.
    if (!table.contains(code)) {
      WriteProcess(code, -1);
      continue;
    }
    const uint32_t model = uint32_t(table.value(code).lidar_type);
    const QString firmware = firmwares_.value(LidarType(model));
    // One listed sensor whose model has no firmware path stops the whole packing, whereas a sensor
    // that has left the hub only fails by itself.
    if (TVK_FAIL_IF(firmware.isEmpty(), lcFirmware, "firmware is empty")) return -1;
    // Each firmware file is packed once: three sensors that share one path give a single entry.
    if (packed.contains(firmware)) continue;
    entries.append({model, firmware});
    packed.append(firmware);
  }
  // Reached with no entries when every listed sensor has left the hub; there is nothing to send
  // then.
  if (TVK_FAIL_IF(entries.isEmpty(), lcFirmware, "entries is empty")) return -1;
  if (TVK_FAIL_IF(big_pack::WriteBigPackFile(path, entries) < 0, lcFirmware,
                  "the combined firmware file could not be written"))
    return -1;
  big_pack_path_ = path;
  return 1;
}

void UpdateV1SubLidarTasker::MsgStartUpdateHandle() {
  if (!BeginRun()) return;
  success_ = true;
  access_.SetUpgradeState(true);
  Next(kInitFirmwareFile);
}

void UpdateV1SubLidarTasker::RunStep(int step) {
  switch (step) {
    case kInitFirmwareFile: InitFirmwareFile(); break;
    case kInitDeviceConnection: InitDeviceConnection(); break;
    case kRequestEnterUpdateMode: RequestEnterUpdateMode(); break;
    case kRequestStartUpdate: RequestStartUpdate(); break;
    case kTransFirmware: TransFirmware(); break;
    case kCheckFileMd5: CheckFileMd5(); break;
    case kCheckHubUpdateLidarStatus: CheckHubUpdateLidarStatus(); break;
    case kFinishUpdate: FinishUpdate(); break;
  }
}

// Does not end the run itself: the finish step still has to reconnect the hub, write the final
// codes and clear the upgrade state.
void UpdateV1SubLidarTasker::Fail() {
  StopAckWait();
  success_ = false;
  Next(kFinishUpdate);
}

QByteArray UpdateV1SubLidarTasker::EnterPayload() const {
  // count, then each listed sensor still to update: its first 16 bytes in UTF-8, zero-padded
  QStringList codes;
  {
    std::lock_guard<std::mutex> lock(progress_lock_);
    for (const QString& c : update_list_)
      if (progress_map_.value(c, -1) >= 0) codes.append(c);
  }
  // One count byte and 16 bytes per sensor must fit into kBufferSize, so codes beyond that are cut
  // off before the count is written and the count matches the fields that follow.
  codes = codes.mid(0, (kBufferSize - 1) / 16);
  QByteArray p;
  p.append(char(uint8_t(codes.size())));
  for (const QString& c : codes) {
    QByteArray field = c.toUtf8().left(16);
    field.append(QByteArray(16 - field.size(), '\0'));
    p.append(field);
  }
  return p;
}

void UpdateV1SubLidarTasker::InitFirmwareFile() {
  step_ = kInitFirmwareFile;
  SetUpdateAllProcess(0);
  if (CreateBigPackFile() < 0) return Fail();
  slot_ = 0;
  file_.reset(new FirmwareEncFile(big_pack_path_, slot_));
  if (file_->IsFileAvailable())
    Next(kRequestEnterUpdateMode);
  else
    Fail();
}

// Can run twice in one update. Over the SDK protocol it sends the order, disconnects and goes to
// InitDeviceConnection, which reconnects over the classic protocol and comes back here; the second
// pass then takes the classic branch and waits for the acknowledgement.
void UpdateV1SubLidarTasker::RequestEnterUpdateMode() {
  SetUpdateAllProcess(11);
  step_ = kRequestEnterUpdateMode;
  const UpdateDeviceAccess::Info info = access_.Look();
  if (!info.present) return Fail();
  const QByteArray payload = EnterPayload();
  const auto* data = reinterpret_cast<const unsigned char*>(payload.constData());
  if (info.protocol == kDeviceProtocolClassic) {
    if (api_ == nullptr || api_->enter_cb_firmware_update_mode(data, payload.size(), false) < 0) return Fail();
    WaitForAck(classic_cmd::kCbEnterUpdate);
    return;
  }
  if (sdk_ == nullptr || sdk_->EnterUpdateChildDeviceFirmwareMode(data, payload.size()) < 0) return Fail();
  Sleep(timing_.settle_ms);
  access_.Disconnect();
  Next(kInitDeviceConnection);
}

void UpdateV1SubLidarTasker::InitDeviceConnection() {
  if (!ReconnectFromProbeList(timing_.looks, kDeviceProtocolClassic)) return Fail();
  Sleep(timing_.settle_ms);
  Next(kRequestEnterUpdateMode);
}

void UpdateV1SubLidarTasker::RequestStartUpdate() {
  SetUpdateAllProcess(15);
  step_ = kRequestStartUpdate;
  if (api_ == nullptr || api_->request_cb_start_firmware_update(file_->Size(), char(slot_), false) < 0)
    return Fail();
  WaitForAck(classic_cmd::kCbStartUpdate);
}

// Sends the combined file in chunks of the size the hub chose in its start acknowledgement.
// Progress is written only when the computed value changes, which spares the lock and the trace a
// call for every packet.
void UpdateV1SubLidarTasker::TransFirmware() {
  step_ = kTransFirmware;
  const qint64 size = file_->Size();
  int last = 0;
  const bool sent = SendChunks(
      *file_, chunk_size_,
      [this](unsigned char* buffer, unsigned index) {
        return api_->trans_cb_firmware_data(buffer, index, ushort(chunk_size_), char(slot_), true);
      },
      [&](unsigned packets) {
        const int p = PacketProgress(15, 44, packets, chunk_size_, size);
        if (p != last) SetUpdateAllProcess(last = p);
      });
  if (!sent) return Fail();
  Next(kCheckFileMd5);
}

void UpdateV1SubLidarTasker::CheckFileMd5() {
  step_ = kCheckFileMd5;
  SetUpdateAllProcess(59);
  QByteArray md5;
  file_->GetMd5(md5);
  // An MD5 digest has 16 bytes; any other length means that none was obtained, and nothing is sent
  // to the hub.
  if (md5.size() != 16 || api_->finish_cb_firmware_update(reinterpret_cast<const unsigned char*>(md5.constData()),
                                                          char(slot_), false) < 0)
    return Fail();
  WaitForAck(classic_cmd::kCbFinishUpdate);
}

// An acknowledgement counts only while its own step is current, so a late one from an earlier step
// changes nothing. For the enter and start requests a status other than 0 or 1 leaves the wait
// running; for the finish request anything but 1 is a failure.
void UpdateV1SubLidarTasker::OnAck(int type, int status, const unsigned char* buf, int len) {
  if (type == classic_cmd::kCbEnterUpdate && step_ == kRequestEnterUpdateMode) {
    if (status == 1) {
      StopAckWait();
      Next(kRequestStartUpdate);
    } else if (status == 0) {
      Fail();
    }
  } else if (type == classic_cmd::kCbStartUpdate && step_ == kRequestStartUpdate) {
    if (status == 0) return Fail();
    if (status != 1) return;
    StopAckWait();
    // The chunk size stands in bytes 1 and 2 of the answer, hence the minimum length of 3. A
    // missing size becomes 0 and fails the range check below, which also keeps chunks within the
    // send buffer.
    chunk_size_ = (buf != nullptr && len >= 3) ? int(le::ReadU16(buf + 1)) : 0;
    if (chunk_size_ < 1 || chunk_size_ > kBufferSize) return Fail();
    Next(kTransFirmware);
  } else if (type == classic_cmd::kCbFinishUpdate && step_ == kCheckFileMd5) {
    StopAckWait();
    if (status == 1)
      Next(kCheckHubUpdateLidarStatus);
    else
      Fail();
  }
}

// Polls the hub while it writes the sensors. Byte 1 of an answer is the overall state: 0 keeps
// polling, 2 ends with success and any other value ends without it. Byte 2 is the number of sensor
// records. Leaving the loop through a stop, the answer limit or failed requests also counts as no
// success.
void UpdateV1SubLidarTasker::CheckHubUpdateLidarStatus() {
  if (!Sleep(timing_.status_first_ms)) return Fail();
  unsigned char buffer[kStatusBufferSize];
  std::memset(buffer, 0, sizeof buffer);
  int answers = 0;
  int last = 0;
  bool succeeded = false;
  while (true) {
    if (api_->get_cb_update_firmware_to_lidar_status(buffer, kStatusBufferSize) < 0) {
      // one failed request between answers is borne; two in a row end the watch
      if (last == 1) break;
      last = 1;
      if (!Sleep(timing_.status_poll_ms) || answers >= timing_.status_answers) break;
      continue;
    }
    ++answers;
    last = buffer[1];
    // The count byte can be as high as 255, but only 56 records fit: 3 + 56 x 18 = 1011 of the
    // 1024 bytes. The cap keeps the reads inside the buffer.
    const int records = qMin(int(buffer[2]), kMaxStatusRecords);
    for (int k = 0; k < records; ++k) {
      const char* field = reinterpret_cast<const char*>(buffer + 3 + 18 * k);
      // The code field has no terminating zero when all 16 bytes are used, so its length is
      // bounded by strnlen.
      const QString code = QString::fromUtf8(field, int(strnlen(field, 16)));
      const int p = qMin(int(buffer[19 + 18 * k]), 100);
      const int s = buffer[20 + 18 * k];
      // Record k holds the code at 3 + 18k, the percentage at 19 + 18k and the state at 20 + 18k.
      // With state 0 a percentage of 50 gives 60 + 17 = 77, and 100 gives 95, just below the 96 of
      // a written sensor.
      WriteProcess(code, s == 0 ? 60 + (p * 35) / 100 : s == 1 ? -1 : s == 2 ? 96 : 0);
    }
    if (last == 0) {
      if (!Sleep(timing_.status_poll_ms) || answers >= timing_.status_answers) break;
      continue;
    }
    succeeded = last == 2;
    break;
  }
  success_ = succeeded;
  Next(kFinishUpdate);
}

// Runs after success and failure alike. Setting step_ first makes OnAck ignore acknowledgements
// that arrive late.
void UpdateV1SubLidarTasker::FinishUpdate() {
  StopAckWait();
  step_ = kFinishUpdate;
  file_.reset();
  SetUpdateAllProcess(97);
  access_.Disconnect();
  Sleep(timing_.settle_ms);
  const bool reconnected = ReconnectFromProbeList(timing_.looks, -1);
  SetUpdateAllProcess(99);
  if (reconnected) {
    access_.InitSettings();
    Sleep(timing_.settle_ms);
    // Sensors that have already failed keep their negative value; the others share one code made
    // from the overall result and the reconnection.
    SetUpdateAllProcess(FinalCode(success_, true));
  } else {
    SetUpdateAllProcess(FinalCode(success_, false));
  }
  Sleep(timing_.settle_ms);
  access_.SetUpgradeState(false);
  // Comes last, because from here on the setters accept a new list and new firmware paths.
  running_.store(false);
}
