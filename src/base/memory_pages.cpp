#include "memory_pages.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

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

namespace {
constexpr int kKeptTop = 256 * 1024 * 1024;  // the heap's top kept while the program works
constexpr int kTopPad = 128 * 1024;          // the allocator's default pad above the top
// glibc trims a thread arena's top when a free of at least this much lands in the arena.
constexpr size_t kTrimmingFree = 64 * 1024;
}  // namespace

void ReturnThreadHeapTop() {
#if defined(__GLIBC__)
  // The thresholds are the whole process's: lowered only for the one free that trims this thread's arena, and
  // one thread at a time, so that no other thread's trim is cut short by a threshold put back.
  static std::mutex trimming;
  std::lock_guard<std::mutex> lock(trimming);
  mallopt(M_TOP_PAD, 0);
  mallopt(M_TRIM_THRESHOLD, 0);
  void* volatile block = std::malloc(kTrimmingFree);
  std::free(block);
  mallopt(M_TRIM_THRESHOLD, kKeptTop);
  mallopt(M_TOP_PAD, kTopPad);
#endif
}

void KeepFreedHeapForReuse() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, kKeptTop);
#endif
}

}  // namespace memory_pages
