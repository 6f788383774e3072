/*
 * Fills one static table, indexed by the raw 16-bit value, on the first request and returns the
 * same pointer from then on; entry 9000 holds 90 degrees.
 */
#include "angle_math.h"

namespace tvk_math {

namespace {
constexpr int kCentidegreeValues = 1 << 16;
SinCosPair g_centidegree_table[kCentidegreeValues];

const SinCosPair* BuildCentidegreeTable() {
  for (int v = 0; v < kCentidegreeValues; ++v) {
    SinCos(CentidegreesToRadians(float(v)), g_centidegree_table[v].sin, g_centidegree_table[v].cos);
  }
  return g_centidegree_table;
}
}  // namespace

const SinCosPair* CentidegreeSinCosTable() {
  static const SinCosPair* const table = BuildCentidegreeTable();
  return table;
}

}  // namespace tvk_math
