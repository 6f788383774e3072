#include "pcl_saver.h"

#include <QFileInfo>
#include <QPointer>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "base/core_services.h"
#include "base/thread_mailbox.h"
#include "base/worker_thread.h"
#include "files/files_log.h"
#include "files/csv/csv_saver_impl.h"
#include "files/las/las_saver_impl.h"
#include "pcl_saver_impl.h"

PclSaver::PclSaver() { constructor(); }

PclSaver::~PclSaver() {
  Shutdown();
  delete thread_;  // waits for a recorder left running by the shut-down: its jobs post to the mailbox below
  delete impl_;
  delete las_saver_;
  delete csv_saver_;
  delete answers_;
}

void PclSaver::constructor() {
  impl_ = new PclSaverImpl;
  // Failures are reported from the recorder thread; receivers in other threads get them queued.
  connect(impl_, &PclSaverImpl::MsgRecordFailed, this, &PclSaver::MsgRecordFailed, Qt::DirectConnection);
  // The recorder thread runs the recorder's jobs one after another in the order they were posted, independent
  // of any event loop.
  thread_ = new WorkerThread("PclSaver");
  thread_->Start();
  running_.store(true);
  las_saver_ = new LasSaverImpl;
  csv_saver_ = new CsvSaverImpl;
  QPointer<PclSaver> self(this);
  CoreServices::AddShutdownStepIfCore("PclSaver", [self] {
    if (self) self->Shutdown();
  });
}

void PclSaver::Shutdown() {
  if (!running_.load()) return;
  // The windows that asked are going: their answers are dropped (the requests themselves still run).
  if (answers_) answers_->Close();
  PclSaverImpl* impl = impl_;
  Post([impl] { impl->FinishOnExit(); });
  running_.store(false);
  // The recorder and its thread object stay until the destructor: a producer still running at exit
  // finds them in place and its calls are ignored. A recorder that a stalled disk holds is left running; what
  // it had not finished is said, so that the user can keep the recording.
  if (thread_->Stop(WorkerThread::StopMode::kRunPending, kExitWaitMs)) return;
  const QString path = impl_->GetTvkFileName();
  if (path.endsWith(".tmp")) unfinished_recording_ = path;
  qCWarning(lcFiles).noquote() << QString("the recorder had not finished at exit%1")
                                      .arg(unfinished_recording_.isEmpty()
                                               ? QString()
                                               : QString(": the recording \"%1\" is left unfinished")
                                                     .arg(unfinished_recording_));
}

bool PclSaver::Post(std::function<void()> job) { return running_.load() && thread_->Post(std::move(job)); }

namespace {
// How long a caller waits for a request it runs on the recorder thread, counted from posting it: the requests
// queued before it (at most the pending frames, see PclSaverImpl::kMaxPendingBytes) and the request itself.
// A disk that takes some 10 MB/s writes the most that can be pending in under two minutes.
constexpr std::chrono::seconds kRecorderAnswerTime(240);

// One request run on the recorder thread for a caller that waits for it. Shared by both sides, so that a
// caller that stopped waiting leaves nothing the recorder could still write to.
struct RecorderCall {
  std::mutex lock;
  std::condition_variable changed;
  bool started = false;
  bool done = false;
  bool abandoned = false;  // the caller stopped waiting: a request that has not started is skipped
};
}  // namespace

bool PclSaver::RunOnRecorder(const char* what, std::function<void()> work) {
  if (!running_.load()) return false;
  if (thread_->IsCurrent()) {
    work();
    return true;
  }
  // Queued behind every request posted before it, then waited for.
  auto call = std::make_shared<RecorderCall>();
  if (!thread_->Post([call, work = std::move(work)] {
        {
          std::lock_guard<std::mutex> l(call->lock);
          if (call->abandoned) return;
          call->started = true;
        }
        work();
        {
          std::lock_guard<std::mutex> l(call->lock);
          call->done = true;
        }
        call->changed.notify_all();
      })) {
    return false;
  }
  std::unique_lock<std::mutex> l(call->lock);
  if (call->changed.wait_for(l, kRecorderAnswerTime, [&] { return call->done; })) return true;
  call->abandoned = true;
  const bool started = call->started;
  l.unlock();
  const QString text = QString("the recorder did not answer within %1 s (%2%3)")
                           .arg(kRecorderAnswerTime.count())
                           .arg(what)
                           .arg(started ? ", still running" : ", dropped");
  qCWarning(lcFiles).noquote() << text;
  CoreServices::PrintToLabel2("  Record error: " + text);
  return false;
}

bool PclSaver::Ask(std::function<std::function<void()>()> work) {
  if (!running_.load()) return false;
  if (!answers_) answers_ = new ThreadMailbox;  // belongs to the asking thread
  ThreadMailbox* answers = answers_;
  return Post([answers, work = std::move(work)] { answers->Post(work()); });
}

// ---------------------------------------------------------------------------------------------------------
// Recording

bool PclSaver::RequestOpen(std::function<void(int result)> done) {
  PclSaverImpl* impl = impl_;
  return Ask([impl, done = std::move(done)]() -> std::function<void()> {
    const int result = impl->InitTvkFile();
    return [done, result] { done(result); };
  });
}

bool PclSaver::RequestFinished(std::function<void(QString path, qint64 size)> done) {
  PclSaverImpl* impl = impl_;
  return Ask([impl, done = std::move(done)]() -> std::function<void()> {
    const QString path = impl->GetTvkFileName();
    const qint64 size = impl->TvkFileSize();
    return [done, path, size] { done(path, size); };
  });
}

bool PclSaver::RequestRename(QString from, QString to, std::function<void(int result)> done) {
  PclSaverImpl* impl = impl_;
  return Ask([impl, from, to, done = std::move(done)]() -> std::function<void()> {
    const int result = impl->RenameRecording(from, to);
    return [done, result] { done(result); };
  });
}

bool PclSaver::RequestFolderCheck(QString folder, std::function<void(bool is_folder)> done) {
  return Ask([folder, done = std::move(done)]() -> std::function<void()> {
    const bool is_folder = !folder.isEmpty() && QFileInfo(folder + "/").isDir();
    return [done, is_folder] { done(is_folder); };
  });
}

int PclSaver::InitTvkFile() {
  auto result = std::make_shared<int>(-1);
  PclSaverImpl* impl = impl_;
  if (!RunOnRecorder("opening a recording", [impl, result] { *result = impl->InitTvkFile(); })) return -1;
  return *result;
}

void PclSaver::InitTvkSaving() {
  if (!running_.load()) return;
  impl_->TakeHeaderDevices();
  emit MsgInitTvkHeader();
  PclSaverImpl* impl = impl_;
  Post([impl] { impl->MsgInitTvkHeaderHandle(); });
}

void PclSaver::FinishTvkSaving() {
  if (!running_.load()) return;
  emit MsgFinishTvkSaving();
  PclSaverImpl* impl = impl_;
  Post([impl] { impl->MsgFinishTvkSavingHandle(); });
}

int PclSaver::RenameTvkFile(QString path) {
  auto result = std::make_shared<int>(-1);
  PclSaverImpl* impl = impl_;
  if (!RunOnRecorder("naming the recording",
                     [impl, result, path] { *result = impl->RenameRecording(impl->GetTvkFileName(), path); }))
    return -1;
  return *result;
}

QString PclSaver::GetTvkFileName() { return impl_->GetTvkFileName(); }

QString PclSaver::ProposedTvkFileName() { return ProposedTvkFileName(GetTvkFileName()); }

QString PclSaver::ProposedTvkFileName(QString path) {
  if (path.endsWith(".tmp")) path.replace(path.size() - 4, 4, ".tvk");
  return path;
}

qint64 PclSaver::TvkFileSize() {
  auto size = std::make_shared<qint64>(0);
  PclSaverImpl* impl = impl_;
  if (!RunOnRecorder("measuring the recording", [impl, size] { *size = impl->TvkFileSize(); })) return 0;
  return *size;
}

void PclSaver::SetTvkSaveFilePath(QString folder) { impl_->SetTvkSaveFilePath(folder); }

QString PclSaver::TvkSaveFilePath() const { return impl_->TvkSaveFilePath(); }

void PclSaver::SetDeviceIndexList(QList<Tvk11DeviceInfo> list) { impl_->SetDeviceIndexList(list); }

void PclSaver::SetRecordStatus(bool status) { emit MsgRecordStatusChanged(status); }

QString PclSaver::LastRecordError() const { return impl_->LastError(); }

void PclSaver::ClearLastFrame() {
  if (running_.load()) impl_->ClearLastFrame();
}

void PclSaver::AddCurrentFrameData(SelfAdaptBuffer* packets) {
  if (running_.load()) impl_->AddCurrentFrameData(packets);
}

void PclSaver::SaveTvkFrame() {
  if (!running_.load()) return;
  impl_->SealFrame();
  emit MsgSaveTvkFrame();
  PclSaverImpl* impl = impl_;
  if (!Post([impl] { impl->MsgSaveTvkHandle(); })) impl_->DiscardSealedFrames();
}

// ---------------------------------------------------------------------------------------------------------
// Export

void PclSaver::AddLastDisplayFrameData(QVector<PclPointDetail> records) { last_display_records_ = std::move(records); }

void PclSaver::ClearLastDisplayFrameData() { last_display_records_.clear(); }

int PclSaver::CurrentDisplaySize() const { return last_display_records_.size(); }

void PclSaver::SetExportFileName(ExportFormat format, QString name) {
  if (format == ExportFormat::kLas)
    las_saver_->SetLasFileName(name);
  else
    csv_saver_->SetCsvFileName(name);
}

int PclSaver::SaveFrame(ExportFormat format) { return SaveFrame(format, last_display_records_); }

int PclSaver::SaveFrame(ExportFormat format, const QVector<PclPointDetail>& records) {
  auto result_of = [&](const auto& writer, int result) {
    return ExportResult(result, writer.LastError(), writer.OpenFailed(), writer.FileRemoved(), writer.WrittenCount(),
                        records.size());
  };
  if (format == ExportFormat::kLas) return result_of(*las_saver_, las_saver_->SaveFrameToLas(&records));
  return result_of(*csv_saver_, csv_saver_->SaveFrameToCsv(&records));
}

int PclSaver::ExportResult(int result, const QString& error, bool open_failed, bool removed, qint64 kept,
                           qint64 total) {
  last_export_open_failed_ = result < 0 && open_failed;
  if (result >= 0 || error.isEmpty()) {
    last_export_error_.clear();
    return result;
  }
  QString text = error;
  text[0] = text[0].toUpper();
  text += '.';
  if (!open_failed) {
    if (removed) {
      text += QStringLiteral(" Nothing was saved; the file was removed.");
    } else if (kept > 0) {
      text += QStringLiteral(" The file holds %1 of the %2 points.").arg(kept).arg(total);
    }
  }
  last_export_error_ = text;
  // A failure with a reason is also said in the status bar; an empty list is the caller's message.
  CoreServices::PrintToLabel2("  Export failed: " + text);
  emit MsgExportFailed(text);
  return result;
}
