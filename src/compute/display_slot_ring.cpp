#include "display_slot_ring.h"

#include <chrono>

#include "base/memory_pages.h"
#include "base/soft_check.h"
#include "base/timed_lock.h"
#include "compute_log.h"

bool DisplaySlotLock::try_lock_for_ms(int ms) { return TryLockFor(*this, ms); }

namespace {
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

DisplaySlotRing::DisplaySlotRing(int slot_count) {
  if (slot_count < 2) slot_count = 2;
  slots_.reserve(size_t(slot_count));
  for (int i = 0; i < slot_count; ++i) slots_.push_back(std::make_unique<Slot>());
}

bool DisplaySlotRing::Compose(const std::function<void(DisplayCloud&)>& fill) {
  const int n = SlotCount();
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
  if (target < 0) {
    // Every other slot waits for the display (or is held by it): the oldest waiting composition gives way.
    uint64_t oldest = 0;
    for (int i = 0; i < n; ++i) {
      const uint64_t sequence = slots_[size_t(i)]->sequence.load();
      if (sequence > leased && (oldest == 0 || sequence < oldest)) {
        oldest = sequence;
        target = i;
      }
    }
    if (target < 0) target = w;
    if (!slots_[size_t(target)]->lock.try_lock_for_ms(kTryMs)) return false;
    if (slots_[size_t(target)]->sequence.load() > last_leased_.load()) display_skipped_.fetch_add(1);
  }
  Slot& slot = *slots_[size_t(target)];
  // Compositions the display has leased live in the scene: the largest storage among them moves into this slot
  // and the rest is freed, except a slot leased right now, which goes at a later composition. Waiting ones stay.
  for (int back = 1; back < n; ++back) {
    Slot& older = *slots_[size_t((target + n - back) % n)];
    if (!older.lock.try_lock()) continue;
    if (older.sequence.load() <= last_leased_.load()) {
      if (older.cloud->capacity() > slot.cloud->capacity()) older.cloud->swap(*slot.cloud);
      DisplayCloud().swap(*older.cloud);
      older.sequence.store(0);
    }
    older.lock.unlock();
  }
  slot.cloud->clear();
  if (fill) fill(*slot.cloud);
  slot.sequence.store(composed_.load() + 1);
  composed_.fetch_add(1, std::memory_order_release);
  writer_index_.store((target + 1) % n);
  slot.lock.unlock();
  return true;
}

int DisplaySlotRing::Lease(std::shared_ptr<DisplayCloud>& cloud, int& index) {
  // The writer may push the chosen composition out (the ring was full) while a lease waits for its lock: then
  // the lease chooses again.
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
      last_leased_.store(oldest);
      last_lease_ms_.store(SteadyMs());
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
      cloud.clear();
      memory_pages::Release(cloud.data(), 0, cloud.capacity() * sizeof(DisplayPoint));
      slot.sequence.store(0);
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

bool DisplaySlotRing::WriterShouldWait() const {
  if (HasRoom()) return false;
  const int64_t leased_at = last_lease_ms_.load();
  return leased_at != 0 && SteadyMs() - leased_at < kDisplayAliveMs;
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
