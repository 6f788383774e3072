/*
 * Parts live in the importers_ map: SetFileName creates an entry, InitObj parses its files and
 * ExportActors builds actors from the result, so those calls belong in that order for each key.
 */
#include "lidar_obj_importer.h"

#include <vtkActorCollection.h>

#include "lidar_obj_importer_impl.h"

LidarObjImporter::LidarObjImporter() { Consturcotr(); }

LidarObjImporter::~LidarObjImporter() {
  // The map holds raw pointers from New, so each reference has to be given up here with Delete.
  for (auto& part : importers_)
    if (part.second.importer != nullptr) part.second.importer->Delete();
}

void LidarObjImporter::SetFileName(std::string obj, std::string mtl, std::string key) {
  if (importers_.count(key) != 0) return;
  LidarObjImporterImpl* importer = LidarObjImporterImpl::New();
  importer->SetFileName(obj);
  importer->SetFileNameMTL(mtl);
  importers_[key].importer = importer;
}

void LidarObjImporter::InitObj(std::string key) {
  auto part = importers_.find(key);
  if (part != importers_.end()) part->second.importer->Read();
}

int LidarObjImporter::ExportActors(vtkSmartPointer<vtkActorCollection>& actors, std::string key) {
  auto part = importers_.find(key);
  if (part == importers_.end()) return -1;
  part->second.importer->ExportActors(actors);
  return 1;
}
