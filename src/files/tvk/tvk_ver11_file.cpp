/*
 * Opens version 1.1 recordings: a fixed header, then the device records, then the frames. InitFile
 * gets the device count from InitTvkVer11FileHeader, reads that many records into device_list_ and
 * starts the frame list right behind them. The header routine only sets last_error_, which
 * InitFile passes on to Fail.
 */
#include "tvk_ver11_file.h"

#include "recording_format.h"

TvkVer11File::TvkVer11File(QObject* parent) : PointCloudFile(tvk_format::kFormatVer11, parent) {}

TvkVer11File::~TvkVer11File() = default;

// Writes device_count and frame_duration_ only when the header is accepted; the count is one byte,
// so 0 to 255.
bool TvkVer11File::InitTvkVer11FileHeader(int& device_count) {
  uint8_t header[tvk_format::kVer11HeaderSize];
  if (!ReadAt(0, reinterpret_cast<char*>(header), sizeof(header))) {
    last_error_ = "the file ends inside its header";
    return false;
  }
  if (tvk_format::DetectKind(QByteArray(reinterpret_cast<char*>(header), tvk_format::kPublicHeaderSize)) !=
      tvk_format::RecordingKind::kVer11) {
    last_error_ = "not a version 1.1 recording";
    return false;
  }
  frame_duration_ = tvk_format::ReadU32(header + 24);
  device_count = header[28];
  return true;
}

void TvkVer11File::InitFile() {
  std::lock_guard<std::recursive_mutex> lock(file_lock_);
  last_error_.clear();
  if (!Device()->isOpen()) {
    Fail("the recording is not open");
    return;
  }
  int device_count = 0;
  if (!InitTvkVer11FileHeader(device_count)) {
    Fail(last_error_);
    return;
  }
  device_list_.clear();
  ClearFrameList();
  if (device_count == 0) {
    Fail("the recording lists no device");
    return;
  }
  for (int i = 0; i < device_count; ++i) {
    Tvk11DeviceInfo info;
    const qint64 pos = tvk_format::kVer11HeaderSize + static_cast<qint64>(i) * tvk_format::kVer11DeviceRecordSize;
    // The record is read straight into the struct, so reordering or padding the fields of
    // Tvk11DeviceInfo changes what is read from the file.
    if (!ReadAt(pos, reinterpret_cast<char*>(&info), sizeof(info))) {
      Fail(QString("the file ends inside device record %1").arg(i + 1));
      return;
    }
    if (!AcceptDevice(info)) {
      Fail(last_error_);
      return;
    }
    device_list_.append(info);
  }
  InitFrameList(tvk_format::kVer11HeaderSize + qint64(device_list_.size()) * tvk_format::kVer11DeviceRecordSize,
                tvk_format::kVer11FrameHeaderSize);
}
