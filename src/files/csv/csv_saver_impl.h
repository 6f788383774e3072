#pragma once
#include <QObject>
#include <QString>
#include <QVector>
#include <functional>

#include "compute/pcl_point_detail.h"
#include "csv_format.h"
#include "files/point_file_writer.h"

// Writes point records as the viewer's CSV point file (19 columns, CR LF lines, C number formats). The batch
// check is asked between batches of lines.
class CsvSaverImpl : public QObject, public PointFileWriter {
  Q_OBJECT
 public:

  explicit CsvSaverImpl(QObject* parent = nullptr);

  void SetCsvFileName(QString name);
  // 1 on success; -1 when the list is empty (the file is left empty), the file cannot be opened, a write fails
  // or the batch check stops it: the file then ends with the last complete batch of lines, or is removed when
  // no point line reached it.
  int SaveFrameToCsv(const QVector<PclPointDetail>* records);
  // Point lines in the file after the last SaveFrameToCsv (after a failed write: those kept).
  int WrittenCount() const { return written_; }

  // One record as its CSV line (CR LF included) appended to `out`; returns the number of bytes written.
  // `out` must have room for kMaxLineLength bytes.
  static int FormatLine(const PclPointDetail& p, char* out);
  static constexpr int kMaxLineLength = 384;

 private:
  int written_ = 0;
};
