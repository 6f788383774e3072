/*
 * Opens recordings whose device list is a count byte followed by fixed-size records, in two
 * layouts that differ in where the list starts and how the first frame is found. InitFile picks
 * the layout from the leading bytes; the chosen routine fills device_list_ through
 * ReadOldDeviceRecords, sets frame_duration_ and hands the first frame's offset to InitFrameList.
 * A step that fails reports through Fail and ends the chain there.
 */
#include "tvk_ver10_file.h"

#include "recording_format.h"

TvkVer10File::TvkVer10File(QObject* parent) : PointCloudFile(tvk_format::kFormatVer10, parent) {}

TvkVer10File::~TvkVer10File() = default;

void TvkVer10File::InitFile() {
  std::lock_guard<std::recursive_mutex> lock(file_lock_);
  last_error_.clear();
  if (!Device()->isOpen()) {
    Fail("the recording is not open");
    return;
  }
  char head[tvk_format::kPublicHeaderSize];
  if (!ReadAt(0, head, sizeof(head))) {
    Fail("the file ends inside its header");
    return;
  }
  // A kind other than kZubV10 is read with the version 1.0 layout.
  if (tvk_format::DetectKind(QByteArray(head, sizeof(head))) == tvk_format::RecordingKind::kZubV10) {
    InitTvkOldFile();
  } else {
    InitTvkVer10File();
  }
}

bool TvkVer10File::ReadOldDeviceRecords(qint64 count_pos) {
  uint8_t count = 0;
  if (!ReadAt(count_pos, reinterpret_cast<char*>(&count), 1)) {
    Fail("the device count is missing");
    return false;
  }
  // Emptied so that a repeated InitFile does not append to the earlier list.
  device_list_.clear();
  ClearFrameList();
  if (count == 0) {
    Fail("the recording lists no device");
    return false;
  }
  for (int i = 0; i < count; ++i) {
    uint8_t record[tvk_format::kOldDeviceRecordSize];
    // With 58-byte records the third one (i = 2) starts at count_pos + 1 + 116.
    if (!ReadAt(count_pos + 1 + static_cast<qint64>(i) * tvk_format::kOldDeviceRecordSize,
                reinterpret_cast<char*>(record), sizeof(record))) {
      Fail(QString("the file ends inside device record %1").arg(i + 1));
      return false;
    }
    Tvk11DeviceInfo info;
    // Only the first 34 bytes of a record are used; zeroing gives the other fields of info a
    // defined value.
    std::memset(&info, 0, sizeof(info));
    std::memcpy(info.broadcast_code, record, 16);
    std::memcpy(info.hub_broadcast_code, record + 16, 16);
    info.device_index = record[32];
    info.device_type = record[33];
    if (!AcceptDevice(info)) {
      Fail(last_error_);
      return false;
    }
    device_list_.append(info);
  }
  return true;
}

void TvkVer10File::InitTvkOldFile() {
  uint8_t header[tvk_format::kOldHeaderSize];
  if (!ReadAt(0, reinterpret_cast<char*>(header), sizeof(header))) {
    Fail("the file ends inside its header");
    return;
  }
  const uint32_t data_offset = tvk_format::ReadU32(header + tvk_format::kOldDataOffsetPos);
  if (!ReadOldDeviceRecords(tvk_format::kOldHeaderSize)) return;
  const uint64_t records_end =
      tvk_format::kOldHeaderSize + 1 + static_cast<uint64_t>(device_list_.size()) * tvk_format::kOldDeviceRecordSize;
  // An offset equal to records_end means the frames follow at once; a larger one leaves a gap,
  // which is accepted.
  if (data_offset < records_end) {
    Fail(QString("the data offset %1 points into the device records").arg(data_offset));
    return;
  }
  frame_duration_ = tvk_format::kFrameDurationMs;
  InitFrameList(qint64(data_offset), tvk_format::kOldFrameHeaderSize);
}

void TvkVer10File::InitTvkVer10File() {
  if (!ReadOldDeviceRecords(tvk_format::kPublicHeaderSize)) return;
  frame_duration_ = tvk_format::kFrameDurationMs;
  // This layout stores no data offset, so the first frame is taken to start right after the last
  // record.
  InitFrameList(tvk_format::kPublicHeaderSize + 1 + qint64(device_list_.size()) * tvk_format::kOldDeviceRecordSize,
                tvk_format::kOldFrameHeaderSize);
}
