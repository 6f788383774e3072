#include "pcl_saver_impl.h"

#include <QDateTime>
#include <QFileInfo>
#include <algorithm>

#include "base/core_services.h"
#include "base/file_write.h"
#include "base/self_adapt_buffer.h"
#include "recording_format.h"

namespace {
constexpr size_t kSpareBufferCount = 8;
constexpr uint64_t kMaxReservedFrame = 64ull << 20;
constexpr int kMaxNameAttempts = 10000;

// "<folder>/<stamp>.tmp", or with "_2", "_3", ... when a recording of that name (".tmp" or ".tvk") exists.
QString SuffixedBase(const QString& base, int attempt) {
  return attempt <= 1 ? base : QString("%1_%2").arg(base).arg(attempt);
}
}  // namespace

PclSaverImpl::PclSaverImpl() : frame_buffer_(new SelfAdaptBuffer) {}

PclSaverImpl::~PclSaverImpl() = default;

// ---------------------------------------------------------------------------------------------------------
// Frame producer side

std::unique_ptr<SelfAdaptBuffer> PclSaverImpl::TakeSpareLocked() {
  std::unique_ptr<SelfAdaptBuffer> b;
  if (spare_.empty()) {
    b = std::make_unique<SelfAdaptBuffer>();
  } else {
    b = std::move(spare_.back());
    spare_.pop_back();
    b->Clear();
  }
  // Room for a frame as large as the largest so far, taken at once: a frame collected into a buffer that
  // grows step by step copies its bytes again at every step and touches fresh pages each time. An odd huge
  // frame does not make every buffer huge.
  const uint64_t want = std::min(largest_frame_ + largest_frame_ / 4, kMaxReservedFrame);
  if (b->Capacity() < want) b->Reserve(want);  // on failure the buffer grows as it is filled
  return b;
}

void PclSaverImpl::ClearLastFrame() {
  std::unique_lock<std::mutex> lock(frame_lock_);
  frame_buffer_->Clear();
}

int PclSaverImpl::AddCurrentFrameData(SelfAdaptBuffer* packets) {
  if (!packets) return -1;
  std::unique_lock<std::mutex> lock(frame_lock_);
  if (frame_buffer_->InputData(packets) < 0) {
    lock.unlock();
    const QString reason = "out of memory while collecting a recording frame";
    {
      std::unique_lock<std::mutex> file_lock(file_lock_);
      last_error_ = reason;
    }
    CoreServices::PrintToLabel2("  Record error: " + reason);
    return -1;
  }
  return 1;
}

void PclSaverImpl::TakeHeaderDevices() {
  std::unique_lock<std::mutex> lock(list_lock_);
  if (header_devices_taken_) return;
  header_devices_ = device_list_;
  header_devices_taken_ = true;
}

void PclSaverImpl::SealFrame() {
  TakeHeaderDevices();
  bool overflow = false;
  {
    std::unique_lock<std::mutex> lock(frame_lock_);
    const uint64_t size = frame_buffer_->Size();
    largest_frame_ = std::max(largest_frame_, size);
    if (sealed_bytes_ + size > kMaxPendingBytes) {
      // The disk cannot keep up: this frame goes out without packages rather than exhausting memory.
      dropped_bytes_ += size;
      overflow = true;
      frame_buffer_->Clear();
      sealed_.push_back(TakeSpareLocked());
    } else {
      sealed_bytes_ += size;
      sealed_.push_back(std::move(frame_buffer_));
      frame_buffer_ = TakeSpareLocked();
    }
  }
  if (overflow) CoreServices::PrintToLabel2("  Record error: the disk cannot keep up, packages dropped");
}

void PclSaverImpl::DiscardSealedFrames() {
  std::unique_lock<std::mutex> lock(frame_lock_);
  sealed_.clear();
  sealed_bytes_ = 0;
}

uint64_t PclSaverImpl::PendingBytes() const {
  std::unique_lock<std::mutex> lock(frame_lock_);
  return sealed_bytes_ + frame_buffer_->Size();
}

// ---------------------------------------------------------------------------------------------------------
// Recorder thread

void PclSaverImpl::MsgSaveTvkHandle() {
  std::unique_ptr<SelfAdaptBuffer> frame;
  {
    std::unique_lock<std::mutex> lock(frame_lock_);
    if (sealed_.empty()) {
      // A request that was not sealed by the producer takes whatever has been collected.
      sealed_.push_back(std::move(frame_buffer_));
      sealed_bytes_ += sealed_.back()->Size();
      largest_frame_ = std::max(largest_frame_, sealed_.back()->Size());
      frame_buffer_ = TakeSpareLocked();
    }
    frame = std::move(sealed_.front());
    sealed_.pop_front();
    sealed_bytes_ -= frame->Size();
  }
  QString failure;
  {
    std::unique_lock<std::mutex> lock(file_lock_);
    if (file_.isOpen() && !failed_) {
      bool ok = true;
      if (write_offset_ == 0 && file_.pos() == 0) ok = WriteHeader();
      if (ok) SaveFrameToTvk11(*frame);
      if (failed_) failure = last_error_;
    }
  }
  frame->Clear();
  {
    std::unique_lock<std::mutex> lock(frame_lock_);
    if (spare_.size() < kSpareBufferCount) spare_.push_back(std::move(frame));
  }
  if (!failure.isEmpty()) emit MsgRecordFailed(failure);
}

void PclSaverImpl::MsgInitTvkHeaderHandle() {
  QString failure;
  {
    std::unique_lock<std::mutex> lock(file_lock_);
    // Only an empty file gets a header: rewriting it behind frames would corrupt the recording.
    if (!file_.isOpen() || failed_ || file_.pos() != 0) return;
    WriteHeader();
    if (failed_) failure = last_error_;
  }
  if (!failure.isEmpty()) emit MsgRecordFailed(failure);
}

void PclSaverImpl::MsgFinishTvkSavingHandle() {
  std::unique_lock<std::mutex> lock(file_lock_);
  FinishFile();
}

bool PclSaverImpl::WriteAll(const uint8_t* data, qint64 length) {
  if (length == 0) return true;
  QString why;
  if (file_write::WriteFully(file_, reinterpret_cast<const char*>(data), length, &why)) return true;
  FailRecording(QString("writing %1 failed: %2").arg(QFileInfo(current_path_).fileName(), why));
  return false;
}

bool PclSaverImpl::WriteHeader() {
  write_offset_ = 0;
  frame_counter_ = 0;
  TakeHeaderDevices();  // a request that was not sealed by a producer takes the list now
  QList<Tvk11DeviceInfo> devices;
  {
    std::unique_lock<std::mutex> lock(list_lock_);
    devices = header_devices_;
  }
  const int n = std::min(devices.size(), 255);
  QByteArray header = tvk_format::Ver11FileHeader(static_cast<uint8_t>(n));
  header.reserve(header.size() + n * tvk_format::kVer11DeviceRecordSize);
  for (int i = 0; i < n; ++i) {
    header.append(reinterpret_cast<const char*>(&devices[i]), sizeof(Tvk11DeviceInfo));
  }
  if (!WriteAll(reinterpret_cast<const uint8_t*>(header.constData()), header.size())) return false;
  write_offset_ = static_cast<uint64_t>(header.size());
  return true;
}

bool PclSaverImpl::SaveFrameToTvk11(const SelfAdaptBuffer& packages) {
  uint8_t header[tvk_format::kVer11FrameHeaderSize];
  const uint64_t next = write_offset_ + tvk_format::kVer11FrameHeaderSize + packages.Size();
  tvk_format::WriteU64(header, write_offset_);
  tvk_format::WriteU64(header + 8, next);
  tvk_format::WriteU64(header + 16, frame_counter_);
  if (!WriteAll(header, sizeof(header))) return false;
  if (!WriteAll(packages.Data(), static_cast<qint64>(packages.Size()))) return false;
  ++frame_counter_;
  write_offset_ = next;
  return true;
}

void PclSaverImpl::FailRecording(const QString& reason) {
  failed_ = true;
  last_error_ = reason;
  // Cut a partly written frame so that the file ends with the last complete frame and stays readable.
  file_.resize(static_cast<qint64>(write_offset_));
  file_.close();
  CoreServices::PrintToLabel2("  Record stopped: " + reason);
}

void PclSaverImpl::FinishFile() {
  if (file_.isOpen()) file_.close();
  if (!current_path_.isEmpty()) {
    QFileInfo info(current_path_);
    if (info.exists() && info.isFile() && info.size() == 0) QFile::remove(current_path_);
  }
  write_offset_ = 0;
  frame_counter_ = 0;
}

// ---------------------------------------------------------------------------------------------------------
// File operations routed to the recorder thread

int PclSaverImpl::InitTvkFile() {
  std::unique_lock<std::mutex> lock(file_lock_);
  const QString stamp = QDateTime::currentDateTime().toString("yyyy-MM-dd hh-mm-ss");
  if (record_folder_.isEmpty() || !QFileInfo(record_folder_ + "/").isDir()) return -2;
  if (file_.isOpen()) FinishFile();
  const QString base = record_folder_ + "/" + stamp;
  for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
    const QString candidate = SuffixedBase(base, attempt);
    const QString tmp = candidate + ".tmp";
    if (QFileInfo::exists(tmp) || QFileInfo::exists(candidate + ".tvk")) continue;
    file_.setFileName(tmp);
    // NewOnly never truncates: a recording made in the same second keeps its data.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
      if (QFileInfo::exists(tmp)) continue;
      last_error_ = file_.errorString();
      return -1;
    }
    current_path_ = tmp;
    {
      std::unique_lock<std::mutex> list_lock(list_lock_);
      header_devices_taken_ = false;
    }
    write_offset_ = 0;
    frame_counter_ = 0;
    failed_ = false;
    last_error_.clear();
    return 1;
  }
  last_error_ = "no free recording name";
  return -1;
}

int PclSaverImpl::RenameTvkFile(const QString& path) {
  std::unique_lock<std::mutex> lock(file_lock_);
  if (file_.isOpen()) FinishFile();
  if (current_path_.isEmpty() || path.isEmpty()) return -1;
  // QFile::rename never replaces an existing file.
  if (!QFile::rename(current_path_, path)) return -1;
  current_path_ = path;
  return 1;
}

qint64 PclSaverImpl::TvkFileSize() {
  std::unique_lock<std::mutex> lock(file_lock_);
  if (current_path_.isEmpty()) return 0;
  QFileInfo info(current_path_);
  return info.exists() ? info.size() : 0;
}

void PclSaverImpl::FinishOnExit() {
  std::unique_lock<std::mutex> lock(file_lock_);
  if (!file_.isOpen()) return;
  FinishFile();
  QFileInfo info(current_path_);
  if (!info.exists() || !current_path_.endsWith(".tmp")) return;
  const QString base = current_path_.left(current_path_.size() - 4);
  for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
    const QString target = SuffixedBase(base, attempt) + ".tvk";
    if (QFileInfo::exists(target)) continue;
    if (QFile::rename(current_path_, target)) current_path_ = target;
    return;
  }
}

// ---------------------------------------------------------------------------------------------------------
// State

QString PclSaverImpl::GetTvkFileName() const {
  std::unique_lock<std::mutex> lock(file_lock_);
  return current_path_;
}

void PclSaverImpl::SetTvkSaveFilePath(const QString& folder) {
  std::unique_lock<std::mutex> lock(file_lock_);
  record_folder_ = folder;
}

QString PclSaverImpl::TvkSaveFilePath() const {
  std::unique_lock<std::mutex> lock(file_lock_);
  return record_folder_;
}

void PclSaverImpl::SetDeviceIndexList(const QList<Tvk11DeviceInfo>& list) {
  std::unique_lock<std::mutex> lock(list_lock_);
  device_list_ = list;
}

bool PclSaverImpl::IsFileOpen() const {
  std::unique_lock<std::mutex> lock(file_lock_);
  return file_.isOpen();
}

QString PclSaverImpl::LastError() const {
  std::unique_lock<std::mutex> lock(file_lock_);
  return last_error_;
}
