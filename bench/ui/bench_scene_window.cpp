// Sliding window of live frames, 2 sensors at 240,000 points/s each (12,000 points per sensor per 50 ms
// frame): every iteration adds one frame of 24,000 points, drops the oldest beyond the window and renders.
//   BM_SceneWindow/<frames>/<variant>: the main window's path (UpdatePointCloudHandler into OrqScene); 1
//     keeps the start-up view's grid and colour bar, 0 shows the points alone (windows of 10 frames and more
//     at the reduced-detail rate 20, as the display handler sets it), 2 the points alone at full detail;
//     3 and 4 the start-up view without its colour bar or without its grid (where the decor's cost lies).
//   BM_BareVtkWindow/<frames>: a plain VTK window with one poly-data actor per frame.
//   BM_SceneDrag/<frames>/<variant>: the paused view dragged with the left button, one pointer move per
//     iteration through Qt's event queue as the window system delivers it; "renders" is the number of frames
//     the scene showed per move (1 when every move is drawn once). Variant 0 at the display handler's rate (reduced
//     detail from 10 frames), 1 at full detail.
// Real time per iteration is the GUI-thread time per frame; "fps" the frames drawn per second; "add_ms" the
// part of a frame spent before rendering (conversion, upload preparation, trimming).
#include <QApplication>
#include <QMouseEvent>
#include <QSurfaceFormat>
#include <QVTKOpenGLStereoWidget.h>
#include <QWindow>
#include <QVTKOpenGLNativeWidget.h>
#include <benchmark/benchmark.h>
#include <vtkActor.h>
#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkNew.h>
#include <vtkObject.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkRendererCollection.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedCharArray.h>

#include <chrono>
#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "base/memory_pages.h"
#include "scene/orq_scene.h"
#include "ui/update_point_cloud_handler.h"

namespace {
constexpr int kPointsPerFrame = 2 * 12000;
constexpr int kDistinctFrames = 8;
constexpr int kWidth = 1280;
constexpr int kHeight = 800;

const std::vector<std::shared_ptr<DisplayCloud>>& Frames() {
  static std::vector<std::shared_ptr<DisplayCloud>> frames = [] {
    std::vector<std::shared_ptr<DisplayCloud>> out;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> xy(-60.f, 60.f), z(-2.f, 6.f);
    std::uniform_int_distribution<int> c(0, 255);
    for (int f = 0; f < kDistinctFrames; ++f) {
      auto cloud = std::make_shared<DisplayCloud>(kPointsPerFrame);
      for (DisplayPoint& p : *cloud) {
        p.x = xy(rng);
        p.y = xy(rng);
        p.z = z(rng);
        p.rgba = DisplayPoint::Pack(c(rng), c(rng), c(rng), 255);
      }
      out.push_back(cloud);
    }
    return out;
  }();
  return frames;
}

// A scene in `host`, shown at the benchmark's size with the start-up view; the caller deletes it.
OrqScene* ShownScene(QWidget& host) {
  host.resize(kWidth, kHeight);
  auto* scene = new OrqScene(&host, "Viewer");
  scene->widget()->resize(kWidth, kHeight);
  host.show();
  QApplication::processEvents();
  scene->apply_start_up_view();
  return scene;
}

// Makes the prepared frames, in turn, the live source of `handler` (`next`: the count taken so far), with a
// window of `window` frames.
void FeedFrames(UpdatePointCloudHandler& handler, std::size_t* next, int window) {
  DisplayFrameSource source;
  source.lease = [next](std::shared_ptr<DisplayCloud>& cloud, int& slot, std::vector<size_t>&) {
    cloud = Frames()[(*next)++ % Frames().size()];
    slot = 0;
    return 1;
  };
  source.release = [](int) {};
  handler.SetLiveSource(source);
  handler.SetSlidingWindowSize(window);
}

using Clock = std::chrono::steady_clock;

// Renders the scene and waits until the frame is shown (a large frame is drawn in slices over several turns of
// the event loop).
void DrawWhole(OrqScene* scene) {
  const int shown = scene->render_count();
  scene->render();
  while (scene->render_count() == shown) QApplication::processEvents();
  QApplication::processEvents();
}

void BM_SceneWindow(benchmark::State& state) {
  const int window = int(state.range(0));
  // 1 start-up view; 0 points alone; 2 points alone at full detail; 3 start-up view without the colour bar;
  // 4 start-up view without the grid.
  const int variant = int(state.range(1));
  QWidget host;
  OrqScene* scene = ShownScene(host);
  if (variant == 0 || variant == 2 || variant == 4) scene->delete_background_grid();
  if (variant == 0 || variant == 2 || variant == 3) scene->delete_color_bar();
  UpdatePointCloudHandler handler({}, scene);
  std::size_t next = 0;
  FeedFrames(handler, &next, window);
  if (variant == 2) scene->InitFrameUpdateRate(0);
  const auto frame = [&] { QMetaObject::invokeMethod(&handler, "MsgUpdateRealtimePointsBaseFrameHandle"); };
  for (int i = 0; i < window; ++i) frame();
  scene->reset_camera();
  DrawWhole(scene);
  double add_seconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    frame();
    add_seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    DrawWhole(scene);
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["add_ms"] = 1000.0 * add_seconds / double(state.iterations());
  state.counters["points"] = double(handler.ShownPoints());
  // Every frame draws every point of the window.
  state.counters["points_per_s"] = benchmark::Counter(double(handler.ShownPoints()) * double(state.iterations()),
                                                      benchmark::Counter::kIsRate);
  delete scene;
}

void BM_SceneDrag(benchmark::State& state) {
  const int window = int(state.range(0));
  QWidget host;
  OrqScene* scene = ShownScene(host);
  UpdatePointCloudHandler handler({}, scene);
  std::size_t next = 0;
  FeedFrames(handler, &next, window);
  for (int i = 0; i < window; ++i) QMetaObject::invokeMethod(&handler, "MsgUpdateRealtimePointsBaseFrameHandle");
  if (state.range(1) == 1) scene->InitFrameUpdateRate(0);
  scene->reset_camera();
  DrawWhole(scene);
  QWindow* input = qobject_cast<QWindow*>(scene->input_window());
  if (!input) {
    state.SkipWithError("no input window");
    delete scene;
    return;
  }
  const QPoint centre(kWidth / 2, kHeight / 2);
  const auto send = [&](QEvent::Type type, const QPoint& pos, Qt::MouseButtons buttons) {
    QApplication::postEvent(input, new QMouseEvent(type, pos, input->mapToGlobal(pos), Qt::LeftButton, buttons,
                                                   Qt::NoModifier));
    QApplication::processEvents();
    while (scene->is_drawing_frame()) QApplication::processEvents();  // the slices of a large frame
  };
  send(QEvent::MouseButtonPress, centre, Qt::LeftButton);
  const int start = scene->render_count();
  int step = 0, offset = 0;
  for (auto _ : state) {
    offset += (step++ / 25) % 2 ? -6 : 6;  // 150 pixels to the right and back
    send(QEvent::MouseMove, centre + QPoint(offset, 0), Qt::LeftButton);
  }
  const int moved = scene->render_count() - start;
  send(QEvent::MouseButtonRelease, centre, Qt::NoButton);
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["renders"] = double(moved) / double(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["points"] = double(handler.ShownPoints());
  delete scene;
}

void BM_BareVtkWindow(benchmark::State& state) {
  const int window = int(state.range(0));
  QVTKOpenGLNativeWidget widget;
  vtkNew<vtkGenericOpenGLRenderWindow> render_window;
  widget.setRenderWindow(render_window);
  vtkNew<vtkRenderer> renderer;
  render_window->AddRenderer(renderer);
  widget.resize(kWidth, kHeight);
  widget.show();
  QApplication::processEvents();
  std::deque<vtkSmartPointer<vtkActor>> shown;
  std::size_t next = 0;
  const auto frame = [&] {
    const DisplayCloud& cloud = *Frames()[next++ % Frames().size()];
    const vtkIdType n = vtkIdType(cloud.size());
    vtkNew<vtkPoints> points;
    points->SetDataTypeToFloat();
    points->SetNumberOfPoints(n);
    vtkNew<vtkUnsignedCharArray> colors;
    colors->SetNumberOfComponents(3);
    colors->SetNumberOfTuples(n);
    vtkNew<vtkCellArray> vertices;
    vertices->AllocateExact(n, n);
    for (vtkIdType i = 0; i < n; ++i) {
      const DisplayPoint& p = cloud[std::size_t(i)];
      points->SetPoint(i, p.x, p.y, p.z);
      const unsigned char rgb[3] = {p.r(), p.g(), p.b()};
      colors->SetTypedTuple(i, rgb);
      vertices->InsertNextCell(1, &i);
    }
    vtkNew<vtkPolyData> poly;
    poly->SetPoints(points);
    poly->SetVerts(vertices);
    poly->GetPointData()->SetScalars(colors);
    vtkNew<vtkPolyDataMapper> mapper;
    mapper->SetInputData(poly);
    vtkSmartPointer<vtkActor> actor = vtkSmartPointer<vtkActor>::New();
    actor->SetMapper(mapper);
    actor->GetProperty()->SetPointSize(1);
    renderer->AddActor(actor);
    shown.push_back(actor);
    while (int(shown.size()) > window) {
      renderer->RemoveActor(shown.front());
      shown.pop_front();
    }
  };
  for (int i = 0; i < window; ++i) frame();
  renderer->ResetCamera();
  render_window->Render();
  QApplication::processEvents();
  double add_seconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    frame();
    add_seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    render_window->Render();
    widget.update();
    QApplication::processEvents();
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["add_ms"] = 1000.0 * add_seconds / double(state.iterations());
  state.counters["points"] = double(window) * kPointsPerFrame;
}
}  // namespace

BENCHMARK(BM_SceneWindow)->ArgsProduct({{2, 10, 60}, {1, 0, 2}})->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_SceneWindow)->ArgsProduct({{10}, {3, 4}})->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_SceneDrag)->ArgsProduct({{2, 10, 60}, {0}})->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_SceneDrag)->ArgsProduct({{60}, {1}})->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_BareVtkWindow)->Arg(2)->Arg(10)->Arg(60)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

int main(int argc, char** argv) {
  memory_pages::KeepFreedHeapForReuse();        // as the viewer has it
  OrqScene::prepare_default_surface_format();  // as the viewer has it
  QApplication app(argc, argv);
  vtkObject::GlobalWarningDisplayOff();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
