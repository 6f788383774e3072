/*
 * Writes a list of point records to a CSV file in large batches. SaveFrameToCsv formats lines into
 * one buffer, flushes it when the next line might not fit, and asks the batch check after each
 * such flush. The committed byte count and written_ advance together, so a failed or stopped save
 * can be cut back to whole lines.
 */
#include "csv_saver_impl.h"

#include "base/file_write.h"

#include <QFile>
#include <cstring>
#include <vector>

namespace {
constexpr size_t kCsvBufferSize = 1 << 20;
}  // namespace

CsvSaverImpl::CsvSaverImpl(QObject* parent) : QObject(parent) {}

void CsvSaverImpl::SetCsvFileName(QString name) { file_name_ = name; }

int CsvSaverImpl::FormatLine(const PclPointDetail& r, char* out) {
  return static_cast<int>(csv_format::PutExportLine(out, r) - out);
}

int CsvSaverImpl::SaveFrameToCsv(const QVector<PclPointDetail>* records) {
  written_ = 0;
  QFile file;
  if (!OpenTarget(file)) return -1;
  if (!records || records->isEmpty()) {
    file.close();
    last_error_ = "no points to save";
    return -1;
  }
  std::vector<char> buffer(kCsvBufferSize);
  size_t used = 0;
  int lines = 0;         // point lines in the buffer
  qint64 committed = 0;  // bytes known to be in the file
  QString why;
  auto flush = [&]() -> bool {
    if (used == 0) return true;
    const qint64 n = static_cast<qint64>(used);
    // The counters change only after a complete write, so a failure leaves them at the last good
    // batch.
    if (!file_write::WriteFully(file, buffer.data(), n, &why)) return false;
    committed += n;
    written_ += lines;
    lines = 0;
    used = 0;
    return true;
  };
  const size_t header_len = sizeof(csv_format::kExportHeader) - 1;
  // The header shares the buffer with the first lines and adds nothing to the line count.
  std::memcpy(buffer.data(), csv_format::kExportHeader, header_len);
  used = header_len;
  bool ok = true;
  bool stopped = false;  // by the batch check
  for (const PclPointDetail& r : *records) {
    // With 1048576 bytes of buffer and 384 per line, the flush comes once more than 1048192 bytes
    // are used.
    if (used + kMaxLineLength > buffer.size()) {
      if (!(ok = flush())) break;
      why = AskBatchCheck();
      if ((stopped = !why.isEmpty())) {
        ok = false;
        break;
      }
    }
    used += static_cast<size_t>(FormatLine(r, buffer.data() + used));
    ++lines;
  }
  if (ok) ok = flush();
  if (!ok) {
    SetWriteError(stopped, why);
    if (written_ == 0) {
      RemoveTarget(file);  // a header alone (or nothing) would only mislead
    } else {
      // A failed write may have left part of a batch behind.
      file.resize(committed);  // end with the last complete batch of lines
      file.close();
    }
    return -1;
  }
  file.close();
  // Data still buffered by QFile can fail to reach the disk as late as the close.
  if (file.error() != QFileDevice::NoError) {
    last_error_ = QString("closing %1 failed: %2").arg(file_name_, file_write::ErrorText(file));
    return -1;
  }
  return 1;
}
