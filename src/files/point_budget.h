#pragma once
// The limit on the points the display window holds at once, for a played recording (all frames of the
// window, all devices) and for a loaded point file. A frame or file beyond it is refused with a status text
// instead of being decoded into memory the machine may not have.
//
// The limit is the "max_display_points" setting of the Property group when it is set (the core applies it at
// start with SetLimit), else a default from the machine's memory: the display budget (BudgetBytes, an eighth
// of the physical memory) at kBytesPerPoint per point, at most kMaxDefaultPoints.

#include <QString>
#include <cstdint>

#include "compute/display_point.h"
#include "compute/pcl_point_detail.h"

namespace point_budget {

// What one shown point costs in the running viewer, measured with the scene (bench/ui/measure_display_cost.sh:
// the peak resident size of the viewer showing one large frame, less the idle viewer's, per point), rounded
// up: its record, display point and window index in the player, the re-recording bytes, the display ring's
// copy and the scene's copies (the PCL cloud, the VTK arrays and what the renderer keeps of them). Measured:
// 350 bytes a point with one million points, 270 with eight million (about 256 a point and 100 MB more for
// the frame), and up to 385 with ten million on a second machine.
constexpr uint64_t kBytesPerPoint = 400;
// Of that, what the player itself keeps for a point of its window: one record and one display point.
constexpr uint64_t kPlayerBytesPerPoint = sizeof(PclPointDetail) + sizeof(DisplayPoint);
static_assert(kPlayerBytesPerPoint < kBytesPerPoint, "the measured cost includes the player's share");
constexpr uint64_t kMinDefaultPoints = 100000;
constexpr uint64_t kMaxDefaultPoints = 10000000;
constexpr char kSettingKey[] = "max_display_points";

// The memory the display may take on a machine with `physical_bytes`: an eighth of it (and never less than
// kMinDefaultPoints points at kBytesPerPoint, for very small machines).
uint64_t BudgetBytes(uint64_t physical_bytes);
// The default for a machine with `physical_bytes` of memory: as many points as the budget holds at
// kBytesPerPoint, within [kMinDefaultPoints, kMaxDefaultPoints].
uint64_t DefaultLimit(uint64_t physical_bytes);
// This machine's physical memory in bytes (0 when unknown).
uint64_t PhysicalMemory();

// The limit in effect (any thread).
uint64_t Limit();
// Sets the limit; 0 restores the default.
void SetLimit(uint64_t points);
// The limit a value of the setting asks for: a whole number of points from 1,000 up, else 0 (the default).
uint64_t LimitFromSetting(const QString& text);

// The returns a version 1.1 frame of `length` bytes can produce at most, whatever its data types (90 returns
// in 679 bytes is the densest package), and those of an older frame (100 points per 1319-byte package).
uint64_t MaxReturnsVer11(uint64_t length);
uint64_t MaxReturnsOld(uint64_t length);

// "Frame 12 holds 19,870,800 points, more than the display limit of 10,000,000 points: it is not shown."
QString FrameRefusal(int frame_index, uint64_t points, uint64_t window_points, uint64_t limit);
// "The file holds more than 10,000,000 points, the display limit: it is not loaded."
QString FileRefusal(uint64_t limit);

}  // namespace point_budget
