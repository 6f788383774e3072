#pragma once
// Render layer of the sensor-model view (included only by this folder's sources and its tests): one part of
// a sensor model, an OBJ file with its MTL library, parsed once and handed out as fresh actors on demand.
#include <vtkImporter.h>
#include <vtkSmartPointer.h>

#include <string>

class vtkActorCollection;
class LidarObjImporterProcesser;

class LidarObjImporterImpl : public vtkImporter {
 public:
  static LidarObjImporterImpl* New();
  vtkTypeMacro(LidarObjImporterImpl, vtkImporter)

  // The OBJ file; the MTL file becomes its name followed by ".mtl" until SetFileNameMTL.
  void SetFileName(const std::string& obj);
  void SetFileNameMTL(const std::string& mtl);
  // Folder of texture images ("/" appended when missing).
  void SetTexturePath(const std::string& path);

  // The file check and, when both files open, the parse. Unlike vtkImporter::Read it makes no render
  // window or renderer: this importer never puts anything into one.
  void Read();

  // Empties `actors` and fills it with one new actor per material group, each with its own mapper on the
  // parsed geometry and the group's material.
  void ExportActors(vtkSmartPointer<vtkActorCollection>& actors);

  LidarObjImporterProcesser* GetProcesser() const { return processer_; }

 protected:
  LidarObjImporterImpl();
  ~LidarObjImporterImpl() override;
  int ImportBegin() override;
  void ReadData() override;
  void ImportEnd() override {}

 private:
  LidarObjImporterImpl(const LidarObjImporterImpl&) = delete;
  void operator=(const LidarObjImporterImpl&) = delete;
  void ReadDataToActors(vtkSmartPointer<vtkActorCollection>& actors);

  LidarObjImporterProcesser* processer_ = nullptr;
};
