#include "point_frame_window.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/memory_pages.h"
#include "ray_converter.h"

namespace {
using FrameLockGuard = std::unique_lock<TimedMutex>;
// Tries the lock for `ms` milliseconds; the guard owns it on success.
FrameLockGuard FrameTryLock(TimedMutex& m, int ms) {
  if (m.try_lock_for_ms(ms)) return FrameLockGuard(m, std::adopt_lock);
  return FrameLockGuard(m, std::defer_lock);
}
}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// PointDataOperator

PointDataOperator::PointDataOperator(int reserve)
    : working_cloud(&clouds_[0]),
      finished_cloud(&clouds_[1]),
      working_details(&details_[0]),
      finished_details(&details_[1]),
      working_indices(&indices_[0]),
      finished_indices(&indices_[1]),
      working_packets(&packets_[0]),
      finished_packets(&packets_[1]),
      working_runs(&runs_[0]),
      finished_runs(&runs_[1]) {
  if (reserve < 0) reserve = 0;
  for (int i = 0; i < 2; ++i) {
    clouds_[i].reserve(size_t(reserve));
    details_[i].reserve(reserve);
    indices_[i].reserve(reserve);
  }
}

void PointDataOperator::SwapRoles() {
  std::swap(working_cloud, finished_cloud);
  std::swap(working_details, finished_details);
  std::swap(working_indices, finished_indices);
  std::swap(working_packets, finished_packets);
  std::swap(working_runs, finished_runs);
  std::swap(working_records, finished_records);
}

void PointDataOperator::ClearWorking() {
  working_cloud->clear();
  working_details->clear();  // keeps the capacity
  working_indices->clear();
  working_packets->clear();
  working_runs->clear();
  working_records = 0;
}

void PointDataOperator::PassWorkingStorageTo(PointDataOperator& other) {
  ClearWorking();
  working_cloud->swap(*other.working_cloud);
  working_details->swap(*other.working_details);
  working_indices->swap(*other.working_indices);
  working_packets->swap(*other.working_packets);
  working_runs->swap(*other.working_runs);
  other.ClearWorking();
  DisplayCloud().swap(*working_cloud);
  QVector<PclPointDetail>().swap(*working_details);
  QVector<int>().swap(*working_indices);
  std::vector<uint8_t>().swap(*working_packets);
  std::vector<LivePullMark>().swap(*working_runs);
}

void PointDataOperator::ClearAll() {
  for (int i = 0; i < 2; ++i) {
    clouds_[i].clear();
    details_[i].clear();
    indices_[i].clear();
    packets_[i].clear();
    runs_[i].clear();
  }
  working_records = finished_records = 0;
}

namespace {
bool SameRun(const LivePullMark& a, const LivePullMark& b) {
  return a.device_index == b.device_index && a.extrinsic_flag == b.extrinsic_flag &&
         a.apply_transform == b.apply_transform && a.tag_filter == b.tag_filter &&
         std::memcmp(&a.extrinsic, &b.extrinsic, sizeof(Pose)) == 0;
}
}  // namespace

void PointDataOperator::AppendWorkingPacket(const uint8_t* entry, int length, const LivePullMark& settings,
                                            int returns) {
  if (!entry || length <= 0) return;
  if (working_runs->empty() || !SameRun(working_runs->back(), settings)) {
    working_runs->push_back(settings);
    working_runs->back().begin = uint32_t(working_packets->size());
  }
  working_packets->insert(working_packets->end(), entry, entry + length);
  working_records += uint64_t(returns > 0 ? returns : 0);
}

void PointDataOperator::AppendToWorking(const PointBatch& batch) {
  const int offset = working_details->size();
  working_cloud->insert(working_cloud->end(), batch.cloud->begin(), batch.cloud->end());
  for (int index : *batch.indices) working_indices->append(index + offset);
  working_details->reserve(working_details->size() + batch.details->size());
  for (const PclPointDetail& record : *static_cast<const QVector<PclPointDetail>*>(batch.details))
    working_details->append(record);
}

void PointDataOperator::AppendShownRecords(QVector<PclPointDetail>& out) const {
  if (!finished_runs->empty()) {
    AppendRecordsOf(*finished_packets, *finished_runs, finished_records, out, true);
    return;
  }
  const int n = finished_details->size();
  const PclPointDetail* records = finished_details->constData();
  out.reserve(out.size() + finished_indices->size());
  for (int index : *finished_indices)
    if (index >= 0 && index < n) out.append(records[index]);
}

void PointDataOperator::AppendPoints(DisplayCloud& out) const {
  out.insert(out.end(), finished_cloud->begin(), finished_cloud->end());
}

void PointDataOperator::AppendAllRecords(QVector<PclPointDetail>& out) const {
  if (!finished_runs->empty()) {
    AppendRecordsOf(*finished_packets, *finished_runs, finished_records, out, false);
    return;
  }
  // Element by element: appending a whole QVector to an empty one would share the node's storage with the
  // caller, whose thread then touches it outside the node's locks.
  out.reserve(out.size() + finished_details->size());
  for (const PclPointDetail& record : *static_cast<const QVector<PclPointDetail>*>(finished_details)) out.append(record);
}

// ---------------------------------------------------------------------------------------------------------------
// LiveWindowFrame

void LiveWindowFrame::AppendRecords(QVector<PclPointDetail>& out, bool shown_only) const {
  AppendRecordsOf(packets, pulls, records, out, shown_only);
}

void AppendRecordsOf(const std::vector<uint8_t>& packets, const std::vector<LivePullMark>& pulls, uint64_t records,
                     QVector<PclPointDetail>& out, bool shown_only) {
  QVector<PclPointDetail> all;
  QVector<int> shown;
  RayConverter converter;
  PointPacketDecoder decoder(&converter, nullptr);
  all.reserve(int(records));
  for (size_t i = 0; i < pulls.size(); ++i) {
    const LivePullMark& mark = pulls[i];
    const uint64_t end = i + 1 < pulls.size() ? pulls[i + 1].begin : packets.size();
    if (mark.begin >= end || end > packets.size()) continue;
    converter.set_external_deviations(mark.extrinsic);
    decoder.settings.device_index = mark.device_index;
    decoder.settings.extrinsic_flag = mark.extrinsic_flag;
    decoder.settings.apply_transform = mark.apply_transform;
    decoder.settings.tag_filter = TagDetail(mark.tag_filter);
    PointBatch batch(&all, nullptr, shown_only ? &shown : nullptr);
    batch.index_base = all.size();  // positions count from the start of each pull
    raw_packet::WalkPackets(packets.data() + mark.begin, int64_t(end - mark.begin), 1,
                            [&](const uint8_t* entry, int entry_length, int) {
                              decoder.DecodePacket(entry + 1, entry_length - 1, batch);
                            });
  }
  if (!shown_only) {
    out.reserve(out.size() + all.size());
    for (const PclPointDetail& r : qAsConst(all)) out.append(r);
    return;
  }
  out.reserve(out.size() + shown.size());
  for (int index : qAsConst(shown)) out.append(all[index]);
}

// ---------------------------------------------------------------------------------------------------------------
// PointFrameWindow

PointFrameWindow::PointFrameWindow(int node_reserve) : ring_(node_reserve) {}

bool PointFrameWindow::SetFrameWindowSize(int n) {
  if (n < 1) return false;
  FrameLockGuard guard = FrameTryLock(frame_lock_, 50);
  if (!guard.owns_lock()) return false;
  {
    std::lock_guard<TimedMutex> read(read_lock_);
    if (n != requested_size_) {
      requested_size_ = n;
      if (n != ring_.ring_size())
        ring_.LinkRing(n);
      else
        ring_.ResetCurrent();
    }
    ring_.ClearRing();
    working_.ClearAll();
  }
  return true;
}

void PointFrameWindow::UpdateWindowMemerySpace() {
  if (sampling_.load()) return;
  std::lock_guard<TimedMutex> frame(frame_lock_);
  std::lock_guard<TimedMutex> read(read_lock_);
  if (ring_.pool_size() != requested_size_) ring_.ResizePool(requested_size_);
}

bool PointFrameWindow::ClearData() {
  FrameLockGuard guard = FrameTryLock(frame_lock_, 50);
  if (!guard.owns_lock()) return false;
  {
    std::lock_guard<TimedMutex> read(read_lock_);
    ring_.ClearRing();
    working_.ClearAll();
  }
  return true;
}

PointFrameWindow::Closed PointFrameWindow::CloseLocked(const std::function<void(SelfAdaptBuffer&)>& hand_over,
                                                       bool keep_unsent) {
  Closed c;
  c.closed = true;
  {
    std::lock_guard<TimedMutex> read(read_lock_);
    if (LiveWindowFrame* node = ring_.current()) {
      c.points = working_.cloud.size();
      c.records = working_.records;
      const uint64_t bytes = working_.packets.size();
      node->SwapContents(working_);
      working_.ClearAll();  // the oldest frame leaves the window; its storage fills next
      FitFillingStorage(c.points, bytes);
      ring_.Advance();
    }
  }
  if (hand_over) hand_over(recording_buffer_);
  if (!hand_over || !keep_unsent) recording_buffer_.Clear();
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
  if (v.capacity() > 2 * want) Vector().swap(v);
  if (v.capacity() < want) v.reserve(want + want / 2);
}

}  // namespace

void PointFrameWindow::FitFillingStorage(uint64_t points, uint64_t bytes) {
  // A running mean over about eight frames (merged ones as they are: the storage must take them without growing
  // while a pull appends under the frame lock); the first frame sets it.
  auto follow = [](uint64_t& mean, uint64_t value) { mean = mean == 0 ? value : mean - mean / 8 + value / 8; };
  follow(typical_points_, points);
  follow(typical_bytes_, bytes);
  if (typical_points_ == 0 && typical_bytes_ == 0) return;  // nothing arrives: keep what is there
  const size_t points_wanted = size_t(typical_points_ + typical_points_ / 4);
  const size_t bytes_wanted = size_t(typical_bytes_ + typical_bytes_ / 4);
  FitCapacity(working_.cloud, points_wanted);
  FitCapacity(working_.packets, bytes_wanted);
  // The storage keeps the pages its largest frame touched; past the room for a typical frame they go back to
  // the system (touched again only by a frame that needs them).
  memory_pages::Release(working_.cloud.data(), points_wanted * sizeof(DisplayPoint),
                        working_.cloud.capacity() * sizeof(DisplayPoint));
  memory_pages::Release(working_.packets.data(), bytes_wanted, working_.packets.capacity());
}

PointFrameWindow::Closed PointFrameWindow::UpdatePointFrame(const std::function<void(SelfAdaptBuffer&)>& hand_over,
                                                            bool keep_unsent) {
  std::lock_guard<TimedMutex> frame(frame_lock_);
  return CloseLocked(hand_over, keep_unsent);
}

PointFrameWindow::Closed PointFrameWindow::TryUpdatePointFrame(int ms,
                                                               const std::function<void(SelfAdaptBuffer&)>& hand_over,
                                                               bool keep_unsent) {
  FrameLockGuard guard = FrameTryLock(frame_lock_, ms);
  if (!guard.owns_lock()) return Closed();
  return CloseLocked(hand_over, keep_unsent);
}

void PointFrameWindow::GetWindowFrameData(int k, QVector<PclPointDetail>& out) {
  if (!points_enabled_.load()) return;
  LiveWindowFrame copy;
  {
    FrameLockGuard guard = FrameTryLock(read_lock_, 50);
    if (!guard.owns_lock()) return;
    const LiveWindowFrame* node = ring_.WindowNode(k);
    if (!node) return;
    copy.CopyPacketsOf(*node);
  }
  copy.AppendRecords(out, true);
}

void PointFrameWindow::GetLastFrameData(QVector<PclPointDetail>& out) {
  if (!points_enabled_.load()) return;
  LiveWindowFrame copy;
  {
    FrameLockGuard guard = FrameTryLock(read_lock_, 50);
    if (!guard.owns_lock()) return;
    const LiveWindowFrame* node = ring_.newest();
    if (!node) return;
    copy.CopyPacketsOf(*node);
  }
  copy.AppendRecords(out, true);
}

void PointFrameWindow::GetWindowFramePoint(int k, DisplayCloud& out) {
  if (!points_enabled_.load()) return;
  FrameLockGuard guard = FrameTryLock(read_lock_, 50);
  if (!guard.owns_lock()) return;
  if (const LiveWindowFrame* node = ring_.WindowNode(k)) out.insert(out.end(), node->cloud.begin(), node->cloud.end());
}

void PointFrameWindow::GetLastFramePoints(DisplayCloud& out) {
  if (!points_enabled_.load()) return;
  FrameLockGuard guard = FrameTryLock(read_lock_, 5);
  if (!guard.owns_lock()) return;
  if (const LiveWindowFrame* node = ring_.newest()) out.insert(out.end(), node->cloud.begin(), node->cloud.end());
}

void PointFrameWindow::GetUnfilteredFrameData(int k, QVector<PclPointDetail>& out) {
  if (!points_enabled_.load()) return;
  LiveWindowFrame copy;
  {
    FrameLockGuard guard = FrameTryLock(frame_lock_, 50);
    if (!guard.owns_lock()) return;
    std::lock_guard<TimedMutex> read(read_lock_);
    const LiveWindowFrame* node = ring_.WindowNode(k);
    if (!node) return;
    copy.CopyPacketsOf(*node);
  }
  copy.AppendRecords(out, false);
}

uint64_t PointFrameWindow::WindowPointCount() {
  std::lock_guard<TimedMutex> read(read_lock_);
  uint64_t n = 0;
  for (int k = 0; k < ring_.ring_size(); ++k) n += ring_.WindowNode(k)->cloud.size();
  return n;
}

namespace {
uint64_t FrameBytes(const LiveWindowFrame& f) {
  return f.cloud.capacity() * sizeof(DisplayPoint) + f.packets.capacity() + f.pulls.capacity() * sizeof(LivePullMark);
}
}  // namespace

PointFrameWindow::Storage PointFrameWindow::StorageHeld() {
  Storage s;
  std::lock_guard<std::mutex> pulling(pull_mutex_);
  s.scratch = pull_cloud_.capacity() * sizeof(DisplayPoint) + pull_entries_.capacity();
  std::lock_guard<TimedMutex> frame(frame_lock_);
  std::lock_guard<TimedMutex> read(read_lock_);
  s.filling = FrameBytes(working_);
  for (int k = 0; k < ring_.ring_size(); ++k) s.frames += FrameBytes(*ring_.WindowNode(k));
  return s;
}

void PointFrameWindow::GetCalibratingPoint(DisplayCloud& out) {
  out.clear();
  if (!points_enabled_.load()) return;
  FrameLockGuard guard = FrameTryLock(frame_lock_, 20);
  if (!guard.owns_lock()) return;
  out = calibrating_cloud_;
}

int64_t PointFrameWindow::DecodeIntoCurrentFrame(PointPacketDecoder& decoder, const uint8_t* data, int64_t length,
                                                 int device_index, const std::atomic<bool>* stop,
                                                 int64_t decode_newest) {
  std::lock_guard<std::mutex> pulling(pull_mutex_);
  // The packet boundaries, so that pieces hold whole packets and a late pull finds where its newest bytes start.
  std::vector<int64_t>& ends = pull_ends_;
  ends.clear();
  const int64_t walked = raw_packet::WalkPackets(data, length, 0, [&](const uint8_t*, int packet_length, int) {
    ends.push_back((ends.empty() ? 0 : ends.back()) + packet_length);
  });
  if (walked <= 0) return walked;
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
    TakePiece(decoder, data + piece_begin, end - piece_begin, index_byte, piece_begin >= decode_from, stop);
    piece_begin = end;
  }
  return walked;
}

void PointFrameWindow::TakePiece(PointPacketDecoder& decoder, const uint8_t* data, int64_t length,
                                 uint8_t index_byte, bool decode, const std::atomic<bool>* stop) {
  // Decode first, on this thread's own scratch: the frame lock is not held meanwhile.
  pull_cloud_.clear();
  pull_entries_.clear();
  PointBatch batch(nullptr, &pull_cloud_, nullptr);
  uint64_t packets = 0, records = 0;
  raw_packet::WalkPackets(data, length, 0, [&](const uint8_t* packet, int packet_length, int data_type) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return;
    pull_entries_.push_back(index_byte);
    pull_entries_.insert(pull_entries_.end(), packet, packet + packet_length);
    ++packets;
    if (decode)
      decoder.DecodePacket(packet, packet_length, batch);
    else
      records += uint64_t(raw_packet::kPointsPerPacket[data_type] * raw_packet::kReturnsPerPoint[data_type]);
  });
  if (pull_entries_.empty()) return;
  LivePullMark mark;
  if (decoder.converter()) mark.extrinsic = decoder.converter()->get_external_deviations();
  mark.device_index = decoder.settings.device_index;
  mark.extrinsic_flag = decoder.settings.extrinsic_flag;
  mark.apply_transform = decoder.settings.apply_transform && decoder.converter() != nullptr;
  mark.tag_filter = decoder.settings.tag_filter.value;
  {
    std::lock_guard<TimedMutex> frame(frame_lock_);
    recording_buffer_.InputData(pull_entries_.data(), uint64_t(pull_entries_.size()));
    if (decode && ring_.current()) {
      mark.begin = uint64_t(working_.packets.size());
      working_.pulls.push_back(mark);
      working_.packets.insert(working_.packets.end(), pull_entries_.begin(), pull_entries_.end());
      working_.cloud.insert(working_.cloud.end(), pull_cloud_.begin(), pull_cloud_.end());
      working_.records += uint64_t(batch.record_count);
    }
  }
  if (!decode) {
    skipped_packets_.fetch_add(packets, std::memory_order_relaxed);
    skipped_records_.fetch_add(records, std::memory_order_relaxed);
  }
}

void PointFrameWindow::RecomputeLocked(PointPacketDecoder& decoder) {
  working_.ClearAll();
  const LiveWindowFrame* node = ring_.current();
  if (!node) return;
  // The packets and pull boundaries stay (so do the records' device indices, extrinsic flags and positions);
  // transform, colours and filter are those of now.
  working_.CopyPacketsOf(*node);
  working_.records = 0;
  const PointDecodeSettings now = decoder.settings;
  for (size_t i = 0; i < working_.pulls.size(); ++i) {
    LivePullMark& mark = working_.pulls[i];
    const uint64_t end = i + 1 < working_.pulls.size() ? working_.pulls[i + 1].begin : working_.packets.size();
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

bool PointFrameWindow::RecomputeLastFrame(PointPacketDecoder& decoder) {
  FrameLockGuard guard = FrameTryLock(frame_lock_, 50);
  if (!guard.owns_lock()) return false;
  RecomputeLocked(decoder);
  return true;
}

void PointFrameWindow::RecomputeAndCloseLocked(PointPacketDecoder& decoder) {
  RecomputeLocked(decoder);
  CloseLocked(nullptr, false);
}

bool PointFrameWindow::GenerateCalibratingPoint(bool chosen) {
  FrameLockGuard guard = FrameTryLock(frame_lock_, 10);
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
