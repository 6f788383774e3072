#include "pcl_saver.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "base/core_services.h"
#include "base/count_text.h"
#include "base/thread_mailbox.h"
#include "base/worker_thread.h"
#include "files/files_log.h"
#include "files/csv/csv_saver_impl.h"
#include "files/las/las_saver_impl.h"
#include "pcl_saver_impl.h"

PclSaver::PclSaver() { constructor(); }

// What the export thread's jobs share with the saver; it outlives a saver whose export was left running.
struct PclSaver::ExportControl {
  // From the exit on: the time after which an export stops after its batch (steady clock, 0: none).
  std::atomic<int64_t> stop_after_ns{0};
  // The exit gave up waiting for the export: it stops after the batch it writes.
  std::atomic<bool> given_up{false};
  std::mutex lock;
  ExportOutcome last;  // the outcome of the last export written, for the exit

  bool Stopping() const {
    if (given_up.load()) return true;
    const int64_t after = stop_after_ns.load();
    return after != 0 && std::chrono::steady_clock::now().time_since_epoch().count() >= after;
  }
};

PclSaver::~PclSaver() {
  Shutdown();
  // A recorder left running by the shut-down (its disk answered late) still carries out what was asked before,
  // up to the finish of the recording; its jobs post to the mailbox below.
  thread_->Stop(WorkerThread::StopMode::kRunPending);
  delete thread_;
  if (export_thread_) {
    export_thread_->Stop(WorkerThread::StopMode::kRunPending);  // an export left running: until it has ended
    delete export_thread_;
  }
  delete impl_;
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
  export_control_ = std::make_shared<ExportControl>();
  QPointer<PclSaver> self(this);
  CoreServices::AddShutdownStepIfCore("PclSaver", [self] {
    if (self) self->Shutdown();
  });
}

void PclSaver::Shutdown() {
  if (!running_.load()) return;
  // A recording that waited to be created (its disk had not answered) is not made: the user is told so.
  const QString folder = TvkSaveFilePath();
  if (WithdrawOpen()) {
    recording_not_made_ =
        QString(
            "No recording was made: Record was pressed, but the disk of the record folder \"%1\" had not created "
            "the recording when the viewer closed.")
            .arg(folder);
    qCWarning(lcFiles).noquote() << QString("a recording in \"%1\" waited to be created at exit: none was made")
                                        .arg(folder);
  }
  // The windows that asked are going: their answers are dropped (the requests themselves still run).
  if (answers_) answers_->Close();
  if (export_wait_timer_) export_wait_timer_->stop();
  // An export still running gets its time while the recorder finishes, then stops after its batch.
  export_control_->stop_after_ns.store(
      (std::chrono::steady_clock::now() + std::chrono::milliseconds(kExportExitMs)).time_since_epoch().count());
  PclSaverImpl* impl = impl_;
  Post([impl] { impl->FinishOnExit(); });
  running_.store(false);
  // The recorder and its thread object stay until the destructor: a producer still running at exit
  // finds them in place and its calls are ignored. A recorder that a stalled disk holds is left running; what
  // it had not finished is said, so that the user can keep the recording.
  if (!thread_->Stop(WorkerThread::StopMode::kRunPending, kExitWaitMs)) {
    const QString path = impl_->GetTvkFileName();
    if (path.endsWith(".tmp")) unfinished_recording_ = path;
    qCWarning(lcFiles).noquote() << QString("the recorder had not finished at exit%1")
                                        .arg(unfinished_recording_.isEmpty()
                                                 ? QString()
                                                 : QString(": the recording \"%1\" is left unfinished")
                                                       .arg(unfinished_recording_));
  }
  StopExports();
}

void PclSaver::StopExports() {
  if (!export_thread_) return;
  const QString path = export_path_;  // an export whose answer had not come
  if (!export_thread_->Stop(WorkerThread::StopMode::kRunPending, kExitWaitMs)) {
    // Its disk does not answer: once it does, the export stops after the batch it writes (in the viewer the
    // process has ended by then, and the file holds what the disk took).
    export_control_->given_up.store(true);
    export_left_at_exit_ = QString(
                               "The points could not all be saved to \"%1\": its disk did not answer in time when "
                               "the viewer closed.\n\nThe file may be incomplete: save the points again.")
                               .arg(path);
    qCWarning(lcFiles).noquote() << QString("the export to \"%1\" had not finished at exit").arg(path);
    return;
  }
  if (path.isEmpty()) return;
  ExportOutcome last;
  {
    std::lock_guard<std::mutex> l(export_control_->lock);
    last = export_control_->last;
  }
  if (last.result < 0 && last.path == path) {
    export_left_at_exit_ =
        QString("The points could not all be saved to \"%1\" before the viewer closed.\n\n%2").arg(path, last.error);
  }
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

bool PclSaver::Ask(WorkerThread* thread, std::function<std::function<void()>()> work) {
  if (!running_.load()) return false;
  if (!answers_) answers_ = new ThreadMailbox;  // belongs to the asking thread
  ThreadMailbox* answers = answers_;
  return thread->Post([answers, work = std::move(work)] { answers->Post(work()); });
}

// ---------------------------------------------------------------------------------------------------------
// Recording

bool PclSaver::RequestOpen(std::function<void(int result)> done) {
  PclSaverImpl* impl = impl_;
  auto request = std::make_shared<OpenRequest>();
  // The answer runs on the asking thread, which also deletes the saver: the shut-down drops the answers first.
  PclSaver* saver = this;
  const bool asked = Ask(thread_, [impl, request, saver, done = std::move(done)]() -> std::function<void()> {
    // Withdrawn before the recorder got to it: no file is made (the withdrawal finishes one made meanwhile).
    if (request->withdrawn.load()) return [] {};
    const int result = impl->InitTvkFile();
    return [saver, request, done, result] {
      if (request->withdrawn.load()) return;
      saver->opens_.erase(std::remove(saver->opens_.begin(), saver->opens_.end(), request), saver->opens_.end());
      done(result);
    };
  });
  if (asked) opens_.push_back(request);
  return asked;
}

bool PclSaver::WithdrawOpen() {
  if (opens_.empty()) return false;
  for (const std::shared_ptr<OpenRequest>& request : opens_) request->withdrawn.store(true);
  opens_.clear();
  // Behind the opens on the recorder thread: a file made for one of them is closed and, empty, removed (no frame
  // reaches it: recording is switched on only with the open's answer).
  PclSaverImpl* impl = impl_;
  Post([impl] { impl->MsgFinishTvkSavingHandle(); });
  return true;
}

bool PclSaver::RequestFinished(std::function<void(QString path, qint64 size)> done) {
  PclSaverImpl* impl = impl_;
  return Ask(thread_, [impl, done = std::move(done)]() -> std::function<void()> {
    const QString path = impl->GetTvkFileName();
    const qint64 size = impl->TvkFileSize();
    return [done, path, size] { done(path, size); };
  });
}

bool PclSaver::RequestRename(QString from, QString to, std::function<void(int result)> done) {
  PclSaverImpl* impl = impl_;
  return Ask(thread_, [impl, from, to, done = std::move(done)]() -> std::function<void()> {
    const int result = impl->RenameRecording(from, to);
    return [done, result] { done(result); };
  });
}

bool PclSaver::RequestFolderCheck(QString folder, std::function<void(bool is_folder)> done) {
  return Ask(thread_, [folder, done = std::move(done)]() -> std::function<void()> {
    const bool is_folder = !folder.isEmpty() && QFileInfo(folder + "/").isDir();
    return [done, is_folder] { done(is_folder); };
  });
}

bool PclSaver::RequestExists(QString path, std::function<void(bool exists)> done) {
  return Ask(thread_, [path, done = std::move(done)]() -> std::function<void()> {
    const bool exists = !path.isEmpty() && QFileInfo::exists(path);
    return [done, exists] { done(exists); };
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

QString PclSaver::FinishingText(const QString& path) const {
  const qint64 frames = qint64(impl_->FramesToWrite() + frames_to_come_.load());
  if (impl_->DiskWaitMs() >= kDiskWaitTextMs) {
    const QString left =
        frames > 0 ? QString(" (%1 still to write)").arg(CountText(frames, "frame", "frames")) : QString();
    return QString("  Record: waiting for the disk to finish \"%1\"%2; it is named when the disk answers")
        .arg(path, left);
  }
  if (frames > 0)
    return QString("  Record: writing \"%1\": %2 still to write; it is named when they are written")
        .arg(path, CountText(frames, "frame", "frames"));
  return QString("  Record: finishing \"%1\"; it is named when its last frames are written").arg(path);
}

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

void PclSaver::AddCurrentFrameSlice(std::shared_ptr<const SelfAdaptBuffer> bytes, uint64_t offset, uint64_t length) {
  if (running_.load()) impl_->AddCurrentFrameSlice(std::move(bytes), offset, length);
}

void PclSaver::SaveTvkFrame(bool wait_for_room) {
  if (!running_.load()) return;
  if (thread_->IsCurrent()) {
    // A last frame (RecordLastFrame): sealed now, written with the frames sealed before it once the last frame's
    // work has returned, ahead of the requests queued behind it; the recorder does not wait for room it makes
    // itself.
    impl_->SealFrame(PclSaverImpl::Seal::kByRecorder);
    emit MsgSaveTvkFrame();
    return;
  }
  const int frames = impl_->SealFrame(wait_for_room ? PclSaverImpl::Seal::kWaitForRoom : PclSaverImpl::Seal::kNoWait);
  emit MsgSaveTvkFrame();
  PclSaverImpl* impl = impl_;
  // A frame too long for one (the readers' bound) was sealed as several: one request each.
  for (int i = 0; i < frames; ++i) {
    if (!Post([impl] { impl->MsgSaveTvkHandle(); })) {
      impl_->DiscardSealedFrames();
      return;
    }
  }
}

bool PclSaver::RecordLastFrame(std::function<void(PointRecorder*)> last_frame) {
  if (!last_frame) return false;
  PclSaverImpl* impl = impl_;
  return Post([this, impl, last_frame = std::move(last_frame)] {
    last_frame(this);
    // The disk is written only now: the producer's work above may have held its locks.
    impl->WriteSealedFrames();
  });
}

// ---------------------------------------------------------------------------------------------------------
// Export

namespace {
// Writes `records` in `format` to `name` on the calling thread; `batch_check` as the writers take it.
PclSaver::ExportOutcome WriteExport(ExportFormat format, const QString& name, const QVector<PclPointDetail>& records,
                                    std::function<QString()> batch_check) {
  PclSaver::ExportOutcome outcome;
  outcome.path = name;
  QString error;
  bool removed = false;
  qint64 kept = 0;
  // Both writers report alike: what they wrote, why they stopped, and whether the file stayed.
  const auto write = [&](auto& writer, auto save) {
    writer.SetBatchCheck(std::move(batch_check));
    outcome.result = (writer.*save)(&records);
    error = writer.LastError();
    outcome.open_failed = writer.OpenFailed();
    removed = writer.FileRemoved();
    kept = writer.WrittenCount();
  };
  if (format == ExportFormat::kLas) {
    LasSaverImpl writer;
    writer.SetLasFileName(name);
    write(writer, &LasSaverImpl::SaveFrameToLas);
  } else {
    CsvSaverImpl writer;
    writer.SetCsvFileName(name);
    write(writer, &CsvSaverImpl::SaveFrameToCsv);
  }
  outcome.open_failed = outcome.result < 0 && outcome.open_failed;
  if (outcome.result >= 0 || error.isEmpty()) return outcome;
  QString text = error;
  text[0] = text[0].toUpper();
  text += '.';
  if (!outcome.open_failed) {
    if (removed) {
      text += QStringLiteral(" Nothing was saved; the file was removed.");
    } else if (kept > 0) {
      text += QStringLiteral(" The file holds %1 of the %2 points.").arg(kept).arg(records.size());
    }
  }
  outcome.error = text;
  return outcome;
}

// The outcome of an export of a window whose decode was stopped (the viewer closed): nothing was written.
PclSaver::ExportOutcome StoppedBeforeWriting(const QString& name) {
  PclSaver::ExportOutcome outcome;
  outcome.path = name;
  outcome.error = QStringLiteral("The viewer closed before every point was written. Nothing was saved.");
  return outcome;
}
}  // namespace

void PclSaver::AddLastDisplayFrameData(std::shared_ptr<const WindowRecords> window) {
  last_display_ = std::move(window);
}

void PclSaver::ClearLastDisplayFrameData() { last_display_.reset(); }

int PclSaver::CurrentDisplaySize() const {
  return last_display_ ? int(std::min<uint64_t>(last_display_->RecordCount(), uint64_t(INT_MAX))) : 0;
}

void PclSaver::SetExportFileName(ExportFormat format, QString name) {
  export_names_[format == ExportFormat::kCsv ? 1 : 0] = name;
}

int PclSaver::SaveFrame(ExportFormat format) {
  QVector<PclPointDetail> records;
  if (last_display_) last_display_->AppendRecordsTo(records, nullptr);
  return SaveFrame(format, records);
}

int PclSaver::SaveFrame(ExportFormat format, const QVector<PclPointDetail>& records) {
  const ExportOutcome outcome = WriteExport(format, export_names_[format == ExportFormat::kCsv ? 1 : 0], records, {});
  ReportExport(outcome);
  return outcome.result;
}

bool PclSaver::RequestExport(ExportFormat format, QString name, std::function<void(ExportOutcome outcome)> done) {
  return StartExport(format, std::move(name), {}, last_display_, std::move(done));
}

bool PclSaver::RequestExport(ExportFormat format, QString name, QVector<PclPointDetail> records,
                             std::function<void(ExportOutcome outcome)> done) {
  return StartExport(format, std::move(name), std::move(records), nullptr, std::move(done));
}

bool PclSaver::StartExport(ExportFormat format, QString name, QVector<PclPointDetail> records,
                           std::shared_ptr<const WindowRecords> window,
                           std::function<void(ExportOutcome outcome)> done) {
  if (!running_.load() || IsExporting() || name.isEmpty()) return false;
  if (!export_thread_) {
    export_thread_ = new WorkerThread("PclExport");
    export_thread_->Start();
  }
  // The jobs own what they touch: the records (shared, never changed: the caller's copy detaches when it
  // changes) or the window (shared, never changed), the control, and the thread and mailbox, which the
  // destructor keeps until the thread has ended.
  std::shared_ptr<ExportControl> control = export_control_;
  WorkerThread* thread = export_thread_;
  // The answer runs on the asking thread, which also deletes the saver: the shut-down drops the answers first.
  PclSaver* saver = this;
  const bool asked = Ask(export_thread_, [format, name, records = std::move(records), window = std::move(window),
                                         control, thread, saver, done = std::move(done)]() mutable
                                         -> std::function<void()> {
    ExportOutcome outcome;
    // A window's records are decoded here, frame by frame: an exit waiting for the export keeps waiting while
    // frames are decoded, and stops the decode between frames once its time is up.
    const bool decoded = !window || window->AppendRecordsTo(records, [control, thread] {
      thread->MarkProgress();
      return !control->Stopping();
    });
    window.reset();
    if (!decoded) {
      outcome = StoppedBeforeWriting(name);
    } else {
      outcome = WriteExport(format, name, records, [control, thread]() -> QString {
        thread->MarkProgress();  // an exit waiting for the export keeps waiting while batches reach the disk
        return control->Stopping() ? QStringLiteral("the viewer closed before every point was written") : QString();
      });
    }
    records = QVector<PclPointDetail>();
    {
      std::lock_guard<std::mutex> l(control->lock);
      control->last = outcome;
    }
    return [saver, outcome, done] { saver->ExportAnswered(outcome, done); };
  });
  if (!asked) return false;
  export_path_ = name;
  export_wait_shown_ = false;
  if (!export_wait_timer_) {
    export_wait_timer_ = new QTimer(answers_);  // on the asking thread
    export_wait_timer_->setSingleShot(true);
    connect(export_wait_timer_, &QTimer::timeout, this, [this] {
      if (!IsExporting()) return;
      export_wait_shown_ = true;
      CoreServices::PrintToLabel2(QString("  Export: saving the points to \"%1\"").arg(export_path_));
    });
  }
  // A disk that answers at once never shows it.
  export_wait_timer_->start(kExportWaitTextMs);
  return true;
}

void PclSaver::ExportAnswered(const ExportOutcome& outcome, const std::function<void(ExportOutcome)>& done) {
  export_path_.clear();
  if (export_wait_timer_) export_wait_timer_->stop();
  ReportExport(outcome);
  // After a wait that the user was told of, where the points are now (a failure says itself).
  if (export_wait_shown_ && outcome.result >= 0)
    CoreServices::PrintToLabel2(QString("  Export: points saved to \"%1\"").arg(outcome.path));
  export_wait_shown_ = false;
  if (done) done(outcome);
}

void PclSaver::ReportExport(const ExportOutcome& outcome) {
  last_export_open_failed_ = outcome.open_failed;
  last_export_error_ = outcome.error;
  if (outcome.error.isEmpty()) return;
  // A failure with a reason is also said in the status bar; an empty list is the caller's message.
  CoreServices::PrintToLabel2("  Export failed: " + outcome.error);
  emit MsgExportFailed(outcome.error);
}
