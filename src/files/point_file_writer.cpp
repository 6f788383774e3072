/*
 * Opens an export's target file, words its errors and removes it after a failure; OpenTarget
 * resets the outcome that the others set.
 */
#include "point_file_writer.h"

#include "base/file_write.h"

bool PointFileWriter::OpenTarget(QFile& file) {
  last_error_.clear();
  open_failed_ = removed_ = false;
  file.setFileName(file_name_);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) return true;
  last_error_ = QString("cannot open %1: %2").arg(file_name_, file_write::ErrorText(file));
  open_failed_ = true;
  return false;
}

void PointFileWriter::SetWriteError(bool stopped, const QString& why) {
  // One arg call fills both places, so a "%2" inside the file name stays literal.
  last_error_ = QString(stopped ? "writing %1 stopped: %2" : "writing %1 failed: %2").arg(file_name_, why);
}

void PointFileWriter::RemoveTarget(QFile& file) {
  removed_ = file_write::RemoveRegularFile(file);
  file.close();
}
