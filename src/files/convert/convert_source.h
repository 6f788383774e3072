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

#include "display_point.h"
#include "pcl_point_detail.h"

class RayConverter;
class PointPacketDecoder;

class ConvertSource {
 public:
  struct FrameDetail {
    int64_t offset = 0;
    int64_t length = 0;     // frame header included
    int package_count = 0;  // version 1.0 only
  };
  // Receives the returns of one package (or, for version 1.0, of one 100-point package).
  using Sink = std::function<void(const QVector<PclPointDetail>& returns)>;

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
  // One extrinsic converter and decoder per device record (version 1.1).
  std::vector<std::unique_ptr<RayConverter>> converters_;
  std::vector<std::unique_ptr<PointPacketDecoder>> decoders_;
  QVector<PclPointDetail> returns_;
  DisplayCloud cloud_;
  QVector<int> indices_;
  std::vector<char> piece_;
  const Sink* sink_ = nullptr;
};
