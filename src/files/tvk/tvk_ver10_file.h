#pragma once
#include <QVector>

#include "point_cloud_file.h"

// Reader of version 1.0 recordings and of the older "zub_V1.0" layout (format version 1).
class TvkVer10File : public PointCloudFile {
  Q_OBJECT
 public:
  struct FrameDetail {
    uint64_t offset = 0;
    uint64_t length = 0;         // frame header included
    uint32_t package_count = 0;  // as stored in the frame header (low 32 bits); playback uses the length
  };

  explicit TvkVer10File(QObject* parent = nullptr);
  ~TvkVer10File() override;

  void InitFile() override;
  int ReadFrame(unsigned int index, QByteArray& data) override;
  int FrameCount() override;

  uint64_t DataOffset() const { return data_offset_; }
  QVector<FrameDetail> FrameList() const;

 private:
  void InitTvkOldFile();
  void InitTvkVer10File();
  // Reads the count byte at `count_pos` and the 58-byte records after it; false after reporting -1.
  bool ReadOldDeviceRecords(qint64 count_pos);
  void InitFrameList();

  uint64_t data_offset_ = 0;
  QVector<FrameDetail> frame_list_;
};
