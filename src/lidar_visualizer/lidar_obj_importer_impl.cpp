/*
 * Ties one VTK reader, the processer created and deleted with this object, to the two steps a
 * model part needs. Read checks that the files open and then runs the reader. ExportActors walks
 * the material groups the reader holds and wraps each in a new mapper, texture and property, so
 * callers share the parsed geometry but can change their actors' look independently.
 */
#include "lidar_obj_importer_impl.h"

#include <vtkActor.h>
#include <vtkActorCollection.h>
#include <vtkJPEGReader.h>
#include <vtkObjectFactory.h>
#include <vtkPNGReader.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkTexture.h>

#include <cmath>
#include <cstdio>

#include "lidar_obj_importer_processer.h"

vtkStandardNewMacro(LidarObjImporterImpl);

namespace {

bool CanOpen(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

double Length(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

}  // namespace

LidarObjImporterImpl::LidarObjImporterImpl() { processer_ = LidarObjImporterProcesser::New(); }

LidarObjImporterImpl::~LidarObjImporterImpl() { processer_->Delete(); }

void LidarObjImporterImpl::SetFileName(const std::string& obj) {
  processer_->FileName = obj;
  // This overwrites an MTL name set earlier, so SetFileNameMTL has to come after SetFileName.
  processer_->MTLFileName = obj + ".mtl";
}

void LidarObjImporterImpl::SetFileNameMTL(const std::string& mtl) { processer_->MTLFileName = mtl; }

void LidarObjImporterImpl::SetTexturePath(const std::string& path) {
  processer_->TexturePath = path;
  if (!path.empty() && path.back() != '/') processer_->TexturePath += "/";
}

void LidarObjImporterImpl::Read() {
  // A file that does not open ends the read without a message, and the processer keeps what it
  // held before.
  if (ImportBegin() == 0) return;
  ReadData();
  ImportEnd();
}

int LidarObjImporterImpl::ImportBegin() {
  if (!CanOpen(processer_->FileName)) return 0;
  // An empty MTL name passes this check; the processer then reports the failed read and falls back
  // to one default material.
  if (!processer_->MTLFileName.empty() && !CanOpen(processer_->MTLFileName)) return 0;
  return 1;
}

void LidarObjImporterImpl::ReadData() { processer_->Update(); }

void LidarObjImporterImpl::ExportActors(vtkSmartPointer<vtkActorCollection>& actors) { ReadDataToActors(actors); }

void LidarObjImporterImpl::ReadDataToActors(vtkSmartPointer<vtkActorCollection>& actors) {
  if (!actors) actors = vtkSmartPointer<vtkActorCollection>::New();
  actors->RemoveAllItems();
  for (int i = 0; i < processer_->GetGroupCount(); ++i) {
    auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    mapper->SetInputData(processer_->GetOutput(i));

    vtkSmartPointer<vtkTexture> texture;
    const std::string image = processer_->GetTextureFilename(i);
    if (!image.empty()) {
      auto jpeg = vtkSmartPointer<vtkJPEGReader>::New();
      auto png = vtkSmartPointer<vtkPNGReader>::New();
      vtkImageReader2* reader = nullptr;
      // CanReadFile looks into the file rather than at its extension. If neither reader accepts
      // it, the error is reported and the group is still exported, without a texture.
      if (jpeg->CanReadFile(image.c_str()))
        reader = jpeg;
      else if (png->CanReadFile(image.c_str()))
        reader = png;
      else
        vtkErrorWithObjectMacro(processer_, << "Nonexistent texture image type!? imagefile: " << image);
      if (reader != nullptr) {
        reader->SetFileName(image.c_str());
        reader->Update();
        texture = vtkSmartPointer<vtkTexture>::New();
        texture->SetInputConnection(reader->GetOutputPort(0));
        texture->InterpolateOff();
      }
    }

    auto actor = vtkSmartPointer<vtkActor>::New();
    actor->SetMapper(mapper);
    if (texture) actor->SetTexture(texture);

    // A group without a material keeps the actor's default property.
    if (LidarOBJImportedMaterial* m = processer_->GetMaterial(i)) {
      auto property = vtkSmartPointer<vtkProperty>::New();
      property->SetDiffuseColor(m->diff);
      property->SetSpecularColor(m->specular);
      property->SetAmbientColor(m->amb);
      property->SetOpacity(m->trans);
      property->SetInterpolationToPhong();
      property->SetLighting(true);
      // The strength of each light term is the length of its colour vector: a grey of 0.5, 0.5,
      // 0.5 gives about 0.87, and white gives about 1.73, which VTK clamps to 1.
      property->SetSpecular(Length(m->specular));
      property->SetAmbient(Length(m->amb));
      property->SetDiffuse(Length(m->diff));
      actor->SetProperty(property);
    }
    actors->AddItem(actor);
  }
}
