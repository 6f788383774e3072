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

  // A stretch of the file read in one go: the packages of one or more frames that follow one another in the
  // file (frame headers included in `bytes`, skipped by `spans`), or a part of a frame larger than a piece.
  struct Span {
    uint32_t begin = 0, end = 0;  // the frame's package bytes within `bytes`
  };
  struct Piece {
    ConvertBytes bytes;
    std::vector<Span> spans;  // in file order; a frame's packages never cross two spans
    // The frames whose last bytes this piece holds (damaged frames included): ended_first onward.
    int ended_first = 0;
    int ended_count = 0;
  };
  // Largest number of bytes a piece holds: many frames of a recording with small frames; a frame larger than
  // this is cut into several pieces (of whole packages). Small enough that a piece's output stays in the
  // cache of the core that formats and writes it (pieces of 1 and 4 MiB took more processor time).
  static constexpr int64_t kPieceSize = 256 << 10;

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
  // lying beyond the end of a file that shrank) ends in a piece without bytes of its own; BadFrame() then
  // names the first such frame. A frame read short (the file shrank) or holding an unknown data type ends with
  // its last whole package before that point. Frames that follow one another in the file are read together,
  // in one read without a seek between them.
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
  // Whole frames from `next_frame_` on, up to kPieceSize bytes, into `piece`.
  void ReadFrames(Piece* piece);
  // The next part of a frame larger than a piece.
  void ReadLargeFramePart(Piece* piece);
  // Moves the file to `pos` unless it is there already; false when it cannot.
  bool SeekTo(int64_t pos);
  // Counts frame `frame` as one converted empty (damaged or beyond the end of the file).
  void MarkEmpty(int frame, bool beyond_end);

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
  int64_t skip_ = 0;  // frame header bytes at the start of the next part of a large frame
  ConvertBytes carry_;
  int64_t file_size_ = -1;  // taken once when reading starts; lowered when a read finds the file shorter
  int bad_frame_ = -1;
  int empty_frames_ = 0;
  QString read_damage_;
};
