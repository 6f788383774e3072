#pragma once
// Render layer of the sensor-model view (included only by this folder's sources and its tests): the VTK
// algorithm that reads one OBJ file with its MTL library into one poly data per material group.
#include <vtkPolyDataAlgorithm.h>
#include <vtkSmartPointer.h>

#include <string>
#include <vector>

#include "lidar_visualizer/lidar_obj_parser.h"

class vtkPolyData;

class LidarObjImporterProcesser : public vtkPolyDataAlgorithm {
 public:
  static LidarObjImporterProcesser* New();
  vtkTypeMacro(LidarObjImporterProcesser, vtkPolyDataAlgorithm)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  virtual void SetVertexScale(double scale);
  virtual double GetVertexScale() { return VertexScale; }
  virtual int GetSuccessParsingFiles() { return SuccessParsingFiles; }
  // Entry i of the output list (one per material group after a parse), or null.
  virtual vtkPolyData* GetOutput(int i);
  virtual void SetSuccessParsingFiles(int success);

  // The material of group i, or null.
  LidarOBJImportedMaterial* GetMaterial(int i);
  // The texture image of group i's material joined to the texture path, or empty.
  std::string GetTextureFilename(int i);
  // Number of material groups (one before the first parse).
  int GetGroupCount() const { return int(groups_.size()); }

  // The MTL reader: the materials of `mtl_path` in file order; `result` 0, or -1 when it cannot be opened.
  LidarObjMaterialList ParseOBJandMTL(std::string mtl_path, int& result);

  std::string FileName;
  std::string MTLFileName;
  std::string TexturePath = ".";

 protected:
  LidarObjImporterProcesser();
  ~LidarObjImporterProcesser() override;
  int RequestData(vtkInformation* request, vtkInformationVector** inputs, vtkInformationVector* outputs) override;

 private:
  LidarObjImporterProcesser(const LidarObjImporterProcesser&) = delete;
  void operator=(const LidarObjImporterProcesser&) = delete;
  void Report(LidarObjReport kind, const std::string& text);

  double VertexScale = 1.0;
  LidarObjMaterialList materials_;
  std::vector<std::unique_ptr<LidarOBJImportedPolyDataWithMaterial>> groups_;
  std::vector<vtkSmartPointer<vtkPolyData>> outputs_;
  int SuccessParsingFiles = 1;
};
