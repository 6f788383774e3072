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

  // R * p + t, each row summed left to right in single precision.
  _ORQ_LIDAR_SPACE_COORDINATE_s_ external_transform(_ORQ_LIDAR_SPACE_COORDINATE_s_ p) const {
    _ORQ_LIDAR_SPACE_COORDINATE_s_ q;
    q.x = r00_ * p.x + r01_ * p.y + r02_ * p.z + tx_;
    q.y = r10_ * p.x + r11_ * p.y + r12_ * p.z + ty_;
    q.z = r20_ * p.x + r21_ * p.y + r22_ * p.z + tz_;
    return q;
  }
  // The same on three floats in place (the decoders' hot path).
  void external_transform(float x, float y, float z, float& ox, float& oy, float& oz) const {
    ox = r00_ * x + r01_ * y + r02_ * z + tx_;
    oy = r10_ * x + r11_ * y + r12_ * z + ty_;
    oz = r20_ * x + r21_ * y + r22_ * z + tz_;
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
  float tx_ = 0, ty_ = 0, tz_ = 0;
  float r00_ = 1, r01_ = 0, r02_ = 0;
  float r10_ = 0, r11_ = 1, r12_ = 0;
  float r20_ = 0, r21_ = 0, r22_ = 1;
};
