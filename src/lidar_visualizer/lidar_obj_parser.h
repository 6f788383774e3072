#pragma once
// Reading of Wavefront OBJ files and their MTL material libraries into plain arrays, without VTK: the
// importer (lidar_obj_importer_processer) turns the result into poly data, and the fuzz target drives this
// code directly. Both readers work on bytes in memory, line by line as a 4096-byte fgets buffer would
// see them, and never read past a line, a list or an index range.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One MTL material. Fixed-size name buffers, as the material library format allows long names.
struct LidarOBJImportedMaterial {
  static constexpr int kNameSize = 8192;  // at most 8191 characters and a NUL

  LidarOBJImportedMaterial();  // name "x", everything else as obj_set_material_defaults sets it

  char name[kNameSize];
  char texture_filename[kNameSize];
  double amb[3];          // Ka
  double diff[3];         // Kd
  double specular[3];     // Ks
  double reflect;         // r
  double trans;           // d, used as opacity
  double shiny;           // Ns
  double sharpness;       // sharpness
  double refract_index;   // Ni
};

// Every field but the name back to its default (texture name cleared).
void obj_set_material_defaults(LidarOBJImportedMaterial* mtl);

using LidarObjMaterialList = std::vector<std::unique_ptr<LidarOBJImportedMaterial>>;

// How the readers report: errors and the debug warning belong to the reading object, the texture notice is
// a generic warning.
enum class LidarObjReport { kError, kWarning, kGenericWarning };
using LidarObjReporter = std::function<void(LidarObjReport kind, const std::string& text)>;

// Lines of a byte buffer as fgets with a 4096-byte buffer reads them: at most 4095 bytes, up to and including
// the first LF; a longer line comes out as several. A line's text ends at its first NUL byte.
class LidarObjLineReader {
 public:
  static constexpr size_t kBufferSize = 4096;
  LidarObjLineReader(const char* data, size_t size) : data_(data), size_(size) {}
  bool Next(std::string& line);
  // Skips a UTF-8 byte-order mark at the current position (the MTL reader's first step).
  void SkipByteOrderMark();

 private:
  const char* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Cells (faces, polylines, point sets) as one flat index list; indices are 0-based as stored (file index - 1)
// and unchecked until the outputs are built.
struct LidarObjCells {
  std::vector<int64_t> ids;
  std::vector<size_t> offsets = {0};  // cell i is ids[offsets[i] .. offsets[i + 1])
  std::vector<int> line_numbers;      // line of each cell, for reports

  size_t CellCount() const { return offsets.size() - 1; }
  size_t CellSize(size_t i) const { return offsets[i + 1] - offsets[i]; }
  const int64_t* Cell(size_t i) const { return ids.data() + offsets[i]; }
  void AddCell(const std::vector<int64_t>& cell, int line);
};

// One material group of an OBJ file: the elements read while its "usemtl" name was current.
struct LidarOBJImportedPolyDataWithMaterial {
  LidarObjCells polys;         // vertex indices of the faces
  LidarObjCells tcoord_polys;  // one cell per face: its texture-coordinate indices (may be empty)
  LidarObjCells normal_polys;  // one cell per face: its normal indices (may be empty)
  LidarObjCells verts;         // "p" elements
  LidarObjCells lines;         // "l" elements
  std::string material_name;   // empty until a "usemtl" names the group
  LidarOBJImportedMaterial* material = nullptr;  // of the reader's material list, not owned
};

struct LidarObjParseResult {
  std::vector<float> points;   // x, y, z per "v" line (shared by every group)
  std::vector<float> normals;  // x, y, z per "vn" line (shared)
  std::vector<float> tcoords;  // u, v per "vt" line
  std::vector<std::unique_ptr<LidarOBJImportedPolyDataWithMaterial>> groups;  // never empty
  bool ok = true;                     // false: reading stopped on an error
  bool has_tcoords = false;           // some face has texture-coordinate indices
  bool has_normals = false;           // the file has normals
  bool tcoord_index_equal = true;     // every texture index so far equals its vertex index
  bool normal_index_equal = true;     // every normal index so far equals its vertex index

  size_t PointCount() const { return points.size() / 3; }
  size_t NormalCount() const { return normals.size() / 3; }
  size_t TcoordCount() const { return tcoords.size() / 2; }
};

// One output poly data, in plain arrays.
struct LidarObjOutput {
  bool shared_points = true;     // the points are the parse result's vertex list
  bool shared_tcoords = false;   // the texture coordinates are the parse result's list
  bool shared_normals = false;   // the normals are the parse result's list
  std::vector<float> points;     // own points (expanded case)
  std::vector<float> tcoords;    // own texture coordinates (expanded case, file with texture indices)
  std::vector<float> normals;    // own normals (expanded case, file with normals)
  bool has_own_tcoords = false;
  bool has_own_normals = false;
  LidarObjCells verts, lines, polys;
  size_t skipped = 0;            // elements left out for indices outside the lists
  int first_skipped_line = 0;
};

// MTL reader. `texture_path` is where texture images are looked for besides their own names; `exists`
// answers whether a file exists (nothing is read from it).
LidarObjMaterialList LidarObjReadMtl(const char* data, size_t size, const std::string& texture_path,
                                     const LidarObjReporter& report,
                                     const std::function<bool(const std::string&)>& exists);

// OBJ reader. `materials` must not be empty (the caller adds the default material "x" when the MTL file gave
// none); groups point into it. `debug` enables the warning about vertices after the first "usemtl".
LidarObjParseResult LidarObjReadObj(const char* data, size_t size, const LidarObjMaterialList& materials,
                                    double vertex_scale, bool debug, const LidarObjReporter& report);

// One output per group. Elements whose indices lie outside the vertex, texture-coordinate or normal lists
// are left out and counted; attribute lists are shared only when they have one entry per point.
std::vector<LidarObjOutput> LidarObjBuildOutputs(const LidarObjParseResult& result);

// Text of the report on left-out elements, or empty when none was left out.
std::string LidarObjSkippedText(const std::vector<LidarObjOutput>& outputs);

// `path` joined with `name` by one "/" (the name alone when the path is empty).
std::string LidarObjJoinPath(const std::string& path, const std::string& name);
