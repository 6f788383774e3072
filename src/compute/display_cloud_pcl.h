#pragma once
// Conversion of display points to the scene's point cloud type (full builds only; no PCL header here).

#include <cstddef>

#include "compute/display_point.h"

namespace pcl {
struct PointXYZRGBA;
template <typename PointT>
class PointCloud;
}  // namespace pcl

// Appends the points to `cloud` (same coordinates, same colour word) and marks it as one dense row of all
// its points (height 1, width = number of points).
void AppendDisplayPoints(const DisplayPoint* points, size_t count, pcl::PointCloud<pcl::PointXYZRGBA>& cloud);
void AppendDisplayPoints(const DisplayCloud& points, pcl::PointCloud<pcl::PointXYZRGBA>& cloud);
