// Fuzzes the OBJ and MTL readers and the output building: the input is an MTL part and an OBJ part split at
// the first "\n====\n" (all OBJ without it). Every kept index must lie inside the lists it refers to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lidar_visualizer/lidar_obj_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const std::string input(text, size);
  const size_t split = input.find("\n====\n");
  const std::string mtl = split == std::string::npos ? std::string() : input.substr(0, split);
  const std::string obj = split == std::string::npos ? input : input.substr(split + 6);

  const LidarObjReporter quiet = [](LidarObjReport, const std::string&) {};
  LidarObjMaterialList materials =
      LidarObjReadMtl(mtl.data(), mtl.size(), ".", quiet, [](const std::string& p) { return p.size() % 2 == 0; });
  if (materials.empty()) materials.push_back(std::make_unique<LidarOBJImportedMaterial>());
  for (const auto& m : materials)
    if (std::memchr(m->name, '\0', sizeof m->name) == nullptr) std::abort();
  const LidarObjParseResult r = LidarObjReadObj(obj.data(), obj.size(), materials, size % 3 == 0 ? 2.0 : 1.0, true, quiet);
  const std::vector<LidarObjOutput> outputs = LidarObjBuildOutputs(r);
  LidarObjSkippedText(outputs);
  for (const LidarObjOutput& out : outputs) {
    const size_t points = out.shared_points ? r.PointCount() : out.points.size() / 3;
    for (const LidarObjCells* cells : {&out.verts, &out.lines, &out.polys})
      for (const int64_t id : cells->ids)
        if (id < 0 || size_t(id) >= points) std::abort();
    if (!out.shared_points && out.has_own_tcoords && out.tcoords.size() / 2 != points) std::abort();
    if (!out.shared_points && out.has_own_normals && out.normals.size() / 3 != points) std::abort();
    if (out.shared_tcoords && r.TcoordCount() != points) std::abort();
    if (out.shared_normals && r.NormalCount() != points) std::abort();
  }
  return 0;
}
