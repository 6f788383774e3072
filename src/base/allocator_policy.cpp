/*
 * Sets glibc's malloc thresholds, and separately drops a buffer's whole pages while its address
 * range stays mapped.
 */
#include "allocator_policy.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace allocator_policy {

bool ApplyForLargeBuffers() {
#if defined(__GLIBC__)
  // Setting either threshold explicitly also ends their adjustment by the allocator.
  const bool mapped = mallopt(M_MMAP_THRESHOLD, kMappedFrom) == 1;
  const bool trim = mallopt(M_TRIM_THRESHOLD, kTrimFrom) == 1;
  return mapped && trim;
#else
  return false;
#endif
}

void ReleasePages(const void* data, size_t from, size_t to) {
  static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  if (data == nullptr || to <= from) return;
  // Rounding inward spares neighbouring bytes on the edge pages: with 4096-byte pages, addresses
  // 5000 to 13000 give 8192 to 12288.
  const uintptr_t first = (uintptr_t(data) + from + page - 1) & ~(page - 1);
  const uintptr_t end = (uintptr_t(data) + to) & ~(page - 1);
  // For a range within one page, end can fall below first, and the unsigned length would wrap.
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

}  // namespace allocator_policy
