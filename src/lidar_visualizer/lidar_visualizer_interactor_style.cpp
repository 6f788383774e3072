/*
 * Adds a double-click pick to the rubber-band style: the press is picked against renderer_, the
 * actor goes to pick_callback_, and the base class then handles the press as usual.
 */
#include "lidar_visualizer_interactor_style.h"

#include <vtkActor.h>
#include <vtkObjectFactory.h>
#include <vtkPropPicker.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>

vtkStandardNewMacro(LidarVisualizerInteractorStyle);

LidarVisualizerInteractorStyle::LidarVisualizerInteractorStyle() = default;
LidarVisualizerInteractorStyle::~LidarVisualizerInteractorStyle() = default;

void LidarVisualizerInteractorStyle::SetRenderer(vtkSmartPointer<vtkRenderer> renderer) { renderer_ = renderer; }

void LidarVisualizerInteractorStyle::SetRenderWindow(vtkSmartPointer<vtkRenderWindow> window) {
  render_window_ = window;
}

void LidarVisualizerInteractorStyle::OnLeftButtonDown() {
  // Without a renderer or an interactor the press ends here and does not reach the base class.
  if (!renderer_) return;
  vtkRenderWindowInteractor* interactor = GetInteractor();
  if (interactor == nullptr) return;
  const int* position = interactor->GetEventPosition();
  // The repeat count is 0 for a single press and 1 for the second press of a double click.
  if (interactor->GetRepeatCount() > 0) {
    auto picker = vtkSmartPointer<vtkPropPicker>::New();
    picker->Pick(position[0], position[1], 0, renderer_);
    if (pick_callback_) pick_callback_(picker->GetActor());
  }
  vtkInteractorStyleRubberBandPick::OnLeftButtonDown();
}
