#pragma once
#include <QObject>
#include <QString>
#include <QVector>
#include <functional>

#include "compute/pcl_point_detail.h"
#include "csv_format.h"

// Writes point records as the viewer's CSV point file (19 columns, CR LF lines, C number formats).
class CsvSaverImpl : public QObject {
  Q_OBJECT
 public:

  explicit CsvSaverImpl(QObject* parent = nullptr);

  void SetCsvFileName(QString name);
  // Asked after each batch of lines that reached the file while lines remain: a reason ends the export there
  // as a failed write (the file keeps the lines written), an empty answer lets it go on. Unset: never asked.
  void SetBatchCheck(std::function<QString()> check) { batch_check_ = std::move(check); }
  // 1 on success; -1 when the list is empty (the file is left empty), the file cannot be opened, a write fails
  // or the batch check stops it: the file then ends with the last complete batch of lines, or is removed when
  // no point line reached it. LastError() tells why, OpenFailed() tells an open failure from a write failure.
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
  std::function<QString()> batch_check_;
  QString last_error_;
  bool open_failed_ = false;
  bool removed_ = false;
  int written_ = 0;
};
