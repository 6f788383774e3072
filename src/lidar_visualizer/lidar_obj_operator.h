#pragma once
// Drawing of one sensor in the sensor-model view: the body and field-of-view actors from the model files
// (LidarObjImporter), a dashed vertical line from the ground up to the sensor, a dashed circle on the ground
// below it and a label with its name. Metres and degrees; GUI thread.
#include <vtkSmartPointer.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class vtkActor;
class vtkActorCollection;
class vtkRenderer;
class LidarObjImporter;

struct LidarPosition {
  double x = 0, y = 0, z = 0;
};

struct LidarColor {
  double r = 0, g = 0, b = 0;
};

class LidarObjOperator {
 public:
  explicit LidarObjOperator(std::string name);
  virtual ~LidarObjOperator();
  LidarObjOperator(const LidarObjOperator&) = delete;
  LidarObjOperator& operator=(const LidarObjOperator&) = delete;

  virtual void CreateObj(LidarObjImporter* importer) = 0;
  virtual void AddActorToRender(vtkRenderer* renderer) = 0;
  virtual void RemoveActorFromRender(vtkRenderer* renderer) = 0;
  virtual void FreeObj() = 0;
  virtual void ResetObjProperty() = 0;
  // Turns and places every actor: roll, pitch, yaw in degrees, x, y, z in metres.
  virtual void SetExtrinsic(double roll, double pitch, double yaw, double x, double y, double z) = 0;
  virtual void SetBodyDiffuseColor(double r, double g, double b) = 0;
  virtual void SetBodySpecularColor(double r, double g, double b) = 0;
  virtual void SetBodyAmbientColor(double r, double g, double b) = 0;
  virtual void SetBodyOpacity(double value) = 0;
  virtual void SetBodySpecular(double value) = 0;
  virtual void SetBodyAmbient(double value) = 0;
  virtual void SetBodyDiffuse(double value) = 0;
  virtual void SetFovDiffuseColor(double r, double g, double b) = 0;
  virtual void SetFovSpecularColor(double r, double g, double b) = 0;
  virtual void SetFovAmbientColor(double r, double g, double b) = 0;
  virtual void SetFovOpacity(double value) = 0;
  virtual void SetFovSpecular(double value) = 0;
  virtual void SetFovAmbient(double value) = 0;
  virtual void SetFovDiffuse(double value) = 0;
  virtual void SetFovVisible(bool visible) = 0;
  virtual void SetGroundPosVisible(bool visible) = 0;
  virtual bool IsModelActor(vtkActor* actor) = 0;
  virtual void CreateBodyActors(LidarObjImporter* importer) = 0;
  virtual void CreateFovActors(LidarObjImporter* importer) = 0;

  void UpdatePosActors(LidarPosition position);
  void UpdateGroundPosActor(LidarPosition position);
  void UpdateVerticalPosActor(LidarPosition position);

  const std::string& Name() const { return name_; }
  vtkActor* VerticalLineActor() const;
  vtkActor* GroundCircleActor() const;
  vtkActor* LabelActor() const;

  static constexpr double kMarkColor = 0.7;  // grey of the label and both marks
  static constexpr double kLabelScale = 0.025;

 protected:
  bool label_visible_ = true;
  bool ground_pos_visible_ = true;
  std::string name_;
  vtkSmartPointer<vtkActor> vertical_pos_actor_;
  vtkSmartPointer<vtkActor> ground_pos_actor_;
  vtkSmartPointer<vtkActor> label_actor_;
};

// What the six operator classes share: one body set and one or more field-of-view sets (by part key), the
// captured look of their actors and the last placement. The classes differ only in their kind: the importer
// type they accept, their field-of-view keys and scale, and whether adding to a renderer re-applies the marks'
// visibility.
class LidarObjOperatorSets : public LidarObjOperator {
 public:
  struct Kind {
    int importer_type;
    std::vector<std::string> fov_keys;
    double fov_scale;
    bool reapply_mark_visibility;  // AddActorToRender sets the marks' and label's visibility from the flags
  };
  static constexpr double kBodyScale = 0.001;
  static constexpr double kFovOpacity = 0.2;

  ~LidarObjOperatorSets() override;

  // The kind of the operator of an importer type's model files: 0 Corra, 1 the three-head Trimmo (fields of
  // view left, middle and right; only the left set's look is captured, and adding to a renderer leaves the
  // marks' visibility as it is), 2 Dravo, 3 Essal, 4 Belto, 5 Myrt; for another type a kind that accepts no
  // model files.
  static Kind KindOf(int importer_type);
  // The operator class of an importer type (LidarObjOperatorCorra for 0, and so on); null for another type.
  static std::unique_ptr<LidarObjOperatorSets> Make(int importer_type, std::string name);

  void CreateObj(LidarObjImporter* importer) override;
  void AddActorToRender(vtkRenderer* renderer) override;
  void RemoveActorFromRender(vtkRenderer* renderer) override;
  void FreeObj() override;
  void ResetObjProperty() override;
  void SetExtrinsic(double roll, double pitch, double yaw, double x, double y, double z) override;
  void SetBodyDiffuseColor(double r, double g, double b) override;
  void SetBodySpecularColor(double r, double g, double b) override;
  void SetBodyAmbientColor(double r, double g, double b) override;
  void SetBodyOpacity(double value) override;
  void SetBodySpecular(double value) override;
  void SetBodyAmbient(double value) override;
  void SetBodyDiffuse(double value) override;
  void SetFovDiffuseColor(double r, double g, double b) override;
  void SetFovSpecularColor(double r, double g, double b) override;
  void SetFovAmbientColor(double r, double g, double b) override;
  void SetFovOpacity(double value) override;
  void SetFovSpecular(double value) override;
  void SetFovAmbient(double value) override;
  void SetFovDiffuse(double value) override;
  void SetFovVisible(bool visible) override;
  void SetGroundPosVisible(bool visible) override;
  bool IsModelActor(vtkActor* actor) override;
  void CreateBodyActors(LidarObjImporter* importer) override;
  void CreateFovActors(LidarObjImporter* importer) override;

  const Kind& GetKind() const { return kind_; }
  vtkActorCollection* BodyActors() const;
  // The field-of-view set of kind().fov_keys[i], or null.
  vtkActorCollection* FovActors(size_t i) const;

 public:
  // The look of a set of actors as their materials gave it, entry i for actor i.
  struct Look {
    std::vector<LidarColor> diffuse_colors, specular_colors, ambient_colors;
    std::vector<double> opacities, speculars, ambients, diffuses;
    void Clear();
  };
  const Look& BodyLook() const { return body_look_; }
  const Look& FovLook() const { return fov_look_; }

 protected:
  LidarObjOperatorSets(std::string name, Kind kind);

  // Body actors, field-of-view sets in key order, then the vertical line, the ground circle and the label.
  void ForEachActorInOrder(const std::function<void(vtkActor*)>& fn);

  Kind kind_;
  Look body_look_;
  Look fov_look_;
  vtkSmartPointer<vtkActorCollection> body_actors_;
  std::vector<vtkSmartPointer<vtkActorCollection>> fov_actors_;
  double x_ = 0, y_ = 0, z_ = 0, roll_ = 0, pitch_ = 0, yaw_ = 0;  // last placement
};

// The operator class of the model files of one importer type.
template <int kImporterType>
class LidarObjOperatorOf : public LidarObjOperatorSets {
 public:
  explicit LidarObjOperatorOf(std::string name) : LidarObjOperatorSets(std::move(name), KindOf(kImporterType)) {}
};
using LidarObjOperatorCorra = LidarObjOperatorOf<0>;
using LidarObjOperatorTrimmo = LidarObjOperatorOf<1>;
using LidarObjOperatorDravo = LidarObjOperatorOf<2>;
using LidarObjOperatorEssal = LidarObjOperatorOf<3>;
using LidarObjOperatorBelto = LidarObjOperatorOf<4>;
using LidarObjOperatorBeltoPro = LidarObjOperatorOf<5>;  // draws the Myrt model files
