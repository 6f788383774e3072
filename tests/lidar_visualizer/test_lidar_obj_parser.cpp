// The OBJ and MTL readers on bytes written by hand: error texts and their line numbers, the material
// groups, the shared and the expanded output, and the limits of lines, lists and index ranges.
#include <QTest>
#include <cstring>
#include <string>
#include <vector>

#include "lidar_visualizer/lidar_obj_parser.h"

namespace {

struct Reports {
  std::vector<std::string> errors, warnings, generic;
  LidarObjReporter Reporter() {
    return [this](LidarObjReport kind, const std::string& text) {
      (kind == LidarObjReport::kError ? errors : kind == LidarObjReport::kWarning ? warnings : generic).push_back(text);
    };
  }
  QStringList Errors() const {
    QStringList l;
    for (const std::string& e : errors) l << QString::fromStdString(e);
    return l;
  }
};

LidarObjMaterialList Mtl(const QByteArray& text, Reports& reports, const std::string& texture_path = ".",
                         const std::function<bool(const std::string&)>& exists = nullptr) {
  return LidarObjReadMtl(text.constData(), size_t(text.size()), texture_path, reports.Reporter(),
                         exists ? exists : [](const std::string&) { return true; });
}

// Reads `obj` with the materials of `mtl` (the default material when it has none), as the importer does.
struct Parsed {
  Reports reports;
  LidarObjMaterialList materials;
  LidarObjParseResult result;
  std::vector<LidarObjOutput> outputs;
  Parsed(const QByteArray& obj, const QByteArray& mtl = QByteArray()) {
    materials = Mtl(mtl, reports);
    if (materials.empty()) materials.push_back(std::make_unique<LidarOBJImportedMaterial>());
    result = LidarObjReadObj(obj.constData(), size_t(obj.size()), materials, 1.0, false, reports.Reporter());
    outputs = LidarObjBuildOutputs(result);
    const std::string skipped = LidarObjSkippedText(outputs);
    if (!skipped.empty()) reports.errors.push_back(skipped);
  }
};

const QByteArray kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";  // lines 1-3

}  // namespace

class TestLidarObjParser : public QObject {
  Q_OBJECT
 private slots:
  void errorTexts_data();
  void errorTexts();
  void materialGroups();
  void missingMaterialIsReportedOnce();
  void sharedAndExpandedOutputs();
  void indicesOutsideTheListsAreSkipped_data();
  void indicesOutsideTheListsAreSkipped();
  void crlfFiles();
  void longLinesAndNulBytes();
  void byteOrderMark();
  void continuationLines();
  void mtlKeywords();
  void mtlTexturesAndLongNames();
  void vertexScaleAndDebugWarning();
};

// Every malformed element stops the read with its text and the line it was found on.
void TestLidarObjParser::errorTexts_data() {
  QTest::addColumn<QByteArray>("obj");
  QTest::addColumn<QString>("error");
  QTest::newRow("v with two numbers") << QByteArray("# c\nv 1 2\n") << "Error reading 'v' at line 2";
  QTest::newRow("v with text") << QByteArray("v a b c\n") << "Error reading 'v' at line 1";
  QTest::newRow("vt with one number") << QByteArray("\n\nvt 0.5\n") << "Error reading 'vt' at line 3";
  QTest::newRow("vn with two numbers") << QByteArray("vn 0 0\n") << "Error reading 'vn' at line 1";
  QTest::newRow("bad f token") << kTriangle + "f 1 2 x\n" << "Error reading 'f' at line 4";
  QTest::newRow("f with a comment") << kTriangle + "f 1 2 3 # tri\n" << "Error reading 'f' at line 4";
  QTest::newRow("bad p token") << kTriangle + "p 1 /2\n" << "Error reading 'p' at line 4";
  QTest::newRow("bad l token") << kTriangle + "l 1 x2\n" << "Error reading 'l' at line 4";
  QTest::newRow("index beyond an int") << kTriangle + "f 1 2 99999999999\n" << "Error reading 'f' at line 4";
  QTest::newRow("p without indices") << kTriangle + "p\n" << "Error reading file near line 4 while processing the 'p' command";
  QTest::newRow("l with one index") << kTriangle + "l 2\n" << "Error reading file near line 4 while processing the 'l' command";
  QTest::newRow("f with two corners") << kTriangle + "f 1 2\n" << "Error reading file near line 4 while processing the 'f' command";
  QTest::newRow("f with some texture indices") << kTriangle + "vt 0 0\nf 1/1 2/1 3\n"
                                               << "Error reading file near line 5 while processing the 'f' command";
  QTest::newRow("f with some normals") << kTriangle + "vn 0 0 1\nf 1//1 2 3//1\n"
                                       << "Error reading file near line 5 while processing the 'f' command";
  QTest::newRow("continuation at the end") << kTriangle + "f 1 2 \\\n" << "Error reading continuation line at line 4";
  QTest::newRow("continuation with CR LF") << kTriangle + "f 1 2 \\\r\n3\r\n" << "Error reading 'f' at line 4";
  QTest::newRow("counted through continuations") << kTriangle + "f 1 \\\n2 \\\n3\nv 1\n" << "Error reading 'v' at line 7";
}

void TestLidarObjParser::errorTexts() {
  QFETCH(QByteArray, obj);
  QFETCH(QString, error);
  Parsed p(obj);
  QCOMPARE(p.reports.Errors(), QStringList{error});
  QVERIFY(!p.result.ok);
  // A stopped read leaves every output empty.
  for (const LidarObjOutput& out : p.outputs) {
    QVERIFY(out.points.empty() && !out.shared_points);
    QCOMPARE(out.polys.CellCount(), size_t(0));
  }
}

void TestLidarObjParser::materialGroups() {
  const QByteArray mtl = "newmtl A\nKd 1 0 0\nnewmtl B\nKd 0 1 0\nnewmtl C\nKd 0 0 1\n";
  // Faces before the first "usemtl" belong to it; A, B, A makes two groups, A first.
  Parsed p(kTriangle + "f 1 2 3\nusemtl A\nf 1 2 3\nusemtl B\nf 3 2 1\nusemtl A\nf 2 3 1\n", mtl);
  QVERIFY(p.reports.errors.empty());
  QCOMPARE(p.result.groups.size(), size_t(2));
  QCOMPARE(QString::fromStdString(p.result.groups[0]->material_name), QStringLiteral("A"));
  QCOMPARE(p.result.groups[0]->material->diff[0], 1.0);
  QCOMPARE(p.result.groups[0]->polys.CellCount(), size_t(3));
  QCOMPARE(p.result.groups[1]->material->diff[1], 1.0);
  QCOMPARE(p.result.groups[1]->polys.CellCount(), size_t(1));
  QCOMPARE(p.outputs[1].polys.Cell(0)[0], int64_t(2));

  // Without "usemtl" the one group has the first material of the MTL file.
  Parsed q(kTriangle + "f 1 2 3\n", mtl);
  QCOMPARE(q.result.groups.size(), size_t(1));
  QCOMPARE(QString::fromLatin1(q.result.groups[0]->material->name), QStringLiteral("A"));
  QVERIFY(q.result.groups[0]->material_name.empty());

  // A name with a blank defines the material under its first word; "usemtl" with the full name misses it.
  Parsed r(kTriangle + "usemtl my paint\nf 1 2 3\n", "newmtl my paint\nKd 1 1 0\n");
  QCOMPARE(r.reports.Errors(), QStringList{" material 'my paint' appears in OBJ but not MTL file?"});
  QVERIFY(r.result.ok);
  QVERIFY(r.result.groups[0]->material == nullptr);
  QCOMPARE(QString::fromLatin1(r.materials[0]->name), QStringLiteral("my"));
}

void TestLidarObjParser::missingMaterialIsReportedOnce() {
  Parsed p(kTriangle + "usemtl A\nf 1 2 3\nusemtl Z\nf 1 2 3\nusemtl A\nusemtl Z\nf 3 2 1\n", "newmtl A\n");
  QCOMPARE(p.reports.Errors(), QStringList{" material 'Z' appears in OBJ but not MTL file?"});
  QCOMPARE(p.result.groups.size(), size_t(2));
  QVERIFY(p.result.groups[1]->material == nullptr);
  QCOMPARE(p.result.groups[1]->polys.CellCount(), size_t(2));
}

void TestLidarObjParser::sharedAndExpandedOutputs() {
  // Texture and normal indices equal to the vertex indices: every group shares the vertex list and keeps its
  // points and lines.
  const QByteArray attributes = "vt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\n";
  Parsed shared(kTriangle + attributes + "p 1\nl 1 2 3\nf 1/1/1 2/2/2 3/3/3\n");
  QVERIFY(shared.reports.errors.empty());
  const LidarObjOutput& s = shared.outputs[0];
  QVERIFY(s.shared_points && s.shared_tcoords && s.shared_normals);
  QCOMPARE(s.verts.CellCount(), size_t(1));
  QCOMPARE(s.lines.CellCount(), size_t(1));
  QCOMPARE(s.polys.CellCount(), size_t(1));

  // One texture index that differs from its vertex index expands every group: one copied vertex per corner,
  // no points or lines; faces without texture indices are dropped.
  Parsed expanded(
      kTriangle + attributes + "usemtl A\np 1\nl 1 2\nf 1/1/1 2/2/2 3/3/3\nusemtl B\nf 1/3/1 2/2/2 3/1/3\nf 1 2 3\n",
      "newmtl A\nnewmtl B\n");
  QVERIFY(expanded.reports.errors.empty());
  QCOMPARE(expanded.outputs.size(), size_t(2));
  for (const LidarObjOutput& out : expanded.outputs) {
    QVERIFY(!out.shared_points);
    QCOMPARE(out.verts.CellCount() + out.lines.CellCount(), size_t(0));
    QCOMPARE(out.polys.CellCount(), size_t(1));
    QCOMPARE(out.points.size(), size_t(9));
    QCOMPARE(out.tcoords.size(), size_t(6));
    QCOMPARE(out.normals.size(), size_t(9));
  }
  // The second group's first corner carries texture coordinate 3, (0, 1).
  QCOMPARE(expanded.outputs[1].tcoords[0], 0.0f);
  QCOMPARE(expanded.outputs[1].tcoords[1], 1.0f);
}

// Indices are checked when the outputs are built: an element that reaches outside a list is left out and
// reported, the rest of the file is kept.
void TestLidarObjParser::indicesOutsideTheListsAreSkipped_data() {
  QTest::addColumn<QByteArray>("obj");
  QTest::addColumn<int>("kept");
  QTest::addColumn<QString>("error");
  const QString first = QStringLiteral(
      "Skipped %1 elements with indices outside the vertex, texture-coordinate or normal lists, the first at line %2");
  QTest::newRow("vertex beyond") << kTriangle + "f 1 2 3\nf 1 2 4\n" << 1 << first.arg(1).arg(5);
  QTest::newRow("vertex 0") << kTriangle + "f 0 1 2\nf 1 2 3\n" << 1 << first.arg(1).arg(4);
  QTest::newRow("relative index") << kTriangle + "f -1 -2 -3\n" << 0 << first.arg(1).arg(4);
  QTest::newRow("points and lines") << kTriangle + "p 4\nl 1 9\nf 1 2 3\n" << 1 << first.arg(2).arg(4);
  QTest::newRow("texture beyond, expanded") << kTriangle + "vt 0 0\nf 1/1 2/2 3/1\nf 1/1 2/1 3/1\n" << 1
                                            << first.arg(1).arg(5);
  QTest::newRow("normal beyond, expanded") << kTriangle + "vn 0 0 1\nf 1//1 2//1 3//2\nf 1//1 2//1 3//1\n" << 1
                                           << first.arg(1).arg(5);
  QTest::newRow("faces before any vertex") << QByteArray("f 1 2 3\nv 0 0 0\n") << 0 << first.arg(1).arg(1);
}

void TestLidarObjParser::indicesOutsideTheListsAreSkipped() {
  QFETCH(QByteArray, obj);
  QFETCH(int, kept);
  QFETCH(QString, error);
  Parsed p(obj);
  QVERIFY(p.result.ok);
  QCOMPARE(p.reports.Errors(), QStringList{error});
  QCOMPARE(int(p.outputs[0].polys.CellCount()), kept);
  // Whatever is kept refers only to points the output has.
  const LidarObjOutput& out = p.outputs[0];
  const size_t points = out.shared_points ? p.result.PointCount() : out.points.size() / 3;
  for (const int64_t id : out.polys.ids) QVERIFY(id >= 0 && size_t(id) < points);
  for (const int64_t id : out.lines.ids) QVERIFY(id >= 0 && size_t(id) < points);
  for (const int64_t id : out.verts.ids) QVERIFY(id >= 0 && size_t(id) < points);
}

void TestLidarObjParser::crlfFiles() {
  Parsed p("v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nvn 0 0 1\r\nusemtl Red\r\nf 1//1 2//1 3//1\r\nl 1 2\r\n",
           "newmtl Red\r\nKd 1 0 0\r\nd 0.5\r\n");
  QVERIFY(p.reports.errors.empty());
  QCOMPARE(p.result.PointCount(), size_t(3));
  QCOMPARE(QString::fromStdString(p.result.groups[0]->material_name), QStringLiteral("Red"));
  QVERIFY(p.result.groups[0]->material != nullptr);
  QCOMPARE(p.result.groups[0]->material->trans, 0.5);
  QVERIFY(!p.outputs[0].shared_points);  // normal index 1 differs from vertex indices 2 and 3
  QCOMPARE(p.outputs[0].polys.CellCount(), size_t(1));
}

void TestLidarObjParser::longLinesAndNulBytes() {
  // A line longer than 4095 bytes is read as two lines: the numbers after it count one more.
  QByteArray obj = "# " + QByteArray(5000, 'x') + "\nv 1\n";
  Parsed p(obj);
  QCOMPARE(p.reports.Errors(), QStringList{"Error reading 'v' at line 3"});
  // A split vertex line loses its tail: the second part starts with an unknown command and is ignored.
  Parsed q("v 1 2 3" + QByteArray(5000, ' ') + "4\n");
  QVERIFY(q.result.ok);
  QCOMPARE(q.result.PointCount(), size_t(1));
  // A line ends at a NUL byte.
  Parsed r(QByteArray("v 1 2\0 3\n", 9) + kTriangle);
  QCOMPARE(r.reports.Errors(), QStringList{"Error reading 'v' at line 1"});
  Parsed s(kTriangle + QByteArray("f 1 2 3\0 garbage\n", 17));
  QVERIFY(s.result.ok);
  QCOMPARE(s.outputs[0].polys.CellCount(), size_t(1));
}

void TestLidarObjParser::byteOrderMark() {
  // Skipped in the MTL file; in the OBJ file the first line's command is not recognised and is ignored.
  Parsed p("\xEF\xBB\xBFv 9 9 9\n" + kTriangle + "f 1 2 3\n", "\xEF\xBB\xBFnewmtl A\nKd 0 0 1\n");
  QVERIFY(p.reports.errors.empty());
  QCOMPARE(p.result.PointCount(), size_t(3));
  QCOMPARE(QString::fromLatin1(p.materials[0]->name), QStringLiteral("A"));
}

void TestLidarObjParser::continuationLines() {
  Parsed p(kTriangle + "f 1 \\\n 2 \\\n3\nv 0 0 1\n");
  QVERIFY(p.reports.errors.empty());
  QCOMPARE(p.result.groups[0]->polys.CellCount(), size_t(1));
  QCOMPARE(p.result.groups[0]->polys.CellSize(0), size_t(3));
  QCOMPARE(p.result.groups[0]->polys.line_numbers[0], 6);
  QCOMPARE(p.result.PointCount(), size_t(4));
  // A backslash followed by anything but the line end is a bad token.
  Parsed q(kTriangle + "f 1 2 \\ \n3\n");
  QCOMPARE(q.reports.Errors(), QStringList{"Error reading 'f' at line 4"});
}

void TestLidarObjParser::mtlKeywords() {
  Reports reports;
  const LidarObjMaterialList m = Mtl(
      "Kd 1 1 1\n"            // before any newmtl: ignored
      "# newmtl hidden\n"
      "newmtl full\n"
      "Ka 0.1 0.2 0.3\nKd 0.4 0.5 0.6\nKs 0.7 0.8 0.9\nNs 12\nd 0.25\nr 0.5\nsharpness 60\nNi 1.5\nillum 2\n"
      "newmtl short\n"
      "Ka 0.9\nKd\nNs\nd\n"    // missing numbers keep their defaults
      "newmtl\n"              // no name: no material, and what follows is ignored
      "Kd 0 0 0\n"
      "newmtl text\nKd red green blue\n",
      reports);
  QVERIFY(reports.errors.empty());
  QCOMPARE(int(m.size()), 3);
  const LidarOBJImportedMaterial& full = *m[0];
  QCOMPARE(QString::fromLatin1(full.name), QStringLiteral("full"));
  QCOMPARE(full.amb[2], 0.3);
  QCOMPARE(full.diff[1], 0.5);
  QCOMPARE(full.specular[0], 0.7);
  QCOMPARE(full.shiny, 12.0);
  QCOMPARE(full.trans, 0.25);
  QCOMPARE(full.reflect, 0.5);
  QCOMPARE(full.sharpness, 60.0);
  QCOMPARE(full.refract_index, 1.5);
  const LidarOBJImportedMaterial& s = *m[1];
  QCOMPARE(s.amb[0], 0.9);
  QCOMPARE(s.amb[1], 0.2);
  QCOMPARE(s.diff[0], 0.8);
  QCOMPARE(s.shiny, 0.0);
  QCOMPARE(s.trans, 1.0);
  QCOMPARE(s.sharpness, 98.0);
  // Text that is not a number reads as 0.
  QCOMPARE(m[2]->diff[0], 0.0);

  // The default material.
  LidarOBJImportedMaterial d;
  QCOMPARE(QString::fromLatin1(d.name), QStringLiteral("x"));
  QCOMPARE(d.diff[0], 0.8);
  QCOMPARE(d.amb[0], 0.2);
  QCOMPARE(d.specular[0], 1.0);
  QCOMPARE(d.trans, 1.0);
  QCOMPARE(d.texture_filename[0], '\0');
}

void TestLidarObjParser::mtlTexturesAndLongNames() {
  Reports reports;
  std::vector<std::string> asked;
  const LidarObjMaterialList m =
      Mtl("newmtl skin\nmap_Kd wood.png\nmap_kd\nnewmtl other\nmap_kd there.jpg\n", reports, "textures/",
          [&](const std::string& path) {
            asked.push_back(path);
            return path == "textures/there.jpg";
          });
  QCOMPARE(QString::fromLatin1(m[0]->texture_filename), QStringLiteral("wood.png"));
  QCOMPARE(reports.generic.size(), size_t(1));
  QCOMPARE(QString::fromStdString(reports.generic[0]),
           QStringLiteral("mtl file skinrequests texture file that appears not to exist: wood.png; texture path: textures/"));
  QCOMPARE(QString::fromLatin1(m[1]->texture_filename), QStringLiteral("there.jpg"));
  QCOMPARE(int(asked.size()), 4);
  QCOMPARE(QString::fromStdString(LidarObjJoinPath(".", "a.png")), QStringLiteral("./a.png"));
  QCOMPARE(QString::fromStdString(LidarObjJoinPath("", "a.png")), QStringLiteral("a.png"));

  // A line is read 4095 bytes at a time, so a name never reaches the name buffer's limit: the rest of a longer
  // line is read as another line.
  Reports more;
  const LidarObjMaterialList n = Mtl("newmtl " + QByteArray(4088, 'n') + "\nnewmtl " + QByteArray(5000, 'm') + "\n", more);
  QVERIFY(more.errors.empty());
  QCOMPARE(int(n.size()), 2);
  QCOMPARE(int(std::strlen(n[0]->name)), 4088);
  QCOMPARE(int(std::strlen(n[1]->name)), 4095 - 7);
}

void TestLidarObjParser::vertexScaleAndDebugWarning() {
  Reports reports;
  LidarObjMaterialList materials;
  materials.push_back(std::make_unique<LidarOBJImportedMaterial>());
  const QByteArray obj = "v 1 2 3\nusemtl x\nv 4 5 6\n";
  LidarObjParseResult r = LidarObjReadObj(obj.constData(), size_t(obj.size()), materials, 2.0, true, reports.Reporter());
  QCOMPARE(r.points[5], 12.0f);
  QCOMPARE(reports.warnings, std::vector<std::string>{"attempting to add vertices after usemtl ... "});
  Reports quiet;
  LidarObjParseResult s = LidarObjReadObj(obj.constData(), size_t(obj.size()), materials, 1.0005, false, quiet.Reporter());
  QCOMPARE(s.points[5], 6.0f);  // within 0.001 of 1: not scaled
  QVERIFY(quiet.warnings.empty());
}

QTEST_APPLESS_MAIN(TestLidarObjParser)
#include "test_lidar_obj_parser.moc"
