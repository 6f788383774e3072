/*
 * Turns the text of MTL and OBJ files, already in memory, into materials and drawable geometry.
 * LidarObjReadMtl produces the material list; LidarObjReadObj takes it, reads the shared vertex,
 * texture-coordinate and normal lists and sorts the elements into one group per material name.
 * LidarObjBuildOutputs then makes one output per group, checking indices only at this point, when
 * the lists are complete, and LidarObjSkippedText words what was left out. The parse result holds
 * raw pointers into the material list, so that list has to outlive it. Problems go to the caller's
 * reporter, and a malformed element also ends the OBJ parse with ok false.
 */
#include "lidar_obj_parser.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

namespace {

// The cast is needed because std::isspace is undefined for negative values, which a plain char
// above 127 can be.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Next token of `line` from `pos` split at any of `delimiters` (leading delimiters skipped, as strtok does).
bool NextToken(const std::string& line, size_t& pos, const char* delimiters, std::string& token) {
  // On success `pos` stops at the delimiter after the token, so calls can be chained: " Kd 0.5"
  // from 0 yields "Kd" and pos 3, then "0.5". Without a token, `token` keeps its old content.
  const size_t begin = line.find_first_not_of(delimiters, pos);
  if (begin == std::string::npos) {
    pos = line.size();
    return false;
  }
  size_t end = line.find_first_of(delimiters, begin);
  if (end == std::string::npos) end = line.size();
  token.assign(line, begin, end - begin);
  pos = end;
  return true;
}

// Copies `text` into a fixed name buffer; a text too long for it keeps its first kNameSize - 1 characters.
void CopyName(char (&target)[LidarOBJImportedMaterial::kNameSize], const std::string& text, const char* too_long,
              const LidarObjReporter& report) {
  // The limit leaves room for the terminating zero, so a text of exactly kNameSize characters
  // already loses its last one. The report does not stop the parse.
  size_t n = text.size();
  if (n >= size_t(LidarOBJImportedMaterial::kNameSize)) {
    n = LidarOBJImportedMaterial::kNameSize - 1;
    report(LidarObjReport::kError, too_long);
  }
  std::memcpy(target, text.data(), n);
  target[n] = '\0';
}

// Up to `count` numbers from the tokens after `pos`; a number that is missing leaves its value unchanged.
void ReadNumbers(const std::string& line, size_t pos, int count, double* values) {
  // "Kd 0.5" thus sets the first component and leaves the other two at their default of 0.8. A
  // token that is not a number becomes 0, because strtod's failure is not tested.
  std::string token;
  for (int i = 0; i < count && NextToken(line, pos, " \t\r\n", token); ++i)
    values[i] = std::strtod(token.c_str(), nullptr);
}

// Reads floats from `p` the way sscanf("%f %f ...") does; returns how many were read.
int ReadFloats(const char* p, int count, float* values) {
  // Needs zero-terminated text. strtof skips leading white space and leaves `end` at `p` when it
  // finds no number, so "1 2 x" with count 3 returns 2 and values[2] stays untouched.
  for (int i = 0; i < count; ++i) {
    char* end = nullptr;
    const float v = std::strtof(p, &end);
    if (end == p) return i;
    values[i] = v;
    p = end;
  }
  return count;
}

// A decimal int with an optional sign at [p, e), as "%d" reads it (value must fit an int); advances p.
bool ReadInt(const char*& p, const char* e, int64_t& value) {
  // Works on a copy of `p`, so a failed read leaves both `p` and `value` unchanged; ReadFaceToken
  // depends on that to try the next form from the same place.
  const char* q = p;
  bool negative = false;
  if (q < e && (*q == '+' || *q == '-')) {
    negative = *q == '-';
    ++q;
  }
  if (q >= e || !std::isdigit(static_cast<unsigned char>(*q))) return false;
  int64_t v = 0;
  while (q < e && std::isdigit(static_cast<unsigned char>(*q))) {
    v = v * 10 + (*q - '0');
    // Stops at the first digit that goes too far, so the 64-bit value cannot overflow however long
    // the number is. One above the maximum passes here because 2147483648 is valid with a minus
    // sign; the check after the loop rejects it without one.
    if (v > int64_t(std::numeric_limits<int>::max()) + 1) return false;
    ++q;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return false;
  value = v;
  p = q;
  return true;
}

bool ReadChar(const char*& p, const char* e, char c) {
  if (p < e && *p == c) {
    ++p;
    return true;
  }
  return false;
}

// The indices of one face token, tried as sscanf would try "%d/%d/%d", "%d//%d", "%d/%d" and "%d".
// False when the token does not start with a vertex index.
bool ReadFaceToken(const char* p, const char* e, int64_t& v, int64_t& t, int64_t& n, bool& has_t, bool& has_n) {
  // "5/2/7" gives all three indices, "5//7" vertex and normal, "5/2" vertex and texture, "5" the
  // vertex alone. Characters after the part that was understood are ignored, so "5/2/x" counts as
  // "5/2".
  has_t = has_n = false;
  if (!ReadInt(p, e, v)) return false;
  if (!ReadChar(p, e, '/')) return true;  // v
  if (ReadInt(p, e, t)) {
    has_t = true;
    if (ReadChar(p, e, '/') && ReadInt(p, e, n)) has_n = true;  // v/t/n, else v/t
    return true;
  }
  if (ReadChar(p, e, '/') && ReadInt(p, e, n)) has_n = true;  // v//n, else v
  return true;
}

std::string LineText(const char* prefix, int line, const char* suffix = "") {
  return std::string(prefix) + std::to_string(line) + suffix;
}

// Expects indices counted from 0, so a 0 or a negative number in the file arrives below 0 and is
// refused. An empty list passes, which lets faces without texture or normal indices through.
bool InRange(const int64_t* ids, size_t n, size_t limit) {
  for (size_t i = 0; i < n; ++i)
    if (ids[i] < 0 || uint64_t(ids[i]) >= limit) return false;
  return true;
}

// Counts an element left out of `out`, read at `line`.
void NoteSkipped(LidarObjOutput& out, int line) {
  // Keeps the smallest line number, not the first one seen: points, lines and polygons are checked
  // one kind after another, not in file order.
  if (out.skipped++ == 0 || line < out.first_skipped_line) out.first_skipped_line = line;
}

// Copies the cells whose indices all lie below `limit`; counts the others in `out`.
void CopyCellsInRange(const LidarObjCells& cells, size_t limit, LidarObjCells& target, LidarObjOutput& out) {
  // An element with one bad index is dropped whole, since leaving out a single corner would change
  // its shape.
  std::vector<int64_t> cell;
  for (size_t i = 0; i < cells.CellCount(); ++i) {
    if (!InRange(cells.Cell(i), cells.CellSize(i), limit)) {
      NoteSkipped(out, cells.line_numbers[i]);
      continue;
    }
    cell.assign(cells.Cell(i), cells.Cell(i) + cells.CellSize(i));
    target.AddCell(cell, cells.line_numbers[i]);
  }
}

}  // namespace

LidarOBJImportedMaterial::LidarOBJImportedMaterial() {
  // The name is set here because obj_set_material_defaults leaves it alone.
  std::strcpy(name, "x");
  obj_set_material_defaults(this);
}

void obj_set_material_defaults(LidarOBJImportedMaterial* mtl) {
  mtl->texture_filename[0] = '\0';
  for (int i = 0; i < 3; ++i) {
    mtl->amb[i] = 0.2;
    mtl->diff[i] = 0.8;
    mtl->specular[i] = 1.0;
  }
  mtl->reflect = 0.0;
  mtl->trans = 1.0;
  mtl->shiny = 0.0;
  mtl->sharpness = 98.0;
  mtl->refract_index = 1.0;
}

// Works like fgets: the line keeps its '\n', and one longer than kBufferSize - 1 characters comes
// back in pieces that callers handle and count as separate lines.
bool LidarObjLineReader::Next(std::string& line) {
  if (pos_ >= size_) return false;
  const size_t limit = std::min(size_ - pos_, kBufferSize - 1);
  const char* begin = data_ + pos_;
  const void* lf = std::memchr(begin, '\n', limit);
  const size_t n = lf != nullptr ? size_t(static_cast<const char*>(lf) - begin) + 1 : limit;
  pos_ += n;
  // The text ends at the first zero byte, but pos_ has already moved past the whole piece, so the
  // rest of that line is dropped and not read as a new one.
  const void* nul = std::memchr(begin, '\0', n);
  line.assign(begin, nul != nullptr ? size_t(static_cast<const char*>(nul) - begin) : n);
  return true;
}

void LidarObjLineReader::SkipByteOrderMark() {
  // Belongs before the first call of Next. The length is tested first so that short data is not
  // read past its end.
  if (size_ - pos_ >= 3 && std::memcmp(data_ + pos_, "\xEF\xBB\xBF", 3) == 0) pos_ += 3;
}

void LidarObjCells::AddCell(const std::vector<int64_t>& cell, int line) {
  // The offset is pushed after the ids and so marks the end of this cell. An empty cell still
  // takes an entry, which keeps the texture and normal lists of a group in step with its polygons.
  ids.insert(ids.end(), cell.begin(), cell.end());
  offsets.push_back(ids.size());
  line_numbers.push_back(line);
}

// An empty path returns the name unchanged; "a" and "a/" both give "a/b" for the name "b".
std::string LidarObjJoinPath(const std::string& path, const std::string& name) {
  if (path.empty()) return name;
  if (path.back() == '/') return path + name;
  return path + "/" + name;
}

// Goes line by line: "newmtl" opens a material and the keywords after it fill that one. The
// materials are separate heap objects, so `current` and the pointers taken later by
// LidarObjReadObj stay valid while the list grows.
LidarObjMaterialList LidarObjReadMtl(const char* data, size_t size, const std::string& texture_path,
                                     const LidarObjReporter& report,
                                     const std::function<bool(const std::string&)>& exists) {
  static const char* const kDelimiters = " \t\r\n";
  LidarObjMaterialList materials;
  LidarOBJImportedMaterial* current = nullptr;
  LidarObjLineReader reader(data, size);
  reader.SkipByteOrderMark();
  std::string line, token, argument;
  while (reader.Next(line)) {
    size_t pos = 0;
    if (!NextToken(line, pos, kDelimiters, token)) continue;
    // Catches a comment mark standing alone. One joined to text, such as "#Kd", matches no keyword
    // below and is ignored too.
    if (token == "#" || token == "//") continue;
    if (token == "newmtl") {
      // A "newmtl" without a name defines no material; what follows it up to the next one is ignored.
      current = nullptr;
      if (!NextToken(line, pos, kDelimiters, argument)) continue;
      materials.push_back(std::make_unique<LidarOBJImportedMaterial>());
      current = materials.back().get();
      obj_set_material_defaults(current);
      CopyName(current->name, argument, "material name too long, truncated", report);
      continue;
    }
    // Properties before the first named material have nowhere to go.
    if (current == nullptr) continue;
    if (token == "Ka") {
      ReadNumbers(line, pos, 3, current->amb);
    } else if (token == "Kd") {
      ReadNumbers(line, pos, 3, current->diff);
    } else if (token == "Ks") {
      ReadNumbers(line, pos, 3, current->specular);
    } else if (token == "Ns") {
      ReadNumbers(line, pos, 1, &current->shiny);
    } else if (token == "d") {
      ReadNumbers(line, pos, 1, &current->trans);
    } else if (token == "r") {
      ReadNumbers(line, pos, 1, &current->reflect);
    } else if (token == "sharpness") {
      ReadNumbers(line, pos, 1, &current->sharpness);
    } else if (token == "Ni") {
      ReadNumbers(line, pos, 1, &current->refract_index);
    } else if (token == "map_Kd" || token == "map_kd") {
      if (!NextToken(line, pos, kDelimiters, argument)) continue;
      CopyName(current->texture_filename, argument, "texture name too long, truncated", report);
      const std::string texture = current->texture_filename;
      // The texture is looked for under the name as given, then below texture_path. A missing file
      // gives a warning only; the name stays in the material.
      if (!exists(texture) && !exists(LidarObjJoinPath(texture_path, texture))) {
        report(LidarObjReport::kGenericWarning, std::string("mtl file ") + current->name +
                                                    "requests texture file that appears not to exist: " + texture +
                                                    "; texture path: " + texture_path);
      }
    }
    // "illum" and every other keyword: ignored.
  }
  return materials;
}

LidarObjParseResult LidarObjReadObj(const char* data, size_t size, const LidarObjMaterialList& materials,
                                    double vertex_scale, bool debug, const LidarObjReporter& report) {
  LidarObjParseResult r;
  // Group 0 exists from the start, so elements read before any "usemtl" have a place; until then
  // it carries the first material of the list, or null.
  r.groups.push_back(std::make_unique<LidarOBJImportedPolyDataWithMaterial>());
  LidarOBJImportedPolyDataWithMaterial* current = r.groups.front().get();
  current->material = materials.empty() ? nullptr : materials.front().get();

  std::map<std::string, LidarOBJImportedMaterial*> material_map;
  // Of two materials with the same name the later one wins.
  for (const auto& m : materials) material_map[m->name] = m.get();
  std::map<std::string, LidarOBJImportedPolyDataWithMaterial*> group_map;
  bool first_usemtl = false;
  // Factors within 0.001 of 1 count as 1: 1.0005 leaves the vertices as read, while 0.001 is
  // applied.
  const bool scale = std::fabs(vertex_scale - 1.0) > 0.001;

  LidarObjLineReader reader(data, size);
  std::string line;
  int line_nr = 0;
  // Records the failure without leaving the loop, so each caller has to break or return after it.
  auto fail = [&](const std::string& text) {
    report(LidarObjReport::kError, text);
    r.ok = false;
  };

  // Walks the index tokens of a "p", "l" or "f" element from `args`, following continuation lines;
  // `token` reads one token and returns false when it is not an index token. False after an error.
  auto read_element = [&](const char* args, char kind, const std::function<bool(const char*, const char*)>& token) {
    const char* p = args;
    const char* e = line.c_str() + line.size();
    while (p < e) {
      while (p < e && IsSpace(*p)) ++p;
      if (p >= e) break;
      const char* te = p;
      while (te < e && !IsSpace(*te)) ++te;
      // The token is offered as an index first; a lone backslash fails that test and reaches the
      // continuation check below.
      if (token(p, te)) {
        p = te;
        continue;
      }
      // The backslash must be a token of its own, directly followed by the newline that ends the
      // line; any other token that is no index is an error.
      if (te - p == 1 && *p == '\\' && te + 1 == e && *te == '\n') {
        if (!reader.Next(line)) {
          fail(LineText("Error reading continuation line at line ", line_nr));
          return false;
        }
        ++line_nr;
        // Next has overwritten `line`, so both pointers are taken again. The main loop's own `p`
        // and `end` are stale from here on and must not be used after read_element returns.
        p = line.c_str();
        e = p + line.size();
        continue;
      }
      fail(std::string("Error reading '") + kind + "' at line " + std::to_string(line_nr));
      return false;
    }
    return true;
  };

  std::vector<int64_t> cell_v, cell_t, cell_n;
  while (r.ok && reader.Next(line)) {
    ++line_nr;
    const char* p = line.c_str();
    const char* end = p + line.size();
    while (p < end && IsSpace(*p)) ++p;
    const char* cmd = p;
    while (p < end && !IsSpace(*p)) ++p;
    const std::string command(cmd, size_t(p - cmd));
    if (p < end) ++p;  // the arguments begin after the character that ends the command

    if (command == "v" || command == "vt" || command == "vn") {
      const int count = command == "vt" ? 2 : 3;
      float v[3];
      // Fewer numbers than needed end the parse; further ones on the line are ignored.
      if (ReadFloats(p, count, v) < count) {
        fail("Error reading '" + command + "' at line " + std::to_string(line_nr));
        break;
      }
      if (command == "v") {
        for (float& c : v) {
          if (scale) c = float(double(c) * vertex_scale);
          r.points.push_back(c);
        }
        if (first_usemtl && debug) report(LidarObjReport::kWarning, "attempting to add vertices after usemtl ... ");
      } else if (command == "vt") {
        r.tcoords.insert(r.tcoords.end(), v, v + 2);
      } else {
        r.normals.insert(r.normals.end(), v, v + 3);
        // Normals count as present as soon as one "vn" line is read, whereas texture coordinates
        // count only once a face refers to them.
        r.has_normals = true;
      }
    } else if (command == "p" || command == "l") {
      const char kind = command[0];
      cell_v.clear();
      const bool ok = read_element(p, kind, [&](const char* t, const char* te) {
        int64_t v = 0;
        if (!ReadInt(t, te, v)) return false;  // "%d/%d" and "%d" both start with the vertex index
        // The file counts from 1, the lists from 0. The range is not checked here, because an
        // element may come before the vertices it names.
        cell_v.push_back(v - 1);
        return true;
      });
      if (!ok) break;
      if (cell_v.size() < (kind == 'p' ? 1u : 2u)) {
        fail(std::string("Error reading file near line ") + std::to_string(line_nr) + " while processing the '" +
             kind + "' command");
        break;
      }
      (kind == 'p' ? current->verts : current->lines).AddCell(cell_v, line_nr);
    } else if (command == "f") {
      cell_v.clear();
      cell_t.clear();
      cell_n.clear();
      const bool ok = read_element(p, 'f', [&](const char* t, const char* te) {
        int64_t v = 0, tc = 0, n = 0;
        bool has_t = false, has_n = false;
        if (!ReadFaceToken(t, te, v, tc, n, has_t, has_n)) return false;
        cell_v.push_back(v - 1);
        if (has_t) {
          cell_t.push_back(tc - 1);
          // One differing index in the whole file is enough: "3/4" clears the flag, and the
          // outputs can then no longer share the point list.
          if (tc != v) r.tcoord_index_equal = false;
        }
        if (has_n) {
          cell_n.push_back(n - 1);
          if (n != v) r.normal_index_equal = false;
        }
        return true;
      });
      if (!ok) break;
      const size_t nv = cell_v.size(), nt = cell_t.size(), nn = cell_n.size();
      // Texture and normal indices come for all corners of a face or for none; "f 1/1 2 3" is an
      // error.
      if (nv < 3 || (nt != 0 && nt != nv) || (nn > 0 && nn != nv)) {
        fail(LineText("Error reading file near line ", line_nr, " while processing the 'f' command"));
        break;
      }
      // The three cells are added together, empty ones included, so that index i means the same
      // face in each list. After a continuation, line_nr is that of the element's last line.
      current->polys.AddCell(cell_v, line_nr);
      current->tcoord_polys.AddCell(cell_t, line_nr);
      current->normal_polys.AddCell(cell_n, line_nr);
      if (nt > 0) r.has_tcoords = true;
      if (nn > 0) r.has_normals = true;
    } else if (command == "usemtl") {
      while (p < end && IsSpace(*p)) ++p;
      // The name is the rest of the line up to the line end, with inner and trailing blanks kept.
      std::string name(p, size_t(end - p));
      const size_t cut = name.find_first_of("\r\n");
      if (cut != std::string::npos) name.resize(cut);
      auto found = material_map.find(name);
      if (found == material_map.end()) {
        report(LidarObjReport::kError, " material '" + name + "' appears in OBJ but not MTL file?");
        // Storing a null under the unknown name makes the error appear once per name. The parse
        // goes on, and the group simply has no material.
        found = material_map.emplace(name, nullptr).first;
      }
      if (!first_usemtl) {
        // The first "usemtl" renames group 0 and opens no new one, so elements read before it take
        // this material too.
        current = r.groups.front().get();
        current->material_name = name;
        current->material = found->second;
        group_map[name] = current;
      } else {
        auto g = group_map.find(name);
        if (g != group_map.end()) {
          // A name used again returns to its group: "usemtl a", "usemtl b", "usemtl a" make two
          // groups, not three.
          current = g->second;
        } else {
          r.groups.push_back(std::make_unique<LidarOBJImportedPolyDataWithMaterial>());
          current = r.groups.back().get();
          current->material_name = name;
          current->material = found->second;
          group_map[name] = current;
        }
      }
      first_usemtl = true;
    }
    // Any other command, comments and empty lines: ignored.
  }
  return r;
}

// Outputs stand in the order of the groups, one for each, even after a failed parse, when they are
// empty.
std::vector<LidarObjOutput> LidarObjBuildOutputs(const LidarObjParseResult& r) {
  std::vector<LidarObjOutput> outputs(r.groups.size());
  if (!r.ok) {
    for (LidarObjOutput& out : outputs) out.shared_points = false;  // empty poly data
    return outputs;
  }
  const size_t np = r.PointCount(), nt = r.TcoordCount(), nn = r.NormalCount();
  // Sharing works when one index serves point, texture coordinate and normal alike. A face such as
  // "1/5 2/6 3/7" rules it out, since a drawn point holds a single set of attributes; corners then
  // get points of their own.
  const bool shared = (!r.has_tcoords || r.tcoord_index_equal) && (!r.has_normals || r.normal_index_equal);
  for (size_t g = 0; g < r.groups.size(); ++g) {
    const LidarOBJImportedPolyDataWithMaterial& group = *r.groups[g];
    LidarObjOutput& out = outputs[g];
    if (shared) {
      out.shared_points = true;
      CopyCellsInRange(group.verts, np, out.verts, out);
      CopyCellsInRange(group.lines, np, out.lines, out);
      CopyCellsInRange(group.polys, np, out.polys, out);
      // Point attributes need one entry per point.
      out.shared_tcoords = r.has_tcoords && r.tcoord_index_equal && nt == np;
      out.shared_normals = r.has_normals && r.normal_index_equal && nn == np;
      continue;
    }
    out.shared_points = false;
    out.has_own_tcoords = r.has_tcoords;
    out.has_own_normals = r.has_normals;
    std::vector<int64_t> cell;
    for (size_t i = 0; i < group.polys.CellCount(); ++i) {
      const size_t n = group.polys.CellSize(i);
      const size_t n_t = group.tcoord_polys.CellSize(i);
      const size_t n_n = group.normal_polys.CellSize(i);
      // Once one face in the file has texture coordinates or normals, a face lacking them is left
      // out here. It is not counted as skipped.
      if (!((n == n_t || !r.has_tcoords) && (n == n_n || !r.has_normals))) continue;
      const int64_t* v = group.polys.Cell(i);
      const int64_t* t = group.tcoord_polys.Cell(i);
      const int64_t* nm = group.normal_polys.Cell(i);
      if (!InRange(v, n, np) || !InRange(t, n_t, nt) || !InRange(nm, n_n, nn)) {
        NoteSkipped(out, group.polys.line_numbers[i]);
        continue;
      }
      cell.clear();
      for (size_t j = 0; j < n; ++j) {
        // The end is the entry's address plus 2, because indexing the element after the last entry
        // would go past the vector.
        if (n_t > 0) out.tcoords.insert(out.tcoords.end(), &r.tcoords[size_t(t[j]) * 2], &r.tcoords[size_t(t[j]) * 2] + 2);
        if (n_n > 0)
          out.normals.insert(out.normals.end(), &r.normals[size_t(nm[j]) * 3], &r.normals[size_t(nm[j]) * 3] + 3);
        const float* pt = &r.points[size_t(v[j]) * 3];
        // The new index is taken before the point is appended: the first triangle gets 0, 1, 2 and
        // the next 3, 4, 5, even where they share corners in the file.
        cell.push_back(int64_t(out.points.size() / 3));
        out.points.insert(out.points.end(), pt, pt + 3);
      }
      out.polys.AddCell(cell, group.polys.line_numbers[i]);
    }
  }
  return outputs;
}

std::string LidarObjSkippedText(const std::vector<LidarObjOutput>& outputs) {
  size_t skipped = 0;
  int first = 0;
  for (const LidarObjOutput& out : outputs) {
    if (out.skipped == 0) continue;
    if (skipped == 0 || out.first_skipped_line < first) first = out.first_skipped_line;
    skipped += out.skipped;
  }
  if (skipped == 0) return std::string();
  return "Skipped " + std::to_string(skipped) +
         " elements with indices outside the vertex, texture-coordinate or normal lists, the first at line " +
         std::to_string(first);
}
