// The model importer on files written by hand: actors per material group with their materials, missing
// files, parse errors through VTK's error event, textures; the per-type importer and the start-up loader on
// the installed model files.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <vtkActor.h>
#include <vtkActorCollection.h>
#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkMapper.h>
#include <vtkOutputWindow.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkSmartPointer.h>
#include <vtkStringOutputWindow.h>
#include <vtkTexture.h>

#include <sstream>

#include "actor_list.h"
#include "lidar_visualizer/lidar_obj_importer.h"
#include "lidar_visualizer/lidar_obj_importer_impl.h"
#include "lidar_visualizer/lidar_obj_importer_processer.h"
#include "lidar_visualizer/lidar_obj_initer.h"

namespace {

// Collects the texts of VTK's error events of one object.
struct ErrorCatcher {
  // Raw texts in the order they were reported, so a test can compare the whole list and catch
  // extra errors as well as missing ones.
  QStringList texts;
  vtkSmartPointer<vtkCallbackCommand> command = vtkSmartPointer<vtkCallbackCommand>::New();
  explicit ErrorCatcher(vtkObject* object) {
    // The command keeps the bare address of this catcher, so the catcher must stay in place and be
    // alive for as long as the object may report.
    command->SetClientData(this);
    // A lambda without captures converts to the plain function pointer VTK takes, so the catcher
    // comes back through the client data. For an error event the call data is the message as a C
    // string.
    command->SetCallback([](vtkObject*, unsigned long, void* client, void* call) {
      static_cast<ErrorCatcher*>(client)->texts << QString::fromUtf8(static_cast<const char*>(call));
    });
    // Once an object has an observer for this event, VTK hands its errors to the observer instead
    // of the output window. An OutputCatcher would therefore not see them.
    object->AddObserver(vtkCommand::ErrorEvent, command);
  }
  // The reported texts without VTK's frame ("<class> (<address>): ").
  QStringList Bare() const {
    QStringList out;
    for (const QString& t : texts) {
      // Cuts after the first "): ", so "Reader (0x1f): File x not found" becomes "File x not
      // found". Just these three characters go: a message that itself starts with a space keeps
      // it, and a text without the frame stays whole.
      const int colon = t.indexOf(QStringLiteral("): "));
      QString s = colon >= 0 ? t.mid(colon + 3) : t;
      while (s.endsWith(QLatin1Char('\n'))) s.chop(1);
      out << s;
    }
    return out;
  }
};

// Everything VTK writes to its output window while it lives.
struct OutputCatcher {
  vtkSmartPointer<vtkStringOutputWindow> window = vtkSmartPointer<vtkStringOutputWindow>::New();
  // Member initialisers run before the constructor body, so this still gets the window in use
  // before the swap. The smart pointer keeps it alive while it is not the instance.
  vtkSmartPointer<vtkOutputWindow> previous = vtkOutputWindow::GetInstance();
  OutputCatcher() { vtkOutputWindow::SetInstance(window); }
  // Runs on early returns too, so a failed QCOMPARE does not leave later tests writing into this
  // window.
  ~OutputCatcher() { vtkOutputWindow::SetInstance(previous); }
  QString Text() const { return QString::fromStdString(window->GetOutput()); }
};

// Null when the mapper has no input, as after a missing file. Callers that use the result directly
// must expect geometry; after a parse error there is still a data object, but with no points.
vtkPolyData* Geometry(vtkActor* a) { return vtkPolyData::SafeDownCast(a->GetMapper()->GetInputDataObject(0, 0)); }

// The corners of a unit square. OBJ indices count from 1, so faces in the tests may use 1 to 4.
// The four lines also count towards the line number expected in parseErrorsReachTheErrorEvent.
const char* const kTriangles = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n";

}  // namespace

// The tests share one folder and files stay in it from test to test, so a new test needs names of
// its own. The names none.*, gone.* and no-such-folder must never be written, because tests rely
// on their absence.
class TestLidarObjImporter : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void missingFilesGiveOneEmptyActor_data();
  void missingFilesGiveOneEmptyActor();
  void oneActorPerMaterialGroup();
  void defaultMaterials();
  void parseErrorsReachTheErrorEvent();
  void exportsMakeFreshActorsOverSharedGeometry();
  void textures();
  void printSelf();
  void partsByKey();
  void loaderReadsTheInstalledModels();
  void loaderWithoutModelFolder();

 private:
  QString Write(const QString& name, const QByteArray& text);
  vtkSmartPointer<LidarObjImporterImpl> Import(const QString& obj, const QString& mtl);
  // Deletes the folder with its contents when the test object goes.
  QTemporaryDir dir_;
};

// When this check fails, Qt Test skips the test functions, which could not write their files.
void TestLidarObjImporter::initTestCase() { QVERIFY(dir_.isValid()); }

// Returns the full path, or an empty string when the file cannot be opened. An existing file of
// that name is replaced. The file closes on return, so its text is on disk before a reader opens
// it.
QString TestLidarObjImporter::Write(const QString& name, const QByteArray& text) {
  QFile f(dir_.filePath(name));
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return QString();
  f.write(text);
  return f.fileName();
}

// Gives back an importer that has already read its files. A test that needs an error observer or a
// texture path during reading has to build the importer itself.
vtkSmartPointer<LidarObjImporterImpl> TestLidarObjImporter::Import(const QString& obj, const QString& mtl) {
  vtkSmartPointer<LidarObjImporterImpl> importer;
  // New() returns an object that already carries one reference. TakeReference adopts it, whereas a
  // plain assignment would add a second one and leak the importer.
  importer.TakeReference(LidarObjImporterImpl::New());
  importer->SetFileName(obj.toStdString());
  importer->SetFileNameMTL(mtl.toStdString());
  importer->Read();
  return importer;
}

void TestLidarObjImporter::missingFilesGiveOneEmptyActor_data() {
  QTest::addColumn<bool>("obj_exists");
  QTest::addColumn<bool>("mtl_exists");
  QTest::newRow("no OBJ file") << false << true;
  QTest::newRow("no MTL file") << true << false;
}

void TestLidarObjImporter::missingFilesGiveOneEmptyActor() {
  QFETCH(bool, obj_exists);
  QFETCH(bool, mtl_exists);
  // The file that does exist is valid on its own, so the empty actor comes from the missing one
  // alone.
  const QString obj = obj_exists ? Write("m.obj", QByteArray(kTriangles) + "f 1 2 3\n") : dir_.filePath("none.obj");
  const QString mtl = mtl_exists ? Write("m.mtl", "newmtl A\nKd 1 0 0\n") : dir_.filePath("none.mtl");
  // Installed before the import so that messages from reading are caught as well as those from
  // exporting.
  OutputCatcher output;
  auto importer = Import(obj, mtl);
  auto actors = vtkSmartPointer<vtkActorCollection>::New();
  importer->ExportActors(actors);
  const std::vector<vtkActor*> a = Actors(actors);
  QCOMPARE(int(a.size()), 1);
  QVERIFY(a[0]->GetMapper()->GetInputDataObject(0, 0) == nullptr);
  double c[3];
  a[0]->GetProperty()->GetDiffuseColor(c);
  QCOMPARE(c[0], 1.0);  // VTK's default property: no material
  // Green tells white from the red of material A: without an OBJ file, the material that was read
  // is not applied either.
  QCOMPARE(c[1], 1.0);
  QCOMPARE(output.Text(), QString());  // nothing is reported
}

void TestLidarObjImporter::oneActorPerMaterialGroup() {
  const QString mtl = Write("abc.mtl",
                            "newmtl A\nKa 0.1 0.2 0.2\nKd 1 0 0\nKs 0.6 0.8 0\nd 0.5\n"
                            "newmtl B\nKd 0 1 0\nnewmtl C\nKd 0 0 1\n");
  // The first face comes before any usemtl and falls to the first material, A. With the faces of
  // both A groups that makes three polygons for A and one for B; C has no faces and gets no actor.
  const QString obj = Write("abc.obj", QByteArray(kTriangles) +
                                           "f 1 2 3\nusemtl A\nf 2 4 3\nusemtl B\nf 1 2 4\nusemtl A\nf 1 3 4\n");
  auto importer = Import(obj, mtl);
  QCOMPARE(importer->GetProcesser()->GetSuccessParsingFiles(), 1);
  auto actors = vtkSmartPointer<vtkActorCollection>::New();
  importer->ExportActors(actors);
  const std::vector<vtkActor*> a = Actors(actors);
  QCOMPARE(int(a.size()), 2);
  QCOMPARE(Geometry(a[0])->GetNumberOfPolys(), vtkIdType(3));
  QCOMPARE(Geometry(a[1])->GetNumberOfPolys(), vtkIdType(1));
  // A's three faces have nine corners but use four vertices, so corners on the same vertex share a
  // point.
  QCOMPARE(Geometry(a[0])->GetNumberOfPoints(), vtkIdType(4));

  vtkProperty* p = a[0]->GetProperty();
  double c[3];
  p->GetDiffuseColor(c);
  QCOMPARE(c[0], 1.0);
  QCOMPARE(c[1], 0.0);
  p->GetAmbientColor(c);
  // The colour keeps the file's values, while its length goes into the separate coefficient
  // checked below: sqrt(0.01 + 0.04 + 0.04) = 0.3. QCOMPARE allows for rounding in doubles.
  QCOMPARE(c[1], 0.2);
  QCOMPARE(p->GetOpacity(), 0.5);
  QCOMPARE(p->GetSpecular(), 1.0);  // |(0.6, 0.8, 0)|
  QCOMPARE(p->GetAmbient(), 0.3);   // |(0.1, 0.2, 0.2)|
  QCOMPARE(p->GetDiffuse(), 1.0);
  QCOMPARE(p->GetInterpolation(), VTK_PHONG);
  QVERIFY(p->GetLighting());
  a[1]->GetProperty()->GetDiffuseColor(c);
  // Of the three materials only B has green 1, so this also proves which material the second actor
  // got.
  QCOMPARE(c[1], 1.0);
}

void TestLidarObjImporter::defaultMaterials() {
  // An OBJ without "usemtl" and an MTL without materials: one actor with the default material.
  auto importer = Import(Write("plain.obj", QByteArray(kTriangles) + "f 1 2 3\n"), Write("empty.mtl", "# nothing\n"));
  auto actors = vtkSmartPointer<vtkActorCollection>::New();
  importer->ExportActors(actors);
  const std::vector<vtkActor*> a = Actors(actors);
  QCOMPARE(int(a.size()), 1);
  double c[3];
  a[0]->GetProperty()->GetDiffuseColor(c);
  // 0.8 is the importer's default material; VTK's own default would give 1.0, as in the
  // missing-file test. An MTL file without materials is thus treated differently from no MTL file.
  QCOMPARE(c[0], 0.8);
  QCOMPARE(a[0]->GetProperty()->GetOpacity(), 1.0);
  QCOMPARE(Geometry(a[0])->GetNumberOfPolys(), vtkIdType(1));
}

void TestLidarObjImporter::parseErrorsReachTheErrorEvent() {
  const QString mtl = Write("err.mtl", "newmtl A\nnewmtl B\n");
  const QString obj = Write("err.obj", QByteArray(kTriangles) + "usemtl A\nf 1 2 3\nusemtl B\nf 1 2 4\nusemtl Q\nv 1 2\n");
  vtkSmartPointer<LidarObjImporterImpl> importer;
  importer.TakeReference(LidarObjImporterImpl::New());
  importer->SetFileName(obj.toStdString());
  importer->SetFileNameMTL(mtl.toStdString());
  // The processer reports the errors, not the importer, and the observer has to be in place before
  // Read().
  ErrorCatcher errors(importer->GetProcesser());
  importer->Read();
  QCOMPARE(errors.Bare(), QStringList({" material 'Q' appears in OBJ but not MTL file?", "Error reading 'v' at line 10"}));
  QCOMPARE(importer->GetProcesser()->GetSuccessParsingFiles(), 0);
  // One actor per group read so far, each without geometry.
  auto actors = vtkSmartPointer<vtkActorCollection>::New();
  importer->ExportActors(actors);
  const std::vector<vtkActor*> a = Actors(actors);
  // A, B and the unknown Q each count as a group. The faces read before the error are dropped, so
  // no half-read model is shown.
  QCOMPARE(int(a.size()), 3);
  for (vtkActor* actor : a) QCOMPARE(Geometry(actor)->GetNumberOfPoints(), vtkIdType(0));

  // A file name that cannot be opened, and none at all.
  vtkSmartPointer<LidarObjImporterProcesser> p;
  p.TakeReference(LidarObjImporterProcesser::New());
  ErrorCatcher missing(p);
  p->Update();
  p->FileName = dir_.filePath("gone.obj").toStdString();
  // Assigning the member directly leaves the modification time alone; Modified() tells the
  // pipeline that the new name is a change to act on.
  p->Modified();
  p->Update();
  QCOMPARE(missing.Bare(), QStringList({"A FileName must be specified.", "File " + dir_.filePath("gone.obj") + " not found"}));
  // Starts at 0 so that the -1 below can only come from the call.
  int result = 0;
  QVERIFY(p->ParseOBJandMTL(dir_.filePath("gone.mtl").toStdString(), result).empty());
  QCOMPARE(result, -1);
  QCOMPARE(missing.Bare().last(), "Error reading file: " + dir_.filePath("gone.mtl"));
}

void TestLidarObjImporter::exportsMakeFreshActorsOverSharedGeometry() {
  auto importer = Import(Write("two.obj", QByteArray(kTriangles) + "f 1 2 3\n"), Write("two.mtl", "newmtl A\n"));
  auto first = vtkSmartPointer<vtkActorCollection>::New();
  auto second = vtkSmartPointer<vtkActorCollection>::New();
  importer->ExportActors(first);
  importer->ExportActors(second);
  importer->ExportActors(second);  // empties the collection before filling it
  QCOMPARE(second->GetNumberOfItems(), 1);
  // Bare pointers, valid because the two collections keep the actors alive to the end of the test.
  vtkActor* a = Actors(first)[0];
  vtkActor* b = Actors(second)[0];
  QVERIFY(a != b);
  // With its own mapper and property, one exported actor can be recoloured or hidden without
  // changing the other, while the geometry is held once.
  QVERIFY(a->GetMapper() != b->GetMapper());
  QVERIFY(a->GetProperty() != b->GetProperty());
  QCOMPARE(Geometry(a), Geometry(b));
  vtkSmartPointer<vtkActorCollection> none;
  importer->ExportActors(none);  // a null collection is made
  QVERIFY(none && none->GetNumberOfItems() == 1);
}

void TestLidarObjImporter::textures() {
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::red);
  QVERIFY(image.save(dir_.filePath("skin.png")));
  Write("not-an-image.png", "text");
  const QString mtl = Write("tex.mtl", "newmtl A\nmap_Kd skin.png\nnewmtl B\nmap_Kd not-an-image.png\n");
  const QString obj = Write("tex.obj", QByteArray(kTriangles) + "vt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\n"
                                                                "usemtl A\nf 1/1 2/2 3/3\nusemtl B\nf 2/2 4/4 3/3\n");
  vtkSmartPointer<LidarObjImporterImpl> importer;
  importer.TakeReference(LidarObjImporterImpl::New());
  importer->SetFileName(obj.toStdString());
  importer->SetFileNameMTL(mtl.toStdString());
  importer->SetTexturePath(dir_.path().toStdString());
  // The setter adds the closing slash, and the texture file name checked below is this path
  // followed by the name from the MTL file.
  QCOMPARE(QString::fromStdString(importer->GetProcesser()->TexturePath), dir_.path() + "/");
  ErrorCatcher errors(importer->GetProcesser());
  importer->Read();
  // Reading does not open the images: the broken one is reported only after ExportActors, in the
  // comparison further down.
  QVERIFY2(errors.texts.isEmpty(), qPrintable(errors.texts.join('\n')));
  QCOMPARE(QString::fromStdString(importer->GetProcesser()->GetTextureFilename(0)), dir_.filePath("skin.png"));
  auto actors = vtkSmartPointer<vtkActorCollection>::New();
  importer->ExportActors(actors);
  const std::vector<vtkActor*> a = Actors(actors);
  QCOMPARE(int(a.size()), 2);
  QVERIFY(a[0]->GetTexture() != nullptr);
  QVERIFY(!a[0]->GetTexture()->GetInterpolate());
  // A texture that fails to load costs the actor its texture but not its place in the collection.
  QVERIFY(a[1]->GetTexture() == nullptr);
  QCOMPARE(errors.Bare(), QStringList{"Nonexistent texture image type!? imagefile: " + dir_.filePath("not-an-image.png")});
  // Texture coordinates equal to the vertex indices: shared with the points.
  QVERIFY(Geometry(a[0])->GetPointData()->GetTCoords() != nullptr);
}

void TestLidarObjImporter::printSelf() {
  vtkSmartPointer<LidarObjImporterProcesser> p;
  p.TakeReference(LidarObjImporterProcesser::New());
  std::ostringstream os;
  p->PrintSelf(os, vtkIndent(2));
  const QString text = QString::fromStdString(os.str());
  QVERIFY2(text.contains(QStringLiteral("\n  FileName: (none)\n  MTLFileName: (none)\n  TexturePath: .\n")), qPrintable(text));
  QCOMPARE(p->GetVertexScale(), 1.0);
  const vtkMTimeType before = p->GetMTime();
  p->SetVertexScale(1.0);
  // Setting the same value must not count as a change, or the pipeline would read the files again
  // for nothing.
  QCOMPARE(p->GetMTime(), before);
  p->SetVertexScale(2.0);
  QVERIFY(p->GetMTime() > before);
  QVERIFY(p->GetOutput(0) == nullptr);
  QVERIFY(p->GetMaterial(0) == nullptr);
  // An index past the end gives null, just as index 0 does before anything is read.
  QVERIFY(p->GetMaterial(7) == nullptr);
}

void TestLidarObjImporter::partsByKey() {
  const QString a = Write("a.obj", QByteArray(kTriangles) + "f 1 2 3\n");
  // One face more than a.obj, so the polygon count shows which of the two files the key kept.
  const QString b = Write("b.obj", QByteArray(kTriangles) + "f 1 2 3\nf 2 3 4\n");
  const QString mtl = Write("ab.mtl", "newmtl A\n");
  LidarObjImporter importer;
  importer.SetFileName(a.toStdString(), mtl.toStdString(), "model");
  importer.SetFileName(b.toStdString(), mtl.toStdString(), "model");  // ignored: the first files stay
  importer.InitObj("model");
  importer.InitObj("unknown");
  auto actors = vtkSmartPointer<vtkActorCollection>::New();
  // 1 for a known key, -1 for an unknown one. Initialising an unknown key before this did no harm
  // to the known part.
  QCOMPARE(importer.ExportActors(actors, "model"), 1);
  QCOMPARE(Geometry(Actors(actors)[0])->GetNumberOfPolys(), vtkIdType(1));
  vtkActor* kept = Actors(actors)[0];
  QCOMPARE(importer.ExportActors(actors, "fov"), -1);
  QCOMPARE(actors->GetNumberOfItems(), 1);  // untouched
  QCOMPARE(Actors(actors)[0], kept);
}

void TestLidarObjImporter::loaderReadsTheInstalledModels() {
  // The model folder is data/model beside the executable's folder.
  QCOMPARE(LidarObjIniter::ModelFolder(),
           QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath() + "/data/model/");

  // Reads the models from the source tree, so TVK_SOURCE_DIR must be set. The path ends in a
  // slash, like that of ModelFolder().
  const QString folder = qEnvironmentVariable("TVK_SOURCE_DIR") + QStringLiteral("/data/model/");
  OutputCatcher output;
  LidarObjIniter initer;
  initer.InitObj(folder);
  // Missing files are not reported, so this does not prove that they were found; the actor and
  // polygon counts below do.
  QCOMPARE(output.Text(), QString());  // every file parses cleanly
  // The types run from 0 to 5; the numbers just outside give null.
  QVERIFY(initer.GetImporter(-1) == nullptr && initer.GetImporter(6) == nullptr);
  const struct {
    int type;
    std::vector<std::string> fovs;
  } types[] = {{0, {"fov"}}, {1, {"fov_left", "fov_middle", "fov_right"}}, {2, {"fov"}},
               {3, {"fov"}}, {4, {"fov"}}, {5, {"fov"}}};
  for (const auto& t : types) {
    LidarObjImporter* importer = initer.GetImporter(t.type);
    QVERIFY(importer);
    QCOMPARE(importer->GetImporterType(), t.type);
    auto actors = vtkSmartPointer<vtkActorCollection>::New();
    QCOMPARE(importer->ExportActors(actors, "model"), 1);
    // The same collection serves each key in turn. A successful export empties it first, so the
    // count is that of the last key alone.
    QCOMPARE(actors->GetNumberOfItems(), 3);  // housing, window, accent
    for (vtkActor* a : Actors(actors)) QVERIFY(Geometry(a)->GetNumberOfPolys() > 0);
    for (const std::string& key : t.fovs) {
      QCOMPARE(importer->ExportActors(actors, key), 1);
      QCOMPARE(actors->GetNumberOfItems(), 1);
      QVERIFY(Geometry(Actors(actors)[0])->GetNumberOfPolys() > 0);
    }
  }
  auto actors = vtkSmartPointer<vtkActorCollection>::New();
  // Keys belong to one importer: type 1 has three separate fov parts and no plain "fov", and type
  // 0 has no "fov_middle".
  QCOMPARE(initer.GetImporter(1)->ExportActors(actors, "fov"), -1);
  QCOMPARE(initer.GetImporter(0)->ExportActors(actors, "fov_middle"), -1);
}

void TestLidarObjImporter::loaderWithoutModelFolder() {
  OutputCatcher output;
  LidarObjIniter initer;
  initer.InitObj(dir_.filePath("no-such-folder/"));
  QCOMPARE(output.Text(), QString());
  for (int type = 0; type < LidarObjIniter::kImporterCount; ++type) {
    auto actors = vtkSmartPointer<vtkActorCollection>::New();
    // The importers exist and the key is known even when nothing could be read, so a result of 1
    // does not promise geometry.
    QCOMPARE(initer.GetImporter(type)->ExportActors(actors, "model"), 1);
    QCOMPARE(actors->GetNumberOfItems(), 1);
    QVERIFY(Actors(actors)[0]->GetMapper()->GetInputDataObject(0, 0) == nullptr);
  }
}

// Also creates the application object, which applicationDirPath() needs. The moc output is
// included below because the Q_OBJECT class is defined in this source file and must be visible to
// it.
QTEST_MAIN(TestLidarObjImporter)
#include "test_lidar_obj_importer.moc"
