#pragma once
// Per-cloud placement in the 3D scene: a point p of the cloud is drawn at
//   p' = Rz(yaw) * Ry(pitch) * Rx(roll) * p + (x, y, z)
// (roll acts first, then pitch, then yaw, then the translation).
// Plain value type, filled value for value from a sensor's extrinsic parameters.

struct ExtrinsicParam {
  float roll = 0.0f;   // degrees about X
  float pitch = 0.0f;  // degrees about Y
  float yaw = 0.0f;    // degrees about Z
  float x = 0.0f;      // metres
  float y = 0.0f;      // metres
  float z = 0.0f;      // metres
};
