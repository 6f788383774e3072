#pragma once
#include <QObject>
#include <QString>
#include <QVector>

#include "compute/pcl_point_detail.h"
#include "csv_format.h"

// Writes point records as the viewer's CSV point file (19 columns, CR LF lines, C number formats).
class CsvSaverImpl : public QObject {
  Q_OBJECT
 public:

  explicit CsvSaverImpl(QObject* parent = nullptr);

  void SetCsvFileName(QString name);
  // 1 on success; -1 when the list is empty (the file is left empty), the file cannot be opened or a write
  // fails: the file then ends with the last complete batch of lines, or is removed when no point line reached
  // it. LastError() tells why, OpenFailed() tells an open failure from a write failure.
  int SaveFrameToCsv(const QVector<PclPointDetail>* records);
  QString LastError() const { return last_error_; }
  bool OpenFailed() const { return open_failed_; }
  // Point lines in the file after the last SaveFrameToCsv (after a failed write: those kept).
  int WrittenCount() const { return written_; }
  // The last failed write removed the file (no point line had reached it).
  bool FileRemoved() const { return removed_; }

  // One record as its CSV line (CR LF included) appended to `out`; returns the number of bytes written.
  // `out` must have room for kMaxLineLength bytes.
  static int FormatLine(const PclPointDetail& p, char* out);
  static constexpr int kMaxLineLength = 384;

 private:
  QString file_name_;
  QString last_error_;
  bool open_failed_ = false;
  bool removed_ = false;
  int written_ = 0;
};
