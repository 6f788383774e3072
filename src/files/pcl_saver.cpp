#include "pcl_saver.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include "csv_saver_impl.h"
#include "las_saver_impl.h"
#include "pcl_saver_impl.h"
#include "status_bar_printer.h"
#include "viewer_core.h"

PclSaver::PclSaver() { constructor(); }

PclSaver::~PclSaver() {
  Shutdown();
  delete las_saver_;
  delete csv_saver_;
}

void PclSaver::constructor() {
  thread_ = new QThread;
  thread_->setObjectName("PclSaver");
  impl_ = new PclSaverImpl;
  impl_->moveToThread(thread_);
  connect(thread_, &QThread::finished, impl_, &QObject::deleteLater);
  connect(this, &PclSaver::MsgSaveTvkFrame, impl_, &PclSaverImpl::MsgSaveTvkHandle, Qt::QueuedConnection);
  connect(this, &PclSaver::MsgInitTvkHeader, impl_, &PclSaverImpl::MsgInitTvkHeaderHandle, Qt::QueuedConnection);
  connect(this, &PclSaver::MsgFinishTvkSaving, impl_, &PclSaverImpl::MsgFinishTvkSavingHandle,
          Qt::QueuedConnection);
  connect(impl_, &PclSaverImpl::MsgRecordFailed, this, &PclSaver::MsgRecordFailed);
  thread_->start(QThread::InheritPriority);
  las_saver_ = new LasSaverImpl;
  csv_saver_ = new CsvSaverImpl;
  if (ViewerCore* core = ViewerCore::Instance()) {
    QPointer<PclSaver> self(this);
    core->AddShutdownStep("PclSaver", [self] {
      if (self) self->Shutdown();
    });
  }
}

void PclSaver::Shutdown() {
  if (!thread_) return;
  RunOnRecorder([this] {
    impl_->FinishOnExit();
    final_path_ = impl_->GetTvkFileName();
  });
  QThread* t = thread_;
  thread_ = nullptr;
  t->quit();
  t->wait();  // the recorder is deleted as its thread finishes
  delete t;
  impl_ = nullptr;
}

bool PclSaver::RunOnRecorder(const std::function<void()>& work) {
  if (!impl_ || !thread_ || !thread_->isRunning()) return false;
  if (QThread::currentThread() == thread_) {
    work();
  } else {
    QMetaObject::invokeMethod(impl_, work, Qt::BlockingQueuedConnection);
  }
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
  if (impl_) impl_->TakeHeaderDevices();
  emit MsgInitTvkHeader();
}

void PclSaver::FinishTvkSaving() { emit MsgFinishTvkSaving(); }

int PclSaver::RenameTvkFile(QString path) {
  int result = -1;
  RunOnRecorder([&] { result = impl_->RenameTvkFile(path); });
  return result;
}

QString PclSaver::GetTvkFileName() { return impl_ ? impl_->GetTvkFileName() : final_path_; }

QString PclSaver::ProposedTvkFileName() {
  QString path = GetTvkFileName();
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
  impl_->SealFrame();
  emit MsgSaveTvkFrame();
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

int PclSaver::ExportResult(int result, const QString& error) {
  last_export_error_ = result < 0 ? error : QString();
  // A write error is reported here; an empty list or a file that cannot be opened is the caller's message.
  if (result < 0 && !error.isEmpty()) {
    StatusBarPrinter::print_to_label2("  Export failed: " + error);
    emit MsgExportFailed(error);
  }
  return result;
}
