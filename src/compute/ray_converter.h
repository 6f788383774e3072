#pragma once
// Extrinsic transform of one sensor: rotation by roll, pitch and yaw (degrees) and a translation (metres).
// p' = Rz(yaw) * Ry(pitch) * Rx(roll) * p + t: roll acts on the point first, then pitch, then yaw.

#include <vector>

#include "base/pose.h"

// Extrinsic deviations: the pose of the sensor.
using _ORQ_LIDAR_EXTERNAL_DEVIATION_s_ = Pose;

// A point in metres.
struct _ORQ_LIDAR_SPACE_COORDINATE_s_ {
  float x = 0, y = 0, z = 0;
};

using ExternalDeviation = _ORQ_LIDAR_EXTERNAL_DEVIATION_s_;
using SpaceCoordinate = _ORQ_LIDAR_SPACE_COORDINATE_s_;

// No lock: the owner serialises set_external_deviations against the transforms.
class RayConverter {
 public:
  // Identity rotation, zero translation: points pass unchanged.
  RayConverter();

  // Stores the deviations and rebuilds the rotation, its inverse, the translation and the fixed copy.
  // New deviations replace the previous ones entirely.
  void set_external_deviations(_ORQ_LIDAR_EXTERNAL_DEVIATION_s_ deviations);
  _ORQ_LIDAR_EXTERNAL_DEVIATION_s_ get_external_deviations() const { return deviations_; }

  // The transform as plain values (the fixed copy of R and the translation), for loops that keep it in
  // registers: Apply(x, y, z, ...) = R * p + t, each row summed left to right in single precision.
  struct Affine {
    float r00 = 1, r01 = 0, r02 = 0;
    float r10 = 0, r11 = 1, r12 = 0;
    float r20 = 0, r21 = 0, r22 = 1;
    float tx = 0, ty = 0, tz = 0;
    void Apply(float x, float y, float z, float& ox, float& oy, float& oz) const {
      ox = r00 * x + r01 * y + r02 * z + tx;
      oy = r10 * x + r11 * y + r12 * z + ty;
      oz = r20 * x + r21 * y + r22 * z + tz;
    }
  };
  const Affine& affine() const { return fixed_; }

  // R * p + t, each row summed left to right in single precision.
  _ORQ_LIDAR_SPACE_COORDINATE_s_ external_transform(_ORQ_LIDAR_SPACE_COORDINATE_s_ p) const {
    _ORQ_LIDAR_SPACE_COORDINATE_s_ q;
    fixed_.Apply(p.x, p.y, p.z, q.x, q.y, q.z);
    return q;
  }
  // The same on three floats in place (the decoders' hot path).
  void external_transform(float x, float y, float z, float& ox, float& oy, float& oz) const {
    fixed_.Apply(x, y, z, ox, oy, oz);
  }
  // R^-1 * (q - t), with the inverse matrix (adjugate over determinant) and the stored deviations' offsets.
  _ORQ_LIDAR_SPACE_COORDINATE_s_ inverse_external_transform(_ORQ_LIDAR_SPACE_COORDINATE_s_ q);

  // Adds M * v to out, row by row.
  static void PosRotate(float M[3][3], float* v, float (&out)[3]);

  // Sets both matrices to the identity; leaves the deviations, the translation and the fixed copy.
  void reset_external_rotate_matrix();

  const std::vector<float>& rotate_matrix() const { return rotate_matrix_; }
  const std::vector<float>& inverse_matrix() const { return inverse_matrix_; }

 private:
  _ORQ_LIDAR_EXTERNAL_DEVIATION_s_ deviations_;
  std::vector<float> rotate_matrix_;   // row-major, 9 entries
  std::vector<float> inverse_matrix_;  // row-major, 9 entries
  Affine fixed_;  // the fixed copy of R and the translation
};
