#include "memory_pages.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace memory_pages {

void Release(const void* data, size_t from, size_t to) {
  static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  if (data == nullptr || to <= from) return;
  const uintptr_t first = (uintptr_t(data) + from + page - 1) & ~(page - 1);
  const uintptr_t end = (uintptr_t(data) + to) & ~(page - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

void ReturnFreeHeap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void KeepFreedHeapForReuse() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
#endif
}

}  // namespace memory_pages
