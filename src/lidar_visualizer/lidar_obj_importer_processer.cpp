/*
 * Turns an OBJ file and its MTL library into one vtkPolyData per material group. RequestData reads
 * both files whole, passes the text to the parser functions and converts their plain lists into
 * VTK arrays. The results stay in outputs_, parallel to groups_, and are fetched by index through
 * GetOutput, GetMaterial and GetTextureFilename; the pipeline's own output object is not filled.
 * Messages from the parser come back through Report.
 */
#include "lidar_obj_importer_processer.h"

#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtksys/SystemTools.hxx>

#include <cstdio>

vtkStandardNewMacro(LidarObjImporterProcesser);

namespace {

// The whole content of a file; false when it cannot be opened.
bool ReadWholeFile(const std::string& path, std::string& content) {
  // Binary mode keeps the bytes and line ends as they are in the file. When the open fails,
  // content is left unchanged.
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  content.clear();
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, n);
  std::fclose(f);
  return true;
}

// The count is in tuples, not floats: 12 floats with 3 components are passed as count 4, and 4 x 3
// values are copied. With count 0 the copy is skipped, because the data pointer of an empty vector
// may be null.
vtkSmartPointer<vtkFloatArray> FloatArray(int components, const float* values, size_t count) {
  auto a = vtkSmartPointer<vtkFloatArray>::New();
  a->SetNumberOfComponents(components);
  a->SetNumberOfTuples(vtkIdType(count));
  if (count > 0) std::copy(values, values + count * size_t(components), a->GetPointer(0));
  return a;
}

vtkSmartPointer<vtkPoints> PointList(const std::vector<float>& xyz) {
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetData(FloatArray(3, xyz.data(), xyz.size() / 3));
  return points;
}

// InsertNextCell takes vtkIdType ids, so each cell's ids are first copied into a buffer of that
// type, which is reused from cell to cell. Cells keep their order.
vtkSmartPointer<vtkCellArray> CellArray(const LidarObjCells& cells) {
  auto a = vtkSmartPointer<vtkCellArray>::New();
  a->AllocateExact(vtkIdType(cells.CellCount()), vtkIdType(cells.ids.size()));
  std::vector<vtkIdType> ids;
  for (size_t i = 0; i < cells.CellCount(); ++i) {
    ids.assign(cells.Cell(i), cells.Cell(i) + cells.CellSize(i));
    a->InsertNextCell(vtkIdType(ids.size()), ids.data());
  }
  return a;
}

}  // namespace

LidarObjImporterProcesser::LidarObjImporterProcesser() {
  // With no input port this algorithm is a pure source; its data comes from the files named in the
  // public fields.
  SetNumberOfInputPorts(0);
  // The placeholder group makes GetGroupCount return 1 before the first parse, while outputs_ is
  // still empty and GetOutput(0) returns null.
  groups_.push_back(std::make_unique<LidarOBJImportedPolyDataWithMaterial>());
  SetNumberOfOutputPorts(1);
}

LidarObjImporterProcesser::~LidarObjImporterProcesser() = default;

void LidarObjImporterProcesser::SetVertexScale(double scale) {
  // Modified makes the pipeline run RequestData again on the next Update, so an unchanged scale
  // must not trigger it.
  if (VertexScale == scale) return;
  VertexScale = scale;
  Modified();
}

void LidarObjImporterProcesser::SetSuccessParsingFiles(int success) {
  if (SuccessParsingFiles == success) return;
  SuccessParsingFiles = success;
  Modified();
}

vtkPolyData* LidarObjImporterProcesser::GetOutput(int i) {
  if (i < 0 || size_t(i) >= outputs_.size()) return nullptr;
  return outputs_[size_t(i)];
}

// The material belongs to this object, and the pointer can also be null for a valid index. Do not
// keep it across a parse, which replaces the groups and materials.
LidarOBJImportedMaterial* LidarObjImporterProcesser::GetMaterial(int i) {
  if (i < 0 || size_t(i) >= groups_.size()) return nullptr;
  return groups_[size_t(i)]->material;
}

std::string LidarObjImporterProcesser::GetTextureFilename(int i) {
  LidarOBJImportedMaterial* material = GetMaterial(i);
  if (material == nullptr || material->texture_filename[0] == '\0') return std::string();
  // JoinPath puts no slash between its first two entries, so the folder has to bring its own:
  // "tex/" and "a.png" give "tex/a.png".
  return vtksys::SystemTools::JoinPath({TexturePath, std::string(material->texture_filename)});
}

void LidarObjImporterProcesser::Report(LidarObjReport kind, const std::string& text) {
  // The error and warning macros name this object in the message and notify its observers; the
  // generic warning is tied to no object.
  switch (kind) {
    case LidarObjReport::kError:
      vtkErrorMacro(<< text);
      break;
    case LidarObjReport::kWarning:
      vtkWarningMacro(<< text);
      break;
    case LidarObjReport::kGenericWarning:
      vtkGenericWarningMacro(<< text);
      break;
  }
}

LidarObjMaterialList LidarObjImporterProcesser::ParseOBJandMTL(std::string mtl_path, int& result) {
  result = 0;
  std::string content;
  if (!ReadWholeFile(mtl_path, content)) {
    Report(LidarObjReport::kError, "Error reading file: " + mtl_path);
    result = -1;
    return LidarObjMaterialList();
  }
  return LidarObjReadMtl(
      content.data(), content.size(), TexturePath, [this](LidarObjReport k, const std::string& t) { Report(k, t); },
      [](const std::string& path) { return vtksys::SystemTools::FileExists(path); });
}

int LidarObjImporterProcesser::RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) {
  if (FileName.empty()) {
    Report(LidarObjReport::kError, "A FileName must be specified.");
    return 0;
  }
  std::string content;
  // Both early returns come before anything is cleared, so a missing OBJ file leaves the previous
  // groups and outputs in place. Returning 0 tells the pipeline that the request failed.
  if (!ReadWholeFile(FileName, content)) {
    Report(LidarObjReport::kError, "File " + FileName + " not found");
    return 0;
  }

  groups_.clear();
  materials_.clear();
  int mtl_result = 0;
  materials_ = ParseOBJandMTL(MTLFileName, mtl_result);
  // An MTL file that is unreadable or defines no material does not stop the parse: the OBJ parser
  // then gets a list with one default material.
  if (materials_.empty()) materials_.push_back(std::make_unique<LidarOBJImportedMaterial>());

  LidarObjParseResult parsed =
      LidarObjReadObj(content.data(), content.size(), materials_, VertexScale, GetDebug() != 0,
                      [this](LidarObjReport k, const std::string& t) { Report(k, t); });
  // The outputs must be built before the groups are moved out of the parse result below. The
  // points, normals and texture coordinates stay in it and are still used afterwards.
  const std::vector<LidarObjOutput> built = LidarObjBuildOutputs(parsed);
  const std::string skipped = LidarObjSkippedText(built);
  if (!skipped.empty()) Report(LidarObjReport::kError, skipped);
  groups_ = std::move(parsed.groups);

  outputs_.clear();
  // Every group gets a poly data even when the parse failed, so index i means the same group in
  // both lists. After a failure they stay empty, and the request still returns 1.
  for (size_t i = 0; i < groups_.size(); ++i) outputs_.push_back(vtkSmartPointer<vtkPolyData>::New());
  if (!parsed.ok) {
    SetSuccessParsingFiles(0);
    return 1;
  }

  // The lists every group shares.
  vtkSmartPointer<vtkPoints> points = PointList(parsed.points);
  vtkSmartPointer<vtkFloatArray> normals = FloatArray(3, parsed.normals.data(), parsed.NormalCount());
  vtkSmartPointer<vtkFloatArray> tcoords = FloatArray(2, parsed.tcoords.data(), parsed.TcoordCount());
  for (size_t i = 0; i < groups_.size(); ++i) {
    const LidarObjOutput& out = built[i];
    vtkPolyData* poly = outputs_[i];
    // Groups with shared points all refer to the same VTK arrays, and their cells index into the
    // file-wide lists; changing such an array through one output changes the others too. The other
    // groups carry their own point list, with cells that index into that, and receive polygons
    // only, no vertices or lines.
    if (out.shared_points) {
      poly->SetPoints(points);
      if (out.verts.CellCount() > 0) poly->SetVerts(CellArray(out.verts));
      if (out.lines.CellCount() > 0) poly->SetLines(CellArray(out.lines));
      if (out.polys.CellCount() > 0) poly->SetPolys(CellArray(out.polys));
      if (out.shared_tcoords) poly->GetPointData()->SetTCoords(tcoords);
      if (out.shared_normals) poly->GetPointData()->SetNormals(normals);
    } else {
      poly->SetPoints(PointList(out.points));
      poly->SetPolys(CellArray(out.polys));
      if (out.has_own_tcoords) poly->GetPointData()->SetTCoords(FloatArray(2, out.tcoords.data(), out.tcoords.size() / 2));
      if (out.has_own_normals) poly->GetPointData()->SetNormals(FloatArray(3, out.normals.data(), out.normals.size() / 3));
    }
  }
  return 1;
}

void LidarObjImporterProcesser::PrintSelf(ostream& os, vtkIndent indent) {
  Superclass::PrintSelf(os, indent);
  os << indent << "FileName: " << (FileName.empty() ? std::string("(none)") : FileName) << "\n";
  os << indent << "MTLFileName: " << (MTLFileName.empty() ? std::string("(none)") : MTLFileName) << "\n";
  os << indent << "TexturePath: " << (TexturePath.empty() ? std::string("(none)") : TexturePath) << "\n";
}
