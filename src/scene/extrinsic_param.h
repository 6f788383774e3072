#pragma once
// Per-cloud placement in the 3D scene: a point p of the cloud is drawn at
//   p' = Rz(yaw) * Ry(pitch) * Rx(roll) * p + (x, y, z)
// (roll acts first, then pitch, then yaw, then the translation).
// The pose type; a sensor's extrinsic parameters are one too.

#include "base/pose.h"

using ExtrinsicParam = Pose;
