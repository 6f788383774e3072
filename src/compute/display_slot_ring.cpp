#include "display_slot_ring.h"

#include <algorithm>

#include "base/memory_pages.h"
#include "base/soft_check.h"
#include "base/timed_lock.h"
#include "compute_log.h"

bool DisplaySlotLock::try_lock_for_ms(int ms) { return TryLockFor(*this, ms); }

DisplaySlotRing::DisplaySlotRing(int slot_count) {
  if (slot_count < 2) slot_count = 2;
  slots_.reserve(size_t(slot_count));
  for (int i = 0; i < slot_count; ++i) slots_.push_back(std::make_unique<Slot>());
  window_frames_.store(slot_count);
}

void DisplaySlotRing::SetWindowFrames(int frames) { window_frames_.store(std::max(1, frames)); }

void DisplaySlotRing::EmptyLocked(Slot& slot) {
  slot.cloud->clear();
  slot.bounds.clear();
  slot.frames.store(0);
  slot.sequence.store(0);
}

void DisplaySlotRing::DropBeyondWindow(int newer) {
  const uint64_t leased = last_leased_.load();
  // The waiting compositions, newest first.
  std::vector<std::pair<uint64_t, int>> waiting;
  for (int i = 0; i < SlotCount(); ++i) {
    const uint64_t sequence = slots_[size_t(i)]->sequence.load();
    if (sequence > leased) waiting.emplace_back(sequence, i);
  }
  std::sort(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  const int window = window_frames_.load();
  for (const auto& [sequence, i] : waiting) {
    Slot& slot = *slots_[size_t(i)];
    const int frames = slot.frames.load();
    if (newer + frames <= window) {
      newer += frames;
      continue;
    }
    // The newer frames fill the window without this composition's oldest frames (or all of them): they would
    // leave the view as soon as they were shown. A lease that took the composition meanwhile keeps it.
    const int beyond = std::min(frames, newer + frames - window);
    newer = std::max(newer, window);
    if (!slot.lock.try_lock()) continue;
    if (slot.sequence.load() == sequence && sequence > last_leased_.load()) {
      display_skipped_.fetch_add(uint64_t(beyond));
      if (beyond == frames) {
        EmptyLocked(slot);
      } else {
        slot.bounds.erase(slot.bounds.begin(), slot.bounds.begin() + beyond);
        slot.frames.store(frames - beyond);
      }
    }
    slot.lock.unlock();
  }
}

bool DisplaySlotRing::Compose(const std::function<void(DisplayCloud&)>& fill) {
  const int n = SlotCount();
  DropBeyondWindow(1);
  // The ring may change under the writer (a lease, a release, a reset): it looks again a few times.
  for (int attempt = 0; attempt < n; ++attempt) {
    const uint64_t leased = last_leased_.load();
    // A slot that holds no waiting composition, from the writer index on; a slot the display holds is passed over.
    const int w = writer_index_.load();
    int target = -1;
    for (int k = 0; k < n && target < 0; ++k) {
      const int i = (w + k) % n;
      Slot& slot = *slots_[size_t(i)];
      if (slot.sequence.load() > leased || !slot.lock.try_lock()) continue;
      target = i;
    }
    if (target >= 0) {
      Slot& slot = *slots_[size_t(target)];
      // Compositions the display has leased live in the scene: the largest storage among them moves into this
      // slot and the rest is freed, except a slot leased right now, which goes at a later composition. Waiting
      // ones stay.
      for (int back = 1; back < n; ++back) {
        Slot& older = *slots_[size_t((target + n - back) % n)];
        if (!older.lock.try_lock()) continue;
        if (older.sequence.load() <= last_leased_.load()) {
          if (older.cloud->capacity() > slot.cloud->capacity()) older.cloud->swap(*slot.cloud);
          DisplayCloud().swap(*older.cloud);
          EmptyLocked(older);
        }
        older.lock.unlock();
      }
      slot.cloud->clear();
      slot.bounds.assign(1, 0);
      if (fill) fill(*slot.cloud);
      slot.bounds.push_back(slot.cloud->size());
      slot.frames.store(1);
      slot.sequence.store(composed_.load() + 1);
      composed_.fetch_add(1, std::memory_order_release);
      writer_index_.store((target + 1) % n);
      slot.lock.unlock();
      return true;
    }
    // Every slot waits for the display or is held by it: the frame joins the newest waiting composition, which
    // the display leases after the older ones.
    int newest = -1;
    uint64_t newest_sequence = 0;
    for (int i = 0; i < n; ++i) {
      const uint64_t sequence = slots_[size_t(i)]->sequence.load();
      if (sequence > leased && sequence > newest_sequence) {
        newest_sequence = sequence;
        newest = i;
      }
    }
    if (newest < 0) continue;  // a lease or a reset changed the ring: look again
    Slot& slot = *slots_[size_t(newest)];
    if (!slot.lock.try_lock_for_ms(kTryMs)) continue;
    if (slot.sequence.load() != newest_sequence || newest_sequence <= last_leased_.load()) {
      slot.lock.unlock();  // leased or emptied meanwhile
      continue;
    }
    if (fill) fill(*slot.cloud);
    slot.bounds.push_back(slot.cloud->size());
    slot.frames.store(int(slot.bounds.size()) - 1);
    frames_merged_.fetch_add(1);
    slot.lock.unlock();
    return true;
  }
  return false;
}

int DisplaySlotRing::Lease(std::shared_ptr<DisplayCloud>& cloud, int& index, std::vector<size_t>* frame_bounds) {
  // The writer may free the chosen composition (it left the window) while a lease waits for its lock: then the
  // lease chooses again.
  for (int attempt = 0; attempt < SlotCount(); ++attempt) {
    if (!HasUnleasedFrame()) return kNothingNew;
    const uint64_t leased = last_leased_.load();
    int target = -1;
    uint64_t oldest = 0;
    for (int i = 0; i < SlotCount(); ++i) {
      const uint64_t sequence = slots_[size_t(i)]->sequence.load(std::memory_order_acquire);
      if (sequence > leased && (oldest == 0 || sequence < oldest)) {
        oldest = sequence;
        target = i;
      }
    }
    if (target < 0) return kNothingNew;  // a reset forgot what was waiting
    Slot& slot = *slots_[size_t(target)];
    if (TVK_FAIL_IF(!slot.lock.try_lock_for_ms(kTryMs), lcCompute, "the oldest waiting display slot stays locked"))
      return kBusy;
    if (slot.sequence.load() == oldest) {
      cloud = slot.cloud;
      index = target;
      if (frame_bounds) *frame_bounds = slot.bounds;
      last_leased_.store(oldest);
      return kLeased;
    }
    slot.lock.unlock();
  }
  return kBusy;
}

void DisplaySlotRing::Release(int index) {
  if (index < 0 || index >= SlotCount()) return;
  slots_[size_t(index)]->lock.unlock();
}

void DisplaySlotRing::ReturnShownPages() {
  for (const auto& held : slots_) {
    Slot& slot = *held;
    if (!slot.lock.try_lock()) continue;
    const uint64_t sequence = slot.sequence.load();
    if (sequence != 0 && sequence <= last_leased_.load()) {
      DisplayCloud& cloud = *slot.cloud;
      EmptyLocked(slot);
      memory_pages::Release(cloud.data(), 0, cloud.capacity() * sizeof(DisplayPoint));
    }
    slot.lock.unlock();
  }
}

int DisplaySlotRing::Waiting() const {
  const uint64_t leased = last_leased_.load();
  int waiting = 0;
  for (const auto& slot : slots_) waiting += slot->sequence.load() > leased ? 1 : 0;
  return waiting;
}

int DisplaySlotRing::FramesWaiting() const {
  const uint64_t leased = last_leased_.load();
  int frames = 0;
  for (const auto& slot : slots_) frames += slot->sequence.load() > leased ? slot->frames.load() : 0;
  return frames;
}

int DisplaySlotRing::CompositionsHeld() const {
  int held = 0;
  for (const auto& slot : slots_) held += slot->sequence.load() != 0 ? 1 : 0;
  return held;
}

size_t DisplaySlotRing::PointsReserved() const {
  size_t points = 0;
  for (const auto& slot : slots_) points += slot->cloud->capacity();
  return points;
}

void DisplaySlotRing::Reset(size_t reserve_points) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = *slots_[i];
    // A lease still held on this thread would never end: such a slot is left as it is.
    if (!slot.lock.try_lock_for_ms(kClearWaitMs)) continue;
    if (i == 0) {
      EmptyLocked(slot);
      if (slot.cloud->capacity() < reserve_points) slot.cloud->reserve(reserve_points);
    } else {
      // Room reserved here would be freed again by the next compositions.
      DisplayCloud().swap(*slot.cloud);
      EmptyLocked(slot);
    }
    slot.lock.unlock();
  }
  writer_index_.store(0);
  last_leased_.store(composed_.load());
}
