#pragma once
#include <QVector>

#include "point_cloud_file.h"

// Reader of version 1.0 recordings and of the older "zub_V1.0" layout (format version 1).
class TvkVer10File : public PointCloudFile {
  Q_OBJECT
 public:
  // The package count stored in an older frame header is kept in `package_count`; playback uses the length.
  using FrameDetail = tvk_format::FrameEntry;

  explicit TvkVer10File(QObject* parent = nullptr);
  ~TvkVer10File() override;

  void InitFile() override;

 private:
  void InitTvkOldFile();
  void InitTvkVer10File();
  // Reads the count byte at `count_pos` and the 58-byte records after it; false after reporting -1.
  bool ReadOldDeviceRecords(qint64 count_pos);
};
