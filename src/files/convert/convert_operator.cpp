#include "convert_operator.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <climits>
#include <cstring>

#include "base/file_write.h"
#include "base/hand_over_queue.h"
#include "base/spare_pool.h"
#include "base/worker_thread.h"
#include "files/csv/csv_format.h"

namespace {
// The cores this process may run on (its affinity), not all the machine's: threads beyond them only take
// turns with the thread that reads and writes.
int ConvUsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1, int(std::thread::hardware_concurrency()));
}
}  // namespace

constexpr int TvkToCsvTask::kMaxLineLength;
constexpr int TvkToLasTask::kHeaderSize;
constexpr int TvkToLasTask::kRecordSize;

// ---------------------------------------------------------------------------------------------------------
ConvertOperator::ConvertOperator(int format_version, QObject* parent) : QObject(parent), source_(format_version) {}

ConvertOperator::~ConvertOperator() = default;

int ConvertOperator::InitSrcFile() {
  const int r = source_.InitSrcFile(src_name_);
  if (r < 0) last_error_ = source_.LastError();
  return r;
}

void ConvertOperator::ReportFrameProgress(int frame, int frame_count) {
  if (frame_count <= 0) return;
  const unsigned p = unsigned(uint64_t(frame) * 100u / unsigned(frame_count));
  if (p > last_percent_) {
    last_percent_ = p;
    emit MsgConvertPercent(int(p));
  }
}

bool ConvertOperator::OpenTarget() {
  if (dst_file_.isOpen()) dst_file_.close();
  dst_file_.setFileName(dst_name_);
  if (!dst_file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
    last_error_ = QString("cannot open %1: %2").arg(dst_name_, dst_file_.errorString());
    return false;
  }
  return true;
}

bool ConvertOperator::WriteAll(const char* data, qint64 n, qint64* written) {
  if (written) *written = 0;
  if (n <= 0) return true;
  QString why;
  if (!file_write::WriteFully(dst_file_, data, n, &why, written)) {
    last_error_ = QString("writing %1 failed: %2").arg(dst_name_, why);
    return false;
  }
  return true;
}

void ConvertOperator::EndFailedWrite(uint64_t kept) {
  const bool removed = kept == 0 && dst_file_.isOpen() && file_write::RemoveRegularFile(dst_file_);
  if (removed) {
    last_error_ += QStringLiteral(". Nothing was saved; the file was removed.");
  } else if (kept > 0) {
    last_error_ += QStringLiteral(". The file holds %1 points.").arg(kept);
  }
}

int ConvertOperator::RunFrames() {
  int workers = workers_;
  // As many as there are cores: while this thread is in a read the workers take its core.
  if (workers <= 0) workers = std::clamp(ConvUsableCores(), 1, 4);
  const uint64_t max_in_flight = uint64_t(workers) * 2 + 2;  // bounds the memory held by pieces and chunks
  // The reading thread sleeps until half of that is written and then reads the next pieces in one go, instead
  // of waking for every chunk: on two cores every wake-up of it takes time from the workers.
  const uint64_t refill_at = max_in_flight / 2;

  // The reading thread hands the pieces over to the workers through `pieces`; a piece counts there (weight 1)
  // until its chunk is written or skipped. Pieces are formatted in any order; each chunk is then written by
  // the worker that formatted it, in input order (a worker waits for the chunks before its own), so the bytes
  // go to the file while they are still in that core's cache instead of being read back from memory by another
  // thread. The workers take the pieces oldest first: every chunk before a waiting one is being made by another
  // worker.
  // Buffers go round: a written chunk's buffer and a formatted piece's buffer are taken again by the next
  // ones, so the conversion touches a fixed set of pages instead of faulting in fresh ones for every piece.
  struct Numbered {
    uint64_t seq = 0;
    ConvertSource::Piece piece;
  };
  HandOverQueue<Numbered> pieces;
  // The write order's lock.
  std::mutex lock;
  // A chunk was written or skipped: every waiting worker is woken (woken one by one, a worker that slept
  // through the others' writes was slow to start its own, and LAS on many cores took half as long again).
  std::condition_variable turn;
  // Guarded by `lock`:
  uint64_t next_write = 0;      // the chunk whose turn it is
  bool discard = false;         // after a failed write or at the limit nothing more is written
  int write_result = kProperDone;
  int frames_written = 0;       // frames before this one have all their chunks written, for the progress
  // Held by the pieces and chunks in flight, so no more than max_in_flight of each.
  SparePool<ConvertBytes> spare_chunks, spare_pieces;
  auto give_spare = [](SparePool<ConvertBytes>& spares, ConvertBytes& b) {
    b.clear();
    spares.Give(std::move(b));
  };
  auto format = [&](uint64_t seq, ConvertSource::Piece& piece) {
    Chunk chunk;
    chunk.bytes = spare_chunks.Take();
    chunk.ended_first = piece.ended_first;
    chunk.ended_count = piece.ended_count;
    FormatPiece(piece, chunk);
    give_spare(spare_pieces, piece.bytes);
    std::unique_lock<std::mutex> l(lock);
    turn.wait(l, [&] { return next_write == seq; });
    const bool skip = discard;
    l.unlock();
    // This chunk's turn: the writes and their bookkeeping run one after another, in input order.
    int outcome = kProperDone;
    if (!skip) {
      if (!WriteChunk(chunk)) {
        outcome = kProperWriteFailed;
      } else if (LimitReached()) {
        outcome = kProperPointLimit;
      }
    }
    give_spare(spare_chunks, chunk.bytes);
    l.lock();
    if (skip) {
      // nothing more is written
    } else if (outcome != kProperDone) {
      discard = true;
      write_result = outcome;
    } else if (chunk.ended_count > 0) {
      frames_written = chunk.ended_first + chunk.ended_count;
    }
    ++next_write;
    l.unlock();
    turn.notify_all();
    pieces.Done(1);  // wakes the reading thread once few enough are in flight
  };
  WorkerPool pool("Converter", workers);
  // Closed when the run ends however it ends, before the pool joins its workers.
  struct CloseAtEnd {
    HandOverQueue<Numbered>& queue;
    ~CloseAtEnd() { queue.Close(); }
  } close_at_end{pieces};
  for (int w = 0; w < workers; ++w)
    pool.Post([&] {
      while (std::optional<HandOverQueue<Numbered>::Entry> e = pieces.Pop()) format(e->item.seq, e->item.piece);
    });

  const int frame_count = source_.FrameCount();
  int result = kProperDone;
  bool input_done = false;
  uint64_t next_in = 0;
  int frames_reported = 0;
  for (;;) {
    while (!input_done) {
      {
        std::lock_guard<std::mutex> l(lock);
        if (discard) {
          input_done = true;
          break;
        }
      }
      if (pieces.Held() >= max_in_flight) break;
      if (StopRequested()) {
        result = kProperStopped;
        input_done = true;
        break;
      }
      Numbered next;
      next.piece.bytes = spare_pieces.Take();
      const int r = source_.NextPiece(&next.piece);
      if (r == 0) {
        input_done = true;
      } else {
        next.seq = next_in++;
        pieces.Push(std::move(next), 1);
      }
    }
    // Sleeps until few enough pieces are in flight, or, once the input is done, until all are written.
    pieces.WaitForRoom(input_done ? 0 : refill_at);
    int written_to = 0;
    bool finished = false;
    {
      std::lock_guard<std::mutex> l(lock);
      written_to = frames_written;
      finished = input_done && next_write == next_in;
      if (finished && write_result != kProperDone) result = write_result;
    }
    for (; frames_reported < written_to; ++frames_reported) ReportFrameProgress(frames_reported, frame_count);
    if (finished) break;
  }
  // Every piece handed over was taken out as a chunk. A damaged frame was converted as
  // an empty one and the frames behind it were converted; a listing that broke off converted the frames
  // before the break. Either way the run ends as a damaged source, saying how many frames were converted.
  if (result == kProperDone && (source_.BadFrame() >= 0 || source_.Listing().chain_broken)) {
    last_error_ = QStringLiteral("%1: %2 %3").arg(src_name_, source_.DamageText(), source_.ConvertedText());
    result = kProperBadFrame;
  }
  return result;
}

void ConvertOperator::Convert() {
  last_percent_ = 0;
  point_counter_ = 0;
  last_error_.clear();
  const int r = InitSrcFile();
  if (r < 0) {
    result_code_ = r == -2 ? kConvertSrcOpenFailed : kConvertInvalidSrc;
  } else {
    const int c = ConvertProper();
    switch (c) {
      case kProperDone:
        result_code_ = kConvertOk;
        emit MsgConvertPercent(100);
        break;
      case kProperStopped:
        result_code_ = kConvertStopped;
        break;
      case kProperBadFrame:
        result_code_ = kConvertSrcDamaged;
        emit MsgConvertPercent(-1);
        break;
      case kProperPointLimit:
        result_code_ = kConvertTooManyPoints;
        emit MsgConvertPercent(-1);
        break;
      default:  // target not opened or a write failed
        result_code_ = kConvertDstFailed;
        emit MsgConvertPercent(-1);
        break;
    }
  }
  source_.Close();
  if (dst_file_.isOpen()) {
    dst_file_.close();
    if (dst_file_.error() != QFileDevice::NoError && result_code_ == kConvertOk) {
      last_error_ = QString("closing %1 failed: %2").arg(dst_name_, file_write::ErrorText(dst_file_));
      result_code_ = kConvertDstFailed;
    }
  }
}

// ---------------------------------------------------------------------------------------------------------
int TvkToCsvTask::FormatLineHead(const PclPointDetail& r, char* out) {
  return int(csv_format::PutLineHead(out, r, csv_format::HexCase::kUpper) - out);
}

int TvkToCsvTask::FormatLineTail(const ConvertSource::Point& pt, bool spherical, char* out) {
  int32_t mm[3] = {0, 0, 0};  // a NaN coordinate gives 0
  if (!spherical) {
    las_format::Millimetres(pt.x, &mm[0]);
    las_format::Millimetres(pt.y, &mm[1]);
    las_format::Millimetres(pt.z, &mm[2]);
  }
  return int(csv_format::PutConvertedTail(out, pt.x, pt.y, pt.z, pt.reflectivity, spherical, mm, pt.depth, pt.theta,
                                          pt.phi) -
             out);
}

int TvkToCsvTask::FormatLine(const PclPointDetail& r, const ConvertSource::Point& pt, bool spherical, char* out) {
  const int head = FormatLineHead(r, out);
  return head + FormatLineTail(pt, spherical, out + head);
}

void TvkToCsvTask::FormatPiece(const ConvertSource::Piece& piece, Chunk& chunk) const {
  ConvertBytes& out = chunk.bytes;
  size_t used = 0;
  out.resize(piece.bytes.size() * 12 + 4096);
  source_.DecodePiece(piece, [&](const ConvertSource::Package& pkg) {
    const size_t need = used + size_t(pkg.count) * kMaxLineLength;
    if (need > out.size()) out.resize(std::max(need, out.size() * 2));
    // The columns up to the timestamp are the package's: made once, copied into each of its lines.
    // A copy of a fixed kHeadCopy bytes is cheaper than one of the exact length; the bytes beyond the head
    // are overwritten by the return's columns or lie past the end.
    constexpr int kHeadCopy = 64;
    char head[kMaxLineLength];
    const int head_size = FormatLineHead(pkg.header, head);
    char* const start = reinterpret_cast<char*>(out.data());
    char* p = start + used;
    for (int i = 0; i < pkg.count; ++i) {
      if (head_size <= kHeadCopy) std::memcpy(p, head, kHeadCopy);
      else std::memcpy(p, head, size_t(head_size));
      p += head_size;
      p += FormatLineTail(pkg.points[i], pkg.spherical, p);
    }
    used = size_t(p - start);
    chunk.records += uint64_t(pkg.count);
  });
  out.resize(used);
}

bool TvkToCsvTask::WriteChunk(Chunk& chunk) {
  const char* bytes = reinterpret_cast<const char*>(chunk.bytes.data());
  qint64 written = 0;
  if (!WriteAll(bytes, qint64(chunk.bytes.size()), &written)) {
    // The disk took part of the chunk: keep its whole lines (one a point), the file is cut after the last.
    const char* end = bytes + written;
    while (end > bytes && end[-1] != '\n') --end;
    committed_bytes_ += qint64(end - bytes);
    point_counter_ += uint64_t(std::count(bytes, end, '\n'));
    return false;
  }
  committed_bytes_ += qint64(chunk.bytes.size());
  point_counter_ += chunk.records;
  return true;
}

int TvkToCsvTask::ConvertTvkToCsv() {
  point_counter_ = 0;
  committed_bytes_ = 0;
  if (!OpenTarget()) return kProperDstNotOpened;
  constexpr qint64 kHeaderLength = qint64(sizeof(csv_format::kConverterHeader) - 1);
  if (!WriteAll(csv_format::kConverterHeader, kHeaderLength)) {
    EndFailedWrite(0);
    return kProperWriteFailed;
  }
  committed_bytes_ = kHeaderLength;
  const int c = RunFrames();
  if (c == kProperWriteFailed) {
    if (!dst_file_.isSequential()) dst_file_.resize(committed_bytes_);  // end with the last whole line
    EndFailedWrite(point_counter_);
  }
  return c;
}

// ---------------------------------------------------------------------------------------------------------
bool TvkToLasTask::BuildRecord(float x, float y, float z, uint8_t reflectivity, uint8_t* out, int32_t xyz[3]) {
  return las_format::PutPointRecord(out, x, y, z, reflectivity, 0, xyz);  // point source ID 0
}

void TvkToLasTask::BuildHeader(uint8_t* h, uint32_t count, const int32_t min[3], const int32_t max[3], bool empty) {
  las_format::BuildHeader(h, count, min, max, empty);
}

void TvkToLasTask::FormatPiece(const ConvertSource::Piece& piece, Chunk& chunk) const {
  ConvertBytes& bytes = chunk.bytes;
  size_t used = 0;
  bytes.resize(piece.bytes.size() * 3 + 4096);
  las_format::Bounds bounds;
  source_.DecodePiece(piece, [&](const ConvertSource::Package& pkg) {
    const size_t need = used + size_t(pkg.count) * kRecordSize;
    if (need > bytes.size()) bytes.resize(std::max(need, bytes.size() * 2));
    auto* out = reinterpret_cast<uint8_t*>(bytes.data() + used);
    int written = 0;
    for (int i = 0; i < pkg.count; ++i) {
      const ConvertSource::Point& pt = pkg.points[i];
      int32_t xyz[3];
      if (!las_format::PutPointRecord(out, pt.x, pt.y, pt.z, pt.reflectivity, 0, xyz)) continue;  // not a number
      bounds.Add(xyz);
      out += kRecordSize;
      ++written;
    }
    used += size_t(written) * kRecordSize;
    chunk.records += uint64_t(written);
  });
  bytes.resize(used);
  chunk.bounds = bounds;
}

bool TvkToLasTask::WriteChunk(Chunk& chunk) {
  const uint64_t limit = std::min<uint64_t>(point_limit_, 0xFFFFFFFFull);
  uint64_t take = chunk.records;
  if (point_counter_ + take > limit) {
    // Only the records up to the limit go to the file; their bounds are taken again.
    take = limit - point_counter_;
    chunk.bounds = las_format::Bounds();
    for (uint64_t i = 0; i < take; ++i) {
      int32_t xyz[3];
      std::memcpy(xyz, chunk.bytes.data() + i * kRecordSize, 12);
      chunk.bounds.Add(xyz);
    }
  }
  if (take == 0) return true;
  qint64 written = 0;
  if (!WriteAll(reinterpret_cast<const char*>(chunk.bytes.data()), qint64(take * kRecordSize), &written)) {
    // The disk took part of the chunk: its whole records are kept (Finish cuts the file after the last).
    const uint64_t whole = uint64_t(written) / kRecordSize;
    for (uint64_t i = 0; i < whole; ++i) {
      int32_t xyz[3];
      std::memcpy(xyz, chunk.bytes.data() + i * kRecordSize, 12);
      bounds_.Add(xyz);
    }
    committed_ += whole;
    point_counter_ += whole;
    write_failed_ = true;
    return false;
  }
  committed_ += take;
  point_counter_ += take;
  bounds_.Merge(chunk.bounds);
  return true;
}

bool TvkToLasTask::Finish() {
  if (dst_file_.isSequential()) {  // a pipe or device: the header cannot be rewritten
    header_error_ = QStringLiteral("it is not a file whose header can be rewritten");
    return false;
  }
  if (write_failed_) {
    // Keep a valid file of the records that reached the disk: cut a partial batch.
    dst_file_.resize(kHeaderSize + qint64(committed_) * kRecordSize);
  }
  uint8_t header[kHeaderSize];
  las_format::BuildHeader(header, uint32_t(std::min<uint64_t>(committed_, 0xFFFFFFFFull)), bounds_);
  header_error_.clear();
  if (!dst_file_.seek(0)) {
    header_error_ = file_write::ErrorText(dst_file_);
    return false;
  }
  return file_write::WriteFully(dst_file_, reinterpret_cast<const char*>(header), kHeaderSize, &header_error_);
}

int TvkToLasTask::ConvertTvkToLas() {
  point_counter_ = 0;
  write_failed_ = false;
  committed_ = 0;
  bounds_ = las_format::Bounds();
  if (!OpenTarget()) return kProperDstNotOpened;
  const QByteArray placeholder(kHeaderSize, '\0');
  if (!WriteAll(placeholder.constData(), kHeaderSize)) {
    EndFailedWrite(0);
    return kProperWriteFailed;
  }
  const int c = RunFrames();
  if (write_failed_ && committed_ == 0) {
    EndFailedWrite(0);
    return kProperWriteFailed;
  }
  // Every other ending writes a header that counts what reached the file, so the file stays valid.
  if (!Finish()) {
    if (!write_failed_) last_error_ = QString("writing the header of %1 failed: %2").arg(dst_name_, header_error_);
    EndFailedWrite(0);  // its header could not be made to match its records
    return kProperWriteFailed;
  }
  if (write_failed_) {
    EndFailedWrite(committed_);
    return kProperWriteFailed;
  }
  return c;
}
