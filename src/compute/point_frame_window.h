#pragma once
// The window of a point source's last N frames: a ring of frame nodes taken from a pool, and the live form
// with its frame lock and read lock, recording buffer and calibrating cloud. Plain containers only.

#include <QVector>
#include <atomic>
#include <functional>
#include <vector>

#include "base/self_adapt_buffer.h"
#include "base/timed_lock.h"
#include "display_point.h"
#include "pcl_point_detail.h"
#include "point_packet_decoder.h"

// One frame node: a working set (the frame being filled) and a finished set (the last frame completed in this
// node). Each set is a display cloud (the returns the tag filter kept, in decoding order), the records of every
// decoded return, and for display point i the position of its record. The roles swap at each frame close.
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

  PointDataOperator* next = nullptr;       // ring
  PointDataOperator* previous = nullptr;   // ring
  PointDataOperator* pool_next = nullptr;  // pool chain

  PointBatch WorkingBatch() { return PointBatch(working_details, working_cloud, working_indices); }
  // Swaps the working and finished roles of all three containers.
  void SwapRoles();
  // Empties the containers of one role or both, keeping their capacity.
  void ClearWorking();
  void ClearAll();

  // Appends the batch to the working set: points as they are, indices shifted by the number of records the
  // working set held before, records as they are.
  void AppendToWorking(const PointBatch& batch);

  // Read side (finished set): the records of the shown points, in display order; the display points;
  // every record, shown or filtered out.
  void AppendShownRecords(QVector<PclPointDetail>& out) const;
  void AppendPoints(DisplayCloud& out) const;
  void AppendAllRecords(QVector<PclPointDetail>& out) const;

 private:
  DisplayCloud clouds_[2];
  QVector<PclPointDetail> details_[2];
  QVector<int> indices_[2];
};

// Pool and ring of frame nodes, without locks (the owner serialises). The ring is the first N nodes of the
// pool, linked circularly in pool order. The current node's finished set holds the oldest frame of the window,
// its previous node's the newest; window position k (0 oldest .. N-1 newest) is k + p steps from the first
// node, p being the current node's distance from it.
class PointFrameRing {
 public:
  explicit PointFrameRing(int node_reserve = PointDataOperator::kDefaultReserve);
  ~PointFrameRing();
  PointFrameRing(const PointFrameRing&) = delete;
  PointFrameRing& operator=(const PointFrameRing&) = delete;

  int ring_size() const { return int(ring_.size()); }
  int pool_size() const { return pool_size_; }
  // Null while the ring is empty.
  PointDataOperator* first() const { return ring_.empty() ? nullptr : ring_.front(); }
  PointDataOperator* current() const { return current_; }
  PointDataOperator* newest() const { return current_ ? current_->previous : nullptr; }
  int current_position() const { return current_pos_; }

  // Links the first n pool nodes into the ring, appending nodes to the pool when it holds fewer, and makes
  // the first node current. n < 1 is refused (returns false, nothing changes).
  bool LinkRing(int n);
  // The first ring node becomes current.
  void ResetCurrent();
  // Empties both sets of every ring node.
  void ClearRing();
  // Frees the pool nodes beyond n, or appends nodes up to n; never fewer than the ring's nodes.
  void ResizePool(int n);
  // Frame close: swaps the current node's roles, empties its new working set and moves to the next node.
  void CloseFrame();
  // Window position k, or null when k is outside 0..N-1.
  PointDataOperator* WindowNode(int k) const;

 private:
  PointDataOperator* AppendPoolNode();

  int node_reserve_;
  PointDataOperator* pool_head_ = nullptr;
  PointDataOperator* pool_tail_ = nullptr;
  int pool_size_ = 0;
  std::vector<PointDataOperator*> ring_;
  PointDataOperator* current_ = nullptr;
  int current_pos_ = 0;
};

// The live window of one point source. The frame lock guards the current node's working set, the node links
// and the pool, the recording buffer and the calibrating cloud; the read lock guards the finished sets and
// the current-node pointer against the frame close. Writers take the frame lock first and the read lock
// second; readers of finished frames take only the read lock, readers of unfiltered data and of the
// calibrating cloud only the frame lock. Timed lock attempts give up silently.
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
  // Closes the current frame (both locks, waiting): the frame filled since the last close becomes the newest.
  // Then, still under the frame lock, hands the recording buffer to `hand_over` when given and empties it.
  void UpdatePointFrame(const std::function<void(const SelfAdaptBuffer&)>& hand_over = nullptr);

  // Getters append to the caller's container; nothing when the lock attempt fails, the points are disabled
  // or the position is outside the window.
  void GetWindowFrameData(int k, QVector<PclPointDetail>& out);      // shown records, read lock 50 ms
  void GetLastFrameData(QVector<PclPointDetail>& out);               // newest frame, read lock 50 ms
  void GetWindowFramePoint(int k, DisplayCloud& out);                // display points, read lock 50 ms
  void GetLastFramePoints(DisplayCloud& out);                        // newest frame, read lock 5 ms
  void GetUnfilteredFrameData(int k, QVector<PclPointDetail>& out);  // every record, frame lock 50 ms
  // Empties `out`, then (frame lock 20 ms) copies the calibrating cloud.
  void GetCalibratingPoint(DisplayCloud& out);

  // One pull (frame lock, waiting): walks `data`; for every packet the walk accepts, appends the low 8 bits of
  // `device_index` and the packet to the recording buffer, then decodes it into the current frame (each
  // record's position index counts from the start of this pull; the index sequence holds frame positions).
  // With no ring node the packets are recorded and nothing is decoded. Returns the bytes walked.
  // With `stop` set (a computer being stopped), the packets after it are skipped: the pass ends within one packet.
  int64_t DecodeIntoCurrentFrame(PointPacketDecoder& decoder, const uint8_t* data, int64_t length, int device_index,
                                 const std::atomic<bool>* stop = nullptr);
  // Re-derives the oldest window frame (the current node's finished records) into the current node's working
  // set with the decoder's converter, coder and settings (frame lock, 50 ms try; false when busy).
  bool RecomputeLastFrame(PointPacketDecoder& decoder);
  // Builds the calibrating cloud from every record of every window frame, oldest first, at the coordinates
  // before the transform: red when `chosen`, else white, alpha 255 (frame lock, 10 ms try; false when busy).
  bool GenerateCalibratingPoint(bool chosen);

  // For owners that fill or inspect the window themselves.
  TimedMutex& frame_lock() { return frame_lock_; }
  TimedMutex& read_lock() { return read_lock_; }
  PointFrameRing& ring() { return ring_; }  // frame lock held
  SelfAdaptBuffer& recording_buffer() { return recording_buffer_; }  // frame lock held
  int requested_size() const { return requested_size_; }

 private:
  std::atomic<bool> sampling_{false};
  std::atomic<bool> points_enabled_{true};
  int requested_size_ = 0;
  TimedMutex frame_lock_;
  TimedMutex read_lock_;
  PointFrameRing ring_;
  SelfAdaptBuffer recording_buffer_;
  DisplayCloud calibrating_cloud_;
};
