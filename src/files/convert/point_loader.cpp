/*
 * Reads CSV and LAS point files into chunks of records plus a coloured cloud for display, and
 * serves copies of both. LoadFile() picks the task for the file type, wires it up, marks it busy
 * and queues the request; the task opens the file, and its ReadPoints() passes each parsed record
 * to AppendRecord(). The result comes back as a progress value that the loader turns into a
 * status. One lock covers the records and the cloud for the length of a load or recolouring, while
 * a second, briefly held one covers the settings holder and the error text, so these stay readable
 * meanwhile.
 */
#include "point_loader.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cstring>
#include <utility>
#include <vector>

#include "base/core_services.h"
#include "base/count_text.h"
#include "base/soft_check.h"
#include "base/timed_lock.h"
#include "files/files_log.h"
#include "files/csv/csv_point_parser.h"
#include "files/las/las_point_reader.h"
#include "files/point_budget.h"

constexpr int PointLoaderTask::kChunkSize;
constexpr qint64 PointLoaderTask::kMaxFileSize;

namespace {
// Bounds how long a getter can hold up its caller, and also how long a load or recolouring waits
// for a getter that is still copying.
constexpr int kLoaderLockWaitMs = 50;
}  // namespace

// ---------------------------------------------------------------------------------------------------------
PointLoaderTask::PointLoaderTask(QObject* parent)
    : QObject(parent), coder_(std::make_unique<LidarColorCoding>()), display_(std::make_shared<DisplaySettingsHolder>()) {
  coder_->set_color_coding_mode(LidarColorCoding::REFLECTIVITY_MODE);
}

PointLoaderTask::~PointLoaderTask() = default;

QString PointLoaderTask::LastError() const {
  std::lock_guard<std::mutex> lock(info_lock_);
  return last_error_;
}

void PointLoaderTask::SetDisplaySettings(std::shared_ptr<DisplaySettingsHolder> display) {
  std::lock_guard<std::mutex> lock(info_lock_);
  // Null is replaced here so that the holder is never null; ApplyColorSettings() uses it without a
  // check.
  display_ = display ? std::move(display) : std::make_shared<DisplaySettingsHolder>();
}

std::shared_ptr<DisplaySettingsHolder> PointLoaderTask::DisplaySettingsSource() const {
  std::lock_guard<std::mutex> lock(info_lock_);
  return display_;
}

void PointLoaderTask::ApplyColorSettings() {
  // The snapshot is held for the whole call, and the settings are taken once per load or
  // recolouring, so the points of one pass are all coloured by the same settings.
  const std::shared_ptr<const DisplaySettings> s = DisplaySettingsSource()->Snapshot();
  s->ApplyTo(*coder_, s->file_color_mode);
}

bool PointLoaderTask::TryLockTask() { return TryLockFor(task_lock_, kLoaderLockWaitMs); }

bool PointLoaderTask::GetLastFramePoint(DisplayCloud& cloud) {
  // On false the caller's cloud is left as it was.
  if (!TryLockTask()) return false;
  cloud = cloud_;
  task_lock_.unlock();
  return true;
}

bool PointLoaderTask::GetLastFrameData(QVector<PclPointDetail>& details) {
  if (!TryLockTask()) return false;
  details.clear();
  // The total is counted first so that the joined vector is allocated once instead of growing
  // chunk by chunk.
  int total = 0;
  for (const auto& c : chunks_) total += c.size();
  details.reserve(total);
  for (const auto& c : chunks_) details += c;
  task_lock_.unlock();
  return true;
}

int PointLoaderTask::ChunkCount() {
  // Waits without a time limit, unlike the other getters, so during a load it blocks until the
  // load ends.
  std::lock_guard<std::mutex> lock(task_lock_);
  return chunks_.size();
}

// Hands the code back so that a caller can store the reason and return in one statement.
int PointLoaderTask::Fail(int code, const QString& reason) {
  std::lock_guard<std::mutex> lock(info_lock_);
  last_error_ = reason;
  return code;
}

// Reserves by estimate only; both containers may still grow past it. For 3,000,000 expected
// records current_ gets one chunk, 1,048,576, and the cloud gets 3,000,000 unless the point budget
// is lower. The cap of 64 chunks keeps a large estimate from reserving more than 67,108,864 points
// at once.
void PointLoaderTask::ReserveFor(qint64 expected_records) {
  const qint64 limit = qint64(std::min<uint64_t>(point_budget::Limit(), uint64_t(64ll * kChunkSize)));
  current_.reserve(int(std::min<qint64>(std::max<qint64>(expected_records, 16), kChunkSize)));
  cloud_.reserve(size_t(std::min<qint64>(std::max<qint64>(expected_records, 16), limit)));
}

// Reached from AppendRecord() refusing a record, or directly from a LAS header that announces too
// many points. The caller must hold the task lock.
int PointLoaderTask::TooManyPoints() {
  // Nothing of a refused file stays loaded.
  chunks_.clear();
  current_ = QVector<PclPointDetail>();
  cloud_ = DisplayCloud();
  return Fail(kResultTooManyPoints, point_budget::FileRefusal(point_budget::Limit()));
}

// Shared by loading and recolouring, so a record gets its colour the same way in both. The coder
// keeps the last computed colour, so color_word() must be read before the next compute_color().
void PointLoaderTask::ShowRecord(const PclPointDetail& rec) {
  coder_->compute_color(true, rec.x, rec.y, rec.z, rec.reflectivity, 0);
  DisplayPoint p;
  p.x = rec.x;
  p.y = rec.y;
  p.z = rec.z;
  p.rgba = coder_->color_word();
  cloud_.push_back(p);
}

bool PointLoaderTask::AppendRecord(const PclPointDetail& rec) {
  // Tested before anything changes, so a refused record leaves the records and the cloud equally
  // long.
  if (cloud_.size() >= point_budget::Limit()) return false;
  ShowRecord(rec);
  records_taken_.store(cloud_.size(), std::memory_order_relaxed);
  // A full chunk moves on only when the next record arrives. With 1,048,577 records the last one
  // finds current_ full, hands it over and starts a chunk of one; whatever is left in current_ at
  // the end is added by MsgLoadFileHandle().
  if (current_.size() >= kChunkSize) {
    // Hand the full chunk over and start an empty one: clearing a vector that a chunk still shares would
    // copy the whole chunk first.
    chunks_.append(std::move(current_));
    current_ = QVector<PclPointDetail>();
    current_.reserve(kChunkSize);
  }
  current_.append(rec);
  return true;
}

// Called for every CSV line, yet it emits only when the whole percentage rises: 1,500,000 of
// 4,000,000 bytes gives 37, and further calls stay silent until 38. The value 100 is left to
// Finish(), because it means that the load has ended.
void PointLoaderTask::ReportProgress(qint64 pos, qint64 size) {
  if (size <= 0) return;
  const int p = int(pos * 100 / size);
  if (p > last_percent_ && p <= 99) {
    last_percent_ = p;
    emit MsgLoadPercent(p);
  }
}

// The result is stored and the busy flag cleared before the signal, so its receiver reads the
// final code and may start another load at once.
void PointLoaderTask::Finish(int result) {
  result_code_.store(result);
  busy_.store(false);
  emit MsgLoadPercent(result == kResultDone ? 100 : -1);
}

void PointLoaderTask::MsgLoadFileHandle(QString filename) {
  busy_.store(true);
  {
    std::lock_guard<std::mutex> lock(info_lock_);
    last_error_.clear();
  }
  const QFileInfo info(filename);
  if (info.exists() && info.size() > kMaxFileSize) {
    Finish(Fail(kResultTooLarge, QString("%1 is larger than %2 bytes").arg(filename).arg(kMaxFileSize)));
    return;
  }
  QFile file(filename);
  if (!file.open(QIODevice::ReadOnly)) {
    Finish(Fail(kResultOpenFailed, QString("cannot open %1: %2").arg(filename, file.errorString())));
    return;
  }
  const qint64 size = file.size();
  if (size > kMaxFileSize) {  // grew since it was looked at
    Finish(Fail(kResultTooLarge, QString("%1 is larger than %2 bytes").arg(filename).arg(kMaxFileSize)));
    return;
  }
  // Taken only after the file has been opened and measured, so a missing or oversized file leaves
  // the points loaded before untouched.
  if (!TryLockTask()) {
    Finish(Fail(kResultBusy, "the loaded points are in use"));
    return;
  }
  ApplyColorSettings();
  chunks_.clear();
  current_ = QVector<PclPointDetail>();
  cloud_ = DisplayCloud();
  // Below zero, so that 0 percent is reported too.
  last_percent_ = -1;
  const int result = ReadPoints(file, size);
  // The records and the display cloud always hold the same points, also after a failure part-way.
  if (!current_.isEmpty()) chunks_.append(current_);
  current_ = QVector<PclPointDetail>();
  file.close();
  task_lock_.unlock();
  Finish(result);
}

void PointLoaderTask::MsgRecomputePointsHandle() {
  if (!TryLockTask()) {
    // RecomputePoints() has already marked the task busy; left set, the flag would make the loader
    // refuse every later request.
    busy_.store(false);
    return;
  }
  busy_.store(true);
  ApplyColorSettings();
  // Only the cloud is rebuilt, from the records in memory and in their order; the file is not read
  // again.
  cloud_.clear();
  for (const auto& chunk : chunks_) {
    for (const PclPointDetail& rec : chunk) {
      ShowRecord(rec);
    }
    records_taken_.store(cloud_.size(), std::memory_order_relaxed);
  }
  task_lock_.unlock();
  busy_.store(false);
  // Sent after the lock is free, because the signal leads the display to fetch the points, and a
  // getter gives up if the lock stays taken.
  emit MsgRecomputeFinished();
}

// ---------------------------------------------------------------------------------------------------------
int PointLoaderTaskCsv::ReadPoints(QFile& file, qint64 size) {
  // The expected record count is the file size divided by 60, so 6,000,000 bytes reserve room for
  // 100,000 records. A wrong guess costs only memory or regrowth.
  ReserveFor(size / 60);
  std::vector<char> block;
  qint64 pos = 0;        // file position of block[0]
  size_t begin = 0;      // start of the next line in block
  bool header = true;    // the first line is skipped whatever it holds
  qint64 line_no = 0;
  qint64 blank_line = 0;  // first blank line not yet followed by data
  bool at_end = false;
  for (;;) {
    // Find the next line end; read on when the block holds none.
    const char* data = block.data();
    const void* nl = begin < block.size() ? std::memchr(data + begin, '\n', block.size() - begin) : nullptr;
    if (!nl && !at_end) {
      // Drops the lines already handled and moves the unfinished one to the front. Advancing pos
      // by the same amount keeps pos + begin equal to the file offset of the next line. After this
      // the block holds nothing but the start of one line, so its size is that line's length so
      // far.
      block.erase(block.begin(), block.begin() + qint64(begin));
      pos += qint64(begin);
      begin = 0;
      // A line is joined across block reads only up to the longest line a point file can hold.
      if (block.size() > size_t(kMaxLineLength)) {
        return Fail(kResultBadContent,
                    QString("line %1 is longer than %2 bytes").arg(line_no + 1).arg(kMaxLineLength));
      }
      const size_t old = block.size();
      block.resize(old + size_t(block_size_));
      const qint64 n = file.read(block.data() + old, block_size_);
      // Cut back to the bytes really read, so the zeros added by the resize are never parsed as
      // text.
      block.resize(old + size_t(n > 0 ? n : 0));
      if (n <= 0) at_end = true;
      // The resize may have moved the buffer, so the loop starts over and takes the data pointer
      // and the line end afresh.
      continue;
    }
    if (!nl && begin >= block.size()) break;  // end of file
    // The length includes the newline. A last line without one runs to the end of the block and is
    // parsed like the others.
    const size_t end = nl ? size_t(static_cast<const char*>(nl) - data) + 1 : block.size();
    const char* line = data + begin;
    const int length = int(end - begin);
    begin = end;
    // Counts from 1 and includes the header and blank lines, so error messages give the line as a
    // text editor shows it.
    ++line_no;
    if (header) {
      header = false;
      continue;
    }
    if (csv_points::IsBlank(line, length)) {
      if (!blank_line) blank_line = line_no;
      continue;
    }
    if (blank_line) {
      return Fail(kResultBadContent, QString("line %1 is empty").arg(blank_line));
    }
    PclPointDetail rec;
    const int fields = csv_points::ParseLine(line, length, &rec);
    if (fields != csv_points::kFieldCount) {
      return Fail(kResultBadContent,
                  QString("line %1 has %2, %3 expected")
                      .arg(line_no)
                      .arg(CountText(fields, "field", "fields"))
                      .arg(csv_points::kFieldCount));
    }
    if (!AppendRecord(rec)) return TooManyPoints();
    ReportProgress(pos + qint64(begin), size);
  }
  return kResultDone;
}

int PointLoaderTaskLas::ReadPoints(QFile& file, qint64 size) {
  uint8_t header[las_points::kMinHeaderSize] = {};
  const qint64 got = file.read(reinterpret_cast<char*>(header), sizeof(header));
  las_points::LasInfo info;
  const QString why = las_points::ParseHeader(header, got, size, &info);
  // An empty text means that the header was accepted; only then are the fields of info used.
  if (!why.isEmpty()) return Fail(kResultBadContent, why);
  if (!file.seek(info.point_offset)) return Fail(kResultBadContent, "cannot reach the LAS point data");
  // The header's count settles this before any memory is reserved or any point read.
  if (info.point_count > point_budget::Limit()) return TooManyPoints();
  ReserveFor(info.point_count);
  // Each read takes whole records, so none is split between blocks: 4,194,304 bytes at 26 bytes a
  // record give 161,319 records. At least one is read even if a record is longer than the block
  // size.
  const int per_block = int(std::max<qint64>(block_size_ / info.record_length, 1));
  std::vector<uint8_t> block(size_t(per_block) * info.record_length);
  uint32_t done = 0;
  while (done < info.point_count) {
    // The last block takes only what remains: 200,000 points in blocks of 161,319 leave 38,681 for
    // the second read.
    const int n = int(std::min<uint32_t>(uint32_t(per_block), info.point_count - done));
    const qint64 bytes = qint64(n) * info.record_length;
    if (file.read(reinterpret_cast<char*>(block.data()), bytes) != bytes) {
      // Reports the points of the completed blocks; these stay loaded, as after other failures
      // part-way.
      return Fail(kResultBadContent,
                  QString("the LAS file ends after %1 of %2").arg(done).arg(CountText(info.point_count, "point", "points")));
    }
    for (int i = 0; i < n; ++i) {
      PclPointDetail rec;
      // Steps by the record length from the header, not by a fixed size, so longer records stay
      // aligned.
      las_points::ParseRecord(block.data() + size_t(i) * info.record_length, info, &rec);
      if (!AppendRecord(rec)) return TooManyPoints();
    }
    done += uint32_t(n);
    ReportProgress(qint64(info.point_offset) + qint64(done) * info.record_length, size);
  }
  return kResultDone;
}

// ---------------------------------------------------------------------------------------------------------
PointLoader* PointLoader::instance_ = nullptr;

PointLoader::PointLoader(QObject* parent, bool own_thread) : QObject(parent), own_thread_(own_thread) {
  Constructor();
}

PointLoader::~PointLoader() {
  // The thread must end before the tasks go, or a handler could still be running on a deleted
  // task.
  if (thread_) thread_->Stop(-1);
  delete csv_task_;  // after their thread ended
  delete las_task_;
  // A loader created while another was the instance must not clear the other's pointer.
  if (instance_ == this) instance_ = nullptr;
}

PointLoader* PointLoader::Instance() { return instance_; }

void PointLoader::Constructor() {
  if (instance_) return;
  instance_ = this;
  csv_task_ = new PointLoaderTaskCsv;
  las_task_ = new PointLoaderTaskLas;
  csv_task_->SetDisplaySettings(display_);
  las_task_->SetDisplaySettings(display_);
  // Without a thread of its own the loader leaves the tasks where they were created; the
  // connections stay queued, so requests still return before the work starts.
  if (!own_thread_) return;
  thread_ = std::make_unique<WorkerQThread>(QStringLiteral("point loader"), lcFiles());
  thread_->Host(csv_task_);
  thread_->Host(las_task_);
  thread_->Start(QThread::InheritPriority);
}

int PointLoader::LoadFile(QString filename, LoadFileType type) {
  if (ActiveTask() && ActiveTask()->IsBusy()) {
    status_ = kStatusBusy;
    return -1;
  }
  PointLoaderTask* next = nullptr;
  if (type == kLoadCsv) next = csv_task_;
  else if (type == kLoadLas) next = las_task_;
  else if (TVK_FAIL_IF(type != kLoadNone, lcFiles, "unknown file type to load")) return -1;
  // The old connections go first: otherwise the task used before would load the new file as well,
  // and a second load of the same type would run and report twice.
  for (const auto& c : task_connections_) disconnect(c);
  task_connections_.clear();
  active_task_.store(next);
  if (ActiveTask()) {
    task_connections_ << connect(ActiveTask(), &PointLoaderTask::MsgLoadPercent, this,
                                 &PointLoader::MsgLoadPercentHandle, Qt::QueuedConnection)
                      << connect(this, &PointLoader::MsgLoadPointsFromFile, ActiveTask(),
                                 &PointLoaderTask::MsgLoadFileHandle, Qt::QueuedConnection)
                      << connect(this, &PointLoader::MsgRecomputePoints, ActiveTask(),
                                 &PointLoaderTask::MsgRecomputePointsHandle, Qt::QueuedConnection)
                      << connect(ActiveTask(), &PointLoaderTask::MsgRecomputeFinished, this,
                                 &PointLoader::MsgUpdateVtkWidget, Qt::QueuedConnection);
    // Busy from now on: a second request before the loader thread takes this one is refused.
    ActiveTask()->SetBusy(true);
  }
  file_name_ = filename;
  emit MsgLoadPointsFromFile(filename);
  return 1;
}

int PointLoader::RecomputePoints() {
  if (TVK_FAIL_IF(!ActiveTask(), lcFiles, "no file loaded to recompute")) {
    status_ = kStatusOther;
    return -1;
  }
  if (ActiveTask()->IsBusy()) {
    status_ = kStatusBusy;
    return -1;
  }
  // Set before the request is queued, as in LoadFile(), so another request in between is refused;
  // the handler clears it.
  ActiveTask()->SetBusy(true);
  emit MsgRecomputePoints();
  return 1;
}

void PointLoader::UpdatePoints() {
  if (ActiveTask() && !ActiveTask()->IsBusy()) emit MsgUpdateVtkWidget();
}

void PointLoader::GetLastFramePoint(DisplayCloud& cloud) {
  // The pointer is read once into a local, so the check and the call use the same task even if
  // LoadFile() switches it in between. A busy task leaves the caller's cloud unchanged.
  if (PointLoaderTask* task = ActiveTask()) task->GetLastFramePoint(cloud);
}

void PointLoader::GetLastFrameData(QVector<PclPointDetail>& details) {
  if (PointLoaderTask* task = ActiveTask()) task->GetLastFrameData(details);
}

void PointLoader::SetDisplaySettings(std::shared_ptr<DisplaySettingsHolder> display) {
  display_ = display ? std::move(display) : std::make_shared<DisplaySettingsHolder>();
  // Both tasks share the loader's holder, so a later change made through it reaches whichever task
  // loads next. The tasks are null in a loader that did not become the instance.
  if (csv_task_) csv_task_->SetDisplaySettings(display_);
  if (las_task_) las_task_->SetDisplaySettings(display_);
}

QString PointLoader::LastError() const { return ActiveTask() ? ActiveTask()->LastError() : QString(); }

void PointLoader::MsgLoadPercentHandle(int percent) {
  if (percent >= 0 && percent <= 99) {
    status_ = kStatusOk;
    emit MsgLoadPercent(percent);
    return;
  }
  if (percent == 100) {
    status_ = kStatusOk;
    CoreServices::PrintToLabel1("points: 0");
    CoreServices::PrintToLabel2("  " + file_name_);
    emit MsgLoadPercent(100);
    return;
  }
  // Finish() stored this code before it sent -1, so it belongs to the load being reported.
  const int result = ActiveTask() ? ActiveTask()->ResultCode() : 0;
  switch (result) {
    case PointLoaderTask::kResultBadContent:
      status_ = kStatusBadContent;
      break;
    case PointLoaderTask::kResultTooLarge:
      status_ = kStatusTooLarge;
      break;
    case PointLoaderTask::kResultOpenFailed:
      status_ = kStatusOpenFailed;
      break;
    case PointLoaderTask::kResultTooManyPoints:
      status_ = kStatusTooManyPoints;
      break;
    // A load that could not get the task lock ends here too; kStatusBusy is set only when
    // LoadFile() or RecomputePoints() refuses a request.
    default:
      status_ = kStatusOther;
      break;
  }
  // Sent after the status is set, so a receiver can read Status() in its slot.
  emit MsgLoadPercent(-1);
}
