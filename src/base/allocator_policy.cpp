#include "allocator_policy.h"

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

}  // namespace allocator_policy
