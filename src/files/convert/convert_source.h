#pragma once
// Source side of a recording conversion: indexes a version 1.0 or 1.1 recording (device records and frame
// list) and hands the decoded returns of one frame at a time to the writer, package by package.
// Frames are read in pieces of a few MiB, so a damaged frame entry that spans the whole file never needs
// more memory than one piece.

#include <QFile>
#include <QList>
#include <QString>
#include <QVector>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "pcl_point_detail.h"

class RayConverter;

class ConvertSource {
 public:
  struct FrameDetail {
    int64_t offset = 0;
    int64_t length = 0;     // frame header included
    int package_count = 0;  // version 1.0 only
  };
  // One converted return: coordinates in metres (after the device's extrinsic transform in version 1.1),
  // reflectivity, and for spherical data types the measured depth and angles.
  struct Point {
    float x, y, z;
    uint32_t depth;
    uint16_t theta, phi;
    uint8_t reflectivity;
  };
  // The returns of one package, with the package's header fields in `header` (a record's header part).
  struct Package {
    PclPointDetail header;
    bool spherical = false;  // version 1.1 spherical data type: depth and angles are set
    const Point* points = nullptr;
    int count = 0;
  };
  static constexpr int kMaxReturnsPerPackage = 100;
  using Sink = std::function<void(const Package& package)>;

  // `format_version`: 1 for version 1.0, 2 for version 1.1.
  explicit ConvertSource(int format_version);
  ~ConvertSource();
  ConvertSource(const ConvertSource&) = delete;
  ConvertSource& operator=(const ConvertSource&) = delete;

  // 1 indexed; -2 the file cannot be opened; -1 not a recording of this version or its device records are
  // cut short. LastError() tells why.
  int InitSrcFile(const QString& path);
  void Close();

  int FormatVersion() const { return format_version_; }
  int FrameCount() const { return frame_list_.size(); }
  const QVector<FrameDetail>& FrameList() const { return frame_list_; }
  int DeviceCount() const { return device_count_; }
  QString LastError() const { return last_error_; }

  // Decodes frame `index` and hands its returns to `sink`. 1 done (also when the frame was cut short by a
  // shrinking file or an unknown data type, which ends that frame's walk); -1 for a bad frame entry (length
  // or offset not above 0, offset beyond the file).
  int ReadFrame(int index, const Sink& sink);

  // Bytes of the largest piece read at once.
  static constexpr int64_t kReadPiece = 8 << 20;

 private:
  int IndexVer10();
  int IndexVer11();
  void DecodeVer10Package(const uint8_t* package);
  void DecodeVer11Package(const uint8_t* package, int length);

  const int format_version_;
  QFile file_;
  QString last_error_;
  int device_count_ = 0;
  QList<Tvk11DeviceInfo> device_list_;  // version 1.1 records (version 1.0 records are not used)
  QVector<FrameDetail> frame_list_;
  // One extrinsic converter per device record (version 1.1).
  std::vector<std::unique_ptr<RayConverter>> converters_;
  Point points_[kMaxReturnsPerPackage];
  Package package_;
  std::vector<char> piece_;
  const Sink* sink_ = nullptr;
};
