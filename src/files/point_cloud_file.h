#pragma once
// Common part of the recording readers: the opened file, its device list and frame duration, the
// frame listing rule shared by all layouts and the progress signal of indexing.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <mutex>

#include "compute/pcl_point_detail.h"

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
  // Why the last InitFile failed or stopped listing early (empty when the whole file was indexed).
  QString LastError() const;

 public slots:
  // Indexes the opened recording (header, device records, frame list) and reports progress through
  // MsgInitFilePercent: 1..100 while the frame list grows, then 101; or -1 on failure (nothing after it).
  virtual void InitFile() = 0;
  // Replaces `data` with frame `index` (frame header included) and returns 1; -1 when the index is out of
  // range or the frame cannot be read completely (then `data` is left alone).
  virtual int ReadFrame(unsigned int index, QByteArray& data) = 0;
  virtual int FrameCount() = 0;

 signals:
  void MsgInitFilePercent(int percent);
  void MsgFileInited();

 protected:
  explicit PointCloudFile(int format_version, QObject* parent = nullptr);

  QIODevice* Device() const;
  qint64 DeviceSize() const;
  // Reads exactly `n` bytes at `pos`; false on a seek failure or a short read.
  bool ReadAt(qint64 pos, char* dst, qint64 n);
  // Lists frames from `start` by the common rule and reports progress; `add` receives each listed frame's
  // offset, length (header included) and header bytes. Always ends with 101.
  void ListFrames(qint64 start, int header_size,
                  const std::function<void(uint64_t offset, uint64_t length, const uint8_t* header)>& add);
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
  QIODevice* external_device_ = nullptr;
  // Guards the file between the thread that opens it and the thread that indexes and reads it.
  mutable std::recursive_mutex file_lock_;
};
