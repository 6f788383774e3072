// The per-model operators on the installed model files: placement by extrinsic parameters (matrices, no
// accumulation), the position marks and label, visibility, the captured look and its restoring.
#include <QTest>
#include <vtkActor.h>
#include <vtkActorCollection.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkMapper.h>
#include <vtkMatrix4x4.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>
#include <vtkTexture.h>
#include <vtkTransform.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <typeinfo>

#include "actor_list.h"
#include "lidar_visualizer/lidar_obj_initer.h"
#include "lidar_visualizer/lidar_obj_operator.h"

namespace {

// Every body and field-of-view actor of an operator.
std::vector<vtkActor*> ModelActors(const LidarObjOperatorSets& op) {
  // The order is fixed, bodies first and then the field-of-view sets by index, so the actors of
  // two operators of the same type can be compared pairwise. FovActors() returns null past the
  // last set, which ends the loop.
  std::vector<vtkActor*> out = Actors(op.BodyActors());
  for (size_t i = 0; op.FovActors(i) != nullptr; ++i)
    for (vtkActor* a : Actors(op.FovActors(i))) out.push_back(a);
  return out;
}

// The matrix an actor of scale `s` must have after placement: T(x, y, z) Rz(yaw) Ry(pitch) Rx(roll) S(s).
vtkSmartPointer<vtkMatrix4x4> Expected(double roll, double pitch, double yaw, double x, double y, double z, double s) {
  // vtkTransform premultiplies by default, so the call written last acts on a point first: scale,
  // roll, pitch, yaw and finally the translation. Reordering these calls gives a different matrix.
  auto t = vtkSmartPointer<vtkTransform>::New();
  t->Translate(x, y, z);
  t->RotateZ(yaw);
  t->RotateY(pitch);
  t->RotateX(roll);
  t->Scale(s, s, s);
  auto m = vtkSmartPointer<vtkMatrix4x4>::New();
  // The matrix belongs to the transform, which is released at the end of this function, so the
  // caller gets a copy.
  m->DeepCopy(t->GetMatrix());
  return m;
}

// Compares element by element and returns the largest absolute difference, 0 for equal matrices.
double MaxDifference(vtkMatrix4x4* a, vtkMatrix4x4* b) {
  double d = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) d = std::max(d, std::fabs(a->GetElement(i, j) - b->GetElement(i, j)));
  return d;
}

// Returns null when the actor has no mapper, as the marks have before their first placement, or
// when the mapper's input is not polygon data.
vtkPolyData* Geometry(vtkActor* a) {
  return a->GetMapper() ? vtkPolyData::SafeDownCast(a->GetMapper()->GetInputDataObject(0, 0)) : nullptr;
}

}  // namespace

// The model files are loaded once and shared, while each test makes its own operators, so no
// placement or look carries over between tests. An operator is filled by CreateObj() and then
// placed by SetExtrinsic(); its line, circle and label also work without CreateObj().
class TestLidarObjOperator : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void createsScaledPartsPerType_data();
  void createsScaledPartsPerType();
  void placementFollowsTheExtrinsics_data();
  void placementFollowsTheExtrinsics();
  void repeatedPlacementDoesNotAccumulate();
  void marksAndLabel();
  void lineResolution_data();
  void lineResolution();
  void dashTexture();
  void visibility();
  void restoringTheLook();
  void anotherImporterTypeGivesOnlyMarks();

 private:
  // Holds the importers by index 0 to 5, in the order of the rows in
  // createsScaledPartsPerType_data().
  LidarObjIniter initer_;
};

void TestLidarObjOperator::initTestCase() {
  // TVK_SOURCE_DIR has to name the source tree. If it is unset, the path shrinks to "/data/model/"
  // and the files are looked for there.
  initer_.InitObj(qEnvironmentVariable("TVK_SOURCE_DIR") + QStringLiteral("/data/model/"));
}

// The number of sets and the scale belong to the field of view. The body scale is 0.001 for each
// type and is checked directly in the test.
void TestLidarObjOperator::createsScaledPartsPerType_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<int>("fov_sets");
  QTest::addColumn<double>("fov_scale");
  QTest::newRow("Corra") << 0 << 1 << 0.0004;
  QTest::newRow("Trimmo") << 1 << 3 << 0.0004;
  QTest::newRow("Dravo") << 2 << 1 << 0.0008;
  QTest::newRow("Essal") << 3 << 1 << 0.0006;
  QTest::newRow("Belto") << 4 << 1 << 0.03;
  QTest::newRow("Myrt") << 5 << 1 << 0.005;
}

void TestLidarObjOperator::createsScaledPartsPerType() {
  QFETCH(int, type);
  QFETCH(int, fov_sets);
  QFETCH(double, fov_scale);
  auto op = LidarObjOperatorSets::Make(type, "S1");
  // Made as the operator class of the importer type's model.
  const std::type_info* classes[] = {&typeid(LidarObjOperatorCorra), &typeid(LidarObjOperatorTrimmo),
                                     &typeid(LidarObjOperatorDravo),  &typeid(LidarObjOperatorEssal),
                                     &typeid(LidarObjOperatorBelto),  &typeid(LidarObjOperatorBeltoPro)};
  const LidarObjOperatorSets& made = *op;
  // typeid on a reference to a polymorphic object gives its actual class, so a base or a derived
  // class of the expected one would not pass.
  QVERIFY(typeid(made) == *classes[type]);
  op->CreateObj(initer_.GetImporter(type));
  QCOMPARE(op->BodyActors()->GetNumberOfItems(), 3);
  for (vtkActor* a : Actors(op->BodyActors())) QCOMPARE(a->GetScale()[0], 0.001);
  int sets = 0;
  // Counts the sets up to the first null, so a set too many is noticed as well as a missing one.
  for (size_t i = 0; op->FovActors(i) != nullptr; ++i, ++sets) {
    QCOMPARE(op->FovActors(i)->GetNumberOfItems(), 1);
    for (vtkActor* a : Actors(op->FovActors(i))) {
      QCOMPARE(a->GetScale()[2], fov_scale);
      QCOMPARE(a->GetProperty()->GetOpacity(), 0.2);
    }
  }
  QCOMPARE(sets, fov_sets);
  // The look comes from the materials: one captured entry per body actor and per actor of the first set.
  QCOMPARE(int(op->BodyLook().diffuse_colors.size()), 3);
  QCOMPARE(int(op->FovLook().opacities.size()), 1);
  QCOMPARE(op->FovLook().opacities[0], 0.2);

  // Added to a renderer: bodies, fields of view, then line, circle and label.
  auto renderer = vtkSmartPointer<vtkRenderer>::New();
  op->AddActorToRender(renderer);
  // For Trimmo this is 3 + 3 + 3 = 9 actors, for the other types 3 + 1 + 3 = 7.
  QCOMPARE(renderer->GetActors()->GetNumberOfItems(), 3 + fov_sets + 3);
  QCOMPARE(renderer->GetActors()->GetLastActor(), op->LabelActor());
  op->RemoveActorFromRender(renderer);
  QCOMPARE(renderer->GetActors()->GetNumberOfItems(), 0);
}

void TestLidarObjOperator::placementFollowsTheExtrinsics_data() {
  QTest::addColumn<double>("roll");
  QTest::addColumn<double>("pitch");
  QTest::addColumn<double>("yaw");
  QTest::addColumn<double>("x");
  QTest::addColumn<double>("y");
  QTest::addColumn<double>("z");
  QTest::newRow("position only") << 0.0 << 0.0 << 0.0 << 1.0 << 2.0 << 3.0;
  QTest::newRow("yaw") << 0.0 << 0.0 << 90.0 << -1.5 << 0.25 << 0.8;
  QTest::newRow("all three") << 10.0 << 20.0 << 30.0 << 0.5 << -0.5 << 1.2;
  // Whole matrices are compared because different roll, pitch and yaw triples can describe the
  // same rotation, so angles read back from an actor need not equal those passed in.
  QTest::newRow("large angles") << -170.0 << 85.0 << 359.0 << 0.0 << 0.0 << 0.0;
}

void TestLidarObjOperator::placementFollowsTheExtrinsics() {
  QFETCH(double, roll);
  QFETCH(double, pitch);
  QFETCH(double, yaw);
  QFETCH(double, x);
  QFETCH(double, y);
  QFETCH(double, z);
  // Type 0 has one field-of-view set and type 1 has three, so both layouts are covered.
  for (int type : {0, 1}) {
    auto op = LidarObjOperatorSets::Make(type, "S");
    op->CreateObj(initer_.GetImporter(type));
    op->SetExtrinsic(roll, pitch, yaw, x, y, z);
    for (vtkActor* a : Actors(op->BodyActors()))
      QVERIFY(MaxDifference(a->GetMatrix(), Expected(roll, pitch, yaw, x, y, z, 0.001)) < 1e-9);
    // The fields of view get the same rotation and position as the bodies but keep their own
    // scale, which must survive the placement.
    for (size_t i = 0; op->FovActors(i) != nullptr; ++i)
      for (vtkActor* a : Actors(op->FovActors(i)))
        QVERIFY(MaxDifference(a->GetMatrix(), Expected(roll, pitch, yaw, x, y, z, op->GetKind().fov_scale)) < 1e-9);
  }
}

void TestLidarObjOperator::repeatedPlacementDoesNotAccumulate() {
  auto moved = LidarObjOperatorSets::Make(1, "moved");
  moved->CreateObj(initer_.GetImporter(1));
  // The fixed seed makes the run repeatable. The compiler may evaluate the arguments of the calls
  // below in any order, so a draw can land in a different parameter, but the result must not
  // depend on the earlier placements anyway.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> angle(-180, 180), offset(-5, 5);
  for (int i = 0; i < 500; ++i) moved->SetExtrinsic(angle(random), angle(random), angle(random), offset(random), offset(random), offset(random));
  moved->SetExtrinsic(15, -25, 40, 1, 2, 0.5);
  moved->SetExtrinsic(15, -25, 40, 1, 2, 0.5);  // the same call twice changes nothing
  auto once = LidarObjOperatorSets::Make(1, "once");
  once->CreateObj(initer_.GetImporter(1));
  once->SetExtrinsic(15, -25, 40, 1, 2, 0.5);
  // These are pointers to the live actors, so the lists stay valid for the second comparison and
  // show the matrices after the later placements.
  const std::vector<vtkActor*> a = ModelActors(*moved), b = ModelActors(*once);
  QCOMPARE(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) QVERIFY(MaxDifference(a[i]->GetMatrix(), b[i]->GetMatrix()) < 1e-9);

  // A non-finite angle (a damaged recording) spoils that placement only.
  moved->SetExtrinsic(std::nan(""), 0, 0, 0, 0, 0);
  moved->SetExtrinsic(15, -25, 40, 1, 2, 0.5);
  for (size_t i = 0; i < a.size(); ++i) QVERIFY(MaxDifference(a[i]->GetMatrix(), b[i]->GetMatrix()) < 1e-9);
}

void TestLidarObjOperator::marksAndLabel() {
  auto op = LidarObjOperatorSets::Make(0, "0TFDH7600100101");
  op->CreateObj(initer_.GetImporter(0));
  // Before the first placement: the label at the origin, the marks without geometry.
  QCOMPARE(op->LabelActor()->GetPosition()[0], 0.0);
  // The marks get their geometry in SetExtrinsic(), since the length of the line depends on z.
  QVERIFY(op->VerticalLineActor()->GetMapper() == nullptr);
  QVERIFY(op->GroundCircleActor()->GetMapper() == nullptr);
  QCOMPARE(op->LabelActor()->GetScale()[1], 0.025);
  QCOMPARE(op->LabelActor()->GetOrientation()[2], -90.0);
  double c[3];
  op->LabelActor()->GetProperty()->GetColor(c);
  QCOMPARE(c[0], 0.7);

  op->SetExtrinsic(0, 0, 0, 1, 2, 3);
  for (vtkActor* a : ModelActors(*op)) {
    QCOMPARE(a->GetPosition()[0], 1.0);
    QCOMPARE(a->GetOrientation()[2], 0.0);
  }
  vtkPolyData* line = Geometry(op->VerticalLineActor());
  QVERIFY(line);
  QCOMPARE(line->GetNumberOfPoints(), vtkIdType(121));  // resolution 120: one segment per 2.5 cm
  // VTK orders bounds as xmin, xmax, ymin, ymax, zmin, zmax. The line therefore stands at x 1 and
  // y 2 and runs from the ground at 0 up to the sensor at 3.
  double b[6];
  line->GetBounds(b);
  QCOMPARE(b[0], 1.0);
  QCOMPARE(b[2], 2.0);
  QCOMPARE(b[4], 0.0);
  QCOMPARE(b[5], 3.0);
  QCOMPARE(op->VerticalLineActor()->GetProperty()->GetLineWidth(), 0.3f);
  vtkPolyData* circle = Geometry(op->GroundCircleActor());
  QVERIFY(circle);
  QCOMPARE(circle->GetNumberOfPoints(), vtkIdType(31));
  for (vtkIdType k = 0; k < circle->GetNumberOfPoints(); ++k) {
    const double* p = circle->GetPoint(k);
    // The circle's points lie around the origin with radius 0.03. The actor's position moves them
    // under the sensor, to (1, 2, 0), and the height of 3 is left out.
    QVERIFY(std::fabs(std::hypot(p[0], p[1]) - 0.03) < 1e-9);
    QCOMPARE(p[2], 0.0);
  }
  QCOMPARE(op->GroundCircleActor()->GetPosition()[0], 1.0);
  QCOMPARE(op->GroundCircleActor()->GetPosition()[1], 2.0);
  QCOMPARE(op->GroundCircleActor()->GetPosition()[2], 0.0);
  const double* label = op->LabelActor()->GetPosition();
  // The label stands 0.1 beside the sensor along x, at 1 + 0.1. The small tolerance allows for
  // rounding in that sum.
  QVERIFY(std::fabs(label[0] - 1.1) < 1e-12);
  QCOMPARE(label[1], 2.0);
  QCOMPARE(label[2], 3.0);
  QCOMPARE(op->LabelActor()->GetOrientation()[2], -90.0);  // the label is not turned
  // A yaw of 45 degrees turns the model, but the label keeps its fixed -90.
  op->SetExtrinsic(0, 0, 45, 1, 2, 3);
  QCOMPARE(op->LabelActor()->GetOrientation()[2], -90.0);
}

void TestLidarObjOperator::lineResolution_data() {
  QTest::addColumn<double>("z");
  QTest::addColumn<int>("points");
  // A line has one point more than it has segments. A height of 0 still gets one segment, hence 2
  // points.
  QTest::newRow("on the ground") << 0.0 << 2;
  // The height counts without its sign: 0.5 / 0.025 = 20 segments, so 21 points.
  QTest::newRow("below the ground") << -0.5 << 21;
  // In floating point, 0.075 / 0.025 comes out slightly under 3, and the fraction is cut off,
  // which leaves 2 segments and 3 points.
  QTest::newRow("just below three steps") << 0.075 << 3;
  // The number of segments stops at 40000, which is reached at 40000 x 0.025 = 1000. Without the
  // limit, a damaged height could ask for an enormous number of points.
  QTest::newRow("a kilometre and more") << 1.0e9 << 40001;
  // NaN falls back to the minimum of one segment.
  QTest::newRow("not a number") << std::nan("") << 2;
}

void TestLidarObjOperator::lineResolution() {
  QFETCH(double, z);
  QFETCH(int, points);
  LidarObjOperatorEssal op("E");
  op.SetExtrinsic(0, 0, 0, 0, 0, z);
  QCOMPARE(Geometry(op.VerticalLineActor())->GetNumberOfPoints(), vtkIdType(points));
  // Below the ground the sensor is the lower end of the line, so z is the minimum of the bounds.
  if (z < 0) {
    double b[6];
    Geometry(op.VerticalLineActor())->GetBounds(b);
    QCOMPARE(b[4], z);
  }
}

void TestLidarObjOperator::dashTexture() {
  LidarObjOperatorBelto op("B");
  // The marks have no geometry before a placement, and the texture coordinates checked below are
  // part of it.
  op.SetExtrinsic(0, 0, 0, 0, 0, 1);
  for (vtkActor* mark : {op.VerticalLineActor(), op.GroundCircleActor()}) {
    vtkTexture* texture = mark->GetTexture();
    QVERIFY(texture);
    // Interpolation would blur the edges between dashes and gaps. Repeating is needed because the
    // texture coordinates run past 1.
    QVERIFY(!texture->GetInterpolate());
    QVERIFY(texture->GetRepeat());
    auto* image = vtkImageData::SafeDownCast(texture->GetInputDataObject(0, 0));
    QVERIFY(image);
    QCOMPARE(image->GetDimensions()[0], 32);
    QCOMPARE(image->GetNumberOfScalarComponents(), 4);
    // 0xCCCC: two clear bits, two set bits, ... each bit two texels wide.
    for (int t = 0; t < 32; ++t) {
      const auto* texel = static_cast<unsigned char*>(image->GetScalarPointer(t, 0, 0));
      // Bit t / 2 decides texel t. Texels 0 to 3 use the clear bits 0 and 1 and are transparent, 4
      // to 7 use the set bits 2 and 3 and are opaque, and so on every 8 texels.
      const bool opaque = ((0xCCCC >> (t / 2)) & 1) != 0;
      QCOMPARE(int(texel[3]), opaque ? 255 : 0);
      QCOMPARE(int(texel[0]), 255);
    }
    vtkDataArray* tcoords = Geometry(mark)->GetPointData()->GetTCoords();
    QVERIFY(tcoords);
    QCOMPARE(tcoords->GetNumberOfTuples(), Geometry(mark)->GetNumberOfPoints());
    // The coordinate grows by 0.5 per point, so point 3 has 1.5 and the pattern of 32 texels
    // covers two segments.
    QCOMPARE(tcoords->GetTuple1(3), 1.5);
  }
}

void TestLidarObjOperator::visibility() {
  auto renderer = vtkSmartPointer<vtkRenderer>::New();
  LidarObjOperatorCorra corra("C");
  corra.CreateObj(initer_.GetImporter(0));
  corra.SetExtrinsic(0, 0, 0, 0, 0, 1);
  corra.SetFovVisible(false);
  for (vtkActor* a : Actors(corra.FovActors(0))) QVERIFY(!a->GetVisibility());
  for (vtkActor* a : Actors(corra.BodyActors())) QVERIFY(a->GetVisibility());
  // This switch covers the line and the circle. The label is not part of it and stays visible.
  corra.SetGroundPosVisible(false);
  QVERIFY(!corra.VerticalLineActor()->GetVisibility());
  QVERIFY(!corra.GroundCircleActor()->GetVisibility());
  QVERIFY(corra.LabelActor()->GetVisibility());
  // Re-added, a single-field-of-view operator applies its flags to the marks again.
  corra.VerticalLineActor()->SetVisibility(true);
  corra.AddActorToRender(renderer);
  QVERIFY(!corra.VerticalLineActor()->GetVisibility());

  // The three-head operator leaves them as they are.
  LidarObjOperatorTrimmo trimmo("T");
  trimmo.CreateObj(initer_.GetImporter(1));
  trimmo.SetGroundPosVisible(false);
  trimmo.VerticalLineActor()->SetVisibility(true);
  trimmo.AddActorToRender(renderer);
  QVERIFY(trimmo.VerticalLineActor()->GetVisibility());
  trimmo.SetFovVisible(true);
  for (size_t i = 0; i < 3; ++i)
    for (vtkActor* a : Actors(trimmo.FovActors(i))) QVERIFY(a->GetVisibility());

  // Only body actors are model actors.
  for (vtkActor* a : Actors(trimmo.BodyActors())) QVERIFY(trimmo.IsModelActor(a));
  for (size_t i = 0; i < 3; ++i)
    for (vtkActor* a : Actors(trimmo.FovActors(i))) QVERIFY(!trimmo.IsModelActor(a));
  for (vtkActor* a : {trimmo.VerticalLineActor(), trimmo.GroundCircleActor(), trimmo.LabelActor()})
    QVERIFY(!trimmo.IsModelActor(a));
  // Another operator's bodies do not count, so a picked actor can be matched to the one operator
  // it belongs to.
  for (vtkActor* a : Actors(corra.BodyActors())) QVERIFY(!trimmo.IsModelActor(a));
  QVERIFY(!trimmo.IsModelActor(nullptr));
}

void TestLidarObjOperator::restoringTheLook() {
  LidarObjOperatorDravo op("D");
  op.CreateObj(initer_.GetImporter(2));
  // The original colours come from the model files, so they are noted here instead of being
  // written into the test as constants.
  std::vector<std::array<double, 3>> before;
  for (vtkActor* a : Actors(op.BodyActors())) {
    std::array<double, 3> c;
    a->GetProperty()->GetDiffuseColor(c.data());
    before.push_back(c);
  }
  op.SetBodyDiffuseColor(1, 0, 0);
  op.SetBodyOpacity(0.3);
  op.SetFovOpacity(0.8);
  op.SetFovDiffuseColor(0, 0, 1);
  for (vtkActor* a : Actors(op.FovActors(0))) QCOMPARE(a->GetProperty()->GetOpacity(), 0.8);
  // Goes back to the look captured in CreateObj(): the noted colours and opacity 1 for the bodies,
  // and 0.2 for the field of view.
  op.ResetObjProperty();
  size_t i = 0;
  for (vtkActor* a : Actors(op.BodyActors())) {
    double c[3];
    a->GetProperty()->GetDiffuseColor(c);
    QCOMPARE(c[0], before[i][0]);
    QCOMPARE(c[2], before[i][2]);
    QCOMPARE(a->GetProperty()->GetOpacity(), 1.0);
    ++i;
  }
  for (vtkActor* a : Actors(op.FovActors(0))) QCOMPARE(a->GetProperty()->GetOpacity(), 0.2);

  // The three-head operator gives every set the look captured from the left one.
  LidarObjOperatorTrimmo trimmo("T");
  trimmo.CreateObj(initer_.GetImporter(1));
  // Changes one property in the right set and another in the middle one, while the left set stays
  // untouched. After the reset both must agree with the left set.
  Actors(trimmo.FovActors(2))[0]->GetProperty()->SetDiffuseColor(1, 1, 0);
  Actors(trimmo.FovActors(1))[0]->GetProperty()->SetSpecular(0.9);
  trimmo.ResetObjProperty();
  double left[3], right[3];
  Actors(trimmo.FovActors(0))[0]->GetProperty()->GetDiffuseColor(left);
  Actors(trimmo.FovActors(2))[0]->GetProperty()->GetDiffuseColor(right);
  QCOMPARE(right[0], left[0]);
  QCOMPARE(right[2], left[2]);
  QCOMPARE(Actors(trimmo.FovActors(1))[0]->GetProperty()->GetSpecular(),
           Actors(trimmo.FovActors(0))[0]->GetProperty()->GetSpecular());

  // Freed sets are empty; the look stays captured.
  trimmo.FreeObj();
  QCOMPARE(trimmo.BodyActors()->GetNumberOfItems(), 0);
  // A freed set is an empty collection, not null, so loops that run until FovActors() returns null
  // still work.
  QCOMPARE(trimmo.FovActors(2)->GetNumberOfItems(), 0);
  QCOMPARE(int(trimmo.BodyLook().diffuse_colors.size()), 3);
}

void TestLidarObjOperator::anotherImporterTypeGivesOnlyMarks() {
  LidarObjOperatorEssal op("E");
  // Importer 4 does not belong to this operator, whose own is 3. CreateObj() then adds no actors,
  // but the collections exist and can be asked for their size.
  op.CreateObj(initer_.GetImporter(4));  // Belto files
  QCOMPARE(op.BodyActors()->GetNumberOfItems(), 0);
  QCOMPARE(op.FovActors(0)->GetNumberOfItems(), 0);
  // The marks do not depend on the model files, so the circle and the label still follow the
  // placement.
  op.SetExtrinsic(0, 0, 30, 2, 1, 0.5);
  QCOMPARE(op.GroundCircleActor()->GetPosition()[0], 2.0);
  QCOMPARE(op.LabelActor()->GetPosition()[1], 1.0);
  // These two calls have no model actors to work on and must simply return; the test passes if
  // they do.
  op.SetFovVisible(true);
  op.ResetObjProperty();
}

QTEST_MAIN(TestLidarObjOperator)
#include "test_lidar_obj_operator.moc"
