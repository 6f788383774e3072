/*
 * Works out how many points may be shown at once and words the refusals for what exceeds that.
 * Limit returns the value stored by SetLimit or, while that is 0, a default derived from physical
 * memory through BudgetBytes and DefaultLimit.
 */
#include "point_budget.h"

#include <unistd.h>

#include <QLocale>
#include <algorithm>
#include <atomic>

namespace point_budget {
namespace {
std::atomic<uint64_t> g_limit{0};  // 0: the default

QString Count(uint64_t n) {
  QLocale locale = QLocale::c();
  // The C locale leaves separators out by default; using it keeps the text independent of the
  // system's language.
  locale.setNumberOptions(QLocale::DefaultNumberOptions);  // with group separators: 19,874,400
  return locale.toString(qulonglong(n));
}
}  // namespace

uint64_t BudgetBytes(uint64_t physical_bytes) {
  return std::max(physical_bytes / 8, kMinDefaultPoints * kBytesPerPoint);
}

// With 8 GiB the budget is 1,073,741,824 bytes, which gives 2,684,354 points. Unknown memory (0)
// falls back to the 40,000,000-byte floor, hence 100,000 points.
uint64_t DefaultLimit(uint64_t physical_bytes) {
  const uint64_t points = BudgetBytes(physical_bytes) / kBytesPerPoint;
  return std::clamp(points, kMinDefaultPoints, kMaxDefaultPoints);
}

uint64_t PhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return uint64_t(pages) * uint64_t(page_size);
}

uint64_t Limit() {
  const uint64_t set = g_limit.load(std::memory_order_relaxed);
  if (set > 0) return set;
  // Computed once, on the first call that finds no limit set.
  static const uint64_t default_limit = DefaultLimit(PhysicalMemory());
  return default_limit;
}

void SetLimit(uint64_t points) { g_limit.store(points, std::memory_order_relaxed); }

uint64_t LimitFromSetting(const QString& text) {
  bool ok = false;
  const qulonglong value = text.trimmed().toULongLong(&ok);
  // "1000" gives 1000; "999" and text that is no number give 0.
  return ok && value >= 1000 ? uint64_t(value) : 0;
}

// The division drops a partial package, so 90 is added to keep this an upper bound: 1,358 bytes
// give 270, 678 bytes give 90.
uint64_t MaxReturnsVer11(uint64_t length) { return length / 679 * 90 + 90; }

uint64_t MaxReturnsOld(uint64_t length) { return length / 1319 * 100; }

QString FrameRefusal(int frame_index, uint64_t points, uint64_t window_points, uint64_t limit) {
  QString text = QStringLiteral("Frame %1 holds %2 points").arg(frame_index + 1).arg(Count(points));
  if (window_points > 0) text += QStringLiteral(" (%1 with the rest of the window)").arg(Count(points + window_points));
  return text + QStringLiteral(", more than the display limit of %1 points: it is not shown.").arg(Count(limit));
}

QString FileRefusal(uint64_t limit) {
  return QStringLiteral("The file holds more than %1 points, the display limit: it is not loaded.").arg(Count(limit));
}

}  // namespace point_budget
