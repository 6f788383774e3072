/*
 * Builds and steers the VTK actors that show one sensor: model parts from the importer, a dashed
 * vertical line, a dashed ground circle and a text label. CreateObj fills the actor collections
 * and records the look of their materials, SetExtrinsic places the actors and redraws the marks,
 * and AddActorToRender hands them to a renderer. The colour and value setters write straight to
 * the actors' properties, and ResetObjProperty puts the recorded look back. RemoveActorFromRender
 * walks the same collections that FreeObj empties, so it has to run first; otherwise the renderer
 * keeps actors this object can no longer find.
 */
#include "lidar_obj_operator.h"

#include <vtkActor.h>
#include <vtkActorCollection.h>
#include <vtkArcSource.h>
#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkLineSource.h>
#include <vtkMath.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>
#include <vtkTexture.h>
#include <vtkUnsignedCharArray.h>
#include <vtkVectorText.h>

#include <cmath>
#include <functional>

#include "lidar_obj_importer.h"

namespace {

constexpr double kLineStep = 0.025;       // one dash segment of the vertical line per 2.5 cm of height
constexpr int kMaxLineResolution = 40000; // 1 km of height; heights beyond draw with coarser dashes
constexpr double kGroundCircleRadius = 0.03;
// Bits 0 and 1 are clear, 2 and 3 are set, and so on in pairs; at two texels per bit that makes
// four clear texels, then four opaque ones, a period of eight.
constexpr unsigned kDashPattern = 0xCCCC;

// A null collection counts as empty. The traversal position lives in a local iterator, not in the
// collection, so a walk started inside `fn` does not disturb this one.
void ForEachActor(vtkActorCollection* actors, const std::function<void(vtkActor*)>& fn) {
  if (actors == nullptr) return;
  vtkCollectionSimpleIterator it;
  actors->InitTraversal(it);
  while (vtkActor* actor = actors->GetNextActor(it)) fn(actor);
}

// The dash texture of a position mark: 32 texels, two per bit of 0xCCCC, opaque white for a set bit and
// transparent for a clear one; texture coordinate i * 0.5 for point i of the mark's geometry.
void ApplyDashTexture(vtkActor* actor, vtkPolyData* geometry) {
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(32, 1, 1);
  image->SetExtent(0, 31, 0, 0, 0, 0);
  image->AllocateScalars(VTK_UNSIGNED_CHAR, 4);
  for (int i = 0; i < 16; ++i) {
    const unsigned char alpha = ((kDashPattern >> i) & 1u) != 0 ? 255 : 0;
    for (int t = 2 * i; t <= 2 * i + 1; ++t) {
      auto* texel = static_cast<unsigned char*>(image->GetScalarPointer(t, 0, 0));
      texel[0] = texel[1] = texel[2] = 255;
      texel[3] = alpha;
    }
  }
  // The geometry must already hold its points; with none, n is 0 and no coordinates are set. A
  // step of 0.5 spans 16 texels, so one segment shows two dashes: on a 2.5 cm segment a dash and a
  // gap are 0.625 cm long each.
  auto tcoords = vtkSmartPointer<vtkDoubleArray>::New();
  tcoords->SetNumberOfComponents(1);
  const vtkIdType n = geometry->GetNumberOfPoints();
  tcoords->SetNumberOfTuples(n);
  for (vtkIdType i = 0; i < n; ++i) tcoords->SetValue(i, double(i) * 0.5);
  geometry->GetPointData()->SetTCoords(tcoords);

  auto texture = vtkSmartPointer<vtkTexture>::New();
  texture->SetInputData(image);
  // Interpolation would blur the hard edges of the dashes. Repeating is needed because the
  // coordinates soon pass 1: point 3 already has 1.5.
  texture->InterpolateOff();
  texture->RepeatOn();
  actor->SetTexture(texture);
}

// The sign is dropped, so a sensor below the ground gets the same dashes: 0.51 m gives 20.4, hence
// 20 segments. The tests for a finite and a small enough value come before the cast, because
// converting a NaN or a too large double to int is undefined.
int LineResolution(double z) {
  const double q = std::fabs(z) / kLineStep;
  if (!std::isfinite(q)) return 1;
  if (q >= kMaxLineResolution) return kMaxLineResolution;
  return int(q);  // VTK raises 0 to 1
}

}  // namespace

// ---- root: marks and label ----

LidarObjOperator::LidarObjOperator(std::string name)
    : name_(std::move(name)),
      vertical_pos_actor_(vtkSmartPointer<vtkActor>::New()),
      ground_pos_actor_(vtkSmartPointer<vtkActor>::New()),
      label_actor_(vtkSmartPointer<vtkActor>::New()) {
  // The label's geometry is made from the name once, here; changing name_ later would not reach
  // it. The two mark actors get no mapper yet and draw nothing until their update methods run.
  auto text = vtkSmartPointer<vtkVectorText>::New();
  text->SetText(name_.c_str());
  auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
  mapper->SetInputConnection(text->GetOutputPort());
  label_actor_->SetMapper(mapper);
  // This turn lasts, because SetExtrinsic changes only the label's position and leaves its
  // orientation alone.
  label_actor_->RotateZ(-90);
  label_actor_->SetScale(kLabelScale, kLabelScale, kLabelScale);
  label_actor_->GetProperty()->SetColor(kMarkColor, kMarkColor, kMarkColor);
}

LidarObjOperator::~LidarObjOperator() = default;

vtkActor* LidarObjOperator::VerticalLineActor() const { return vertical_pos_actor_; }
vtkActor* LidarObjOperator::GroundCircleActor() const { return ground_pos_actor_; }
vtkActor* LidarObjOperator::LabelActor() const { return label_actor_; }

void LidarObjOperator::UpdatePosActors(LidarPosition position) {
  UpdateGroundPosActor(position);
  UpdateVerticalPosActor(position);
}

// The world coordinates go into the line itself and the actor stays at its own origin; setting an
// actor position as well would count the placement twice.
void LidarObjOperator::UpdateVerticalPosActor(LidarPosition p) {
  auto line = vtkSmartPointer<vtkLineSource>::New();
  line->SetPoint1(p.x, p.y, 0);
  line->SetPoint2(p.x, p.y, p.z);
  line->SetResolution(LineResolution(p.z));
  // Has to run before ApplyDashTexture, which needs the points that this creates and attaches its
  // coordinates to this very output.
  line->Update();
  auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
  mapper->SetInputConnection(line->GetOutputPort());
  vertical_pos_actor_->SetMapper(mapper);
  vertical_pos_actor_->GetProperty()->SetLineWidth(0.3f);
  vertical_pos_actor_->GetProperty()->SetColor(kMarkColor, kMarkColor, kMarkColor);
  ApplyDashTexture(vertical_pos_actor_, line->GetOutput());
}

// Unlike the vertical line, the circle is built around the origin and then moved by the actor's
// position, with height 0 whatever p.z is.
void LidarObjOperator::UpdateGroundPosActor(LidarPosition p) {
  double normal[3] = {0, 0, 1};
  double perpendicular[3], other[3];
  vtkMath::Perpendiculars(normal, perpendicular, other, 0);
  auto arc = vtkSmartPointer<vtkArcSource>::New();
  arc->UseNormalAndAngleOn();
  arc->SetCenter(0, 0, 0);
  arc->SetNormal(normal);
  // The arc source takes its radius from the length of the polar vector, so the unit perpendicular
  // is scaled to 0.03.
  arc->SetPolarVector(kGroundCircleRadius * perpendicular[0], kGroundCircleRadius * perpendicular[1],
                      kGroundCircleRadius * perpendicular[2]);
  arc->SetAngle(360);
  // Thirty segments of 12 degrees, with two dashes on each, put 60 dashes around the circle.
  arc->SetResolution(30);
  arc->Update();
  auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
  mapper->SetInputConnection(arc->GetOutputPort());
  ground_pos_actor_->SetMapper(mapper);
  ground_pos_actor_->GetProperty()->SetColor(kMarkColor, kMarkColor, kMarkColor);
  ground_pos_actor_->GetProperty()->SetLineWidth(1.0f);
  ApplyDashTexture(ground_pos_actor_, arc->GetOutput());
  ground_pos_actor_->SetPosition(p.x, p.y, 0);
}

// ---- the body and field-of-view sets ----

void LidarObjOperatorSets::Look::Clear() {
  // The seven lists are emptied together; one left filled would shift its entries against the
  // others at the next Capture.
  diffuse_colors.clear();
  specular_colors.clear();
  ambient_colors.clear();
  opacities.clear();
  speculars.clear();
  ambients.clear();
  diffuses.clear();
}

namespace {

// Appends the look of `actor` to `look`.
void Capture(vtkActor* actor, LidarObjOperatorSets::Look& look) {
  // Adds one entry to each of the seven lists, so they stay equally long. Restore relies on this:
  // it tests the length of one list and indexes them all.
  vtkProperty* p = actor->GetProperty();
  double c[3];
  p->GetDiffuseColor(c);
  look.diffuse_colors.push_back({c[0], c[1], c[2]});
  p->GetSpecularColor(c);
  look.specular_colors.push_back({c[0], c[1], c[2]});
  p->GetAmbientColor(c);
  look.ambient_colors.push_back({c[0], c[1], c[2]});
  look.opacities.push_back(p->GetOpacity());
  look.speculars.push_back(p->GetSpecular());
  look.ambients.push_back(p->GetAmbient());
  look.diffuses.push_back(p->GetDiffuse());
}

}  // namespace

// The number of keys decides how many field-of-view sets the constructor creates. The case numbers
// have to agree with those in Make, whose classes fetch their kind from here.
LidarObjOperatorSets::Kind LidarObjOperatorSets::KindOf(int importer_type) {
  switch (importer_type) {
    case 0: return {0, {"fov"}, 0.0004, true};
    case 1: return {1, {"fov_left", "fov_middle", "fov_right"}, 0.0004, false};
    case 2: return {2, {"fov"}, 0.0008, true};
    case 3: return {3, {"fov"}, 0.0006, true};
    case 4: return {4, {"fov"}, 0.03, true};
    case 5: return {5, {"fov"}, 0.005, true};
    default: return {-1, {}, 0.0, true};  // accepts no model files
  }
}

std::unique_ptr<LidarObjOperatorSets> LidarObjOperatorSets::Make(int importer_type, std::string name) {
  switch (importer_type) {
    case 0: return std::make_unique<LidarObjOperatorCorra>(std::move(name));
    case 1: return std::make_unique<LidarObjOperatorTrimmo>(std::move(name));
    case 2: return std::make_unique<LidarObjOperatorDravo>(std::move(name));
    case 3: return std::make_unique<LidarObjOperatorEssal>(std::move(name));
    case 4: return std::make_unique<LidarObjOperatorBelto>(std::move(name));
    case 5: return std::make_unique<LidarObjOperatorBeltoPro>(std::move(name));
    default: return nullptr;
  }
}

LidarObjOperatorSets::LidarObjOperatorSets(std::string name, Kind kind)
    : LidarObjOperator(std::move(name)), kind_(std::move(kind)), body_actors_(vtkSmartPointer<vtkActorCollection>::New()) {
  // Reads kind_, since the parameter `kind` has been moved from by now. One collection per key
  // keeps fov_actors_[i] paired with kind_.fov_keys[i].
  for (size_t i = 0; i < kind_.fov_keys.size(); ++i) fov_actors_.push_back(vtkSmartPointer<vtkActorCollection>::New());
}

LidarObjOperatorSets::~LidarObjOperatorSets() { LidarObjOperatorSets::FreeObj(); }

vtkActorCollection* LidarObjOperatorSets::BodyActors() const { return body_actors_; }

vtkActorCollection* LidarObjOperatorSets::FovActors(size_t i) const {
  return i < fov_actors_.size() ? fov_actors_[i].Get() : nullptr;
}

// A null importer or one of another type changes nothing and is not reported. New actors come out
// scaled but not placed: the last placement is not applied here, so SetExtrinsic has to follow.
void LidarObjOperatorSets::CreateObj(LidarObjImporter* importer) {
  if (importer == nullptr || importer->GetImporterType() != kind_.importer_type) return;
  CreateBodyActors(importer);
  CreateFovActors(importer);
}

void LidarObjOperatorSets::CreateBodyActors(LidarObjImporter* importer) {
  importer->ExportActors(body_actors_, "model");
  // Clearing first keeps entry i matched to actor i when the model is loaded again.
  body_look_.Clear();
  ForEachActor(body_actors_, [this](vtkActor* actor) {
    actor->SetScale(kBodyScale, kBodyScale, kBodyScale);
    Capture(actor, body_look_);
  });
}

void LidarObjOperatorSets::CreateFovActors(LidarObjImporter* importer) {
  for (size_t i = 0; i < fov_actors_.size(); ++i) importer->ExportActors(fov_actors_[i], kind_.fov_keys[i]);
  fov_look_.Clear();
  for (size_t i = 0; i < fov_actors_.size(); ++i) {
    ForEachActor(fov_actors_[i], [&](vtkActor* actor) {
      actor->SetScale(kind_.fov_scale, kind_.fov_scale, kind_.fov_scale);
      // The opacity is set before Capture, so the recorded look holds 0.2 and not the material's
      // own value; ResetObjProperty therefore returns to 0.2.
      actor->GetProperty()->SetOpacity(kFovOpacity);
      // Every set of one model has the same structure: the first set's look stands for all of them.
      if (i == 0) Capture(actor, fov_look_);
    });
  }
}

// Adding and removing share this walk, so what one puts into a renderer the other takes out,
// provided the collections have not changed in between.
void LidarObjOperatorSets::ForEachActorInOrder(const std::function<void(vtkActor*)>& fn) {
  ForEachActor(body_actors_, fn);
  for (const auto& set : fov_actors_) ForEachActor(set, fn);
  for (vtkActor* mark : {vertical_pos_actor_.Get(), ground_pos_actor_.Get(), label_actor_.Get()}) fn(mark);
}

void LidarObjOperatorSets::AddActorToRender(vtkRenderer* renderer) {
  ForEachActorInOrder([renderer](vtkActor* a) { renderer->AddActor(a); });
  // Overrides visibility that was set directly on the mark actors, which the accessors hand out.
  if (kind_.reapply_mark_visibility) {
    vertical_pos_actor_->SetVisibility(ground_pos_visible_);
    ground_pos_actor_->SetVisibility(ground_pos_visible_);
    label_actor_->SetVisibility(label_visible_);
  }
}

void LidarObjOperatorSets::RemoveActorFromRender(vtkRenderer* renderer) {
  ForEachActorInOrder([renderer](vtkActor* a) { renderer->RemoveActor(a); });
}

// Leaves the marks, the label and the recorded looks in place. A second call finds the collections
// empty and does nothing.
void LidarObjOperatorSets::FreeObj() {
  if (body_actors_) body_actors_->RemoveAllItems();
  for (const auto& set : fov_actors_)
    if (set) set->RemoveAllItems();
}

namespace {

// Puts entry i of `look` back on actor i (actors beyond the captured entries keep their look).
void Restore(vtkActorCollection* actors, const LidarObjOperatorSets::Look& look) {
  size_t i = 0;
  ForEachActor(actors, [&](vtkActor* actor) {
    // The length of this one list stands for all seven. With two entries and three actors, the
    // third actor is left as it is.
    if (i < look.diffuse_colors.size()) {
      vtkProperty* p = actor->GetProperty();
      const LidarColor& d = look.diffuse_colors[i];
      const LidarColor& s = look.specular_colors[i];
      const LidarColor& a = look.ambient_colors[i];
      p->SetDiffuseColor(d.r, d.g, d.b);
      p->SetSpecularColor(s.r, s.g, s.b);
      p->SetAmbientColor(a.r, a.g, a.b);
      p->SetOpacity(look.opacities[i]);
      p->SetSpecular(look.speculars[i]);
      p->SetAmbient(look.ambients[i]);
      p->SetDiffuse(look.diffuses[i]);
    }
    ++i;
  });
}

}  // namespace

// Restores colours, opacity and lighting values; visibility, scale and placement are not touched.
void LidarObjOperatorSets::ResetObjProperty() {
  Restore(body_actors_, body_look_);
  for (const auto& set : fov_actors_) Restore(set, fov_look_);
}

void LidarObjOperatorSets::SetExtrinsic(double roll, double pitch, double yaw, double x, double y, double z) {
  auto place = [&](vtkActor* actor) {
    // The orientation starts again from the model's own: Rz(yaw) Ry(pitch) Rx(roll) applied to the scaled
    // model, whatever was applied before, so repeated placements never accumulate.
    actor->SetOrientation(0, 0, 0);
    // The turns are about the actor's own axes, so their order matters. With yaw 90 and roll 90
    // the model's y axis ends up along world z; with RotateX called first it would point along
    // world -x.
    actor->RotateZ(yaw);
    actor->RotateY(pitch);
    actor->RotateX(roll);
    actor->SetPosition(x, y, z);
  };
  ForEachActor(body_actors_, place);
  for (const auto& set : fov_actors_) ForEachActor(set, place);
  roll_ = roll;
  pitch_ = pitch;
  yaw_ = yaw;
  x_ = x;
  y_ = y;
  z_ = z;
  // Rebuilds the line and the circle, because the line's length and dash count depend on z.
  UpdatePosActors(LidarPosition{x, y, z});
  label_actor_->SetPosition(x + 0.1, y, z);
}

namespace {

using ColorSetter = void (vtkProperty::*)(double, double, double);
using ValueSetter = void (vtkProperty::*)(double);

// The setter is passed as a member pointer. Its three-double signature also selects the right
// overload, since vtkProperty has array versions of the same names.
void SetColorOn(vtkActorCollection* actors, ColorSetter setter, double r, double g, double b) {
  ForEachActor(actors, [&](vtkActor* a) { (a->GetProperty()->*setter)(r, g, b); });
}

// VTK clamps the four values set this way to the range 0 to 1.
void SetValueOn(vtkActorCollection* actors, ValueSetter setter, double v) {
  ForEachActor(actors, [&](vtkActor* a) { (a->GetProperty()->*setter)(v); });
}

}  // namespace

// The body setters change the actors and not body_look_, so ResetObjProperty undoes them.
void LidarObjOperatorSets::SetBodyDiffuseColor(double r, double g, double b) {
  SetColorOn(body_actors_, &vtkProperty::SetDiffuseColor, r, g, b);
}
void LidarObjOperatorSets::SetBodySpecularColor(double r, double g, double b) {
  SetColorOn(body_actors_, &vtkProperty::SetSpecularColor, r, g, b);
}
void LidarObjOperatorSets::SetBodyAmbientColor(double r, double g, double b) {
  SetColorOn(body_actors_, &vtkProperty::SetAmbientColor, r, g, b);
}
void LidarObjOperatorSets::SetBodyOpacity(double v) { SetValueOn(body_actors_, &vtkProperty::SetOpacity, v); }
void LidarObjOperatorSets::SetBodySpecular(double v) { SetValueOn(body_actors_, &vtkProperty::SetSpecular, v); }
void LidarObjOperatorSets::SetBodyAmbient(double v) { SetValueOn(body_actors_, &vtkProperty::SetAmbient, v); }
void LidarObjOperatorSets::SetBodyDiffuse(double v) { SetValueOn(body_actors_, &vtkProperty::SetDiffuse, v); }

// The field-of-view setters treat the sets alike; a model with three of them cannot have one
// coloured alone through these calls.
void LidarObjOperatorSets::SetFovDiffuseColor(double r, double g, double b) {
  for (const auto& set : fov_actors_) SetColorOn(set, &vtkProperty::SetDiffuseColor, r, g, b);
}
void LidarObjOperatorSets::SetFovSpecularColor(double r, double g, double b) {
  for (const auto& set : fov_actors_) SetColorOn(set, &vtkProperty::SetSpecularColor, r, g, b);
}
void LidarObjOperatorSets::SetFovAmbientColor(double r, double g, double b) {
  for (const auto& set : fov_actors_) SetColorOn(set, &vtkProperty::SetAmbientColor, r, g, b);
}
void LidarObjOperatorSets::SetFovOpacity(double v) {
  for (const auto& set : fov_actors_) SetValueOn(set, &vtkProperty::SetOpacity, v);
}
void LidarObjOperatorSets::SetFovSpecular(double v) {
  for (const auto& set : fov_actors_) SetValueOn(set, &vtkProperty::SetSpecular, v);
}
void LidarObjOperatorSets::SetFovAmbient(double v) {
  for (const auto& set : fov_actors_) SetValueOn(set, &vtkProperty::SetAmbient, v);
}
void LidarObjOperatorSets::SetFovDiffuse(double v) {
  for (const auto& set : fov_actors_) SetValueOn(set, &vtkProperty::SetDiffuse, v);
}

// No flag is kept here, so actors loaded afterwards do not take over the setting.
void LidarObjOperatorSets::SetFovVisible(bool visible) {
  for (const auto& set : fov_actors_) ForEachActor(set, [visible](vtkActor* a) { a->SetVisibility(visible); });
}

// Stores the flag along with setting the actors, so that AddActorToRender can apply the same state
// again.
void LidarObjOperatorSets::SetGroundPosVisible(bool visible) {
  vertical_pos_actor_->SetVisibility(visible);
  ground_pos_actor_->SetVisibility(visible);
  ground_pos_visible_ = visible;
}

// True for body actors alone; the fields of view, the marks and the label give false.
// IsItemPresent returns a position counted from 1, with 0 for absent.
bool LidarObjOperatorSets::IsModelActor(vtkActor* actor) {
  return actor != nullptr && body_actors_->IsItemPresent(actor) != 0;
}
