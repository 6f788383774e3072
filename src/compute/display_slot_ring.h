#pragma once
// The display slot ring shared by the live pipeline and playback: a few compositions that a writer thread
// composes in turn and the display leases one at a time, in the order they were composed. A composition holds
// one frame of the display's window, or several when the display fell behind: with every slot waiting (or held
// by the display) the next frame joins the newest waiting composition instead of pushing an older one out, so
// a display that could not lease for a while still gets every frame of its window. Only frames that lie
// beyond the display's window (SetWindowFrames) before the display takes them give way: they would leave the
// view as soon as they were shown (DisplaySkipped). With nothing composed since the last
// lease a lease hands out nothing, so the view keeps what it shows and never steps back. Compositions already
// leased live in the scene: their storage moves to the slot being composed (or is freed), unless the display
// still holds them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "compute/display_point.h"

// Lock of one display slot: a flag with acquire/release order, so a lease may end on another thread than the
// one that took it. Timed tries poll (TryLockFor).
class DisplaySlotLock {
 public:
  bool try_lock() {
    bool expected = false;
    return locked_.compare_exchange_strong(expected, true, std::memory_order_acquire);
  }
  bool try_lock_for_ms(int ms);
  void unlock() { locked_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> locked_{false};
};

class DisplaySlotRing {
 public:
  static constexpr int kSlotCount = 5;
  // How long the writer and a lease try a slot lock.
  static constexpr int kTryMs = 5;
  // How long a reset or a resize waits for a slot the display holds.
  static constexpr int kClearWaitMs = 200;

  // Results of Lease().
  static constexpr int kBusy = -1;       // the oldest waiting slot stayed locked: nothing leased
  static constexpr int kNothingNew = 0;  // nothing composed since the last lease: nothing leased
  static constexpr int kLeased = 1;      // `cloud` and `index` name the slot until Release(index)

  explicit DisplaySlotRing(int slot_count = kSlotCount);
  DisplaySlotRing(const DisplaySlotRing&) = delete;
  DisplaySlotRing& operator=(const DisplaySlotRing&) = delete;

  // Frames the display keeps on screen (its window, at least 1): waiting frames beyond the newest `frames` give
  // way to newer ones. Until set, the ring's slot count.
  void SetWindowFrames(int frames);
  int WindowFrames() const { return window_frames_.load(); }

  // Writer thread: composes one frame. In a slot that holds no waiting composition (from the writer index on; a
  // slot the display holds is passed over) `fill` appends the frame's points to an empty cloud; with no such
  // slot it appends them to the newest waiting composition, after the frames already there. Waiting frames
  // that lie beyond the window once this frame is there give way first. False only when every slot stayed
  // locked (nothing is composed).
  bool Compose(const std::function<void(DisplayCloud&)>& fill);

  // Display side (one thread at a time): leases the oldest composition not leased yet (see the results above).
  // With `frame_bounds`, it receives where the composition's frames lie in the cloud, oldest first: frame i
  // from (*frame_bounds)[i] to (*frame_bounds)[i + 1] (one entry more than frames; points before the first
  // bound belong to frames that left the window).
  int Lease(std::shared_ptr<DisplayCloud>& cloud, int& index, std::vector<size_t>* frame_bounds = nullptr);
  // Any thread: ends a lease; an index that is not a slot is ignored.
  void Release(int index);
  // Any thread, for a display at rest (what it shows lives in the scene by then): empties every composition
  // already leased and gives its pages back to the system; the storage stays for the next compositions, which
  // touch the pages again. A slot leased right now and a composition not leased yet are left as they are.
  void ReturnShownPages();

  // A composition newer than the last one leased is waiting.
  bool HasUnleasedFrame() const { return composed_.load(std::memory_order_acquire) > last_leased_.load(); }
  // Compositions waiting for the display (every slot, when the display holds none).
  int Waiting() const;
  // Frames in the waiting compositions.
  int FramesWaiting() const;
  // Slots that hold a composition: the waiting ones and one the display still holds (diagnostics).
  int CompositionsHeld() const;
  // Points the slots have room for, all together (diagnostics; while no composition runs).
  size_t PointsReserved() const;
  // Frames never leased: newer frames filled the display's window before it took them (they would have left
  // the view at once).
  uint64_t DisplaySkipped() const { return display_skipped_.load(); }
  // Frames that joined a waiting composition (the display was behind by more than the ring's slots).
  uint64_t FramesMerged() const { return frames_merged_.load(); }
  // Compositions so far (a frame that joined a waiting one is not counted again).
  uint64_t Composed() const { return composed_.load(); }
  int SlotCount() const { return int(slots_.size()); }

  // Empties every slot (a slot still leased after kClearWaitMs is left as it is), starts the writer at slot 0
  // and counts nothing as waiting. With `reserve_points` > 0 slot 0, filled next, keeps room for that many
  // points; the other slots let their storage go (a composition moves the largest storage into its slot).
  void Reset(size_t reserve_points = 0);

 private:
  struct Slot {
    std::shared_ptr<DisplayCloud> cloud = std::make_shared<DisplayCloud>();
    DisplaySlotLock lock;
    std::atomic<uint64_t> sequence{0};  // composition number of the cloud it holds (0: none)
    std::vector<size_t> bounds;         // where its frames lie in the cloud (Lease), under the slot's lock
    std::atomic<int> frames{0};         // its frames (bounds.size() - 1), for readers without the lock
  };

  // Lets the waiting frames that lie beyond the window once `newer` frames more than those waiting have come
  // give way (the writer, before it composes).
  void DropBeyondWindow(int newer);
  // Empties a slot the caller holds locked (its storage stays).
  static void EmptyLocked(Slot& slot);

  std::vector<std::unique_ptr<Slot>> slots_;
  std::atomic<int> writer_index_{0};
  std::atomic<uint64_t> composed_{0};  // compositions so far (sequence numbers count from 1)
  std::atomic<uint64_t> last_leased_{0};
  std::atomic<uint64_t> display_skipped_{0};
  std::atomic<uint64_t> frames_merged_{0};
  std::atomic<int> window_frames_;
};
