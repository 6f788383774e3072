#pragma once
// The 3D scene of the sensor-model view: a ground grid with 2 m and 4 m distance marks, one model per sensor
// (drawn by a LidarObjOperator chosen by its importer's type), placed by the sensor's extrinsic parameters,
// fields of view on or off, a gradient background and a top-down camera. The host (dock widget or stand-alone
// window) owns the renderer and render window and drives the scene by model name. Metres and degrees; GUI
// thread.
#include <vtkSmartPointer.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

class vtkActor;
class vtkAxesActor;
class vtkFollower;
class vtkLODActor;
class vtkOrientationMarkerWidget;
class vtkRenderWindow;
class vtkRenderWindowInteractor;
class vtkRenderer;
class LidarObjImporter;
class LidarObjOperator;
class LidarVisualizerInteractorStyle;

class LidarVisualizer {
 public:
  LidarVisualizer(vtkRenderer* renderer, vtkRenderWindow* window);
  ~LidarVisualizer();
  LidarVisualizer(const LidarVisualizer&) = delete;
  LidarVisualizer& operator=(const LidarVisualizer&) = delete;

  // Binds the host's interactor to the window and the scene's style (Qt's event loop drives it).
  void SetupInteractor(vtkRenderWindowInteractor* interactor, vtkRenderWindow* window);
  // Gradient background from (r1, g1, b1) at the bottom to (r2, g2, b2) at the top; renders.
  void InitGradientBackgroundColor(double r1, double g1, double b1, double r2, double g2, double b2);
  void SetCoordinateAxisVisible(bool visible);
  // Ground grid and both distance marks; ignored before SetupInteractor.
  void SetGroundGridVisible(bool visible);
  // Fields of view of every model; nothing (not even a render) without models.
  void SetLidarsFovVisible(bool visible);
  void SetLidarFovVisible(std::string name, bool visible);
  // Looks straight down from 20 m with +X up on the screen; renders.
  void ResetCamera();
  // Creates the model `name` from `importer` (ignored for a null importer, an existing name or an unknown
  // importer type); its field of view starts hidden. Does not render.
  void CreateLidar(std::string name, LidarObjImporter* importer);
  void RemoveLidar(std::string name);
  // Places a model: position in metres, angles in degrees. Does not render.
  void SetLidarExtrinsic(std::string name, double x, double y, double z, double roll, double pitch, double yaw);
  // The style's double-click pick: a model's body reports that model's name to the model-pick callback,
  // empty space reports an empty name (all sensors); other props report nothing.
  void LidarPickCallback(vtkActor* actor);

  // Set by the host; receives model names.
  std::function<void(std::string)> lidar_obj_pick_callback_;

  // Views for the hosts and tests.
  LidarObjOperator* GetOperator(const std::string& name) const;
  std::vector<std::string> LidarNames() const;
  vtkActor* GroundGridActor() const;
  vtkFollower* DistanceMark(int i) const;  // 0: "2m", 1: "4m"
  LidarVisualizerInteractorStyle* Style() const;
  vtkRenderer* Renderer() const;
  vtkRenderWindow* RenderWindow() const;
  void Render();

 private:
  void Constructor();
  void InitGroundGrid();
  void InitGridMarker();
  static void ApplyWindowSettings(vtkRenderWindow* window);

  std::map<std::string, LidarObjOperator*> operators_;
  vtkSmartPointer<vtkRenderer> renderer_;
  vtkSmartPointer<vtkRenderWindow> render_window_;
  vtkSmartPointer<LidarVisualizerInteractorStyle> style_;
  vtkSmartPointer<vtkLODActor> ground_grid_;
  vtkSmartPointer<vtkFollower> mark_2m_;
  vtkSmartPointer<vtkFollower> mark_4m_;
  vtkSmartPointer<vtkOrientationMarkerWidget> axes_widget_;
  vtkSmartPointer<vtkAxesActor> axes_;
  vtkRenderWindowInteractor* interactor_ = nullptr;
};
