#pragma once
#include <QVector>

#include "point_cloud_file.h"

// Reader of version 1.1 recordings (format version 2).
class TvkVer11File : public PointCloudFile {
  Q_OBJECT
 public:
  struct FrameDetail {
    uint64_t offset = 0;
    uint64_t length = 0;  // frame header included
  };

  explicit TvkVer11File(QObject* parent = nullptr);
  ~TvkVer11File() override;

  void InitFile() override;
  int ReadFrame(unsigned int index, QByteArray& data) override;
  int FrameCount() override;

  uint64_t DataOffset() const { return data_offset_; }
  QVector<FrameDetail> FrameList() const;

 private:
  bool InitTvkVer11FileHeader(int& device_count);
  void InitFrameList();

  uint64_t data_offset_ = 0;
  QVector<FrameDetail> frame_list_;
};
