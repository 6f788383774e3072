// Writes a LAS file through the viewer's exporter and a JSON list of the points handed to it, for the
// independent reader check in las_check/.
#include <QCoreApplication>
#include <QFile>
#include <QVector>
#include <cstdio>

#include "files/tvk/pcl_saver.h"

// Builds 600 points from fixed formulas, exports them as LAS to the first argument and writes the
// same points as a JSON array to the second. The JSON is opened after the export returned 1, so a
// failed export leaves it untouched. Exit code 2 means wrong arguments and 1 a failed export or
// JSON file.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUT.las OUT.json\n", argv[0]);
    return 2;
  }
  QVector<PclPointDetail> points;
  for (int i = 0; i < 600; ++i) {
    PclPointDetail p;
    // The remainder runs from 0 to 2000, so x stays within about 12.3 either side of zero; i = 0
    // gives -1000 * 0.0123 = -12.3.
    p.x = static_cast<float>((i * 37 % 2001) - 1000) * 0.0123f;
    p.y = static_cast<float>((i * 91 % 1501) - 750) * -0.0371f;
    p.z = static_cast<float>((i * 13 % 401) - 200) * 0.00917f;
    p.reflectivity = static_cast<uint8_t>(i % 256);
    p.device_index = static_cast<uint8_t>(i % 27);
    points.append(p);
  }
  PclSaver saver;
  saver.SetExportFileName(ExportFormat::kLas, QString::fromLocal8Bit(argv[1]));
  if (saver.SaveFrame(ExportFormat::kLas, points) != 1) {
    std::fprintf(stderr, "LAS export failed: %s\n", qPrintable(saver.LastExportError()));
    return 1;
  }
  QFile json(QString::fromLocal8Bit(argv[2]));
  if (!json.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
  json.write("[\n");
  for (int i = 0; i < points.size(); ++i) {
    const PclPointDetail& p = points[i];
    char line[160];
    // Nine significant digits are enough to restore a float exactly.
    std::snprintf(line, sizeof(line), "[%.9g,%.9g,%.9g,%d,%d]%s\n", static_cast<double>(p.x), static_cast<double>(p.y),
                  static_cast<double>(p.z), p.reflectivity, p.device_index, i + 1 < points.size() ? "," : "");
    json.write(line);
  }
  json.write("]\n");
  return json.error() == QFileDevice::NoError ? 0 : 1;
}
