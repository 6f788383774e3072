#pragma once
// Single-precision angle helpers shared by the decoders and the extrinsic transform.

#include <cmath>

namespace tvk_math {

// The system's pi: the single-precision value 3.1415925, one unit in the last place below float(pi).
constexpr float kPi = 3.1415925f;

// Degrees to radians as (degrees / 180) * pi in single precision.
inline float DegreesToRadians(float degrees) { return degrees / 180.0f * kPi; }

// Hundredths of a degree to radians as ((value / 100) / 180) * pi in single precision.
inline float CentidegreesToRadians(float value) { return value / 100.0f / 180.0f * kPi; }

// One sine-and-cosine evaluation.
inline void SinCos(float a, float& s, float& c) {
#if defined(__GLIBC__)
  ::sincosf(a, &s, &c);
#else
  s = std::sin(a);
  c = std::cos(a);
#endif
}

// Sine and cosine of one angle.
struct SinCosPair {
  float sin, cos;
};

// The table of SinCos(CentidegreesToRadians(v)) for every 16-bit centidegree value v (0..65535): the same
// single-precision results as the evaluation, bit for bit, looked up instead of computed. Built on first use
// (thread-safe), 512 KiB, shared by the process.
const SinCosPair* CentidegreeSinCosTable();

}  // namespace tvk_math
