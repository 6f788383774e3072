/*
 * Checks that appending display points to a PCL cloud keeps coordinates, colour channels and
 * alpha, and leaves the cloud's layout consistent.
 */
#include <QtTest>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "compute/display_cloud_pcl.h"

class TestDisplayCloudPcl : public QObject {
  Q_OBJECT

 private slots:
  void colourAndLayout() {
    DisplayCloud points(2);
    points[0].x = 1.5f;
    points[0].rgba = DisplayPoint::Pack(10, 20, 30, 255);
    points[1].z = -2.0f;
    points[1].rgba = DisplayPoint::Pack(200, 100, 50, 30);
    pcl::PointCloud<pcl::PointXYZRGBA> cloud;
    // A point already in the cloud must stay in front, so the appended ones land at indices 1 and
    // 2.
    cloud.push_back(pcl::PointXYZRGBA());
    AppendDisplayPoints(points, cloud);
    QCOMPARE(int(cloud.size()), 3);
    // An unorganised PCL cloud is one row: width equals the point count.
    QCOMPARE(int(cloud.width), 3);
    QCOMPARE(int(cloud.height), 1);
    QCOMPARE(cloud[1].x, 1.5f);
    QCOMPARE(int(cloud[1].r), 10);
    QCOMPARE(int(cloud[1].g), 20);
    QCOMPARE(int(cloud[1].b), 30);
    QCOMPARE(int(cloud[1].a), 255);
    QCOMPARE(cloud[2].z, -2.0f);
    QCOMPARE(int(cloud[2].r), 200);
    QCOMPARE(int(cloud[2].a), 30);
  }
};

QTEST_MAIN(TestDisplayCloudPcl)
#include "test_display_cloud_pcl.moc"
