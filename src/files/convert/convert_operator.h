#pragma once
// The conversion tasks: a recording (version 1.0 or 1.1) to a CSV point file or a LAS 1.2 file of point
// format 2. One task object serves one run on the converter thread.

#include <QFile>
#include <QObject>
#include <QString>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <vector>

#include "convert_source.h"
#include "files/csv/csv_format.h"
#include "files/las/las_format.h"

// Result codes of a run, shown by the converter dialog.
enum ConvertResult {
  kConvertOk = 0,
  kConvertSrcOpenFailed = 1,
  kConvertDstFailed = 2,  // the target cannot be opened, is the source itself, or a write to it failed
  kConvertInvalidSrc = 3,
  kConvertSrcDamaged = 4,
  kConvertTooManyPoints = 5,
  kConvertStopped = 6,
};

class ConvertOperator : public QObject {
  Q_OBJECT
 public:
  // Returns of the conversion proper.
  static constexpr int kProperDone = 1;
  static constexpr int kProperStopped = 0;
  static constexpr int kProperBadFrame = -1;
  static constexpr int kProperDstNotOpened = -2;
  static constexpr int kProperPointLimit = -3;
  static constexpr int kProperWriteFailed = -4;

  ~ConvertOperator() override;

  void SetSrcFileName(const QString& name) { src_name_ = name; }
  void SetDstFileName(const QString& name) { dst_name_ = name; }
  // Checked between pieces; a set flag ends the run with result code 6 and a valid target.
  void SetStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }
  // Largest number of points the target may take (LAS: 4,294,967,295; tests lower it).
  void SetPointLimit(uint64_t limit) { point_limit_ = limit; }
  // Threads that decode, format and write pieces while this thread reads (0: by the processor count).
  void SetWorkerCount(int workers) { workers_ = workers; }

  // Indexes the source, converts it and leaves the result code (0..6); sends progress 100 on success and -1
  // for codes 2, 4 and 5. The source and the target are closed afterwards.
  virtual void Convert();
  // 1 indexed, -1 not convertible, -2 the source cannot be opened.
  int InitSrcFile();

  int ResultCode() const { return result_code_; }
  QString LastError() const { return last_error_; }
  uint64_t PointCount() const { return point_counter_; }

 signals:
  void MsgConvertPercent(int percent);

 protected:
  // The output of one piece, made on a worker thread and written in piece order.
  struct Chunk {
    ConvertBytes bytes;
    uint64_t records = 0;
    las_format::Bounds bounds;  // LAS: the extents of the chunk's records
    int ended_first = 0;  // the frames that end in this chunk's piece
    int ended_count = 0;
  };

  // `format_version` 1 reads recordings of version 1.0, 2 those of version 1.1.
  ConvertOperator(int format_version, QObject* parent);
  // 1 complete, 0 stopped, -1 bad frame entry, -2 target not opened, -3 point limit, -4 write failed.
  virtual int ConvertProper() = 0;
  // Decodes a piece and formats its returns (any thread).
  virtual void FormatPiece(const ConvertSource::Piece& piece, Chunk& chunk) const = 0;
  // Writes a chunk; false after a failed write. Runs on the worker that formatted the chunk, one chunk at a
  // time in input order.
  virtual bool WriteChunk(Chunk& chunk) = 0;
  virtual bool LimitReached() const { return false; }

  bool StopRequested() const { return stop_ && stop_->load(std::memory_order_relaxed); }
  void ReportFrameProgress(int frame, int frame_count);
  // Opens the target write-only (replacing it); false with the reason kept.
  bool OpenTarget();
  // Writes `n` bytes; false (reason kept) when the file took fewer. `written` (when given) gets the bytes that
  // reached the file either way.
  bool WriteAll(const char* data, qint64 n, qint64* written = nullptr);
  // After a failed write that left `kept` points in the target: a target without a point is removed (a header
  // alone would only mislead), and the reason says what became of the file.
  void EndFailedWrite(uint64_t kept);
  // Reads every frame and has the workers format the pieces and write them in order. Returns 1, or the
  // conversion proper's code for a stop (0), a damaged frame (-1, after every other frame was converted),
  // the point limit (-3) or a failed write (-4); everything formatted before a stop is written.
  int RunFrames();

  QString src_name_;
  QString dst_name_;
  QFile dst_file_;
  ConvertSource source_;
  int result_code_ = kConvertOk;
  QString last_error_;
  uint64_t point_counter_ = 0;
  uint64_t point_limit_ = 4294967295ull;
  const std::atomic<bool>* stop_ = nullptr;
  unsigned last_percent_ = 0;
  int workers_ = 0;
};

// Recording to CSV: one header line and one 19-column line per return, CR LF line ends.
class TvkToCsvTask : public ConvertOperator {
  Q_OBJECT
 public:
  static constexpr int kMaxLineLength = 400;

  int ConvertTvkToCsv();
  // The line of one return of a package with the header fields of `h`; spherical returns write their depth
  // and angles instead of millimetre coordinates.
  static int FormatLine(const PclPointDetail& h, const ConvertSource::Point& pt, bool spherical, char* out);
  // The line's columns from the package's header (up to the timestamp and its comma), and those of the
  // return (from X to the line end); a line is the two one after the other.
  static int FormatLineHead(const PclPointDetail& h, char* out);
  static int FormatLineTail(const ConvertSource::Point& pt, bool spherical, char* out);

 protected:
  TvkToCsvTask(int format_version, QObject* parent) : ConvertOperator(format_version, parent) {}
  int ConvertProper() override { return ConvertTvkToCsv(); }
  void FormatPiece(const ConvertSource::Piece& piece, Chunk& chunk) const override;
  bool WriteChunk(Chunk& chunk) override;

 private:
  qint64 committed_bytes_ = 0;
};

// Recording to LAS 1.2, point format 2: 227-byte header, 26-byte records in millimetres.
class TvkToLasTask : public ConvertOperator {
  Q_OBJECT
 public:
  static constexpr int kHeaderSize = las_format::kHeaderSize;
  static constexpr int kRecordSize = las_format::kRecordSize;

  int ConvertTvkToLas();
  // The record of one return; false when a coordinate is not a number (the return is skipped).
  static bool BuildRecord(float x, float y, float z, uint8_t reflectivity, uint8_t* out, int32_t xyz[3]);
  static void BuildHeader(uint8_t* header, uint32_t count, const int32_t min[3], const int32_t max[3], bool empty);

 protected:
  TvkToLasTask(int format_version, QObject* parent) : ConvertOperator(format_version, parent) {}
  int ConvertProper() override { return ConvertTvkToLas(); }
  void FormatPiece(const ConvertSource::Piece& piece, Chunk& chunk) const override;
  bool WriteChunk(Chunk& chunk) override;
  bool LimitReached() const override { return point_counter_ >= std::min<uint64_t>(point_limit_, 0xFFFFFFFFull); }

 private:
  // Rewrites the header for the records on disk; after a failed write also cuts a partial batch.
  bool Finish();

  bool write_failed_ = false;
  QString header_error_;  // why the last header write failed
  // Records and bounds of what reached the file.
  uint64_t committed_ = 0;
  las_format::Bounds bounds_;
};

// The tasks the converter makes, one per target format and recording version (1.0 and 1.1): a task of
// `Task` told the version.
template <class Task, int kFormatVersion>
class TvkTaskFor : public Task {
 public:
  explicit TvkTaskFor(QObject* parent = nullptr) : Task(kFormatVersion, parent) {}
};
using TvkToCsvTaskTvk10 = TvkTaskFor<TvkToCsvTask, 1>;
using TvkToCsvTaskTvk11 = TvkTaskFor<TvkToCsvTask, 2>;
using TvkToLasTaskTvk10 = TvkTaskFor<TvkToLasTask, 1>;
using TvkToLasTaskTvk11 = TvkTaskFor<TvkToLasTask, 2>;
