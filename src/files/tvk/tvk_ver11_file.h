/*
 * Declares a PointCloudFile subclass whose InitFile override checks the header, loads the device
 * records and starts the frame list.
 */
#pragma once
#include <QVector>

#include "point_cloud_file.h"

// Reader of version 1.1 recordings (format version 2).
class TvkVer11File : public PointCloudFile {
  Q_OBJECT
 public:
  using FrameDetail = tvk_format::FrameEntry;

  explicit TvkVer11File(QObject* parent = nullptr);
  ~TvkVer11File() override;

  void InitFile() override;

 private:
  bool InitTvkVer11FileHeader(int& device_count);
};
