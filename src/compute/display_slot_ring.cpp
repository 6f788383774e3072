#include "display_slot_ring.h"

#include "base/memory_pages.h"
#include "base/soft_check.h"
#include "base/timed_lock.h"
#include "compute_log.h"

bool DisplaySlotLock::try_lock_for_ms(int ms) { return TryLockFor(*this, ms); }

DisplaySlotRing::DisplaySlotRing(int slot_count) {
  if (slot_count < 2) slot_count = 2;
  slots_.reserve(size_t(slot_count));
  for (int i = 0; i < slot_count; ++i) slots_.push_back(std::make_unique<Slot>());
}

bool DisplaySlotRing::Compose(const std::function<void(DisplayCloud&)>& fill) {
  const int n = SlotCount();
  // A slot the display holds is passed over: the frame goes to the next free one.
  int w = writer_index_.load();
  int k = 0;
  while (k < n && !slots_[size_t((w + k) % n)]->lock.try_lock()) ++k;
  if (k == n) {
    if (!slots_[size_t(w)]->lock.try_lock_for_ms(kTryMs)) return false;
    k = 0;
  }
  w = (w + k) % n;
  Slot& slot = *slots_[size_t(w)];
  // The display always leases the newest composition, so the older ones will never be shown (again): the
  // largest storage among them moves into this slot and the rest is freed, except a slot leased right now,
  // which goes at a later composition. One composed frame is held besides the one on screen, never a queue.
  for (int back = 1; back < n; ++back) {
    Slot& older = *slots_[size_t((w + n - back) % n)];
    if (!older.lock.try_lock()) continue;
    if (older.sequence.load() > last_leased_.load()) display_skipped_.fetch_add(1);
    if (older.cloud->capacity() > slot.cloud->capacity()) older.cloud->swap(*slot.cloud);
    DisplayCloud().swap(*older.cloud);
    older.sequence.store(0);
    older.lock.unlock();
  }
  slot.cloud->clear();
  if (fill) fill(*slot.cloud);
  slot.sequence.store(composed_.load() + 1);
  newest_index_.store(w, std::memory_order_release);
  composed_.fetch_add(1, std::memory_order_release);
  writer_index_.store((w + 1) % n);
  slot.lock.unlock();
  return true;
}

int DisplaySlotRing::Lease(std::shared_ptr<DisplayCloud>& cloud, int& index) {
  // The writer may move the newest composition on while a lease chooses it: then the newer one is taken.
  for (int attempt = 0; attempt < SlotCount(); ++attempt) {
    if (!HasUnleasedFrame()) return kNothingNew;
    const int target = newest_index_.load(std::memory_order_acquire);
    Slot& slot = *slots_[size_t(target)];
    if (TVK_FAIL_IF(!slot.lock.try_lock_for_ms(kTryMs), lcCompute, "the newest display slot stays locked"))
      return kBusy;
    const uint64_t sequence = slot.sequence.load();
    if (sequence > last_leased_.load()) {
      cloud = slot.cloud;
      index = target;
      last_leased_.store(sequence);
      return kLeased;
    }
    slot.lock.unlock();  // emptied after it was chosen: a newer composition took its storage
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
      cloud.clear();
      memory_pages::Release(cloud.data(), 0, cloud.capacity() * sizeof(DisplayPoint));
      slot.sequence.store(0);
    }
    slot.lock.unlock();
  }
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
      slot.cloud->clear();
      if (slot.cloud->capacity() < reserve_points) slot.cloud->reserve(reserve_points);
    } else {
      // Room reserved here would be freed again by the next compositions.
      DisplayCloud().swap(*slot.cloud);
    }
    slot.sequence.store(0);
    slot.lock.unlock();
  }
  writer_index_.store(0);
  last_leased_.store(composed_.load());
}
