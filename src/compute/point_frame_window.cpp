#include "point_frame_window.h"

#include <mutex>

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
      finished_indices(&indices_[1]) {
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
}

void PointDataOperator::ClearWorking() {
  working_cloud->clear();
  working_details->clear();  // keeps the capacity
  working_indices->clear();
}

void PointDataOperator::ClearAll() {
  for (int i = 0; i < 2; ++i) {
    clouds_[i].clear();
    details_[i].clear();
    indices_[i].clear();
  }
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
  // Element by element: appending a whole QVector to an empty one would share the node's storage with the
  // caller, whose thread then touches it outside the node's locks.
  out.reserve(out.size() + finished_details->size());
  for (const PclPointDetail& record : *static_cast<const QVector<PclPointDetail>*>(finished_details)) out.append(record);
}

// ---------------------------------------------------------------------------------------------------------------
// PointFrameRing

PointFrameRing::PointFrameRing(int node_reserve) : node_reserve_(node_reserve) {}

PointFrameRing::~PointFrameRing() {
  PointDataOperator* node = pool_head_;
  while (node) {
    PointDataOperator* next = node->pool_next;
    delete node;
    node = next;
  }
}

PointDataOperator* PointFrameRing::AppendPoolNode() {
  auto* node = new PointDataOperator(node_reserve_);
  if (pool_tail_)
    pool_tail_->pool_next = node;
  else
    pool_head_ = node;
  pool_tail_ = node;
  ++pool_size_;
  return node;
}

bool PointFrameRing::LinkRing(int n) {
  if (n < 1) return false;
  while (pool_size_ < n) AppendPoolNode();
  ring_.clear();
  ring_.reserve(size_t(n));
  PointDataOperator* node = pool_head_;
  for (int i = 0; i < n; ++i, node = node->pool_next) ring_.push_back(node);
  for (int i = 0; i < n; ++i) {
    ring_[size_t(i)]->next = ring_[size_t((i + 1) % n)];
    ring_[size_t(i)]->previous = ring_[size_t((i + n - 1) % n)];
  }
  ResetCurrent();
  return true;
}

void PointFrameRing::ResetCurrent() {
  current_ = first();
  current_pos_ = 0;
}

void PointFrameRing::ClearRing() {
  for (PointDataOperator* node : ring_) node->ClearAll();
}

void PointFrameRing::ResizePool(int n) {
  if (n < ring_size()) n = ring_size();
  if (n < 0) n = 0;
  while (pool_size_ < n) AppendPoolNode();
  if (pool_size_ <= n) return;
  // keep the first n nodes
  PointDataOperator* keep_tail = nullptr;
  PointDataOperator* node = pool_head_;
  for (int i = 0; i < n; ++i) {
    keep_tail = node;
    node = node->pool_next;
  }
  while (node) {
    PointDataOperator* next = node->pool_next;
    delete node;
    node = next;
  }
  if (keep_tail) {
    keep_tail->pool_next = nullptr;
  } else {
    pool_head_ = nullptr;
  }
  pool_tail_ = keep_tail;
  pool_size_ = n;
}

void PointFrameRing::CloseFrame() {
  if (!current_) return;
  current_->SwapRoles();
  current_->ClearWorking();
  current_ = current_->next;
  current_pos_ = (current_pos_ + 1) % ring_size();
}

PointDataOperator* PointFrameRing::WindowNode(int k) const {
  const int n = ring_size();
  if (k < 0 || k >= n) return nullptr;
  return ring_[size_t((k + current_pos_) % n)];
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
  }
  return true;
}

void PointFrameWindow::UpdatePointFrame(const std::function<void(const SelfAdaptBuffer&)>& hand_over) {
  std::lock_guard<TimedMutex> frame(frame_lock_);
  {
    std::lock_guard<TimedMutex> read(read_lock_);
    ring_.CloseFrame();
  }
  if (hand_over) hand_over(recording_buffer_);
  recording_buffer_.Clear();
}

void PointFrameWindow::GetWindowFrameData(int k, QVector<PclPointDetail>& out) {
  if (!points_enabled_.load()) return;
  FrameLockGuard guard = FrameTryLock(read_lock_, 50);
  if (!guard.owns_lock()) return;
  if (const PointDataOperator* node = ring_.WindowNode(k)) node->AppendShownRecords(out);
}

void PointFrameWindow::GetLastFrameData(QVector<PclPointDetail>& out) {
  if (!points_enabled_.load()) return;
  FrameLockGuard guard = FrameTryLock(read_lock_, 50);
  if (!guard.owns_lock()) return;
  if (const PointDataOperator* node = ring_.newest()) node->AppendShownRecords(out);
}

void PointFrameWindow::GetWindowFramePoint(int k, DisplayCloud& out) {
  if (!points_enabled_.load()) return;
  FrameLockGuard guard = FrameTryLock(read_lock_, 50);
  if (!guard.owns_lock()) return;
  if (const PointDataOperator* node = ring_.WindowNode(k)) node->AppendPoints(out);
}

void PointFrameWindow::GetLastFramePoints(DisplayCloud& out) {
  if (!points_enabled_.load()) return;
  FrameLockGuard guard = FrameTryLock(read_lock_, 5);
  if (!guard.owns_lock()) return;
  if (const PointDataOperator* node = ring_.newest()) node->AppendPoints(out);
}

void PointFrameWindow::GetUnfilteredFrameData(int k, QVector<PclPointDetail>& out) {
  if (!points_enabled_.load()) return;
  FrameLockGuard guard = FrameTryLock(frame_lock_, 50);
  if (!guard.owns_lock()) return;
  if (const PointDataOperator* node = ring_.WindowNode(k)) node->AppendAllRecords(out);
}

void PointFrameWindow::GetCalibratingPoint(DisplayCloud& out) {
  out.clear();
  if (!points_enabled_.load()) return;
  FrameLockGuard guard = FrameTryLock(frame_lock_, 20);
  if (!guard.owns_lock()) return;
  out = calibrating_cloud_;
}

int64_t PointFrameWindow::DecodeIntoCurrentFrame(PointPacketDecoder& decoder, const uint8_t* data, int64_t length,
                                                 int device_index, const std::atomic<bool>* stop) {
  std::lock_guard<TimedMutex> frame(frame_lock_);
  PointDataOperator* node = ring_.current();
  PointBatch working;
  if (node) {
    working = node->WorkingBatch();
    working.index_base = working.details->size();
  }
  const uint8_t index_byte = uint8_t(device_index);
  return raw_packet::WalkPackets(data, length, 0, [&](const uint8_t* packet, int packet_length, int) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return;
    recording_buffer_.InputData(&index_byte, 1);
    recording_buffer_.InputData(packet, uint64_t(packet_length));
    if (node) decoder.DecodePacket(packet, packet_length, working);
  });
}

bool PointFrameWindow::RecomputeLastFrame(PointPacketDecoder& decoder) {
  FrameLockGuard guard = FrameTryLock(frame_lock_, 50);
  if (!guard.owns_lock()) return false;
  if (PointDataOperator* node = ring_.current()) {
    node->ClearWorking();
    PointBatch working = node->WorkingBatch();
    const QVector<PclPointDetail>& finished = *node->finished_details;
    for (const PclPointDetail& record : finished) decoder.RecomputeRecord(record, working);
  }
  return true;
}

bool PointFrameWindow::GenerateCalibratingPoint(bool chosen) {
  FrameLockGuard guard = FrameTryLock(frame_lock_, 10);
  if (!guard.owns_lock()) return false;
  calibrating_cloud_.clear();
  const uint32_t color = chosen ? DisplayPoint::Pack(255, 0, 0, 255) : DisplayPoint::Pack(255, 255, 255, 255);
  for (int k = 0; k < ring_.ring_size(); ++k) {
    const PointDataOperator* node = ring_.WindowNode(k);
    for (const PclPointDetail& record : *node->finished_details) {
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
