#pragma once
// What the CSV and LAS export writers share: the target's name, the check asked between batches, and how the
// last write ended (why it failed, whether the open failed, whether the file was removed).
#include <QFile>
#include <QString>
#include <functional>

class PointFileWriter {
 public:
  // Asked after each batch that reached the file while the write goes on: a reason ends the write there as a
  // failed write (the file keeps what was written), an empty answer lets it go on. Unset: never asked.
  void SetBatchCheck(std::function<QString()> check) { batch_check_ = std::move(check); }
  // Why the last write failed; empty after a success.
  QString LastError() const { return last_error_; }
  // The last write failed because the file could not be opened (else it failed writing).
  bool OpenFailed() const { return open_failed_; }
  // The last failed write removed the file (nothing of it was worth keeping).
  bool FileRemoved() const { return removed_; }

 protected:
  // Starts a write: forgets how the last one ended and opens `file` on the target, emptied; false, with the
  // error set, when it cannot be opened.
  bool OpenTarget(QFile& file);
  // The batch check's answer (empty without a check).
  QString AskBatchCheck() const { return batch_check_ ? batch_check_() : QString(); }
  // The error of a failed write: stopped by the batch check, or failed, for `why`.
  void SetWriteError(bool stopped, const QString& why);
  // Removes the file of a failed write and closes it.
  void RemoveTarget(QFile& file);

  QString file_name_;
  QString last_error_;

 private:
  std::function<QString()> batch_check_;
  bool open_failed_ = false;
  bool removed_ = false;
};
