#pragma once
// The window of a point source's last N frames: a ring of frame nodes taken from a pool, and the live form
// with its frame lock and read lock, recording buffer and calibrating cloud. Plain containers only.

#include <QVector>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "base/self_adapt_buffer.h"
#include "base/timed_lock.h"
#include "compute/display_point.h"
#include "compute/pcl_point_detail.h"
#include "compute/point_packet_decoder.h"

// Where a run of a frame's packets starts and the settings they were decoded with: the records are decoded
// again from the packets when asked for.
struct LivePullMark {
  uint32_t begin = 0;  // offset of the pull's first entry in `packets`
  Pose extrinsic;      // deviations the pull was transformed with
  uint8_t device_index = 0;
  uint8_t extrinsic_flag = 1;
  bool apply_transform = true;
  uint8_t tag_filter = 0;
};

// Decodes the records of `packets` (each behind its one-byte device index) again, run by run with each run's
// settings (positions count on across the runs): every record, or only those of the shown points.
void AppendRecordsOf(const std::vector<uint8_t>& packets, const std::vector<LivePullMark>& runs, uint64_t records,
                     QVector<PclPointDetail>& out, bool shown_only);

// One frame node: a working set (the frame being filled) and a finished set (the last frame completed in this
// node). Each set is a display cloud (the returns the tag filter kept, in decoding order) and either the
// records of every decoded return with, for display point i, the position of its record, or the packets the
// points came from (their records are decoded again when asked for). The roles swap at each frame close.
class PointDataOperator {
 public:
  static constexpr int kDefaultReserve = 90000;

  explicit PointDataOperator(int reserve = kDefaultReserve);
  PointDataOperator(const PointDataOperator&) = delete;
  PointDataOperator& operator=(const PointDataOperator&) = delete;

  DisplayCloud* working_cloud;
  DisplayCloud* finished_cloud;
  QVector<PclPointDetail>* working_details;
  QVector<PclPointDetail>* finished_details;
  QVector<int>* working_indices;
  QVector<int>* finished_indices;
  std::vector<uint8_t>* working_packets;
  std::vector<uint8_t>* finished_packets;
  std::vector<LivePullMark>* working_runs;
  std::vector<LivePullMark>* finished_runs;
  uint64_t working_records = 0;  // returns decoded from working_packets
  uint64_t finished_records = 0;

  PointDataOperator* next = nullptr;       // ring
  PointDataOperator* previous = nullptr;   // ring
  PointDataOperator* pool_next = nullptr;  // pool chain

  PointBatch WorkingBatch() { return PointBatch(working_details, working_cloud, working_indices); }
  // Swaps the working and finished roles of all three containers.
  void SwapRoles();
  // Empties the containers of one role or both, keeping their capacity.
  void ClearWorking();
  // Hands this node's working storage (emptied, its capacity kept) to `other`'s working set and frees the
  // storage `other` held there: the spare room moves on instead of staying with every node.
  void PassWorkingStorageTo(PointDataOperator& other);
  void ClearAll();

  // Appends the batch to the working set: points as they are, indices shifted by the number of records the
  // working set held before, records as they are.
  void AppendToWorking(const PointBatch& batch);
  // Keeps a packet (behind its one-byte device index) of the working set, decoded with `settings`; `returns`
  // decoded returns.
  void AppendWorkingPacket(const uint8_t* entry, int length, const LivePullMark& settings, int returns);

  // Read side (finished set): the records of the shown points, in display order; the display points;
  // every record, shown or filtered out.
  void AppendShownRecords(QVector<PclPointDetail>& out) const;
  void AppendPoints(DisplayCloud& out) const;
  void AppendAllRecords(QVector<PclPointDetail>& out) const;

 private:
  DisplayCloud clouds_[2];
  QVector<PclPointDetail> details_[2];
  QVector<int> indices_[2];
  std::vector<uint8_t> packets_[2];
  std::vector<LivePullMark> runs_[2];
};

// One frame of a live point source in compact form: the display points the tag filter kept, and the raw
// packets behind their device-index bytes with one mark per pull (where the pull's packets start and the
// settings they were decoded with). The records of the frame are decoded from its packets when someone asks
// for them, so a shown point costs its display point and its share of the packet bytes, nothing more.

class LiveWindowFrame {
 public:
  explicit LiveWindowFrame(int /*reserve*/ = 0) {}
  LiveWindowFrame(const LiveWindowFrame&) = delete;
  LiveWindowFrame& operator=(const LiveWindowFrame&) = delete;

  DisplayCloud cloud;
  std::vector<uint8_t> packets;
  std::vector<LivePullMark> pulls;
  uint64_t records = 0;  // every decoded return, shown or filtered out

  LiveWindowFrame* next = nullptr;       // ring
  LiveWindowFrame* previous = nullptr;   // ring
  LiveWindowFrame* pool_next = nullptr;  // pool chain

  void ClearAll() {
    cloud.clear();
    packets.clear();
    pulls.clear();
    records = 0;
  }
  void SwapContents(LiveWindowFrame& other) {
    cloud.swap(other.cloud);
    packets.swap(other.packets);
    pulls.swap(other.pulls);
    std::swap(records, other.records);
  }
  // Decodes the frame's records again, pull by pull with each pull's settings (position indices count from the
  // start of each pull, as when they were first decoded): every record, or only those of the shown points.
  void AppendRecords(QVector<PclPointDetail>& out, bool shown_only) const;
  // Copies the packets and marks (not the display points) of another frame.
  void CopyPacketsOf(const LiveWindowFrame& other) {
    packets = other.packets;
    pulls = other.pulls;
    records = other.records;
  }
};

// Pool and ring of frame nodes, without locks (the owner serialises). The ring is the first N nodes of the
// pool, linked circularly in pool order. The current node's finished set holds the oldest frame of the window,
// its previous node's the newest; window position k (0 oldest .. N-1 newest) is k + p steps from the first
// node, p being the current node's distance from it.
template <typename Node>
class FrameRing {
 public:
  explicit FrameRing(int node_reserve = PointDataOperator::kDefaultReserve) : node_reserve_(node_reserve) {}
  ~FrameRing() {
    Node* node = pool_head_;
    while (node) {
      Node* next = node->pool_next;
      delete node;
      node = next;
    }
  }
  FrameRing(const FrameRing&) = delete;
  FrameRing& operator=(const FrameRing&) = delete;

  int ring_size() const { return int(ring_.size()); }
  int pool_size() const { return pool_size_; }
  // Null while the ring is empty.
  Node* first() const { return ring_.empty() ? nullptr : ring_.front(); }
  Node* current() const { return current_; }
  Node* newest() const { return current_ ? current_->previous : nullptr; }
  int current_position() const { return current_pos_; }

  // Links the first n pool nodes into the ring, appending nodes to the pool when it holds fewer, and makes
  // the first node current. n < 1 is refused (returns false, nothing changes).
  bool LinkRing(int n) {
    if (n < 1) return false;
    while (pool_size_ < n) AppendPoolNode();
    ring_.clear();
    ring_.reserve(size_t(n));
    Node* node = pool_head_;
    for (int i = 0; i < n; ++i, node = node->pool_next) ring_.push_back(node);
    for (int i = 0; i < n; ++i) {
      ring_[size_t(i)]->next = ring_[size_t((i + 1) % n)];
      ring_[size_t(i)]->previous = ring_[size_t((i + n - 1) % n)];
    }
    ResetCurrent();
    return true;
  }
  // The first ring node becomes current.
  void ResetCurrent() {
    current_ = first();
    current_pos_ = 0;
  }
  // Empties every ring node.
  void ClearRing() {
    for (Node* node : ring_) node->ClearAll();
  }
  // Frees the pool nodes beyond n, or appends nodes up to n; never fewer than the ring's nodes.
  void ResizePool(int n) {
    if (n < ring_size()) n = ring_size();
    if (n < 0) n = 0;
    while (pool_size_ < n) AppendPoolNode();
    if (pool_size_ <= n) return;
    Node* keep_tail = nullptr;
    Node* node = pool_head_;
    for (int i = 0; i < n; ++i) {
      keep_tail = node;
      node = node->pool_next;
    }
    while (node) {
      Node* next = node->pool_next;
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
  // Frame close of nodes with two roles: swaps the current node's roles and moves to the next node, whose
  // working set gets the room this node's working set had (only the node being filled keeps spare room, not
  // every node of the window).
  void CloseFrame() {
    if (!current_) return;
    current_->SwapRoles();
    if (current_->next && current_->next != current_)
      current_->PassWorkingStorageTo(*current_->next);
    else
      current_->ClearWorking();
    Advance();
  }
  // The next node becomes current.
  void Advance() {
    if (!current_) return;
    current_ = current_->next;
    current_pos_ = (current_pos_ + 1) % ring_size();
  }
  // Window position k, or null when k is outside 0..N-1.
  Node* WindowNode(int k) const {
    const int n = ring_size();
    if (k < 0 || k >= n) return nullptr;
    return ring_[size_t((k + current_pos_) % n)];
  }

 private:
  Node* AppendPoolNode() {
    auto* node = new Node(node_reserve_);
    if (pool_tail_)
      pool_tail_->pool_next = node;
    else
      pool_head_ = node;
    pool_tail_ = node;
    ++pool_size_;
    return node;
  }

  int node_reserve_;
  Node* pool_head_ = nullptr;
  Node* pool_tail_ = nullptr;
  int pool_size_ = 0;
  std::vector<Node*> ring_;
  Node* current_ = nullptr;
  int current_pos_ = 0;
};

using PointFrameRing = FrameRing<PointDataOperator>;
using LiveFrameRing = FrameRing<LiveWindowFrame>;

// The live window of one point source. The frame lock guards the frame being filled, the node links and the
// pool, the recording buffer and the calibrating cloud; the read lock guards the finished frames and the
// current-node pointer against the frame close. Writers take the frame lock first and the read lock second;
// readers of finished frames take only the read lock, readers of unfiltered data and of the calibrating cloud
// only the frame lock. Timed lock attempts give up silently. A pull decodes its packets before it takes the
// frame lock and holds it only to append them, so a frame close never waits for a decode.
class PointFrameWindow {
 public:
  explicit PointFrameWindow(int node_reserve = PointDataOperator::kDefaultReserve);
  PointFrameWindow(const PointFrameWindow&) = delete;
  PointFrameWindow& operator=(const PointFrameWindow&) = delete;

  // Flags read by the frame-timer and GUI threads.
  void SetSampling(bool on) { sampling_.store(on); }
  bool IsSampling() const { return sampling_.load(); }
  // False: every getter hands out nothing.
  void SetPointsEnabled(bool on) { points_enabled_.store(on); }
  bool PointsEnabled() const { return points_enabled_.load(); }

  // Window size n >= 1 (50 ms try of the frame lock; false when busy or n < 1). A size other than the
  // requested one relinks the ring (growing the pool when needed) and makes the first node current; in every
  // case every ring node is emptied. Nodes beyond n stay in the pool until UpdateWindowMemerySpace.
  bool SetFrameWindowSize(int n);
  // Not while sampling: takes both locks (waiting) and sizes the pool to the requested size.
  void UpdateWindowMemerySpace();
  // Empties every ring node (50 ms try of the frame lock).
  bool ClearData();

  // What a frame close took into the window.
  struct Closed {
    bool closed = false;    // false: the lock was busy and the frame goes on (merged into the next)
    uint64_t points = 0;    // display points of the closed frame
    uint64_t records = 0;   // every decoded return of the closed frame
  };
  // Closes the current frame (both locks, waiting): the frame filled since the last close becomes the newest.
  // Then, still under the frame lock, hands the recording buffer to `hand_over` when given and empties it.
  // With `keep_unsent` the buffer is not emptied after the hand-over: what `hand_over` left in it stays for
  // the next frame.
  Closed UpdatePointFrame(const std::function<void(SelfAdaptBuffer&)>& hand_over = nullptr, bool keep_unsent = false);
  // The same, but tries the frame lock for `ms` only: when it is busy nothing changes, the frame keeps
  // filling and is closed with the next one.
  Closed TryUpdatePointFrame(int ms, const std::function<void(SelfAdaptBuffer&)>& hand_over = nullptr,
                             bool keep_unsent = false);

  // Getters append to the caller's container; nothing when the lock attempt fails, the points are disabled
  // or the position is outside the window. Records are decoded from the frame's packets after the lock is
  // released.
  void GetWindowFrameData(int k, QVector<PclPointDetail>& out);      // shown records, read lock 50 ms
  void GetLastFrameData(QVector<PclPointDetail>& out);               // newest frame, read lock 50 ms
  void GetWindowFramePoint(int k, DisplayCloud& out);                // display points, read lock 50 ms
  void GetLastFramePoints(DisplayCloud& out);                        // newest frame, read lock 5 ms
  void GetUnfilteredFrameData(int k, QVector<PclPointDetail>& out);  // every record, frame lock 50 ms
  // Empties `out`, then (frame lock 20 ms) copies the calibrating cloud.
  void GetCalibratingPoint(DisplayCloud& out);
  // Display points held in the window's frames (read lock, waiting).
  uint64_t WindowPointCount();
  // Storage the window holds (capacities, in bytes): its closed frames, the frame being filled and the
  // pulling thread's scratch (both locks and the pull's, waiting). For benchmarks and diagnostics.
  struct Storage {
    uint64_t frames = 0, filling = 0, scratch = 0;
  };
  Storage StorageHeld();

  // A pull is decoded and appended in pieces of at most this many bytes, so the pulling thread's scratch stays
  // small whatever backlog a pull takes.
  static constexpr int64_t kPieceBytes = 256 * 1024;

  // One pull: walks `data`; for every packet the walk accepts, appends the low 8 bits of `device_index` and
  // the packet to the recording buffer, and decodes it into the frame being filled (each record's position
  // index counts from the start of its piece). The decode runs before the frame lock is taken (one pulling
  // thread at a time); the lock is held only to append a piece. With no ring node the packets are recorded
  // and nothing is decoded. With `decode_newest` > 0 only the packets that reach into the pull's newest
  // `decode_newest` bytes are decoded (at least one: a pull whose thread fell behind shows the newest points);
  // the older ones are recorded and counted as skipped (SkippedRecords). Returns the bytes walked.
  // With `stop` set (a computer being stopped), the packets after it are skipped: the pass ends within one packet.
  int64_t DecodeIntoCurrentFrame(PointPacketDecoder& decoder, const uint8_t* data, int64_t length, int device_index,
                                 const std::atomic<bool>* stop = nullptr, int64_t decode_newest = 0);
  // Records (every return) and packets a pull recorded without decoding them for the display (its thread was
  // behind): they reached the recording buffer but no frame.
  uint64_t SkippedRecords() const { return skipped_records_.load(std::memory_order_relaxed); }
  uint64_t SkippedPackets() const { return skipped_packets_.load(std::memory_order_relaxed); }
  // Re-derives the oldest window frame (the current node's) into the frame being filled with the decoder's
  // converter, coder and settings (frame lock, 50 ms try; false when busy). The caller closes it next.
  bool RecomputeLastFrame(PointPacketDecoder& decoder);
  // The same with the frame lock held by the caller, followed by the frame close.
  void RecomputeAndCloseLocked(PointPacketDecoder& decoder);
  // Builds the calibrating cloud from every record of every window frame, oldest first, at the coordinates
  // before the transform: red when `chosen`, else white, alpha 255 (frame lock, 10 ms try; false when busy).
  bool GenerateCalibratingPoint(bool chosen);

  // For owners that inspect the window themselves.
  TimedMutex& frame_lock() { return frame_lock_; }
  TimedMutex& read_lock() { return read_lock_; }
  LiveFrameRing& ring() { return ring_; }                            // frame lock held
  const LiveWindowFrame& filling() const { return working_; }              // frame lock held
  SelfAdaptBuffer& recording_buffer() { return recording_buffer_; }  // frame lock held
  int requested_size() const { return requested_size_; }
  // Typical size of a closed frame (a running mean): display points and packet bytes. The storage of the
  // frame being filled is fitted to it at every close (read lock held).
  uint64_t TypicalFramePoints() const { return typical_points_; }
  uint64_t TypicalFrameBytes() const { return typical_bytes_; }

 private:
  Closed CloseLocked(const std::function<void(SelfAdaptBuffer&)>& hand_over, bool keep_unsent);
  // The storage that starts the next frame (the oldest frame's, just emptied) gets room for a typical frame
  // with a margin, so a pull appends without moving the frame; storage far beyond it (left by a merged or
  // burst frame) goes back first, so the window's resident memory follows the frames it holds, not its peak.
  void FitFillingStorage(uint64_t points, uint64_t bytes);
  void RecomputeLocked(PointPacketDecoder& decoder);
  // Pulling thread: appends one piece of a pull (whole packets) to the recording buffer and, when `decode`,
  // decodes it into the frame being filled.
  void TakePiece(PointPacketDecoder& decoder, const uint8_t* data, int64_t length, uint8_t index_byte, bool decode,
                 const std::atomic<bool>* stop);

  std::atomic<bool> sampling_{false};
  std::atomic<bool> points_enabled_{true};
  int requested_size_ = 0;
  TimedMutex frame_lock_;
  TimedMutex read_lock_;
  LiveFrameRing ring_;
  LiveWindowFrame working_;  // the frame being filled
  uint64_t typical_points_ = 0;
  uint64_t typical_bytes_ = 0;
  std::atomic<uint64_t> skipped_records_{0};
  std::atomic<uint64_t> skipped_packets_{0};
  SelfAdaptBuffer recording_buffer_;
  DisplayCloud calibrating_cloud_;
  // Scratch of the pulling thread: the pull's display points and its entries (device-index byte + packet).
  std::mutex pull_mutex_;
  DisplayCloud pull_cloud_;
  std::vector<uint8_t> pull_entries_;
  std::vector<int64_t> pull_ends_;  // where each packet of the pull ends
};
