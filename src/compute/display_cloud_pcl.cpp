/*
 * Copies display points field by field into a PCL cloud; the DisplayCloud overload only passes its
 * storage to the pointer version.
 */
#include "display_cloud_pcl.h"

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

void AppendDisplayPoints(const DisplayPoint* points, size_t count, pcl::PointCloud<pcl::PointXYZRGBA>& cloud) {
  cloud.points.reserve(cloud.points.size() + count);
  for (size_t i = 0; i < count; ++i) {
    pcl::PointXYZRGBA p;
    p.x = points[i].x;
    p.y = points[i].y;
    p.z = points[i].z;
    p.rgba = points[i].rgba;
    cloud.points.push_back(p);
  }
  // Counts the points already present too: 5 held and 3 appended give 8.
  cloud.width = static_cast<std::uint32_t>(cloud.points.size());
  cloud.height = 1;
  cloud.is_dense = true;
}

void AppendDisplayPoints(const DisplayCloud& points, pcl::PointCloud<pcl::PointXYZRGBA>& cloud) {
  AppendDisplayPoints(points.data(), points.size(), cloud);
}
