#include "pcl_saver_impl.h"

#include <sys/uio.h>

#include <QDateTime>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <new>

#include "base/core_services.h"
#include "base/file_write.h"
#include "base/self_adapt_buffer.h"
#include "base/soft_check.h"
#include "files/files_log.h"
#include "frame_list.h"
#include "recording_format.h"

namespace {
constexpr uint64_t kMinRoom = 64 << 10;
// A producer that runs more than kRunAheadBytes ahead of the recorder waits for it, at most kRunAheadWait per
// frame. Every byte a producer gets ahead is held in a hand-over buffer, and a recording's buffers are fresh
// memory whose every page costs a fault when first touched (on a virtual machine the fault costs as much as
// writing the page to a memory file system several times): a producer 16 MiB ahead made a fast recording
// fault in some 4,000 pages and run a fifth slower. Held to about a frame of a full hub ahead, the producer
// keeps reusing the same few buffers, and the frames reach the file while their bytes are still in the
// cache. A live hub fills about 30 MB/s, so only a recorder that cannot keep up makes the frame producer wait.
constexpr uint64_t kRunAheadBytes = 2ull << 20;
constexpr auto kRunAheadWait = std::chrono::milliseconds(5);
// A recorder that stalls (a disk that does not take the bytes for a while) gets a longer backlog: the
// producer waits only briefly until kBacklogBytes are pending, then at most kBacklogWait per frame. Its
// frames grow meanwhile; no package is dropped for it.
constexpr uint64_t kBacklogBytes = 16ull << 20;
constexpr auto kBacklogWait = std::chrono::milliseconds(50);
// Buffers kept for the next hand-overs: as many as the frames in flight take, so that a recording at full
// speed touches a fixed set of pages instead of freeing and faulting in fresh ones. Let go when it ends.
constexpr uint64_t kMaxSpareBytes = kBacklogBytes + (32ull << 20);
constexpr size_t kMaxSpareBuffers = 4096;
constexpr int kMaxNameAttempts = 10000;

// "<folder>/<stamp>.tmp", or with "_2", "_3", ... when a recording of that name (".tmp" or ".tvk") exists.
QString SuffixedBase(const QString& base, int attempt) {
  return attempt <= 1 ? base : QString("%1_%2").arg(base).arg(attempt);
}
}  // namespace

const uint64_t PclSaverImpl::kMaxFramePackageBytes = tvk_format::kMaxFrameLength - tvk_format::kVer11FrameHeaderSize;

PclSaverImpl::PclSaverImpl(uint64_t max_frame_bytes)
    : max_frame_bytes_(std::max<uint64_t>(max_frame_bytes, uint64_t(tvk_format::PackageLength(2)))),
      spare_(kMaxSpareBuffers, kMaxSpareBytes) {}

PclSaverImpl::~PclSaverImpl() = default;

// ---------------------------------------------------------------------------------------------------------
// Frame producer side

uint64_t PclSaverImpl::PartRoom::operator()(const std::unique_ptr<SelfAdaptBuffer>& part) const {
  return part ? part->Capacity() : 0;
}

std::unique_ptr<SelfAdaptBuffer> PclSaverImpl::TakeSpareLocked(uint64_t room) {
  // The buffer written last: its pages are the likeliest to be in the cache still.
  std::unique_ptr<SelfAdaptBuffer> b = spare_.Take();
  if (!b) {
    b.reset(new (std::nothrow) SelfAdaptBuffer);
    if (!b) return b;
  }
  // Room at once: a buffer that grows step by step as it is filled copies its bytes again at every step.
  if (b->Capacity() < room) b->Reserve(room);  // on failure the buffer grows as it is filled
  return b;
}

void PclSaverImpl::RecycleLocked(Frame& frame) {
  for (Part& part : frame.parts) {
    if (!part.own) continue;  // a shared stretch: its buffer goes back to whoever shares it
    part.own->Clear();
    spare_.Give(std::move(part.own));  // when the pool is full the buffer is freed
  }
  frame.parts.clear();
  frame.bytes = 0;
}

void PclSaverImpl::ClearLastFrame() {
  std::unique_lock<std::mutex> lock(frame_lock_);
  RecycleLocked(building_);
}

int PclSaverImpl::AddCurrentFrameData(SelfAdaptBuffer* packets) {
  if (TVK_FAIL_IF(!packets, lcFiles, "no packet buffer")) return -1;
  const uint64_t size = packets->Size();
  if (size == 0) return 1;
  std::unique_lock<std::mutex> lock(frame_lock_);
  // The producer's buffer joins the frame as it is; the producer goes on with an empty one of about the same
  // room, so neither side copies the packages nor touches fresh pages for them.
  std::unique_ptr<SelfAdaptBuffer> empty = TakeSpareLocked(std::max(size + size / 4, kMinRoom));
  if (!empty) {
    lock.unlock();
    const QString reason = "out of memory while collecting a recording frame";
    SetLastError(reason);
    CoreServices::PrintToLabel2("  Record error: " + reason);
    return -1;
  }
  empty->Swap(*packets);
  building_.bytes += size;
  Part part;
  part.own = std::move(empty);
  building_.parts.push_back(std::move(part));
  return 1;
}

void PclSaverImpl::AddCurrentFrameSlice(std::shared_ptr<const SelfAdaptBuffer> bytes, uint64_t offset,
                                        uint64_t length) {
  if (!bytes || offset > bytes->Size() || length == 0) return;
  Part part;
  part.shared = std::move(bytes);
  part.offset = offset;
  part.length = std::min(length, part.shared->Size() - offset);
  std::unique_lock<std::mutex> lock(frame_lock_);
  building_.bytes += part.length;
  building_.parts.push_back(std::move(part));
}

void PclSaverImpl::TakeHeaderDevices() {
  std::unique_lock<std::mutex> lock(list_lock_);
  if (header_devices_taken_) return;
  header_devices_ = device_list_;
  header_devices_taken_ = true;
}

std::vector<PclSaverImpl::Frame> PclSaverImpl::SplitLocked(Frame frame, uint64_t max_bytes) {
  std::vector<Frame> out;
  Frame current;
  for (Part& part : frame.parts) {
    const uint64_t size = part.Size();
    if (current.bytes + size > max_bytes && current.bytes > 0 && size <= max_bytes) {
      out.push_back(std::move(current));
      current = Frame();
    }
    if (current.bytes + size <= max_bytes) {
      current.bytes += size;
      current.parts.push_back(std::move(part));
      continue;
    }
    // A part longer than the room left: shared, and cut into stretches between its packages (each its
    // device-index byte and packet), without copying them.
    std::shared_ptr<const SelfAdaptBuffer> shared =
        part.own ? std::shared_ptr<const SelfAdaptBuffer>(std::move(part.own)) : part.shared;
    const uint64_t base = part.own ? 0 : part.offset;
    const uint8_t* data = shared->Data() + base;
    for (uint64_t pos = 0; pos < size;) {
      const uint64_t room = max_bytes - current.bytes;
      uint64_t take = 0;
      while (pos + take < size) {
        const uint64_t left = size - pos - take;
        const int length = left >= uint64_t(tvk_format::kMinPackageSize)
                               ? tvk_format::PackageLength(data[pos + take + tvk_format::kPackageDataTypePos])
                               : -1;
        const uint64_t package = length > 0 ? std::min<uint64_t>(uint64_t(length), left) : left;
        if (take + package > room) {
          // Only bytes that are no package fit into no frame: they go as they are.
          if (take == 0 && current.bytes == 0) take = std::min(package, room);
          break;
        }
        take += package;
      }
      if (take == 0) {
        out.push_back(std::move(current));
        current = Frame();
        continue;
      }
      Part piece;
      piece.shared = shared;
      piece.offset = base + pos;
      piece.length = take;
      current.bytes += take;
      current.parts.push_back(std::move(piece));
      pos += take;
    }
  }
  if (current.bytes > 0 || out.empty()) out.push_back(std::move(current));
  return out;
}

int PclSaverImpl::SealFrame(Seal how) {
  TakeHeaderDevices();
  bool overflow = false;
  if (how == Seal::kWaitForRoom && !sealed_.WaitForRoom(kRunAheadBytes, kRunAheadWait))
    sealed_.WaitForRoom(kBacklogBytes, kBacklogWait - kRunAheadWait);
  const bool requested = how != Seal::kByRecorder;
  int sealed = 1;
  {
    std::unique_lock<std::mutex> lock(frame_lock_);
    if (sealed_.Held() + building_.bytes > kMaxPendingBytes) {
      // The disk cannot keep up: this frame goes out without packages rather than exhausting memory.
      dropped_bytes_ += building_.bytes;
      overflow = true;
      RecycleLocked(building_);
      Frame empty;
      empty.requested = requested;
      sealed_.Push(std::move(empty), 0);
    } else if (building_.bytes > max_frame_bytes_) {
      // Longer than a reader accepts: as many frames as it takes.
      std::vector<Frame> frames = SplitLocked(std::move(building_), max_frame_bytes_);
      building_ = Frame();
      sealed = int(frames.size());
      for (Frame& f : frames) {
        const uint64_t bytes = f.bytes;
        f.requested = requested;
        sealed_.Push(std::move(f), bytes);
      }
    } else {
      const uint64_t bytes = building_.bytes;
      building_.requested = requested;
      sealed_.Push(std::move(building_), bytes);
      building_ = Frame();
    }
  }
  if (overflow) CoreServices::PrintToLabel2("  Record error: the disk cannot keep up, packages dropped");
  return sealed;
}

void PclSaverImpl::DiscardSealedFrames() {
  sealed_.Clear();
}

namespace {
int64_t SteadyNs() {
  const auto since_epoch = std::chrono::steady_clock::now().time_since_epoch();
  return int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}
}  // namespace

uint64_t PclSaverImpl::FramesToWrite() const { return uint64_t(sealed_.Waiting()) + (writing_frame_.load() ? 1 : 0); }

int64_t PclSaverImpl::DiskWaitMs() const {
  const int64_t since = disk_since_ns_.load();
  if (since == 0) return -1;
  return std::max<int64_t>(0, (SteadyNs() - since) / 1000000);
}

namespace {
// Marks a file operation in progress for DiskWaitMs().
class DiskWait {
 public:
  explicit DiskWait(std::atomic<int64_t>& since) : since_(since) {
    since_.store(SteadyNs());
  }
  ~DiskWait() { since_.store(0); }
  DiskWait(const DiskWait&) = delete;
  DiskWait& operator=(const DiskWait&) = delete;

 private:
  std::atomic<int64_t>& since_;
};
}  // namespace

uint64_t PclSaverImpl::PendingBytes() const {
  std::unique_lock<std::mutex> lock(frame_lock_);
  return sealed_.Held() + building_.bytes;
}

// ---------------------------------------------------------------------------------------------------------
// Recorder thread

void PclSaverImpl::WriteSealedFrames() {
  bool requested = false;
  while (WriteNextFrame(&requested))
    if (requested) ++written_ahead_;
}

void PclSaverImpl::MsgSaveTvkHandle() {
  if (written_ahead_ > 0) {
    --written_ahead_;  // its frame went out with a last frame
    return;
  }
  WriteNextFrame(nullptr);
}

bool PclSaverImpl::WriteNextFrame(bool* requested) {
  Frame frame;
  {
    std::unique_lock<std::mutex> lock(frame_lock_);
    if (std::optional<HandOverQueue<Frame>::Entry> sealed = sealed_.TryPop()) {
      frame = std::move(sealed->item);
      writing_frame_.store(true);
      sealed_.Done(sealed->weight);  // the producer may go on
      if (requested) *requested = frame.requested;
    } else if (requested) {
      return false;
    } else {
      // A request that was not sealed by the producer takes whatever has been collected.
      frame = std::move(building_);
      building_ = Frame();
    }
  }
  QString failure;
  {
    std::unique_lock<std::mutex> lock(file_lock_);
    if (file_.isOpen() && !failed_) {
      bool ok = true;
      if (write_offset_ == 0) ok = WriteHeader();
      if (ok) SaveFrameToTvk11(frame);
      if (failed_) failure = LastError();
    }
  }
  writing_frame_.store(false);
  {
    std::unique_lock<std::mutex> lock(frame_lock_);
    RecycleLocked(frame);
  }
  if (!failure.isEmpty()) emit MsgRecordFailed(failure);
  return true;
}

void PclSaverImpl::MsgInitTvkHeaderHandle() {
  QString failure;
  {
    std::unique_lock<std::mutex> lock(file_lock_);
    // Only an empty file gets a header: rewriting it behind frames would corrupt the recording.
    if (!file_.isOpen() || failed_ || write_offset_ != 0) return;
    WriteHeader();
    if (failed_) failure = LastError();
  }
  if (!failure.isEmpty()) emit MsgRecordFailed(failure);
}

void PclSaverImpl::MsgFinishTvkSavingHandle() {
  {
    std::unique_lock<std::mutex> lock(file_lock_);
    FinishFile();
  }
  spare_.Clear();
}

bool PclSaverImpl::WriteBlocks(const iovec* blocks, int count) {
  DiskWait wait(disk_since_ns_);
  QString why;
  if (file_write::WriteFully(file_.handle(), blocks, count, &why)) return true;
  FailRecording(QString("writing %1 failed: %2").arg(QFileInfo(GetTvkFileName()).fileName(), why));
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
  const iovec block = {header.data(), size_t(header.size())};
  if (!WriteBlocks(&block, 1)) return false;
  write_offset_ = static_cast<uint64_t>(header.size());
  return true;
}

bool PclSaverImpl::SaveFrameToTvk11(const Frame& frame) {
  uint8_t header[tvk_format::kVer11FrameHeaderSize];
  const uint64_t next = write_offset_ + tvk_format::kVer11FrameHeaderSize + frame.bytes;
  tvk_format::WriteU64(header, write_offset_);
  tvk_format::WriteU64(header + 8, next);
  tvk_format::WriteU64(header + 16, frame_counter_);
  // The frame header and the producers' buffers in one gathering write: no copy into a frame buffer first.
  std::vector<iovec> blocks;
  blocks.reserve(frame.parts.size() + 1);
  blocks.push_back({header, sizeof(header)});
  for (const Part& part : frame.parts) {
    blocks.push_back({const_cast<uint8_t*>(part.Data()), size_t(part.Size())});
  }
  if (!WriteBlocks(blocks.data(), int(blocks.size()))) return false;
  ++frame_counter_;
  write_offset_ = next;
  return true;
}

void PclSaverImpl::FailRecording(const QString& reason) {
  failed_ = true;
  SetLastError(reason);
  // Cut a partly written frame so that the file ends with the last complete frame and stays readable.
  file_.resize(static_cast<qint64>(write_offset_));
  file_.close();
  CoreServices::PrintToLabel2("  Record stopped: " + reason);
}

void PclSaverImpl::FinishFile() {
  DiskWait wait(disk_since_ns_);
  if (file_.isOpen()) file_.close();
  const QString path = GetTvkFileName();
  if (!path.isEmpty()) {
    QFileInfo info(path);
    if (info.exists() && info.isFile() && info.size() == 0) QFile::remove(path);
  }
  write_offset_ = 0;
  frame_counter_ = 0;
}

// ---------------------------------------------------------------------------------------------------------
// File operations routed to the recorder thread

int PclSaverImpl::InitTvkFile() {
  std::unique_lock<std::mutex> lock(file_lock_);
  const QString stamp = QDateTime::currentDateTime().toString("yyyy-MM-dd hh-mm-ss");
  const QString folder = TvkSaveFilePath();
  if (folder.isEmpty() || !QFileInfo(folder + "/").isDir()) return -2;
  if (file_.isOpen()) FinishFile();
  const QString base = folder + "/" + stamp;
  for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
    const QString candidate = SuffixedBase(base, attempt);
    const QString tmp = candidate + ".tmp";
    if (QFileInfo::exists(tmp) || QFileInfo::exists(candidate + ".tvk")) continue;
    file_.setFileName(tmp);
    // NewOnly never truncates: a recording made in the same second keeps its data.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
      if (QFileInfo::exists(tmp)) continue;
      SetLastError(file_.errorString());
      return -1;
    }
    SetCurrentPath(tmp);
    {
      std::unique_lock<std::mutex> list_lock(list_lock_);
      header_devices_taken_ = false;
    }
    write_offset_ = 0;
    frame_counter_ = 0;
    failed_ = false;
    SetLastError(QString());
    return 1;
  }
  SetLastError("no free recording name");
  return -1;
}

int PclSaverImpl::RenameRecording(const QString& from, const QString& to) {
  std::unique_lock<std::mutex> lock(file_lock_);
  if (TVK_FAIL_IF(from.isEmpty() || to.isEmpty(), lcFiles, "the recording or its new name is empty")) return -1;
  const bool current = from == GetTvkFileName();
  if (current && file_.isOpen()) FinishFile();
  // QFile::rename never replaces an existing file.
  if (TVK_FAIL_IF(!QFile::rename(from, to), lcFiles, "the recording could not be renamed")) return -1;
  if (current) SetCurrentPath(to);
  return 1;
}

qint64 PclSaverImpl::TvkFileSize() {
  std::unique_lock<std::mutex> lock(file_lock_);
  const QString path = GetTvkFileName();
  if (path.isEmpty()) return 0;
  QFileInfo info(path);
  return info.exists() ? info.size() : 0;
}

void PclSaverImpl::FinishOnExit() {
  std::unique_lock<std::mutex> lock(file_lock_);
  if (file_.isOpen()) FinishFile();
  // An open recording, or one that was finished but whose naming had not come to its end: its date-time name.
  const QString path = GetTvkFileName();
  if (!path.endsWith(".tmp") || !QFileInfo(path).isFile()) return;
  const QString base = path.left(path.size() - 4);
  for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
    const QString target = SuffixedBase(base, attempt) + ".tvk";
    if (QFileInfo::exists(target)) continue;
    if (QFile::rename(path, target)) SetCurrentPath(target);
    return;
  }
}

// ---------------------------------------------------------------------------------------------------------
// State

QString PclSaverImpl::GetTvkFileName() const {
  std::lock_guard<std::mutex> lock(state_lock_);
  return current_path_;
}

void PclSaverImpl::SetCurrentPath(const QString& path) {
  std::lock_guard<std::mutex> lock(state_lock_);
  current_path_ = path;
}

void PclSaverImpl::SetTvkSaveFilePath(const QString& folder) {
  std::lock_guard<std::mutex> lock(state_lock_);
  record_folder_ = folder;
}

QString PclSaverImpl::TvkSaveFilePath() const {
  std::lock_guard<std::mutex> lock(state_lock_);
  return record_folder_;
}

void PclSaverImpl::SetDeviceIndexList(const QList<Tvk11DeviceInfo>& list) {
  std::unique_lock<std::mutex> lock(list_lock_);
  device_list_ = list;
}

QString PclSaverImpl::LastError() const {
  std::lock_guard<std::mutex> lock(state_lock_);
  return last_error_;
}

void PclSaverImpl::SetLastError(const QString& error) {
  std::lock_guard<std::mutex> lock(state_lock_);
  last_error_ = error;
}
