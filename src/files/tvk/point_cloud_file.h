#pragma once
// Common part of the recording readers: the opened file, its device list and frame duration, the frame
// list (by the listing rule shared with conversion, damaged frames included) and the progress signal of
// indexing.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "compute/pcl_point_detail.h"
#include "frame_list.h"

class QIODevice;

class PointCloudFile : public QObject {
  Q_OBJECT
 public:
  ~PointCloudFile() override;

  // Opens `path` read-only, closing an earlier file first. False when it cannot be opened.
  bool OpenFile(const QString& path);
  // Reads from an already open device instead of a file (not owned; tests and fuzzing).
  void SetDevice(QIODevice* device);
  bool IsOpen() const;

  // Valid once indexing has reported 101 (safe to call from any thread at any time).
  uint32_t FrameDuration() const;
  int FormatVersion() const { return format_version_; }
  QString FileName() const;
  QList<Tvk11DeviceInfo> DeviceList() const;
  // Why the last InitFile failed (empty after a successful indexing, also of a damaged recording).
  QString LastError() const;
  // After indexing: the frames listed (damaged ones included) and what is damaged. DamageText() names the
  // first damaged frame and the frames that can be played; empty for a sound recording.
  tvk_format::FrameListing Listing() const;
  QString DamageText() const;
  // The listed frame `index`; false when out of range.
  bool FrameAt(unsigned int index, tvk_format::FrameEntry& entry) const;
  QVector<tvk_format::FrameEntry> FrameList() const;
  uint64_t DataOffset() const;
  // The returns frame `index` produces for devices below `device_count`, found by walking its package headers
  // piece by piece (the frame is never read whole); 0 for a damaged or unreadable frame.
  uint64_t CountFramePoints(unsigned int index, int device_count);
  // Bytes read by this reader so far (any thread): the progress of a reading.
  uint64_t BytesRead() const { return bytes_read_.load(std::memory_order_relaxed); }

 public slots:
  // Indexes the opened recording (header, device records, frame list) and reports progress through
  // MsgInitFilePercent: 1..100 while the frame list grows, then 101; or -1 on failure (nothing after it).
  virtual void InitFile() = 0;
  // Replaces `data` with frame `index` (frame header included) and returns 1; 0 for a damaged frame (`data`
  // emptied: it holds nothing to play); -1 when the index is out of range or the frame cannot be read
  // completely (then `data` is left alone).
  virtual int ReadFrame(unsigned int index, QByteArray& data);
  virtual int FrameCount();

 signals:
  void MsgInitFilePercent(int percent);
  void MsgFileInited();

 protected:
  explicit PointCloudFile(int format_version, QObject* parent = nullptr);

  QIODevice* Device() const;
  qint64 DeviceSize() const;
  // Reads exactly `n` bytes at `pos`; false on a seek failure or a short read.
  bool ReadAt(qint64 pos, char* dst, qint64 n);
  // Lists frames from `start` by the common rule (tvk_format::ListFrames) into the frame list and reports
  // progress. Always ends with 101.
  void InitFrameList(qint64 start, int header_size);
  // Empties the frame list and the damage report before an indexing.
  void ClearFrameList();
  // Device record checks shared by the readers: false (with the reason kept) for an index above 26 or an
  // index already used by an earlier record.
  bool AcceptDevice(const Tvk11DeviceInfo& info);
  void Fail(const QString& reason);
  // Reads frame [offset, offset + length) into `data`; -1 when it cannot be read completely.
  int ReadRange(uint64_t offset, uint64_t length, QByteArray& data);

  uint32_t frame_duration_ = 0;
  QFile file_;
  QString file_name_;
  const int format_version_;
  QList<Tvk11DeviceInfo> device_list_;
  QString last_error_;
  uint64_t data_offset_ = 0;
  tvk_format::FrameListing listing_;
  QIODevice* external_device_ = nullptr;
  // Guards the file between the thread that opens it and the thread that indexes and reads it.
  mutable std::recursive_mutex file_lock_;
  std::atomic<uint64_t> bytes_read_{0};
};
