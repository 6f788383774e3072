/*
 * Turns a sensor pose into a rotation matrix, its inverse and a plain-value copy of the forward
 * transform. set_external_deviations builds them all from the same angles. The forward transforms
 * read just the plain copy, while inverse_external_transform combines the inverse matrix with the
 * stored pose, so both directions agree only when they come from the same call.
 */
#include "ray_converter.h"

#include "angle_math.h"

namespace {
const float kRayIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
}  // namespace

RayConverter::RayConverter()
    : rotate_matrix_(kRayIdentity, kRayIdentity + 9), inverse_matrix_(kRayIdentity, kRayIdentity + 9) {}

void RayConverter::set_external_deviations(_ORQ_LIDAR_EXTERNAL_DEVIATION_s_ d) {
  deviations_ = d;
  if (rotate_matrix_.size() != 9) rotate_matrix_.resize(9);
  if (inverse_matrix_.size() != 9) inverse_matrix_.resize(9);

  float sr, cr, sp, cp, sy, cy;
  tvk_math::SinCos(tvk_math::DegreesToRadians(d.roll), sr, cr);
  tvk_math::SinCos(tvk_math::DegreesToRadians(d.pitch), sp, cp);
  tvk_math::SinCos(tvk_math::DegreesToRadians(d.yaw), sy, cy);

  // M = Rz(yaw) * Ry(pitch)
  const float m[3][3] = {{cy * cp, -sy, cy * sp}, {sy * cp, cy, sy * sp}, {-sp, 0.0f, cp}};
  // R = M * Rx(roll), Rx = [[1,0,0],[0,cr,-sr],[0,sr,cr]]
  float r[3][3];
  // Rx leaves the x axis alone, so column 0 carries over and columns 1 and 2 mix. With roll 90 and
  // no pitch or yaw, (0, 1, 0) turns into (0, 0, 1).
  for (int i = 0; i < 3; ++i) {
    r[i][0] = m[i][0];
    r[i][1] = m[i][1] * cr + m[i][2] * sr;
    r[i][2] = m[i][1] * -sr + m[i][2] * cr;
  }

  // Inverse by adjugate over determinant.
  const float c00 = r[1][1] * r[2][2] - r[1][2] * r[2][1];
  const float c01 = r[1][2] * r[2][0] - r[1][0] * r[2][2];
  const float c02 = r[1][0] * r[2][1] - r[1][1] * r[2][0];
  // Expansion along the first row; its cofactors also form the first column of the inverse. For a
  // rotation this is 1 up to rounding.
  const float det = r[0][0] * c00 + r[0][1] * c01 + r[0][2] * c02;
  const float inv[9] = {
      c00 / det,
      (r[0][2] * r[2][1] - r[0][1] * r[2][2]) / det,
      (r[0][1] * r[1][2] - r[0][2] * r[1][1]) / det,
      c01 / det,
      (r[0][0] * r[2][2] - r[0][2] * r[2][0]) / det,
      (r[0][2] * r[1][0] - r[0][0] * r[1][2]) / det,
      c02 / det,
      (r[0][1] * r[2][0] - r[0][0] * r[2][1]) / det,
      (r[0][0] * r[1][1] - r[0][1] * r[1][0]) / det,
  };
  for (int i = 0; i < 9; ++i) {
    rotate_matrix_[i] = r[i / 3][i % 3];
    inverse_matrix_[i] = inv[i];
  }
  fixed_.tx = d.x;
  fixed_.ty = d.y;
  fixed_.tz = d.z;
  fixed_.r00 = r[0][0], fixed_.r01 = r[0][1], fixed_.r02 = r[0][2];
  fixed_.r10 = r[1][0], fixed_.r11 = r[1][1], fixed_.r12 = r[1][2];
  fixed_.r20 = r[2][0], fixed_.r21 = r[2][1], fixed_.r22 = r[2][2];
}

_ORQ_LIDAR_SPACE_COORDINATE_s_ RayConverter::inverse_external_transform(_ORQ_LIDAR_SPACE_COORDINATE_s_ q) {
  if (rotate_matrix_.size() != 9) rotate_matrix_.resize(9);
  if (inverse_matrix_.size() != 9) inverse_matrix_.resize(9);
  const float* m = inverse_matrix_.data();
  // The translation comes off before the rotation is undone. With yaw 90 and x = 1, (1, 1, 0)
  // becomes (0, 1, 0), then (1, 0, 0).
  const float x = q.x - deviations_.x;
  const float y = q.y - deviations_.y;
  const float z = q.z - deviations_.z;
  _ORQ_LIDAR_SPACE_COORDINATE_s_ p;
  p.x = m[0] * x + m[1] * y + m[2] * z;
  p.y = m[3] * x + m[4] * y + m[5] * z;
  p.z = m[6] * x + m[7] * y + m[8] * z;
  return p;
}

void RayConverter::PosRotate(float M[3][3], float* v, float (&out)[3]) {
  // v must not overlap out: each row is written before the next one reads v.
  for (int i = 0; i < 3; ++i) out[i] += M[i][0] * v[0] + M[i][1] * v[1] + M[i][2] * v[2];
}

void RayConverter::reset_external_rotate_matrix() {
  rotate_matrix_.assign(kRayIdentity, kRayIdentity + 9);
  inverse_matrix_.assign(kRayIdentity, kRayIdentity + 9);
}
