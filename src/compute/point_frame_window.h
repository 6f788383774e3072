#pragma once
// The window of a point source's last N frames, live or played: a ring of frame nodes taken from a pool, the
// frame being filled, the frame lock and read lock, the recording buffer and the calibrating cloud. Plain
// containers only.

#include <QByteArray>
#include <QVector>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/self_adapt_buffer.h"
#include "base/timed_lock.h"
#include "compute/display_point.h"
#include "compute/pcl_point_detail.h"
#include "compute/point_packet_decoder.h"
#include "compute/point_recorder.h"
#include "compute/recording_frames.h"

// Where a run of a frame's packets starts and the settings they were decoded with: the records are decoded
// again from the packets when asked for.
struct PacketRun {
  uint32_t begin = 0;  // offset of the run's first entry in `packets`
  Pose extrinsic;      // deviations the run was transformed with
  uint8_t device_index = 0;
  uint8_t extrinsic_flag = 1;
  bool apply_transform = true;
  uint8_t tag_filter = 0;
};

// Decodes the records of `packets` (each behind its one-byte device index) again, run by run with each run's
// settings (positions count on from the start of each run): every record, or only those of the shown points.
void AppendRecordsOf(const std::vector<uint8_t>& packets, const std::vector<PacketRun>& runs, uint64_t records,
                     QVector<PclPointDetail>& out, bool shown_only);

// Appends the records of packages a producer kept as they came (`length` bytes of whole packages, each behind
// its device-index byte) for the device `device_index`: every record, all of them shown.
using KeptRecordsDecoder = void (*)(const uint8_t* packages, size_t length, uint8_t device_index,
                                    QVector<PclPointDetail>& out);

// One frame of a point source, live or played, in compact form: the display points the tag filter kept, and
// the raw packets behind their device-index bytes with one mark per run (where the run's packets start and the
// settings they were decoded with). The records of the frame are decoded from its packets when someone asks
// for them, so a shown point costs its display point and its share of the packet bytes, nothing more.
// A recording whose packets the packet decoder does not read (version 1.0: its records carry the recorded
// single-precision coordinates) keeps its packages as they came instead, with the function that decodes their
// records again (every one of them shown).
class WindowFrame {
 public:
  WindowFrame() = default;
  WindowFrame(const WindowFrame&) = delete;
  WindowFrame& operator=(const WindowFrame&) = delete;

  DisplayCloud cloud;
  std::vector<uint8_t> packets;
  std::vector<PacketRun> runs;
  uint64_t records = 0;  // every decoded return, shown or filtered out
  std::vector<uint8_t> kept_packages;  // packages whose records `kept_decoder` decodes (no packets behind them)
  KeptRecordsDecoder kept_decoder = nullptr;
  uint8_t kept_device_index = 0;

  WindowFrame* next = nullptr;       // ring
  WindowFrame* previous = nullptr;   // ring
  WindowFrame* pool_next = nullptr;  // pool chain

  void ClearAll() {
    cloud.clear();
    packets.clear();
    runs.clear();
    records = 0;
    kept_packages.clear();
    kept_decoder = nullptr;
    kept_device_index = 0;
  }
  void SwapContents(WindowFrame& other) {
    cloud.swap(other.cloud);
    packets.swap(other.packets);
    runs.swap(other.runs);
    std::swap(records, other.records);
    kept_packages.swap(other.kept_packages);
    std::swap(kept_decoder, other.kept_decoder);
    std::swap(kept_device_index, other.kept_device_index);
  }
  // Decodes the frame's records again, run by run with each run's settings (position indices count from the
  // start of each run, as when they were first decoded), then those of the kept packages: every record, or
  // only those of the shown points.
  void AppendRecords(QVector<PclPointDetail>& out, bool shown_only) const;
  // Copies what the records come from (packets, marks and kept packages; not the display points) of another
  // frame. Element by element: a copy that shared the other frame's storage would be touched outside its locks.
  void CopyRecordsOf(const WindowFrame& other);
};

// One window frame handed to a reader that walks a window frame by frame (the area pick on another thread, an
// export on the GUI thread): its display points, and its records, decoded from a copy of the frame's packets
// only when the reader asks for them, with no lock held.
class TakenFrame {
 public:
  // What is taken of each frame: the display points too (the area pick), or only what the records come from
  // (an export, which writes records only).
  enum class Parts { kPointsAndRecords, kRecordsOnly };
  explicit TakenFrame(Parts parts = Parts::kPointsAndRecords) : parts_(parts) {}

  DisplayCloud points;  // empty with kRecordsOnly
  // The shown records, decoded on the first call.
  const QVector<PclPointDetail>& Records();
  // Appends the shown records to `out`: decoded straight into it when Records() has not decoded them yet (a
  // reader that takes every record of the frame saves a copy).
  void AppendRecordsTo(QVector<PclPointDetail>& out);
  // Records a source already holds (a point file's), handed as they are.
  void SetRecords(QVector<PclPointDetail> records);
  // Appends every record of the frame, shown or filtered out (record i describes point i only while no tag
  // filter hides points).
  void AppendEveryRecordTo(QVector<PclPointDetail>& out) const { source_.AppendRecords(out, false); }
  // Empty again, keeping the storage for the next frame (and what is taken of it).
  void Clear();

 private:
  friend class PointFrameWindow;
  friend class TakenWindow;
  Parts parts_;
  WindowFrame source_;
  QVector<PclPointDetail> records_;
  bool decoded_ = false;
};

// The frames of a window taken out one by one for a reader of every record, shown or filtered out (an export
// of the shown window): each frame's packets as they were copied out under its locks, in the order taken. The
// records are counted at once and decoded when asked for, on any thread, with no lock held.
class TakenWindow : public WindowRecords {
 public:
  TakenWindow() = default;
  TakenWindow(TakenWindow&&) = default;
  TakenWindow& operator=(TakenWindow&&) = default;

  // Takes over what `frame`'s records come from (no copy); `frame` is left empty for the next one.
  void Add(TakenFrame& frame);
  uint64_t RecordCount() const override { return records_; }
  // Room for all of them is made once; `between` is asked after each frame.
  bool AppendRecordsTo(QVector<PclPointDetail>& out, const std::function<bool()>& between) const override;

 private:
  std::vector<std::unique_ptr<WindowFrame>> frames_;
  uint64_t records_ = 0;
};

// Where a window reader's source hands each frame, in display order (the frames of one window position, then
// the next; within one, the sources in their order).
using TakenFrameSink = std::function<void(TakenFrame& frame)>;

// When a live pull's packets came in: over (from_ns, to_ns] of the recording clock (to_ns negative: not known).
struct PullArrival {
  int64_t from_ns = -1;
  int64_t to_ns = -1;
};

// Pool and ring of frame nodes, without locks (the owner serialises). The ring is the first N nodes of the
// pool, linked circularly in pool order. The current node holds the oldest frame of the window, its previous
// node the newest; window position k (0 oldest .. N-1 newest) is k + p steps from the first node, p being the
// current node's distance from it.
class FrameRing {
 public:
  FrameRing() = default;
  ~FrameRing();
  FrameRing(const FrameRing&) = delete;
  FrameRing& operator=(const FrameRing&) = delete;

  int ring_size() const { return int(ring_.size()); }
  int pool_size() const { return pool_size_; }
  // Null while the ring is empty.
  WindowFrame* first() const { return ring_.empty() ? nullptr : ring_.front(); }
  WindowFrame* current() const { return current_; }
  WindowFrame* newest() const { return current_ ? current_->previous : nullptr; }
  int current_position() const { return current_pos_; }

  // Links the first n pool nodes into the ring, appending nodes to the pool when it holds fewer, and makes
  // the first node current. n < 1 is refused (returns false, nothing changes).
  bool LinkRing(int n);
  // The first ring node becomes current.
  void ResetCurrent() {
    current_ = first();
    current_pos_ = 0;
  }
  // Empties every ring node.
  void ClearRing() {
    for (WindowFrame* node : ring_) node->ClearAll();
  }
  // Frees the pool nodes beyond n, or appends nodes up to n; never fewer than the ring's nodes.
  void ResizePool(int n);
  // The next node becomes current.
  void Advance() {
    if (!current_) return;
    current_ = current_->next;
    current_pos_ = (current_pos_ + 1) % ring_size();
  }
  // Window position k, or null when k is outside 0..N-1.
  WindowFrame* WindowNode(int k) const {
    const int n = ring_size();
    if (k < 0 || k >= n) return nullptr;
    return ring_[size_t((k + current_pos_) % n)];
  }

 private:
  WindowFrame* AppendPoolNode();

  WindowFrame* pool_head_ = nullptr;
  WindowFrame* pool_tail_ = nullptr;
  int pool_size_ = 0;
  std::vector<WindowFrame*> ring_;
  WindowFrame* current_ = nullptr;
  int current_pos_ = 0;
};

// The window of one point source's last N frames: a live sensor's (its compute thread pulls packets from the
// sensor's ring, the frame timer closes its frames) or a recorded device's (its worker decodes a recording's
// frame, the player closes it). The frame lock guards the frame being filled, the node links and the pool, the
// recording buffer and the calibrating cloud; the read lock guards the finished frames and the current-node
// pointer against the frame close. Writers take the frame lock first and the read lock second; readers of
// finished frames take only the read lock, readers of the calibrating cloud only the frame lock. A live
// window's lock attempts are timed and give up silently; a played one's wait.
//
// Packets are decoded straight into the frame being filled under the frame lock, in pieces of at most
// kPieceBytes, so a frame close never waits longer than one piece's decode. They reach the recording buffer
// only when a close hands the frame to a recorder: the frame's own packet bytes are copied then; packets that
// reach no frame (a pull whose thread fell behind, a window without a ring, packages a producer keeps) go
// to the recording buffer at once, after the frame's packets that came before them, so the recorder gets
// every packet in the order it came.
class PointFrameWindow {
 public:
  enum class LockWaits { kTimed, kWait };
  explicit PointFrameWindow(LockWaits waits = LockWaits::kTimed);
  // A cut asked for and not made yet is made now.
  ~PointFrameWindow();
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
  // Throws the frame being filled and what it would have handed to a recorder away (waiting for the frame lock).
  void DiscardFilling();

  // What a frame close took into the window.
  struct Closed {
    bool closed = false;    // false: the lock was busy and the frame goes on (merged into the next)
    uint64_t points = 0;    // display points of the closed frame
    uint64_t records = 0;   // every decoded return of the closed frame
  };
  // Closes the current frame: the frame filled since the last close becomes the newest. A live window tries
  // the frame lock for `ms` (when it is busy nothing changes, the frame keeps filling and is closed with the
  // next one); a played window waits for it. With `hand_over`, the recording buffer (holding the frame's
  // packets) goes to it first, under the frame lock, and is emptied then; with `keep_unsent` what `hand_over`
  // left in it stays for the next frame. Without `hand_over` the frame's packets reach no recorder.
  Closed UpdatePointFrame(int ms, const std::function<void(SelfAdaptBuffer&)>& hand_over = nullptr,
                          bool keep_unsent = false);
  // A live recording's hand-over: the recording buffer's bytes (all of them are taken), when they arrived (see
  // DecodeIntoCurrentFrame) and the time until which everything that arrived has been pulled (negative: no pull
  // with a time yet).
  using TimedHandOver =
      std::function<void(SelfAdaptBuffer& bytes, const std::vector<ArrivalSpan>& arrivals, int64_t covered_ns)>;
  // Closes the current frame as above and hands the recording buffer to `hand_over`, which takes every byte.
  Closed UpdatePointFrame(int ms, const TimedHandOver& hand_over);

  // What a stopped recording sets apart in a window: the packets pulled before the stop, with the times they came.
  // Shared by the window and whoever takes the stop's last frame, which may outlive the window (a window that goes
  // sets its packets apart first).
  struct RecordingCut {
    std::mutex lock;
    std::condition_variable made_cv;  // the packets were set apart
    std::atomic<bool> asked{false};
    std::unique_ptr<SelfAdaptBuffer> bytes;  // set apart (null until then)
    std::vector<ArrivalSpan> arrivals;
    int64_t covered_ns = -1;
    PointFrameWindow* window = nullptr;  // null once the window is gone
  };
  // A recording stops (any thread, returns at once): the packets pulled so far, the frame being filled's
  // included, are set apart before the next packet is taken or a frame closes; what comes after goes on as when
  // nothing records. Returns where they go, for TakeCut.
  std::shared_ptr<RecordingCut> CutRecording();
  // The packets `cut` sets apart go to `hand_over` (nothing when no cut was asked for, or when it was taken
  // already). The cut is made by whichever thread takes the window's frame lock first: a pull at its next piece,
  // a frame close, or this call once the lock is free; so this waits for one piece's decode at most, never for a
  // whole pull, nor for any lock but the frame lock (a thread that may wait: the recorder's, as a recording
  // stops). The window's frame stays open for the display; its packets are not recorded again.
  static void TakeCut(const std::shared_ptr<RecordingCut>& cut, const TimedHandOver& hand_over);

  // Getters append to the caller's container; nothing when the lock attempt fails, the points are disabled
  // or the position is outside the window. Records are decoded from the frame's packets after the lock is
  // released (those of window positions as TakeWindowFrame takes them).
  void GetWindowFrameData(int k, QVector<PclPointDetail>& out);      // shown records, read lock 50 ms
  void GetLastFrameData(QVector<PclPointDetail>& out);               // newest frame, read lock 50 ms
  void GetWindowFramePoint(int k, DisplayCloud& out);                // display points, read lock 50 ms
  void GetLastFramePoints(DisplayCloud& out);                        // newest frame, read lock 5 ms
  void GetUnfilteredFrameData(int k, QVector<PclPointDetail>& out);  // every record, read lock 50 ms
  // Empties `out`, then (frame lock 20 ms) copies the calibrating cloud.
  void GetCalibratingPoint(DisplayCloud& out);
  // For a reader that walks the window frame by frame (the area pick on another thread, an export): window
  // position k taken out into `frame` under the read lock (50 ms, as the getters), its display points when the
  // frame takes them, its records to be decoded later with no lock held. False when the lock attempt failed or
  // k is outside the window; true with an empty frame while the points are disabled.
  bool TakeWindowFrame(int k, TakenFrame& frame);
  // Display points held in the window's frames (read lock, waiting).
  uint64_t WindowPointCount();
  // The bytes the next close would hand to a recorder (frame lock, waiting): the recording buffer followed by
  // the frame's packets not yet in it.
  QByteArray PendingRecordingBytes();
  // Storage the window holds (capacities, in bytes): its closed frames, the frame being filled, the pulling
  // thread's scratch (the packet boundaries of a pull) and the recording buffer (both locks and the pull's,
  // waiting). For benchmarks and diagnostics.
  struct Storage {
    uint64_t frames = 0, filling = 0, scratch = 0, recording = 0;
  };
  Storage StorageHeld();
  // For a display at rest: the pages of the frame being filled, of the window's frames and of the recording
  // buffer past what they hold go back to the system; their storage stays (touched again by the next frames).
  // Skipped when a lock is busy (a frame being decoded or read is not at rest): the GUI thread never waits.
  void ReturnUnusedPages();

  // A pull is decoded and appended in pieces of at most this many bytes, so the frame lock is held for no
  // more than one piece's decode whatever backlog a pull takes.
  static constexpr int64_t kPieceBytes = 256 * 1024;

  // One live pull: walks `data` (packets as the sensor sends them); every packet the walk accepts is kept
  // behind the low 8 bits of `device_index` and decoded into the frame being filled (each record's position
  // index counts from the start of its piece), one piece at a time under the frame lock (one pulling thread at
  // a time). With no ring node the packets are recorded and nothing is decoded. With `decode_newest` > 0 only
  // the packets that reach into the pull's newest `decode_newest` bytes are decoded (at least one: a pull
  // whose thread fell behind shows the newest points); the older ones are recorded and counted as skipped
  // (SkippedRecords). Returns the bytes walked. With `stop` set (a computer being stopped), the packets after
  // it are skipped: the pass ends within one packet.
  // `arrived`: the pull took what had come in over (from_ns, to_ns] (the pull before it took everything until
  // from_ns): the bytes it records are handed over with that time (TimedHandOver), spread evenly over it.
  int64_t DecodeIntoCurrentFrame(PointPacketDecoder& decoder, const uint8_t* data, int64_t length, int device_index,
                                 const std::atomic<bool>* stop = nullptr, int64_t decode_newest = 0,
                                 PullArrival arrived = PullArrival());
  // A live pull that took nothing: everything that came in until `to_ns` has been taken.
  void NoteEmptyPull(int64_t to_ns);
  // A recording's packages (each behind its device-index byte, which also picks the colour coder's palette):
  // decoded into the frame being filled and kept as they are (frame lock, waiting). Consecutive packages
  // decoded with the same settings form one run, whose records' position indices count on from its start.
  // Returns the bytes walked.
  int64_t DecodeRecordedIntoCurrentFrame(PointPacketDecoder& decoder, const uint8_t* data, int64_t length);
  // For a producer that keeps its own packages instead of packets, with the frame lock held (frame_lock()): the
  // frame being filled (null without a ring node), and the bytes that reach the recorder for what it appended.
  WindowFrame* FillingLocked() { return ring_.current() ? &working_ : nullptr; }
  void RecordLocked(const uint8_t* data, int64_t length);
  // Records (every return) and packets a pull recorded without decoding them for the display (its thread was
  // behind): they reached the recording buffer but no frame.
  uint64_t SkippedRecords() const { return skipped_records_.load(std::memory_order_relaxed); }
  uint64_t SkippedPackets() const { return skipped_packets_.load(std::memory_order_relaxed); }
  // With the frame lock held by the caller: re-derives the oldest window frame (the current node's) into the
  // frame being filled with the decoder's converter, coder and settings, and closes it, so the recomputed
  // frame becomes the newest (N calls in a row recompute the whole window and keep its order).
  void RecomputeAndCloseLocked(PointPacketDecoder& decoder);
  // Builds the calibrating cloud from every record of every window frame, oldest first, at the coordinates
  // before the transform: red when `chosen`, else white, alpha 255 (frame lock, 10 ms try; false when busy).
  bool GenerateCalibratingPoint(bool chosen);

  // For owners that inspect the window themselves.
  TimedMutex& frame_lock() { return frame_lock_; }
  TimedMutex& read_lock() { return read_lock_; }
  FrameRing& ring() { return ring_; }                            // frame lock held
  const WindowFrame& filling() const { return working_; }        // frame lock held
  int requested_size() const { return requested_size_.load(std::memory_order_relaxed); }  // any thread
  // Typical size of a closed frame (a running mean): display points and packet bytes. The storage of the
  // frame being filled is fitted to it at every close (read lock held).
  uint64_t TypicalFramePoints() const { return typical_points_; }
  uint64_t TypicalFrameBytes() const { return typical_bytes_; }

 private:
  using Guard = std::unique_lock<TimedMutex>;
  // A timed try of `ms` milliseconds (a played window waits); the guard owns the lock on success.
  Guard TryLock(TimedMutex& m, int ms);
  Closed CloseLocked(const std::function<void(SelfAdaptBuffer&)>& hand_over, bool keep_unsent,
                     const TimedHandOver* timed = nullptr);
  // Frame lock held: where the bytes not yet handed over (the recording buffer, then the frame's packets not in
  // it) begin in the stream of bytes the window recorded.
  uint64_t PendingStartLocked() const;
  // Frame lock held: when the recorded bytes [begin, end) of that stream came in; spans no longer needed go.
  std::vector<ArrivalSpan> ArrivalsLocked(uint64_t begin, uint64_t end) const;
  void ForgetArrivalsLocked();
  // The storage that starts the next frame (the oldest frame's, just emptied) gets room for a typical frame
  // with a margin, so a pull appends without moving the frame; storage far beyond it (left by a merged or
  // burst frame) goes back first, so the window's resident memory follows the frames it holds, not its peak.
  void FitFillingStorage(uint64_t points, uint64_t bytes, uint64_t kept);
  void RecomputeLocked(PointPacketDecoder& decoder);
  // Frame lock held: the frame's packets not yet in the recording buffer go there.
  void FlushUnrecordedLocked();
  // Frame lock held: empties the frame being filled, its packets kept for the recorder.
  void DropFillingLocked();
  // The one decode-and-append loop: walks one piece of whole entries (`prefix` 0: packets as sensors send
  // them, kept behind `index_byte`; 1: a recording's packages behind their index byte) and, when `decode` and
  // there is a ring node, decodes each into the frame being filled and keeps it there; otherwise records it.
  // With `continue_run` a piece decoded with the last run's settings continues that run. Returns the bytes walked.
  int64_t TakePiece(PointPacketDecoder& decoder, const uint8_t* data, int64_t length, int prefix, uint8_t index_byte,
                 bool decode, bool continue_run, const std::atomic<bool>* stop);

  const bool waits_;
  std::atomic<bool> sampling_{false};
  std::atomic<bool> points_enabled_{true};
  std::atomic<int> requested_size_{0};
  TimedMutex frame_lock_;
  TimedMutex read_lock_;
  FrameRing ring_;
  WindowFrame working_;  // the frame being filled
  size_t unrecorded_from_ = 0;  // where the packets of the frame being filled not yet in the recording buffer start
  uint64_t typical_points_ = 0;
  uint64_t typical_bytes_ = 0;
  uint64_t typical_kept_ = 0;
  std::atomic<uint64_t> skipped_records_{0};
  std::atomic<uint64_t> skipped_packets_{0};
  SelfAdaptBuffer recording_buffer_;
  // The stream of bytes the window recorded (frame lock): how many entered it, and when pulls took them.
  struct PulledSpan {
    uint64_t begin = 0, end = 0;  // stream positions
    int64_t from_ns = 0, to_ns = 0;
  };
  uint64_t stream_in_ = 0;
  std::deque<PulledSpan> pulled_;
  int64_t covered_ns_ = -1;  // the last timed pull's time
  // A stopped recording's packets, set apart at the first look after CutRecording (frame lock, then the cut's
  // lock) until TakeCut takes them.
  const std::shared_ptr<RecordingCut> cut_;
  // Frame lock held: sets the stopped recording's packets apart, once CutRecording asked for it.
  void CutLocked();
  // Frame lock and the cut's lock held: the same.
  void MakeCutLocked();
  DisplayCloud calibrating_cloud_;
  // The pulling thread's packet boundaries of a pull.
  std::mutex pull_mutex_;
  std::vector<int64_t> pull_ends_;  // where each packet of the pull ends
};
