#pragma once
// The model files of one sensor model type: one importer per part (the body "model" and one or three fields
// of view), keyed by part name, each parsed once at start-up.
#include <vtkSmartPointer.h>

#include <map>
#include <string>

class vtkActorCollection;
class LidarObjImporterImpl;

struct ImporterImplDetail {
  LidarObjImporterImpl* importer = nullptr;  // owned by the LidarObjImporter
};

class LidarObjImporter {
 public:
  LidarObjImporter();
  ~LidarObjImporter();
  LidarObjImporter(const LidarObjImporter&) = delete;
  LidarObjImporter& operator=(const LidarObjImporter&) = delete;

  void Consturcotr() {}

  // Importer type 0 to 5: which operator draws this model (set by the loader before any other use).
  int GetImporterType() const { return importer_type_; }
  void SetImporterType(int type) { importer_type_ = type; }

  // Registers the part `key` with its OBJ and MTL files; a key already registered keeps its first files.
  void SetFileName(std::string obj, std::string mtl, std::string key);
  // Checks the part's files and parses them; nothing for an unregistered key.
  void InitObj(std::string key);
  // Empties `actors` and fills it with fresh actors of the part (1); -1, with `actors` untouched, when the
  // key is not registered.
  int ExportActors(vtkSmartPointer<vtkActorCollection>& actors, std::string key);
  bool HasPart(const std::string& key) const { return importers_.count(key) != 0; }

 private:
  int importer_type_ = 0;
  std::map<std::string, ImporterImplDetail> importers_;
};
