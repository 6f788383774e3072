#pragma once
// Render layer of the sensor-model view (included only by this folder's sources and its tests): the rubber-band
// pick style with a prop pick on a double click.
#include <vtkInteractorStyleRubberBandPick.h>
#include <vtkSmartPointer.h>

#include <functional>

class vtkActor;
class vtkRenderer;
class vtkRenderWindow;

class LidarVisualizerInteractorStyle : public vtkInteractorStyleRubberBandPick {
 public:
  static LidarVisualizerInteractorStyle* New();
  vtkTypeMacro(LidarVisualizerInteractorStyle, vtkInteractorStyleRubberBandPick)

  void Initialize() {}
  void SetRenderer(vtkSmartPointer<vtkRenderer> renderer);
  void SetRenderWindow(vtkSmartPointer<vtkRenderWindow> window);

  // The second press of a double click picks the prop under the cursor and reports its actor (null when
  // nothing was hit); every press then does what the rubber-band style does.
  void OnLeftButtonDown() override;

  std::function<void(vtkActor*)> pick_callback_;

 protected:
  LidarVisualizerInteractorStyle();
  ~LidarVisualizerInteractorStyle() override;

 private:
  LidarVisualizerInteractorStyle(const LidarVisualizerInteractorStyle&) = delete;
  void operator=(const LidarVisualizerInteractorStyle&) = delete;

  vtkSmartPointer<vtkRenderer> renderer_;
  vtkSmartPointer<vtkRenderWindow> render_window_;
};
