// Writes the sensor-model files of the sensor-model view (data/model/): for every model type a body and one
// or three fields of view, each an OBJ file with its MTL library. The shapes are simple solids of our own:
// boxes and cylinders for the housings, cones, pyramids and a band for the fields of view.
//
//   tavik-model-gen OUTPUT_FOLDER
//
// Conventions the view relies on: the sensor looks along +X, +Y is its left and +Z its top; bodies are in
// millimetres (the view scales them by 0.001); each field of view is in units that the view scales by the
// type's own factor, and is made 3 m long in the scene. Output is deterministic.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFovLengthMetres = 3.0;

struct Vec {
  double x, y, z;
};

struct Material {
  std::string name;
  double kd[3];
  double ka[3];
  double ks[3];
  double ns;
  double d;
};

struct Mesh {
  std::vector<Vec> vertices;
  // Faces per material, in the order the materials are first used.
  std::vector<std::pair<std::string, std::vector<std::vector<int>>>> groups;

  std::vector<std::vector<int>>& Group(const std::string& material) {
    for (auto& g : groups)
      if (g.first == material) return g.second;
    groups.push_back({material, {}});
    return groups.back().second;
  }
  int Add(Vec v) {
    vertices.push_back(v);
    return int(vertices.size());  // 1-based, as OBJ counts
  }
};

Vec RotateZ(Vec v, double degrees) {
  const double a = degrees * kPi / 180.0, c = std::cos(a), s = std::sin(a);
  return {c * v.x - s * v.y, s * v.x + c * v.y, v.z};
}

// An axis-aligned box with centre c and size s.
void Box(Mesh& m, const std::string& material, Vec c, Vec s) {
  int v[8];
  for (int i = 0; i < 8; ++i)
    v[i] = m.Add({c.x + ((i & 1) ? 0.5 : -0.5) * s.x, c.y + ((i & 2) ? 0.5 : -0.5) * s.y,
                  c.z + ((i & 4) ? 0.5 : -0.5) * s.z});
  auto& f = m.Group(material);
  f.push_back({v[0], v[2], v[3], v[1]});  // bottom
  f.push_back({v[4], v[5], v[7], v[6]});  // top
  f.push_back({v[0], v[1], v[5], v[4]});  // right (-Y)
  f.push_back({v[2], v[6], v[7], v[3]});  // left (+Y)
  f.push_back({v[0], v[4], v[6], v[2]});  // back (-X)
  f.push_back({v[1], v[3], v[7], v[5]});  // front (+X)
}

// A cylinder from `a` along one axis (0 x, 2 z) for `length`, with both caps.
void Cylinder(Mesh& m, const std::string& material, Vec a, int axis, double radius, double length, int segments) {
  std::vector<int> near_ring, far_ring;
  for (int i = 0; i < segments; ++i) {
    const double t = 2 * kPi * i / segments;
    const double u = radius * std::cos(t), w = radius * std::sin(t);
    if (axis == 0) {
      near_ring.push_back(m.Add({a.x, a.y + u, a.z + w}));
      far_ring.push_back(m.Add({a.x + length, a.y + u, a.z + w}));
    } else {
      near_ring.push_back(m.Add({a.x + u, a.y + w, a.z}));
      far_ring.push_back(m.Add({a.x + u, a.y + w, a.z + length}));
    }
  }
  auto& f = m.Group(material);
  for (int i = 0; i < segments; ++i) {
    const int j = (i + 1) % segments;
    f.push_back({near_ring[i], near_ring[j], far_ring[j], far_ring[i]});
  }
  f.push_back(std::vector<int>(near_ring.rbegin(), near_ring.rend()));
  f.push_back(far_ring);
}

// A circular cone from the origin along +X turned by `yaw` about Z: `half_angle` degrees, `length` long.
void Cone(Mesh& m, const std::string& material, double half_angle, double length, double yaw, int segments) {
  const int apex = m.Add({0, 0, 0});
  const double r = length * std::tan(half_angle * kPi / 180.0);
  std::vector<int> rim;
  for (int i = 0; i < segments; ++i) {
    const double t = 2 * kPi * i / segments;
    rim.push_back(m.Add(RotateZ({length, r * std::cos(t), r * std::sin(t)}, yaw)));
  }
  auto& f = m.Group(material);
  for (int i = 0; i < segments; ++i) f.push_back({apex, rim[i], rim[(i + 1) % segments]});
  f.push_back(rim);
}

// A rectangular pyramid from the origin along +X: full horizontal and vertical angles in degrees.
void Pyramid(Mesh& m, const std::string& material, double horizontal, double vertical, double length) {
  const double h = length * std::tan(horizontal / 2 * kPi / 180.0);
  const double v = length * std::tan(vertical / 2 * kPi / 180.0);
  const int apex = m.Add({0, 0, 0});
  const int a = m.Add({length, h, v}), b = m.Add({length, -h, v}), c = m.Add({length, -h, -v}),
            d = m.Add({length, h, -v});
  auto& f = m.Group(material);
  f.push_back({apex, a, b});
  f.push_back({apex, b, c});
  f.push_back({apex, c, d});
  f.push_back({apex, d, a});
  f.push_back({a, d, c, b});
}

// All around the Z axis between two elevations (degrees): an upper and a lower cone from the origin, closed
// by the band between their rims.
void Band(Mesh& m, const std::string& material, double low, double high, double length, int segments) {
  const int apex = m.Add({0, 0, 0});
  std::vector<int> upper, lower;
  for (int i = 0; i < segments; ++i) {
    const double t = 2 * kPi * i / segments;
    const double eh = high * kPi / 180.0, el = low * kPi / 180.0;
    upper.push_back(m.Add({length * std::cos(eh) * std::cos(t), length * std::cos(eh) * std::sin(t), length * std::sin(eh)}));
    lower.push_back(m.Add({length * std::cos(el) * std::cos(t), length * std::cos(el) * std::sin(t), length * std::sin(el)}));
  }
  auto& f = m.Group(material);
  for (int i = 0; i < segments; ++i) {
    const int j = (i + 1) % segments;
    f.push_back({apex, upper[j], upper[i]});
    f.push_back({apex, lower[i], lower[j]});
    f.push_back({lower[i], upper[i], upper[j], lower[j]});
  }
}

std::string Number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", std::fabs(v) < 5e-5 ? 0.0 : v);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

bool WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "tavik-model-gen: cannot write %s\n", path.c_str());
    return false;
  }
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// Writes <base>.obj and its MTL file `mtl_name` into `folder`.
bool WriteModel(const std::string& folder, const std::string& obj_name, const std::string& mtl_name,
                const std::string& what, const Mesh& mesh, const std::vector<Material>& materials) {
  const std::string header = "# Tavik Viewer sensor model: " + what + "\n# Made by tools/model-gen; do not edit.\n";
  std::string mtl = header;
  for (const Material& m : materials) {
    mtl += "\nnewmtl " + m.name + "\n";
    mtl += "Ka " + Number(m.ka[0]) + " " + Number(m.ka[1]) + " " + Number(m.ka[2]) + "\n";
    mtl += "Kd " + Number(m.kd[0]) + " " + Number(m.kd[1]) + " " + Number(m.kd[2]) + "\n";
    mtl += "Ks " + Number(m.ks[0]) + " " + Number(m.ks[1]) + " " + Number(m.ks[2]) + "\n";
    mtl += "Ns " + Number(m.ns) + "\n";
    mtl += "d " + Number(m.d) + "\n";
    mtl += "illum 2\n";
  }
  std::string obj = header + "mtllib " + mtl_name + "\n\n";
  for (const Vec& v : mesh.vertices) obj += "v " + Number(v.x) + " " + Number(v.y) + " " + Number(v.z) + "\n";
  for (const auto& g : mesh.groups) {
    obj += "\nusemtl " + g.first + "\n";
    for (const auto& face : g.second) {
      obj += "f";
      for (int i : face) obj += " " + std::to_string(i);
      obj += "\n";
    }
  }
  return WriteText(folder + "/" + obj_name, obj) && WriteText(folder + "/" + mtl_name, mtl);
}

// Field-of-view length in model units for a type whose field of view the view scales by `scale`.
double FovLength(double scale) { return kFovLengthMetres / scale; }

const Material kHousing{"housing", {0.78, 0.8, 0.84}, {0.25, 0.25, 0.27}, {0.3, 0.3, 0.3}, 20, 1};
const Material kWindow{"window", {0.08, 0.1, 0.14}, {0.05, 0.05, 0.07}, {0.6, 0.6, 0.6}, 60, 1};
const Material kAccent{"accent", {0.95, 0.55, 0.1}, {0.3, 0.18, 0.05}, {0.2, 0.2, 0.2}, 10, 1};
const Material kFov{"fov", {0.2, 0.85, 0.95}, {0.1, 0.4, 0.45}, {0.1, 0.1, 0.1}, 5, 0.2};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tavik-model-gen OUTPUT_FOLDER\n");
    return 2;
  }
  const std::string out = argv[1];
  bool ok = true;
  const std::vector<Material> body_materials = {kHousing, kWindow, kAccent};

  // Corra: a cube-like housing with a round front window; a circular field of view of 38 degrees.
  {
    Mesh m;
    Box(m, "housing", {-44, 0, 0}, {88, 70, 76});
    Cylinder(m, "window", {0, 0, 4}, 0, 26, 3, 32);
    Box(m, "accent", {-44, 0, -36}, {60, 50, 6});
    ok &= WriteModel(out, "corra.obj", "corra.mtl", "Corra body", m, body_materials);
    Mesh f;
    Cone(f, "fov", 19, FovLength(0.0004), 0, 48);
    ok &= WriteModel(out, "corra-fov.obj", "corra-fov.mtl", "Corra field of view", f, {kFov});
  }
  // Trimmo: three heads side by side in one wide housing, looking left, ahead and right.
  {
    Mesh m;
    Box(m, "housing", {-50, 0, 0}, {100, 240, 70});
    for (double y : {80.0, 0.0, -80.0}) Cylinder(m, "window", {0, y, 0}, 0, 24, 3, 32);
    Box(m, "accent", {-50, 0, 38}, {70, 200, 6});
    ok &= WriteModel(out, "trimmo.obj", "trimmo.mtl", "Trimmo body (three heads)", m, body_materials);
    const struct {
      const char* obj;
      const char* mtl;
      const char* what;
      double yaw;
    } heads[] = {{"trimmo-left-fov.obj", "trimmo-left-fov.mtl", "Trimmo left head field of view", 34},
                 {"trimmo-middle-fov.obj", "trimmo-middle-fov.mtl", "Trimmo middle head field of view", 0},
                 {"trimmo-right-fov.obj", "trimmo-right-fov.mtl", "Trimmo right head field of view", -34}};
    for (const auto& h : heads) {
      Mesh f;
      Cone(f, "fov", 19, FovLength(0.0004), h.yaw, 48);
      ok &= WriteModel(out, h.obj, h.mtl, h.what, f, {kFov});
    }
  }
  // Dravo: a flat housing with a wide window; a rectangular field of view of 60 by 20 degrees.
  {
    Mesh m;
    Box(m, "housing", {-50, 0, 0}, {100, 90, 60});
    Box(m, "window", {1, 0, 2}, {2, 70, 30});
    Box(m, "accent", {-50, 0, 31}, {60, 60, 2});
    ok &= WriteModel(out, "dravo.obj", "dravo.mtl", "Dravo body", m, body_materials);
    Mesh f;
    Pyramid(f, "fov", 60, 20, FovLength(0.0008));
    ok &= WriteModel(out, "dravo-fov.obj", "dravo-fov.mtl", "Dravo field of view", f, {kFov});
  }
  // Essal: a long round barrel on a base; a narrow circular field of view of 14 degrees.
  {
    Mesh m;
    Cylinder(m, "housing", {-110, 0, 10}, 0, 45, 110, 40);
    Cylinder(m, "window", {0, 0, 10}, 0, 36, 3, 40);
    Box(m, "accent", {-60, 0, -45}, {90, 70, 20});
    ok &= WriteModel(out, "essal.obj", "essal.mtl", "Essal body", m, body_materials);
    Mesh f;
    Cone(f, "fov", 7, FovLength(0.0006), 0, 48);
    ok &= WriteModel(out, "essal-fov.obj", "essal-fov.mtl", "Essal field of view", f, {kFov});
  }
  // Belto: a compact housing with a wide window; a rectangular field of view of 80 by 25 degrees.
  {
    Mesh m;
    Box(m, "housing", {-40, 0, 0}, {80, 100, 70});
    Box(m, "window", {1, 0, 0}, {2, 80, 34});
    Box(m, "accent", {-40, 0, -36}, {50, 70, 4});
    ok &= WriteModel(out, "belto.obj", "belto.mtl", "Belto body", m, body_materials);
    Mesh f;
    Pyramid(f, "fov", 80, 25, FovLength(0.03));
    ok &= WriteModel(out, "belto-fov.obj", "belto-fov.mtl", "Belto field of view", f, {kFov});
  }
  // Myrt: an upright can with a window band; all around, from 7 degrees below to 52 degrees above.
  {
    Mesh m;
    Cylinder(m, "housing", {0, 0, -40}, 2, 42, 30, 40);
    Cylinder(m, "window", {0, 0, -10}, 2, 40, 30, 40);
    Cylinder(m, "accent", {0, 0, 20}, 2, 42, 12, 40);
    ok &= WriteModel(out, "tavik_myrt.obj", "tavik_myrt.mtl", "Myrt body", m, body_materials);
    Mesh f;
    Band(f, "fov", -7, 52, FovLength(0.005), 72);
    ok &= WriteModel(out, "tavik_myrt_fov.obj", "tavik_myrt_fov.mtl", "Myrt field of view", f, {kFov});
  }
  return ok ? 0 : 1;
}
