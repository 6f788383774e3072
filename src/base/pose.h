#pragma once
// The one pose type: the extrinsic placement of a sensor or a cloud. Angles in degrees, offsets in metres, as
// 32-bit floats. A point p is placed at
//   p' = Rz(yaw) * Ry(pitch) * Rx(roll) * p + (x, y, z)
// (roll acts on the point first, then pitch, then yaw, then the translation).
// The subsystems know it by their own names: LidarExternalParam (device records), ExternalDeviation (the
// point transform), ExtrinsicParam (the scene's per-cloud transform); all three are this type.

struct Pose {
  float roll = 0.0f;   // degrees about X
  float pitch = 0.0f;  // degrees about Y
  float yaw = 0.0f;    // degrees about Z
  float x = 0.0f;      // metres
  float y = 0.0f;      // metres
  float z = 0.0f;      // metres
};
