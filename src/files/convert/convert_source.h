#pragma once
// Source side of a recording conversion: indexes a version 1.0 or 1.1 recording (device records and frame
// list), reads its frames in pieces of whole packages, and decodes a piece into returns. Reading is
// sequential (one thread); decoding a piece touches no reader state, so pieces decode on any thread.

#include <QFile>
#include <QList>
#include <QString>
#include <QVector>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "compute/pcl_point_detail.h"
#include "files/tvk/frame_list.h"

class RayConverter;

// An allocator whose resize() leaves new bytes uninitialised: buffers that are filled right away by a read
// or a formatter need no zeroing first.
template <typename T>
struct NoInitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = NoInitAllocator<U>;
  };
  NoInitAllocator() = default;
  template <typename U>
  NoInitAllocator(const NoInitAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using ConvertBytes = std::vector<uint8_t, NoInitAllocator<uint8_t>>;

class ConvertSource {
 public:
  // A listed frame (tvk_format::ListFrames, the rule playback lists by); damaged frames are listed too.
  using FrameDetail = tvk_format::FrameEntry;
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

  // Whole packages of one frame, in file order. `frame_end` marks the frame's last piece (which may be empty).
  struct Piece {
    ConvertBytes bytes;
    int frame = -1;
    bool frame_end = false;
  };
  // Largest number of bytes a piece holds.
  static constexpr int64_t kPieceSize = 128 << 10;

  // `format_version`: 1 for version 1.0, 2 for version 1.1.
  explicit ConvertSource(int format_version);
  ~ConvertSource();
  ConvertSource(const ConvertSource&) = delete;
  ConvertSource& operator=(const ConvertSource&) = delete;

  // 1 indexed; -2 the file cannot be opened; -1 not a recording of this version or its device records are
  // cut short. LastError() tells why. Reading then starts at the first frame. A damaged recording is indexed
  // (1) with what can be listed; DamageText() tells what is damaged.
  int InitSrcFile(const QString& path);
  void Close();

  int FormatVersion() const { return format_version_; }
  int FrameCount() const { return frame_list_.size(); }
  const QVector<FrameDetail>& FrameList() const { return frame_list_; }
  const tvk_format::FrameListing& Listing() const { return listing_; }
  int DeviceCount() const { return device_count_; }
  QString LastError() const { return last_error_; }
  // What is damaged in the recording: the listing's summary, or the first frame found damaged while
  // reading. Empty while nothing is.
  QString DamageText() const;

  // The next piece: 1 with `piece` filled; 0 after the last frame. A damaged frame (listed as damaged, or
  // lying beyond the end of a file that shrank) yields one empty piece that ends it; BadFrame() then names
  // the first such frame. A frame read short (the file shrank) or holding an unknown data type ends with its
  // last whole package before that point.
  int NextPiece(Piece* piece);
  int BadFrame() const { return bad_frame_; }
  // Frames read so far that gave an empty piece (damaged, or beyond the end of the file).
  int EmptyFrames() const { return empty_frames_; }
  // After the last piece: what the conversion reached, for the user ("3 of 107 frames were converted; frame 4
  // and the 103 frames behind it could not be reached."). Empty while nothing is damaged.
  QString ConvertedText() const;

  // Decodes every package of `piece` and hands each package's returns to `sink`. Any thread.
  void DecodePiece(const Piece& piece, const Sink& sink) const;

 private:
  int IndexVer10();
  int IndexVer11();
  void DecodeVer10Package(const uint8_t* package, const Sink& sink) const;
  void DecodeVer11Package(const uint8_t* package, int length, const Sink& sink) const;

  const int format_version_;
  QFile file_;
  QString last_error_;
  int device_count_ = 0;
  tvk_format::FrameListing listing_;
  QVector<FrameDetail> frame_list_;
  // One extrinsic converter per device record (version 1.1).
  std::vector<std::unique_ptr<RayConverter>> converters_;
  // Reading position.
  int next_frame_ = 0;
  bool in_frame_ = false;
  int64_t pos_ = 0, end_ = 0;
  int packages_left_ = 0;
  ConvertBytes carry_;
  int bad_frame_ = -1;
  int empty_frames_ = 0;
  QString read_damage_;
};
