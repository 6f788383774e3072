#pragma once
// Room for more elements at the end of a vector that is appended to piece by piece (records frame after frame,
// points packet after packet): storage that has to grow at least doubles, so the appends cost time linear in
// what they add. Qt 5's QVector::reserve(n) allocates exactly n: reserving size() + k before each piece would
// copy everything appended so far every time.
#include <algorithm>
#include <cstdint>
#include <limits>

template <typename Vector>
inline void GrowCapacity(Vector& v, int64_t more) {
  using Size = decltype(v.capacity());
  if (more <= 0) return;
  const int64_t need = int64_t(v.size()) + more;
  if (need <= int64_t(v.capacity())) return;
  constexpr uint64_t kSizeMax = uint64_t(std::numeric_limits<Size>::max());
  constexpr int64_t limit = kSizeMax > uint64_t(std::numeric_limits<int64_t>::max())
                                ? std::numeric_limits<int64_t>::max()
                                : int64_t(kSizeMax);
  v.reserve(Size(std::min(limit, std::max(need, 2 * int64_t(v.capacity())))));
}
