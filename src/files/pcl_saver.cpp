/*
 * Records packets to a file and exports displayed points. Recording work is queued as jobs on one
 * recorder thread: requests such as SaveTvkFrame post a job and return, while InitTvkFile,
 * RenameTvkFile and TvkFileSize go through RunOnRecorder and wait for their answer behind whatever
 * was queued before. Exports to CSV and LAS run on the caller's thread instead. Shutdown finishes
 * the recording, joins the thread and deletes the implementation; jobs can no longer be queued
 * after that, but exports do not depend on the recorder.
 */
#include "pcl_saver.h"

#include <QPointer>
#include <pthread.h>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "csv_saver_impl.h"
#include "las_saver_impl.h"
#include "pcl_saver_impl.h"
#include "status_bar_printer.h"
#include "viewer_core.h"

// The recorder thread: runs the recorder's jobs one after another in the order they were posted. A joinable
// standard thread with its own queue (standard mutex and condition variable) keeps every hand-over between
// producer, GUI and recorder visible to ThreadSanitizer and independent of any event loop.
class PclRecorderThread {
 public:
  PclRecorderThread() : thread_([this] { Run(); }) { pthread_setname_np(thread_.native_handle(), "PclSaver"); }
  ~PclRecorderThread() { StopAndJoin(); }

  // False once the thread has been told to stop.
  bool Post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return false;
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
  }
  // Runs the jobs posted so far, then ends the thread and joins it.
  void StopAndJoin() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    // Shutdown stops the thread and then deletes the object, so the destructor comes here a second
    // time and finds nothing left to join.
    if (thread_.joinable()) thread_.join();
  }
  bool IsCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void Run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // The thread ends only when the queue is empty, even if told to stop: with two jobs left,
        // both run before this return.
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Runs with the lock released, so other threads, and the job itself, can post meanwhile.
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts after the members above exist
};

PclSaver::PclSaver() { constructor(); }

PclSaver::~PclSaver() {
  Shutdown();
  delete las_saver_;
  delete csv_saver_;
}

void PclSaver::constructor() {
  impl_ = new PclSaverImpl;
  // Failures are reported from the recorder thread; receivers in other threads get them queued.
  connect(impl_, &PclSaverImpl::MsgRecordFailed, this, &PclSaver::MsgRecordFailed, Qt::DirectConnection);
  thread_ = new PclRecorderThread;
  las_saver_ = new LasSaverImpl;
  csv_saver_ = new CsvSaverImpl;
  if (ViewerCore* core = ViewerCore::Instance()) {
    QPointer<PclSaver> self(this);
    // The step may outlive this saver, and the guarded pointer is null by then. If both the step
    // and the destructor call Shutdown, the second call finds no thread and returns.
    core->AddShutdownStep("PclSaver", [self] {
      if (self) self->Shutdown();
    });
  }
}

// The closing job runs behind the work queued earlier and keeps the file's path, which
// GetTvkFileName still returns once impl_ is gone. Must not be called on the recorder thread,
// which cannot join itself.
void PclSaver::Shutdown() {
  if (!thread_) return;
  RunOnRecorder([this] {
    impl_->FinishOnExit();
    final_path_ = impl_->GetTvkFileName();
  });
  PclRecorderThread* t = thread_;
  thread_ = nullptr;
  t->StopAndJoin();
  delete t;
  // Deleted only after the join, because queued jobs hold this raw pointer.
  delete impl_;
  impl_ = nullptr;
}

void PclSaver::Post(std::function<void()> job) {
  if (thread_) thread_->Post(std::move(job));
}

// Runs work on the recorder thread and returns when it is done. False means it did not run, and
// callers then return the value they started with, such as -1 or 0.
bool PclSaver::RunOnRecorder(const std::function<void()>& work) {
  if (!impl_ || !thread_) return false;
  // Waiting here for a job queued on this same thread would never end, so the work is run
  // directly.
  if (thread_->IsCurrent()) {
    work();
    return true;
  }
  // Queued behind every request posted before it, then waited for.
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  // Capturing by reference holds because this call does not return before the job has run.
  if (!thread_->Post([&work, &done] {
        work();
        done.set_value();
      })) {
    return false;
  }
  finished.wait();
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// Recording

int PclSaver::InitTvkFile() {
  int result = -1;
  RunOnRecorder([&] { result = impl_->InitTvkFile(); });
  return result;
}

void PclSaver::InitTvkSaving() {
  if (!impl_) return;
  // Runs on the caller's thread ahead of the post, so it is complete before the header job can
  // start.
  impl_->TakeHeaderDevices();
  emit MsgInitTvkHeader();
  PclSaverImpl* impl = impl_;
  Post([impl] { impl->MsgInitTvkHeaderHandle(); });
}

void PclSaver::FinishTvkSaving() {
  if (!impl_) return;
  emit MsgFinishTvkSaving();
  PclSaverImpl* impl = impl_;
  Post([impl] { impl->MsgFinishTvkSavingHandle(); });
}

int PclSaver::RenameTvkFile(QString path) {
  int result = -1;
  RunOnRecorder([&] { result = impl_->RenameTvkFile(path); });
  return result;
}

QString PclSaver::GetTvkFileName() { return impl_ ? impl_->GetTvkFileName() : final_path_; }

QString PclSaver::ProposedTvkFileName() {
  QString path = GetTvkFileName();
  // Only the ending is swapped: "a.tmp.tmp" becomes "a.tmp.tvk".
  if (path.endsWith(".tmp")) path.replace(path.size() - 4, 4, ".tvk");
  return path;
}

qint64 PclSaver::TvkFileSize() {
  qint64 size = 0;
  RunOnRecorder([&] { size = impl_->TvkFileSize(); });
  return size;
}

void PclSaver::SetTvkSaveFilePath(QString folder) {
  if (impl_) impl_->SetTvkSaveFilePath(folder);
}

QString PclSaver::TvkSaveFilePath() const { return impl_ ? impl_->TvkSaveFilePath() : QString(); }

void PclSaver::SetDeviceIndexList(QList<Tvk11DeviceInfo> list) {
  if (impl_) impl_->SetDeviceIndexList(list);
}

void PclSaver::SetRecordStatus(bool status) { emit MsgRecordStatusChanged(status); }

QString PclSaver::LastRecordError() const { return impl_ ? impl_->LastError() : QString(); }

void PclSaver::ClearLastFrame() {
  if (impl_) impl_->ClearLastFrame();
}

void PclSaver::AddCurrentFrameData(SelfAdaptBuffer* packets) {
  if (impl_) impl_->AddCurrentFrameData(packets);
}

void PclSaver::SaveTvkFrame() {
  if (!impl_) return;
  // Sealing comes before the post, so it is done by the time the job can run. Sealed inside the
  // job, the frame could still take packets added after this call.
  impl_->SealFrame();
  emit MsgSaveTvkFrame();
  PclSaverImpl* impl = impl_;
  Post([impl] { impl->MsgSaveTvkHandle(); });
}

// ---------------------------------------------------------------------------------------------------------
// Export

void PclSaver::AddLastDisplayFrameData(QVector<PclPointDetail> records) { last_display_records_ = std::move(records); }

void PclSaver::ClearLastDisplayFrameData() { last_display_records_.clear(); }

int PclSaver::CurrentDisplaySize() const { return last_display_records_.size(); }

void PclSaver::SetCsvFileName(QString name) { csv_saver_->SetCsvFileName(name); }

void PclSaver::SetLasFileName(QString name) { las_saver_->SetLasFileName(name); }

int PclSaver::SaveCsvFrame() { return SaveCsvFrame(last_display_records_); }

int PclSaver::SaveLasFrame() { return SaveLasFrame(last_display_records_); }

int PclSaver::SaveCsvFrame(const QVector<PclPointDetail>& records) {
  const int result = csv_saver_->SaveFrameToCsv(&records);
  return ExportResult(result, csv_saver_->LastError());
}

int PclSaver::SaveLasFrame(const QVector<PclPointDetail>& records) {
  const int result = las_saver_->SaveFrameToLas(&records);
  return ExportResult(result, las_saver_->LastError());
}

// Hands the saver's result back unchanged and keeps the error text for later; a successful export
// clears the text of an earlier failure.
int PclSaver::ExportResult(int result, const QString& error) {
  last_export_error_ = result < 0 ? error : QString();
  // A write error is reported here; an empty list or a file that cannot be opened is the caller's message.
  if (result < 0 && !error.isEmpty()) {
    StatusBarPrinter::print_to_label2("  Export failed: " + error);
    emit MsgExportFailed(error);
  }
  return result;
}
