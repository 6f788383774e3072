#pragma once
// The display slot ring shared by the live pipeline and playback: a few display clouds that a writer thread
// composes in turn and the display leases one at a time, in the order they were composed. Each composition is
// one frame of the display's window, so every one of them is leased: a display that fell behind catches up
// through the waiting ones. With nothing composed since the last lease a lease hands out nothing, so the view
// keeps what it shows and never steps back. Compositions already leased live in the scene: their storage moves
// to the slot being composed (or is freed), unless the display still holds them. Only when every other slot
// holds a composition still waiting does the oldest of them give way to the new one (DisplaySkipped); a writer
// that can wait asks WriterShouldWait() first.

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
  // A display that leased within this time is taking frames (WriterShouldWait).
  static constexpr int kDisplayAliveMs = 1000;

  // Results of Lease().
  static constexpr int kBusy = -1;       // the oldest waiting slot stayed locked: nothing leased
  static constexpr int kNothingNew = 0;  // nothing composed since the last lease: nothing leased
  static constexpr int kLeased = 1;      // `cloud` and `index` name the slot until Release(index)

  explicit DisplaySlotRing(int slot_count = kSlotCount);
  DisplaySlotRing(const DisplaySlotRing&) = delete;
  DisplaySlotRing& operator=(const DisplaySlotRing&) = delete;

  // Writer thread: empties a slot that holds no waiting composition (from the writer index on), lets `fill`
  // append the frame's points and moves the writer index on. A slot the display holds is passed over; with
  // every other slot waiting, the oldest waiting composition gives way. False only when every slot stayed
  // locked (nothing is composed).
  bool Compose(const std::function<void(DisplayCloud&)>& fill);

  // Display side (one thread at a time): leases the oldest composition not leased yet (see the results above).
  int Lease(std::shared_ptr<DisplayCloud>& cloud, int& index);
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
  // A composition now would not push a waiting one out: one slot stays free for the display's lease.
  bool HasRoom() const { return Waiting() < SlotCount() - 1; }
  // A writer that can hold its frames back (playback) waits while this is true: the ring has no room and the
  // display has leased within kDisplayAliveMs, so it is taking the waiting frames. A display that stopped leasing
  // (none, or one stuck) makes no writer wait; its oldest waiting compositions give way instead.
  bool WriterShouldWait() const;
  // Slots that hold a composition: the waiting ones and one the display still holds (diagnostics).
  int CompositionsHeld() const;
  // Points the slots have room for, all together (diagnostics; while no composition runs).
  size_t PointsReserved() const;
  // Compositions never leased because the display fell behind by more than the ring holds.
  uint64_t DisplaySkipped() const { return display_skipped_.load(); }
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
  };

  std::vector<std::unique_ptr<Slot>> slots_;
  std::atomic<int> writer_index_{0};
  std::atomic<uint64_t> composed_{0};  // compositions so far (sequence numbers count from 1)
  std::atomic<uint64_t> last_leased_{0};
  std::atomic<uint64_t> display_skipped_{0};
  std::atomic<int64_t> last_lease_ms_{0};  // steady clock, milliseconds (0: never)
};
