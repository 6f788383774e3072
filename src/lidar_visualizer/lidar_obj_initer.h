#pragma once
// The sensor-model loader: six LidarObjImporter objects, one per model type (importer types 0 to 5), filled
// at start-up with the parts of each type from the model folder and parsed on the GUI thread.
#include <QObject>
#include <QString>

class LidarObjImporter;

class LidarObjIniter : public QObject {
 public:
  static constexpr int kImporterCount = 6;

  LidarObjIniter();
  ~LidarObjIniter() override;

  // Registers and parses the fourteen parts from ModelFolder(); once, during start-up.
  void InitObj();
  // The same from another folder (path ending in "/").
  void InitObj(const QString& folder);

  // The importer at `position` 0 to 5 (its importer type), or null.
  LidarObjImporter* GetImporter(int position) const;

  // "<parent of the executable's folder>/data/model/" (needs a QCoreApplication; empty when the executable
  // lies in the file-system root).
  static QString ModelFolder();

 private:
  void Constructor();

  LidarObjImporter* importers_[kImporterCount] = {};
};
