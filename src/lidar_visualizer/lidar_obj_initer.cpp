/*
 * Fills six importers from a fixed table of model files. The constructor creates the importers,
 * and InitObj then makes two passes: it registers the files of every type, then parses the parts
 * in table order. GetImporter hands out pointers that stay owned by this loader and end with it.
 */
#include "lidar_obj_initer.h"

#include "base/app_paths.h"
#include "lidar_obj_importer.h"

namespace {

// The type is used unchecked as an index into importers_, so it must lie between 0 and
// kImporterCount - 1. Keys must be unique within a type, since a repeated key would be ignored.
struct PartFiles {
  int type;
  const char* key;
  const char* obj;
  const char* mtl;
};

// Parts in registration order: per type the body first, then its fields of view.
const PartFiles kParts[] = {
    {0, "model", "corra.obj", "corra.mtl"},
    {0, "fov", "corra-fov.obj", "corra-fov.mtl"},
    {1, "model", "trimmo.obj", "trimmo.mtl"},
    {1, "fov_left", "trimmo-left-fov.obj", "trimmo-left-fov.mtl"},
    {1, "fov_middle", "trimmo-middle-fov.obj", "trimmo-middle-fov.mtl"},
    {1, "fov_right", "trimmo-right-fov.obj", "trimmo-right-fov.mtl"},
    {2, "model", "dravo.obj", "dravo.mtl"},
    {2, "fov", "dravo-fov.obj", "dravo-fov.mtl"},
    {3, "model", "essal.obj", "essal.mtl"},
    {3, "fov", "essal-fov.obj", "essal-fov.mtl"},
    {4, "model", "belto.obj", "belto.mtl"},
    {4, "fov", "belto-fov.obj", "belto-fov.mtl"},
    {5, "model", "tavik_myrt.obj", "tavik_myrt.mtl"},
    {5, "fov", "tavik_myrt_fov.obj", "tavik_myrt_fov.mtl"},
};

}  // namespace

LidarObjIniter::LidarObjIniter() : QObject(nullptr) { Constructor(); }

LidarObjIniter::~LidarObjIniter() {
  for (LidarObjImporter*& importer : importers_) {
    delete importer;
    importer = nullptr;
  }
}

void LidarObjIniter::Constructor() {
  for (LidarObjImporter*& importer : importers_) importer = new LidarObjImporter;
}

QString LidarObjIniter::ModelFolder() { return ViewerModelFolder(); }

LidarObjImporter* LidarObjIniter::GetImporter(int position) const {
  if (position < 0 || position >= kImporterCount) return nullptr;
  return importers_[position];
}

void LidarObjIniter::InitObj() { InitObj(ModelFolder()); }

void LidarObjIniter::InitObj(const QString& folder) {
  for (int type = 0; type < kImporterCount; ++type) {
    importers_[type]->SetImporterType(type);
    for (const PartFiles& part : kParts) {
      if (part.type != type) continue;
      // The file name is appended directly, which is why the folder must end in "/". The path is
      // converted to the local 8-bit encoding because the files are opened with fopen.
      importers_[type]->SetFileName((folder + QLatin1String(part.obj)).toLocal8Bit().toStdString(),
                                    (folder + QLatin1String(part.mtl)).toLocal8Bit().toStdString(), part.key);
    }
  }
  // Importers keep the first files registered under a key, so calling InitObj again with another
  // folder does not switch the models.
  for (const PartFiles& part : kParts) importers_[part.type]->InitObj(part.key);
}
