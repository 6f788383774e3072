#include "point_frame_window.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>

#include "base/memory_pages.h"
#include "grow_capacity.h"
#include "ray_converter.h"

// ---------------------------------------------------------------------------------------------------------------
// WindowFrame

void WindowFrame::AppendRecords(QVector<PclPointDetail>& out, bool shown_only) const {
  AppendRecordsOf(packets, runs, records, out, shown_only);
  if (kept_decoder && !kept_packages.empty())
    kept_decoder(kept_packages.data(), kept_packages.size(), kept_device_index, out);
}

void WindowFrame::CopyRecordsOf(const WindowFrame& other) {
  packets = other.packets;
  runs = other.runs;
  records = other.records;
  kept_packages = other.kept_packages;
  kept_decoder = other.kept_decoder;
  kept_device_index = other.kept_device_index;
}

void AppendRecordsOf(const std::vector<uint8_t>& packets, const std::vector<PacketRun>& runs, uint64_t records,
                     QVector<PclPointDetail>& out, bool shown_only) {
  if (runs.empty()) return;
  // Every record is decoded straight behind those `out` holds; with `shown_only` the shown ones are then moved
  // together. The storage grows geometrically: a window's frames appended one after the other cost time linear
  // in their records.
  const int base = out.size();
  QVector<int> shown;  // positions in `out` of the shown records, ascending
  RayConverter converter;
  PointPacketDecoder decoder(&converter, nullptr);
  GrowCapacity(out, int64_t(std::min<uint64_t>(records, uint64_t(std::numeric_limits<int>::max()))));
  for (size_t i = 0; i < runs.size(); ++i) {
    const PacketRun& mark = runs[i];
    const uint64_t end = i + 1 < runs.size() ? runs[i + 1].begin : packets.size();
    if (mark.begin >= end || end > packets.size()) continue;
    converter.set_external_deviations(mark.extrinsic);
    decoder.settings.device_index = mark.device_index;
    decoder.settings.extrinsic_flag = mark.extrinsic_flag;
    decoder.settings.apply_transform = mark.apply_transform;
    decoder.settings.tag_filter = TagDetail(mark.tag_filter);
    PointBatch batch(&out, nullptr, shown_only ? &shown : nullptr);
    batch.index_base = out.size();  // positions count from the start of each run
    raw_packet::WalkPackets(packets.data() + mark.begin, int64_t(end - mark.begin), 1,
                            [&](const uint8_t* entry, int entry_length, int) {
                              decoder.DecodePacket(entry + 1, entry_length - 1, batch);
                            });
  }
  if (!shown_only || shown.size() == out.size() - base) return;
  PclPointDetail* d = out.data();
  int kept = base;
  for (int position : qAsConst(shown)) d[kept++] = d[position];
  out.resize(kept);
}

// ---------------------------------------------------------------------------------------------------------------
// TakenFrame

const QVector<PclPointDetail>& TakenFrame::Records() {
  if (!decoded_) {
    records_.clear();
    source_.AppendRecords(records_, true);
    decoded_ = true;
  }
  return records_;
}

void TakenFrame::AppendRecordsTo(QVector<PclPointDetail>& out) {
  if (decoded_)
    out += records_;
  else
    source_.AppendRecords(out, true);
}

void TakenFrame::SetRecords(QVector<PclPointDetail> records) {
  records_ = std::move(records);
  decoded_ = true;
}

void TakenFrame::Clear() {
  points.clear();
  source_.ClearAll();
  records_.clear();
  decoded_ = false;
}

// ---------------------------------------------------------------------------------------------------------------
// TakenWindow

void TakenWindow::Add(TakenFrame& frame) {
  auto taken = std::make_unique<WindowFrame>();
  taken->SwapContents(frame.source_);  // the frame gets the new node's empty storage
  records_ += taken->records;
  frames_.push_back(std::move(taken));
  frame.Clear();
}

bool TakenWindow::AppendRecordsTo(QVector<PclPointDetail>& out, const std::function<bool()>& between) const {
  GrowCapacity(out, int64_t(std::min<uint64_t>(records_, uint64_t(std::numeric_limits<int>::max()))));
  for (const std::unique_ptr<WindowFrame>& frame : frames_) {
    frame->AppendRecords(out, false);
    if (between && !between()) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------------------------
// FrameRing

FrameRing::~FrameRing() {
  WindowFrame* node = pool_head_;
  while (node) {
    WindowFrame* next = node->pool_next;
    delete node;
    node = next;
  }
}

bool FrameRing::LinkRing(int n) {
  if (n < 1) return false;
  while (pool_size_ < n) AppendPoolNode();
  ring_.clear();
  ring_.reserve(size_t(n));
  WindowFrame* node = pool_head_;
  for (int i = 0; i < n; ++i, node = node->pool_next) ring_.push_back(node);
  for (int i = 0; i < n; ++i) {
    ring_[size_t(i)]->next = ring_[size_t((i + 1) % n)];
    ring_[size_t(i)]->previous = ring_[size_t((i + n - 1) % n)];
  }
  ResetCurrent();
  return true;
}

void FrameRing::ResizePool(int n) {
  if (n < ring_size()) n = ring_size();
  if (n < 0) n = 0;
  while (pool_size_ < n) AppendPoolNode();
  if (pool_size_ <= n) return;
  WindowFrame* keep_tail = nullptr;
  WindowFrame* node = pool_head_;
  for (int i = 0; i < n; ++i) {
    keep_tail = node;
    node = node->pool_next;
  }
  while (node) {
    WindowFrame* next = node->pool_next;
    delete node;
    node = next;
  }
  if (keep_tail)
    keep_tail->pool_next = nullptr;
  else
    pool_head_ = nullptr;
  pool_tail_ = keep_tail;
  pool_size_ = n;
}

WindowFrame* FrameRing::AppendPoolNode() {
  auto* node = new WindowFrame;
  if (pool_tail_)
    pool_tail_->pool_next = node;
  else
    pool_head_ = node;
  pool_tail_ = node;
  ++pool_size_;
  return node;
}

// ---------------------------------------------------------------------------------------------------------------
// PointFrameWindow

PointFrameWindow::PointFrameWindow(LockWaits waits)
    : waits_(waits == LockWaits::kWait), cut_(std::make_shared<RecordingCut>()) {
  cut_->window = this;
}

PointFrameWindow::~PointFrameWindow() {
  std::lock_guard<TimedMutex> frame(frame_lock_);
  std::lock_guard<std::mutex> cut(cut_->lock);
  MakeCutLocked();
  cut_->window = nullptr;
}

PointFrameWindow::Guard PointFrameWindow::TryLock(TimedMutex& m, int ms) {
  if (waits_) return Guard(m);
  if (m.try_lock_for_ms(ms)) return Guard(m, std::adopt_lock);
  return Guard(m, std::defer_lock);
}

void PointFrameWindow::FlushUnrecordedLocked() {
  const size_t size = working_.packets.size();
  if (unrecorded_from_ < size)
    recording_buffer_.InputData(working_.packets.data() + unrecorded_from_, uint64_t(size - unrecorded_from_));
  unrecorded_from_ = size;
}

uint64_t PointFrameWindow::PendingStartLocked() const {
  const size_t unrecorded = working_.packets.size() - std::min(unrecorded_from_, working_.packets.size());
  return stream_in_ - std::min<uint64_t>(stream_in_, recording_buffer_.Size() + unrecorded);
}

std::vector<ArrivalSpan> PointFrameWindow::ArrivalsLocked(uint64_t begin, uint64_t end) const {
  std::vector<ArrivalSpan> out;
  uint64_t at = begin;
  for (const PulledSpan& p : pulled_) {
    if (at >= end) break;
    if (p.end <= at || p.end <= p.begin) continue;
    if (p.begin > at) {  // bytes no timed pull brought
      const uint64_t gap_end = std::min(p.begin, end);
      out.push_back(ArrivalSpan{gap_end - at, 0, 0, false});
      at = gap_end;
      if (at >= end) break;
    }
    const uint64_t stop = std::min(p.end, end);
    const auto time_at = [&p](uint64_t pos) {
      return p.from_ns + int64_t(double(pos - p.begin) / double(p.end - p.begin) * double(p.to_ns - p.from_ns));
    };
    out.push_back(ArrivalSpan{stop - at, time_at(at), time_at(stop), true});
    at = stop;
  }
  if (at < end) out.push_back(ArrivalSpan{end - at, 0, 0, false});
  return out;
}

void PointFrameWindow::ForgetArrivalsLocked() {
  // A window that records nothing keeps a pull's span only until its bytes leave with the frame they went to.
  constexpr size_t kMaxSpans = 4096;
  const uint64_t pending = PendingStartLocked();
  while (!pulled_.empty() && (pulled_.front().end <= pending || pulled_.size() > kMaxSpans)) pulled_.pop_front();
}

void PointFrameWindow::CutLocked() {
  if (!cut_->asked.load()) return;
  std::lock_guard<std::mutex> cut(cut_->lock);
  MakeCutLocked();
}

void PointFrameWindow::MakeCutLocked() {
  // Asked again under the cut's lock: a TakeCut that ended the last cut has cleared the question.
  if (cut_->bytes || !cut_->asked.load()) return;
  FlushUnrecordedLocked();
  const uint64_t size = recording_buffer_.Size();
  cut_->arrivals = ArrivalsLocked(stream_in_ - std::min(stream_in_, size), stream_in_);
  cut_->covered_ns = covered_ns_;
  cut_->bytes = std::make_unique<SelfAdaptBuffer>();
  cut_->bytes->Swap(recording_buffer_);
  cut_->made_cv.notify_all();
}

std::shared_ptr<PointFrameWindow::RecordingCut> PointFrameWindow::CutRecording() {
  cut_->asked.store(true);
  return cut_;
}

void PointFrameWindow::DropFillingLocked() {
  CutLocked();
  FlushUnrecordedLocked();
  working_.ClearAll();
  unrecorded_from_ = 0;
}

bool PointFrameWindow::SetFrameWindowSize(int n) {
  if (n < 1) return false;
  Guard guard = TryLock(frame_lock_, 50);
  if (!guard.owns_lock()) return false;
  {
    std::lock_guard<TimedMutex> read(read_lock_);
    if (n != requested_size_.load()) {
      requested_size_.store(n);
      if (n != ring_.ring_size())
        ring_.LinkRing(n);
      else
        ring_.ResetCurrent();
    }
    ring_.ClearRing();
    DropFillingLocked();
  }
  return true;
}

void PointFrameWindow::UpdateWindowMemerySpace() {
  if (sampling_.load()) return;
  std::lock_guard<TimedMutex> frame(frame_lock_);
  std::lock_guard<TimedMutex> read(read_lock_);
  if (ring_.pool_size() != requested_size_.load()) ring_.ResizePool(requested_size_.load());
}

bool PointFrameWindow::ClearData() {
  Guard guard = TryLock(frame_lock_, 50);
  if (!guard.owns_lock()) return false;
  {
    std::lock_guard<TimedMutex> read(read_lock_);
    ring_.ClearRing();
    DropFillingLocked();
  }
  return true;
}

void PointFrameWindow::DiscardFilling() {
  std::lock_guard<TimedMutex> frame(frame_lock_);
  CutLocked();
  working_.ClearAll();
  unrecorded_from_ = 0;
  recording_buffer_.Clear();
}

PointFrameWindow::Closed PointFrameWindow::CloseLocked(const std::function<void(SelfAdaptBuffer&)>& hand_over,
                                                       bool keep_unsent, const TimedHandOver* timed) {
  Closed c;
  c.closed = true;
  CutLocked();
  // Only a recorder gets the frame's packets: without one they are not copied anywhere.
  if (hand_over || timed) FlushUnrecordedLocked();
  {
    std::lock_guard<TimedMutex> read(read_lock_);
    if (WindowFrame* node = ring_.current()) {
      c.points = working_.cloud.size();
      c.records = working_.records;
      const uint64_t bytes = working_.packets.size();
      const uint64_t kept = uint64_t(working_.kept_packages.size());
      node->SwapContents(working_);
      working_.ClearAll();  // the oldest frame leaves the window; its storage fills next
      FitFillingStorage(c.points, bytes, kept);
      ring_.Advance();
    }
  }
  unrecorded_from_ = 0;
  if (timed) {
    // Every byte not handed over yet is in the recording buffer now.
    const uint64_t size = recording_buffer_.Size();
    (*timed)(recording_buffer_, ArrivalsLocked(stream_in_ - std::min(stream_in_, size), stream_in_), covered_ns_);
    recording_buffer_.Clear();
  } else {
    if (hand_over) hand_over(recording_buffer_);
    if (!hand_over || !keep_unsent) recording_buffer_.Clear();
  }
  ForgetArrivalsLocked();
  // The recording buffer keeps the room of its largest frame (a backlog or merged frames); past what it holds
  // and a typical frame's room its pages go back, as the frame storage's do.
  const uint64_t keep = std::max<uint64_t>(recording_buffer_.Size(), typical_bytes_ + typical_bytes_ / 4);
  memory_pages::Release(recording_buffer_.Data(), size_t(keep), size_t(recording_buffer_.Capacity()));
  return c;
}

namespace {
// Room for `want` elements; storage beyond twice that (left by a burst) goes back to the allocator first.
// Storage that has to grow gets half as much again, so frames that grow a little do not move their storage at
// every close (each move leaves a freed block behind in the allocator); pages past `want` are not resident.
template <typename Vector>
void FitCapacity(Vector& v, size_t want) {
  if (size_t(v.capacity()) > 2 * want) Vector().swap(v);
  if (size_t(v.capacity()) < want) v.reserve(decltype(v.capacity())(want + want / 2));
}

}  // namespace

void PointFrameWindow::FitFillingStorage(uint64_t points, uint64_t bytes, uint64_t kept) {
  // A running mean over about eight frames (merged ones as they are: the storage must take them without growing
  // while a pull appends under the frame lock); the first frame sets it.
  auto follow = [](uint64_t& mean, uint64_t value) { mean = mean == 0 ? value : mean - mean / 8 + value / 8; };
  follow(typical_points_, points);
  follow(typical_bytes_, bytes);
  follow(typical_kept_, kept);
  if (typical_points_ == 0 && typical_bytes_ == 0) return;  // nothing arrives: keep what is there
  const size_t points_wanted = size_t(typical_points_ + typical_points_ / 4);
  const size_t bytes_wanted = size_t(typical_bytes_ + typical_bytes_ / 4);
  FitCapacity(working_.cloud, points_wanted);
  FitCapacity(working_.packets, bytes_wanted);
  const size_t kept_wanted = size_t(typical_kept_ + typical_kept_ / 4);
  FitCapacity(working_.kept_packages, kept_wanted);
  // The storage keeps the pages its largest frame touched; past the room for a typical frame they go back to
  // the system (touched again only by a frame that needs them).
  memory_pages::Release(working_.cloud.data(), points_wanted * sizeof(DisplayPoint),
                        working_.cloud.capacity() * sizeof(DisplayPoint));
  memory_pages::Release(working_.packets.data(), bytes_wanted, working_.packets.capacity());
  memory_pages::Release(working_.kept_packages.data(), kept_wanted, working_.kept_packages.capacity());
}

PointFrameWindow::Closed PointFrameWindow::UpdatePointFrame(int ms,
                                                            const std::function<void(SelfAdaptBuffer&)>& hand_over,
                                                            bool keep_unsent) {
  Guard guard = TryLock(frame_lock_, ms);
  if (!guard.owns_lock()) return Closed();
  return CloseLocked(hand_over, keep_unsent);
}

PointFrameWindow::Closed PointFrameWindow::UpdatePointFrame(int ms, const TimedHandOver& hand_over) {
  Guard guard = TryLock(frame_lock_, ms);
  if (!guard.owns_lock()) return Closed();
  return CloseLocked(nullptr, false, &hand_over);
}

void PointFrameWindow::TakeCut(const std::shared_ptr<RecordingCut>& cut, const TimedHandOver& hand_over) {
  if (!cut) return;
  std::unique_ptr<SelfAdaptBuffer> taken;
  std::vector<ArrivalSpan> arrivals;
  int64_t covered_ns = -1;
  {
    std::unique_lock<std::mutex> lock(cut->lock);
    for (;;) {
      if (cut->bytes) {
        taken = std::move(cut->bytes);
        arrivals.swap(cut->arrivals);
        covered_ns = cut->covered_ns;
        cut->asked.store(false);
        break;
      }
      if (!cut->asked.load()) return;  // no stop asked for a cut, or it was taken: all it holds came after it
      // A pull that holds the frame lock makes the cut itself at its next piece; once the lock is free (no pull,
      // or between two pulls) it is made here. Never a wait for the pull as a whole: a thread that is behind starts
      // its next pull at once. The window stays while the cut's lock is held (it takes that lock as it goes); the
      // frame lock is only tried under it (the window takes the frame lock first).
      PointFrameWindow* window = cut->window;
      if (!window) return;  // a window that went made its cut as it went
      if (window->frame_lock_.try_lock()) {
        std::lock_guard<TimedMutex> frame(window->frame_lock_, std::adopt_lock);
        window->MakeCutLocked();
        continue;
      }
      cut->made_cv.wait_for(lock, std::chrono::milliseconds(1));
    }
  }
  // What came after the stop stays where it is (a recording started since takes it).
  if (hand_over) hand_over(*taken, arrivals, covered_ns);
}

void PointFrameWindow::GetWindowFrameData(int k, QVector<PclPointDetail>& out) {
  TakenFrame frame(TakenFrame::Parts::kRecordsOnly);
  if (TakeWindowFrame(k, frame)) frame.AppendRecordsTo(out);
}

void PointFrameWindow::GetLastFrameData(QVector<PclPointDetail>& out) {
  if (!points_enabled_.load()) return;
  WindowFrame copy;
  {
    Guard guard = TryLock(read_lock_, 50);
    if (!guard.owns_lock()) return;
    const WindowFrame* node = ring_.newest();
    if (!node) return;
    copy.CopyRecordsOf(*node);
  }
  copy.AppendRecords(out, true);
}

void PointFrameWindow::GetWindowFramePoint(int k, DisplayCloud& out) {
  if (!points_enabled_.load()) return;
  Guard guard = TryLock(read_lock_, 50);
  if (!guard.owns_lock()) return;
  if (const WindowFrame* node = ring_.WindowNode(k)) out.insert(out.end(), node->cloud.begin(), node->cloud.end());
}

void PointFrameWindow::GetLastFramePoints(DisplayCloud& out) {
  if (!points_enabled_.load()) return;
  Guard guard = TryLock(read_lock_, 5);
  if (!guard.owns_lock()) return;
  if (const WindowFrame* node = ring_.newest()) out.insert(out.end(), node->cloud.begin(), node->cloud.end());
}

void PointFrameWindow::GetUnfilteredFrameData(int k, QVector<PclPointDetail>& out) {
  TakenFrame frame(TakenFrame::Parts::kRecordsOnly);
  if (TakeWindowFrame(k, frame)) frame.AppendEveryRecordTo(out);
}

bool PointFrameWindow::TakeWindowFrame(int k, TakenFrame& frame) {
  frame.Clear();
  Guard guard = TryLock(read_lock_, 50);
  if (!guard.owns_lock()) return false;
  const WindowFrame* node = ring_.WindowNode(k);
  if (!node) return false;
  if (!points_enabled_.load()) return true;
  frame.source_.CopyRecordsOf(*node);
  if (frame.parts_ == TakenFrame::Parts::kPointsAndRecords)
    frame.points.assign(node->cloud.begin(), node->cloud.end());
  return true;
}

uint64_t PointFrameWindow::WindowPointCount() {
  std::lock_guard<TimedMutex> read(read_lock_);
  uint64_t n = 0;
  for (int k = 0; k < ring_.ring_size(); ++k) n += ring_.WindowNode(k)->cloud.size();
  return n;
}

QByteArray PointFrameWindow::PendingRecordingBytes() {
  std::lock_guard<TimedMutex> frame(frame_lock_);
  QByteArray bytes(reinterpret_cast<const char*>(recording_buffer_.Data()), int(recording_buffer_.Size()));
  if (unrecorded_from_ < working_.packets.size())
    bytes.append(reinterpret_cast<const char*>(working_.packets.data() + unrecorded_from_),
                 int(working_.packets.size() - unrecorded_from_));
  return bytes;
}

namespace {
uint64_t FrameBytes(const WindowFrame& f) {
  return f.cloud.capacity() * sizeof(DisplayPoint) + f.packets.capacity() + f.runs.capacity() * sizeof(PacketRun) +
         f.kept_packages.capacity();
}
}  // namespace

namespace {
// The pages of a frame's storage past what it holds go back to the system.
void ReturnPagesPastContent(const WindowFrame& f) {
  memory_pages::Release(f.cloud.data(), f.cloud.size() * sizeof(DisplayPoint), f.cloud.capacity() * sizeof(DisplayPoint));
  memory_pages::Release(f.packets.data(), f.packets.size(), f.packets.capacity());
  memory_pages::Release(f.kept_packages.data(), f.kept_packages.size(), f.kept_packages.capacity());
}
}  // namespace

void PointFrameWindow::ReturnUnusedPages() {
  int frames = 0;
  {
    if (!frame_lock_.try_lock()) return;
    std::lock_guard<TimedMutex> frame(frame_lock_, std::adopt_lock);
    ReturnPagesPastContent(working_);
    memory_pages::Release(recording_buffer_.Data(), size_t(recording_buffer_.Size()),
                          size_t(recording_buffer_.Capacity()));
    frames = ring_.ring_size();
  }
  // A window frame's storage came from a frame before it (the window's storage goes round): its room past
  // the frame may hold pages a larger frame touched. One frame at a time under the read lock, so a reader
  // (the composition tries it for a few milliseconds) never waits for more than one frame's pages.
  for (int k = 0; k < frames; ++k) {
    if (!read_lock_.try_lock()) return;
    std::lock_guard<TimedMutex> read(read_lock_, std::adopt_lock);
    if (const WindowFrame* node = ring_.WindowNode(k)) ReturnPagesPastContent(*node);
  }
}

PointFrameWindow::Storage PointFrameWindow::StorageHeld() {
  Storage s;
  std::lock_guard<std::mutex> pulling(pull_mutex_);
  s.scratch = pull_ends_.capacity() * sizeof(int64_t);
  std::lock_guard<TimedMutex> frame(frame_lock_);
  std::lock_guard<TimedMutex> read(read_lock_);
  s.filling = FrameBytes(working_);
  {
    std::lock_guard<std::mutex> cut(cut_->lock);
    s.recording = recording_buffer_.Capacity() + (cut_->bytes ? cut_->bytes->Capacity() : 0);
  }
  for (int k = 0; k < ring_.ring_size(); ++k) s.frames += FrameBytes(*ring_.WindowNode(k));
  return s;
}

void PointFrameWindow::GetCalibratingPoint(DisplayCloud& out) {
  out.clear();
  if (!points_enabled_.load()) return;
  Guard guard = TryLock(frame_lock_, 20);
  if (!guard.owns_lock()) return;
  out = calibrating_cloud_;
}

void PointFrameWindow::NoteEmptyPull(int64_t to_ns) {
  std::lock_guard<TimedMutex> frame(frame_lock_);
  covered_ns_ = std::max(covered_ns_, to_ns);
}

int64_t PointFrameWindow::DecodeIntoCurrentFrame(PointPacketDecoder& decoder, const uint8_t* data, int64_t length,
                                                 int device_index, const std::atomic<bool>* stop,
                                                 int64_t decode_newest, PullArrival arrived) {
  std::lock_guard<std::mutex> pulling(pull_mutex_);
  // The packet boundaries, so that pieces hold whole packets and a late pull finds where its newest bytes start.
  std::vector<int64_t>& ends = pull_ends_;
  ends.clear();
  const int64_t walked = raw_packet::WalkPackets(data, length, 0, [&](const uint8_t*, int packet_length, int) {
    ends.push_back((ends.empty() ? 0 : ends.back()) + packet_length);
  });
  const bool timed = arrived.to_ns >= 0;
  if (walked <= 0) {
    if (timed) NoteEmptyPull(arrived.to_ns);
    return walked;
  }
  if (timed) {
    // The pull's bytes in the recorded stream: each packet behind its device-index byte.
    std::lock_guard<TimedMutex> frame(frame_lock_);
    pulled_.push_back(PulledSpan{stream_in_, stream_in_ + uint64_t(walked) + ends.size(),
                                 std::min(arrived.from_ns, arrived.to_ns), arrived.to_ns});
  }
  // Only the packets within the newest `decode_newest` bytes are decoded.
  int64_t decode_from = 0;
  if (decode_newest > 0 && walked > decode_newest) {
    const int64_t want_from = walked - decode_newest;
    for (size_t i = 0; i < ends.size(); ++i) {
      // At least the newest packet is decoded.
      if (ends[i] > want_from || i + 1 == ends.size()) break;
      decode_from = ends[i];
    }
  }
  const uint8_t index_byte = uint8_t(device_index);
  int64_t piece_begin = 0;
  for (size_t i = 0; i < ends.size(); ++i) {
    const int64_t end = ends[i];
    const bool last = i + 1 == ends.size();
    // A piece ends at the decode boundary, at kPieceBytes or at the last packet.
    if (!last && end != decode_from && end - piece_begin + (ends[i + 1] - end) <= kPieceBytes) continue;
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) break;
    TakePiece(decoder, data + piece_begin, end - piece_begin, 0, index_byte, piece_begin >= decode_from, false, stop);
    piece_begin = end;
  }
  if (timed) {
    std::lock_guard<TimedMutex> frame(frame_lock_);
    // A pass cut short by a stop recorded fewer bytes than it took.
    if (!pulled_.empty() && pulled_.back().end > stream_in_)
      pulled_.back().end = std::max(pulled_.back().begin, stream_in_);
    covered_ns_ = std::max(covered_ns_, arrived.to_ns);
  }
  return walked;
}

int64_t PointFrameWindow::DecodeRecordedIntoCurrentFrame(PointPacketDecoder& decoder, const uint8_t* data,
                                                         int64_t length) {
  return TakePiece(decoder, data, length, 1, 0, true, true, nullptr);
}

void PointFrameWindow::RecordLocked(const uint8_t* data, int64_t length) {
  if (!data || length <= 0) return;
  CutLocked();
  FlushUnrecordedLocked();  // the frame's earlier packets first
  recording_buffer_.InputData(data, uint64_t(length));
  stream_in_ += uint64_t(length);
}

namespace {
bool SameRun(const PacketRun& a, const PacketRun& b) {
  return a.device_index == b.device_index && a.extrinsic_flag == b.extrinsic_flag &&
         a.apply_transform == b.apply_transform && a.tag_filter == b.tag_filter &&
         std::memcmp(&a.extrinsic, &b.extrinsic, sizeof(Pose)) == 0;
}
}  // namespace

int64_t PointFrameWindow::TakePiece(PointPacketDecoder& decoder, const uint8_t* data, int64_t length, int prefix,
                                    uint8_t index_byte, bool decode, bool continue_run,
                                    const std::atomic<bool>* stop) {
  PacketRun run;
  if (decoder.converter()) run.extrinsic = decoder.converter()->get_external_deviations();
  run.device_index = decoder.settings.device_index;
  run.extrinsic_flag = decoder.settings.extrinsic_flag;
  run.apply_transform = decoder.settings.apply_transform && decoder.converter() != nullptr;
  run.tag_filter = decoder.settings.tag_filter.value;
  uint64_t packets = 0, records = 0;
  // The decode writes straight into the frame being filled: the lock is held for one piece's decode.
  std::lock_guard<TimedMutex> lock(frame_lock_);
  CutLocked();
  WindowFrame* frame = decode && ring_.current() ? &working_ : nullptr;
  // Packets that reach no frame go to the recording buffer now, after the frame's packets that came before.
  if (!frame) FlushUnrecordedLocked();
  PointBatch batch(nullptr, frame ? &frame->cloud : nullptr, nullptr);
  bool run_open = false;
  auto take = [&](const uint8_t* entry, int entry_length, int data_type) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return;
    ++packets;
    stream_in_ += uint64_t(entry_length + (prefix == 0 ? 1 : 0));
    if (!frame) {
      if (prefix == 0) recording_buffer_.InputData(&index_byte, 1);
      recording_buffer_.InputData(entry, uint64_t(entry_length));
      if (!decode)
        records += uint64_t(raw_packet::kPointsPerPacket[data_type] * raw_packet::kReturnsPerPoint[data_type]);
      return;
    }
    if (!run_open) {
      run_open = true;
      if (!continue_run || frame->runs.empty() || !SameRun(frame->runs.back(), run)) {
        run.begin = uint32_t(frame->packets.size());
        frame->runs.push_back(run);
      }
    }
    if (prefix == 0) frame->packets.push_back(index_byte);
    frame->packets.insert(frame->packets.end(), entry, entry + entry_length);
    decoder.DecodePacket(entry + prefix, entry_length - prefix, batch, prefix == 0 ? -1 : int(entry[0]));
  };
  const int64_t walked = raw_packet::WalkPackets(data, length, prefix, take);
  if (frame) frame->records += uint64_t(batch.record_count);
  if (!decode) {
    skipped_packets_.fetch_add(packets, std::memory_order_relaxed);
    skipped_records_.fetch_add(records, std::memory_order_relaxed);
  }
  return walked;
}

void PointFrameWindow::RecomputeLocked(PointPacketDecoder& decoder) {
  DropFillingLocked();
  const WindowFrame* node = ring_.current();
  if (!node) return;
  // The packets and run boundaries stay (so do the records' device indices, extrinsic flags and positions);
  // transform, colours and filter are those of now. The packets were recorded when they first came.
  working_.CopyRecordsOf(*node);
  unrecorded_from_ = working_.packets.size();
  working_.records = 0;
  const PointDecodeSettings now = decoder.settings;
  for (size_t i = 0; i < working_.runs.size(); ++i) {
    PacketRun& mark = working_.runs[i];
    const uint64_t end = i + 1 < working_.runs.size() ? working_.runs[i + 1].begin : working_.packets.size();
    if (decoder.converter()) mark.extrinsic = decoder.converter()->get_external_deviations();
    mark.apply_transform = now.apply_transform && decoder.converter() != nullptr;
    mark.tag_filter = now.tag_filter.value;
    decoder.settings.device_index = mark.device_index;
    decoder.settings.extrinsic_flag = mark.extrinsic_flag;
    PointBatch batch(nullptr, &working_.cloud, nullptr);
    if (mark.begin < end && end <= working_.packets.size()) {
      raw_packet::WalkPackets(working_.packets.data() + mark.begin, int64_t(end - mark.begin), 1,
                              [&](const uint8_t* entry, int entry_length, int) {
                                decoder.DecodePacket(entry + 1, entry_length - 1, batch);
                              });
    }
    working_.records += uint64_t(batch.record_count);
  }
  decoder.settings = now;
}

void PointFrameWindow::RecomputeAndCloseLocked(PointPacketDecoder& decoder) {
  RecomputeLocked(decoder);
  CloseLocked(nullptr, false);
}

bool PointFrameWindow::GenerateCalibratingPoint(bool chosen) {
  Guard guard = TryLock(frame_lock_, 10);
  if (!guard.owns_lock()) return false;
  calibrating_cloud_.clear();
  const uint32_t color = chosen ? DisplayPoint::Pack(255, 0, 0, 255) : DisplayPoint::Pack(255, 255, 255, 255);
  QVector<PclPointDetail> records;
  for (int k = 0; k < ring_.ring_size(); ++k) {
    records.clear();
    ring_.WindowNode(k)->AppendRecords(records, false);
    for (const PclPointDetail& record : qAsConst(records)) {
      DisplayPoint p;
      p.x = record.ori_x;
      p.y = record.ori_y;
      p.z = record.ori_z;
      p.rgba = color;
      calibrating_cloud_.push_back(p);
    }
  }
  return true;
}
