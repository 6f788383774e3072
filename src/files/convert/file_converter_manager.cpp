/*
 * Turns a recording into a LAS or CSV file away from the caller's thread. StartConvert() queues a
 * request by signal; the task's slot then compares the two paths, reads the recording's signature
 * and version, picks the operator for that version and target type, and runs it to its end inside
 * the one slot call. Progress and the result code travel back by queued signals. A stop request
 * cannot be queued, because the converter thread handles no events while it converts, so it goes
 * through an atomic flag instead.
 */
#include "file_converter_manager.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <sys/stat.h>

#include "convert_operator.h"
#include "files/files_log.h"

constexpr char FileConverterManager::kModuleName[];

namespace {
// True when both paths name the same file (same canonical path, or the same inode through a link).
bool ConverterSameFile(const QString& a, const QString& b) {
  const QFileInfo fa(a), fb(b);
  // A target that does not exist yet cannot be the source, so the usual case ends here.
  if (!fa.exists() || !fb.exists()) return false;
  if (fa.canonicalFilePath() == fb.canonicalFilePath()) return true;
  // Hard links have different canonical paths, so only the pair of device and inode shows that
  // they are one file.
  struct stat sa, sb;
  if (::stat(QFile::encodeName(a).constData(), &sa) != 0 || ::stat(QFile::encodeName(b).constData(), &sb) != 0) {
    return false;
  }
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
}  // namespace

ConverterTask::ConverterTask(QObject* parent) : QObject(parent) {}

ConverterTask::~ConverterTask() = default;

QString ConverterTask::LastError() const { return last_error_; }

// Stores the reason before sending the code, so a receiver of the code can already read
// LastError(). Source refusals send the code alone; target refusals send progress -1 first.
void ConverterTask::Refuse(int code, bool with_progress, const QString& reason) {
  last_error_ = reason;
  if (with_progress) emit MsgConvertPercent(-1);
  emit MsgConvertError(code);
}

int ConverterTask::CheckDstFile() {
  if (dst_file_name_.isEmpty()) {
    Refuse(kConvertDstFailed, true, "no target file given");
    return -1;
  }
  if (QFileInfo(dst_file_name_).isDir()) {
    Refuse(kConvertDstFailed, true, QString("the target %1 is a folder").arg(dst_file_name_));
    return -1;
  }
  return 1;
}

int ConverterTask::CheckSrcFile() {
  recording_kind_ = 0;
  QFile file(src_file_name_);
  if (!file.open(QIODevice::ReadOnly)) {
    Refuse(kConvertSrcOpenFailed, false, QString("cannot open %1: %2").arg(src_file_name_, file.errorString()));
    return -1;
  }
  char head[24] = {};
  file.read(head, sizeof(head));
  file.close();
  int len = 0;
  while (len < 24 && head[len] != 0) ++len;
  // The signature ends at the first zero byte, or at 24 bytes when there is none.
  const QByteArray signature(head, len);
  if (signature == "zub_V1.0") {
    recording_kind_ = 1;  // the version 1.0 task refuses it with code 3
    return 1;
  }
  if (signature != "tavik_tech") {
    Refuse(kConvertInvalidSrc, false, QString("%1 is not a recording").arg(src_file_name_));
    return -1;
  }
  const auto* u = reinterpret_cast<const uint8_t*>(head);
  const QString version = QString("%1.%2.%3.%4").arg(u[16]).arg(u[17]).arg(u[18]).arg(u[19]);
  if (version == "1.0.0.0") {
    recording_kind_ = 1;
  } else if (version == "1.1.0.0") {
    recording_kind_ = 2;
  } else {
    Refuse(kConvertInvalidSrc, false, QString("recording version %1 cannot be converted").arg(version));
    return -1;
  }
  return 1;
}

void ConverterTask::InitOperator() {
  operator_.reset();
  if (recording_kind_ == 1) {
    if (convert_type_ == kConvertToLas) operator_ = std::make_unique<TvkToLasTaskTvk10>();
    else operator_ = std::make_unique<TvkToCsvTaskTvk10>();
  } else if (recording_kind_ == 2) {
    if (convert_type_ == kConvertToLas) operator_ = std::make_unique<TvkToLasTaskTvk11>();
    else operator_ = std::make_unique<TvkToCsvTaskTvk11>();
  }
  if (!operator_) return;
  operator_->SetSrcFileName(src_file_name_);
  operator_->SetDstFileName(dst_file_name_);
  // The operator gets the address of the flag, so RequestStop() from another thread reaches a
  // conversion under way. It is declared after stop_ and therefore destroyed before it.
  operator_->SetStopFlag(&stop_);
  operator_->SetPointLimit(point_limit_);
  connect(operator_.get(), &ConvertOperator::MsgConvertPercent, this, &ConverterTask::MsgConvertPercent,
          Qt::DirectConnection);
}

void ConverterTask::MsgStartConvertHandle(int convert_type, QString src, QString dst) {
  converting_.store(true);
  // Cleared for each run, so a stop meant for the previous run does not end this one.
  stop_.store(false);
  last_error_.clear();
  // Any value other than CSV is taken as LAS.
  convert_type_ = convert_type == kConvertToCsv ? kConvertToCsv : kConvertToLas;
  src_file_name_ = src;
  dst_file_name_ = dst;
  // Opening the target replaces it: a target that is the source (by any path or link) is refused before
  // anything is opened, so the recording is never destroyed.
  if (ConverterSameFile(src_file_name_, dst_file_name_)) {
    Refuse(kConvertDstFailed, true, QString("the target %1 is the source file").arg(dst_file_name_));
    converting_.store(false);
    return;
  }
  // The source is checked first, and a refusal there skips the target check, so one request never
  // sends two codes.
  if (CheckSrcFile() < 0 || CheckDstFile() < 0) {
    converting_.store(false);
    return;
  }
  InitOperator();
  if (!operator_) {
    converting_.store(false);
    return;
  }
  operator_->Convert();
  last_error_ = operator_->LastError();
  const int code = operator_->ResultCode();
  // Cleared before the code goes out, so a slot reacting to this result does not find this run
  // still marked as converting.
  converting_.store(false);
  emit MsgConvertError(code);
}

// ---------------------------------------------------------------------------------------------------------
FileConverterManager::FileConverterManager(QObject* parent)
    : QObject(parent), thread_(QStringLiteral("converter"), lcFiles()) {
  Constructor();
}

void FileConverterManager::Constructor() {
  qRegisterMetaType<QString>("QString");
  // The task has no parent, since Qt cannot move an object with a parent to another thread; the
  // destructor therefore deletes it by hand.
  task_ = thread_.Host(new ConverterTask);
  connect(this, &FileConverterManager::MsgStartConvert, task_, &ConverterTask::MsgStartConvertHandle,
          Qt::QueuedConnection);
  connect(task_, &ConverterTask::MsgConvertPercent, this, &FileConverterManager::MsgConvertPercent,
          Qt::QueuedConnection);
  connect(task_, &ConverterTask::MsgConvertError, this, &FileConverterManager::MsgConvertError, Qt::QueuedConnection);
  thread_.Start(QThread::InheritPriority);
}

FileConverterManager::~FileConverterManager() {
  // The stop is requested first so that a running conversion can end early instead of holding up
  // the shutdown until the whole file is done.
  task_->RequestStop();
  thread_.Stop(-1);
  delete task_;  // after its thread ended
}

// The type and names travel as signal arguments, so setters called later do not change a run
// already queued.
void FileConverterManager::StartConvert() { emit MsgStartConvert(int(convert_type_), src_file_name_, dst_file_name_); }

void FileConverterManager::StopConvert() {
  if (task_) task_->RequestStop();
}

// A run still waiting in the queue does not count: the flag is set when the task's slot begins.
bool FileConverterManager::IsConverting() const { return task_ && task_->IsConverting(); }
