#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <QVBoxLayout>
#include <cstdint>
#include <memory>

#include "app/status_bar_printer.h"
#include "base/status_sink.h"
#include "app/viewer_core.h"
#include "compute/compute_pcl_module.h"
#include "compute/point_computer_manager.h"
#include "files/playback/zub_player.h"
#include "files/tvk/pcl_saver.h"
#include "scene/orq_scene.h"
#include "support/wait_until.h"
#include "ui/update_point_cloud_handler.h"
#include "ui/viewer_mainwindow.h"

Q_DECLARE_METATYPE(std::vector<int>)

namespace {
// A producer's display slot: hands out clouds of the next size in `sizes`, `per_announcement` of them for each
// announcement (then nothing new until the next one), or refuses while busy; counts leases and releases.
struct FakeSlot {
  std::vector<int> sizes;
  // Where the frames of each cloud lie (DisplaySlotRing::Lease); empty: one frame, the whole cloud.
  std::vector<std::vector<std::size_t>> bounds;
  std::size_t next = 0;
  std::size_t end = SIZE_MAX;  // nothing new once `next` reaches it
  bool busy = false;
  int per_announcement = 1;
  uint64_t skipped = 0;  // frames given way so far (DisplayFrameSource::skipped)
  int handed = 0;
  int leases = 0;
  int releases = 0;

  DisplayFrameSource Source() {
    DisplayFrameSource s;
    s.lease = [this](std::shared_ptr<DisplayCloud>& cloud, int& slot, std::vector<size_t>& frame_bounds) {
      if (busy) return -1;
      if (handed == per_announcement || next >= end) {
        handed = 0;
        return 0;
      }
      ++handed;
      const int n = next < sizes.size() ? sizes[next] : 10;
      ++next;
      cloud = std::make_shared<DisplayCloud>(std::size_t(n));
      for (int i = 0; i < n; ++i) (*cloud)[std::size_t(i)] = DisplayPoint{float(i), 1.f, 2.f, DisplayPoint::Pack(255, 0, 0, 255)};
      slot = 3;
      frame_bounds = next - 1 < bounds.size() ? bounds[next - 1] : std::vector<std::size_t>{0, std::size_t(n)};
      ++leases;
      return 1;
    };
    s.release = [this](int slot) {
      QCOMPARE(slot, 3);
      ++releases;
    };
    s.skipped = [this] { return skipped; };
    return s;
  }
};

// The status-bar texts the handler shows, label 1 only.
struct LastStatus : StatusSink {
  QString label1;
  void ShowStatusText(int label, const QString& text) override {
    if (label == 1) label1 = text;
  }
};

QStringList Ids(const QList<PointCloudInfo>& list) {
  QStringList ids;
  for (const PointCloudInfo& info : list) ids << info.cloud_id;
  return ids;
}
}  // namespace

class TestDisplayHandler : public QObject {
  Q_OBJECT
 private:
  static void Frame(UpdatePointCloudHandler& h) { QMetaObject::invokeMethod(&h, "MsgUpdateRealtimePointsBaseFrameHandle"); }
  static void PlayFrame(UpdatePointCloudHandler& h) {
    QMetaObject::invokeMethod(&h, "MsgUpdatePlaybackPointsBaseFrameHandle");
  }

 private slots:
  // Window 2: frames 0, 1, 2 leave "1" and "2"; a refused lease costs one frame and no number.
  void sliding_window_and_busy_slot() {
    OrqScene scene(nullptr);
    UpdatePointCloudHandler handler({}, &scene);
    FakeSlot live;
    live.sizes = {100, 80, 50, 30};
    handler.SetLiveSource(live.Source());
    QSignalSpy repaint(&handler, &UpdatePointCloudHandler::MsgUpdateVtkWidget);
    Frame(handler);
    Frame(handler);
    Frame(handler);
    QCOMPARE(Ids(handler.LiveClouds()), QStringList({"1", "2"}));
    QCOMPARE(handler.ShownPoints(), 80 + 50);
    QVERIFY(!scene.contains_point_cloud("0"));
    QVERIFY(scene.contains_point_cloud("1") && scene.contains_point_cloud("2"));
    QCOMPARE(repaint.size(), 3);
    live.busy = true;
    Frame(handler);
    QCOMPARE(handler.NextCloudNumber(), 3u);
    QCOMPARE(repaint.size(), 3);
    live.busy = false;
    Frame(handler);
    QCOMPARE(Ids(handler.LiveClouds()), QStringList({"2", "3"}));
    QCOMPARE(handler.ShownPoints(), 50 + 30);
    QCOMPARE(live.releases, live.leases);
  }

  // The display fell behind: one announcement takes every frame that waits, oldest first, and repaints once.
  void announcement_takes_every_waiting_frame() {
    OrqScene scene(nullptr);
    UpdatePointCloudHandler handler({}, &scene);
    handler.SetSlidingWindowSize(10);
    FakeSlot play;
    play.sizes = {10, 20, 30, 40};
    play.per_announcement = 3;
    handler.SetPlaybackSource(play.Source());
    QSignalSpy repaint(&handler, &UpdatePointCloudHandler::MsgUpdateVtkWidget);
    PlayFrame(handler);
    QCOMPARE(Ids(handler.PlaybackClouds()), QStringList({"0", "1", "2"}));
    QCOMPARE(handler.ShownPoints(), 10 + 20 + 30);
    QCOMPARE(repaint.size(), 1);
    QCOMPARE(play.releases, play.leases);
  }

  // A composition of several frames (the display was behind by more than the ring's slots) adds a cloud for
  // each of its frames; those its own newer frames push out of the window at once are not drawn, nor the
  // points before its first frame (frames that left the window before the display took them).
  void composition_of_several_frames_adds_each() {
    OrqScene scene(nullptr);
    UpdatePointCloudHandler handler({}, &scene);
    handler.SetSlidingWindowSize(3);
    FakeSlot play;
    play.sizes = {150, 60};
    play.bounds = {{0, 10, 30, 60, 100, 150}, {15, 30, 60}};
    play.per_announcement = 1;
    handler.SetPlaybackSource(play.Source());
    PlayFrame(handler);
    QCOMPARE(Ids(handler.PlaybackClouds()), QStringList({"0", "1", "2"}));
    QCOMPARE(handler.ShownPoints(), 30 + 40 + 50);
    PlayFrame(handler);
    QCOMPARE(Ids(handler.PlaybackClouds()), QStringList({"2", "3", "4"}));
    QCOMPARE(handler.ShownPoints(), 50 + 15 + 30);
    QVERIFY(!scene.contains_point_cloud("1") && scene.contains_point_cloud("4"));
    QCOMPARE(play.releases, play.leases);
  }

  // While the view draws a frame in slices the handler takes no new composition: the frames wait in their ring
  // and join the window once that frame is shown, for the next one, which draws them.
  void frames_wait_for_the_frame_being_drawn() {
    QWidget host;
    host.resize(400, 300);
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scene = new OrqScene(&host);
    layout->addWidget(scene->widget());
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host, test_support::kStallMs));
    QCoreApplication::processEvents();
    UpdatePointCloudHandler handler({}, scene);
    handler.SetSlidingWindowSize(10);
    FakeSlot play;
    play.sizes = {400, 400, 400};
    handler.SetPlaybackSource(play.Source());
    PlayFrame(handler);
    QCOMPARE(play.leases, 1);
    QSignalSpy presented(scene, &OrqScene::MsgFramePresented);
    scene->set_slice_points(100);  // the frame of 400 points goes in four slices
    scene->render();
    QVERIFY(scene->is_drawing_frame());
    PlayFrame(handler);
    QCOMPARE(play.leases, 1);  // waits in the ring
    QCOMPARE(handler.PlaybackClouds().size(), 1);
    TVK_WAIT_VERIFY(presented.size() >= 1 && play.leases == 2);
    QCOMPARE(handler.PlaybackClouds().size(), 2);
    QCOMPARE(handler.ShownPoints(), 800);
    QCOMPARE(play.releases, play.leases);
  }

  // A composition of more points than a turn of the event loop adds (kAddPointsPerTurn) is added over several
  // turns, its lease held meanwhile; the view is repainted once, when the last of its frames is in.
  void large_composition_added_over_turns() {
    OrqScene scene(nullptr);
    UpdatePointCloudHandler handler({}, &scene);
    handler.SetSlidingWindowSize(3);
    const int frame = int(UpdatePointCloudHandler::kAddPointsPerTurn * 3 / 5);
    FakeSlot play;
    play.sizes = {3 * frame};
    play.bounds = {{0, std::size_t(frame), std::size_t(2 * frame), std::size_t(3 * frame)}};
    play.end = 1;
    handler.SetPlaybackSource(play.Source());
    QSignalSpy repaint(&handler, &UpdatePointCloudHandler::MsgUpdateVtkWidget);
    PlayFrame(handler);
    QCOMPARE(handler.PlaybackClouds().size(), 2);  // 1.2 turns' worth: the second frame ends the turn
    QCOMPARE(play.releases, 0);
    QCOMPARE(repaint.size(), 0);
    PlayFrame(handler);  // an announcement meanwhile waits for the turn that goes on
    QCOMPARE(handler.PlaybackClouds().size(), 2);
    TVK_WAIT_VERIFY(repaint.size() == 1);
    QCOMPARE(Ids(handler.PlaybackClouds()), QStringList({"0", "1", "2"}));
    QCOMPARE(handler.ShownPoints(), 3 * frame);
    QCOMPARE(play.releases, play.leases);
    QCOMPARE(play.leases, 1);
  }

  // "points: N" counts what is on the screen; while the live source leaves points out of the view (its threads
  // fell behind by more than the window lasts) the status bar says so, and a source that leaves nothing out
  // shows the plain count.
  void left_out_points_said_while_they_grow() {
    OrqScene scene(nullptr);
    LastStatus status;
    UpdatePointCloudHandler::Services services;
    services.status = &status;
    UpdatePointCloudHandler handler(services, &scene);
    FakeSlot live, play;
    live.sizes = {100, 100, 100};
    uint64_t left_out = 0;
    DisplayFrameSource source = live.Source();
    source.left_out = [&left_out] { return left_out; };
    handler.SetLiveSource(source);
    handler.SetPlaybackSource(play.Source());
    Frame(handler);
    QCOMPARE(status.label1, QString("points: 100"));
    left_out = 500;
    Frame(handler);
    QCOMPARE(status.label1, QString("points: 200 (the computer is behind: 500 points left out of the view)"));
    left_out = 800;
    Frame(handler);
    QCOMPARE(status.label1, QString("points: 200 (the computer is behind: 800 points left out of the view)"));
    QMetaObject::invokeMethod(&handler, "MsgViewerPlayModeChangedHandle", Q_ARG(int, 2));
    PlayFrame(handler);
    QCOMPARE(status.label1, QString("points: 10"));
  }

  // A composition that stayed locked (its writer still filling it) is leased again a little later, without
  // another announcement: the last frames of a recompute still join the window, and the view is drawn with them.
  void busy_composition_taken_without_another_announcement() {
    OrqScene scene(nullptr);
    UpdatePointCloudHandler handler({}, &scene);
    FakeSlot play;
    play.sizes = {100, 80};
    play.per_announcement = 2;
    play.end = 2;
    handler.SetPlaybackSource(play.Source());
    QList<int> shown_at_repaint;
    connect(&handler, &UpdatePointCloudHandler::MsgUpdateVtkWidget, this,
            [&] { shown_at_repaint << handler.ShownPoints(); });
    play.busy = true;
    // The last announcement of a recompute of the window (2 frames) meets the locked composition.
    QMetaObject::invokeMethod(&handler, "MsgUpdatePlaybackRecomputePointsBaseFrameHandle", Q_ARG(int, 2));
    QCOMPARE(handler.PlaybackClouds().size(), 0);
    play.busy = false;
    TVK_WAIT_COMPARE(Ids(handler.PlaybackClouds()), QStringList({"0", "1"}));
    TVK_WAIT_VERIFY(!shown_at_repaint.isEmpty());
    QCOMPARE(shown_at_repaint, QList<int>({180}));
    QCOMPARE(play.releases, play.leases);
  }

  // The count on the status bar is what the view shows: a clear, a change of the window and of the play mode
  // empty the view, and the count with it.
  void count_follows_the_view_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("clear") << "clear";
    QTest::newRow("window") << "window";
    QTest::newRow("play mode") << "play mode";
  }
  void count_follows_the_view() {
    QFETCH(QString, change);
    OrqScene scene(nullptr);
    LastStatus status;
    UpdatePointCloudHandler::Services services;
    services.status = &status;
    UpdatePointCloudHandler handler(services, &scene);
    FakeSlot live;
    live.sizes = {100, 100};
    handler.SetLiveSource(live.Source());
    Frame(handler);
    Frame(handler);
    QCOMPARE(status.label1, QString("points: 200"));
    if (change == "clear")
      handler.ClearPointClouds();
    else if (change == "window")
      handler.SetSlidingWindowSize(60);
    else
      QMetaObject::invokeMethod(&handler, "MsgViewerPlayModeChangedHandle", Q_ARG(int, 0));
    QVERIFY(!scene.contains_point_cloud("0") && !scene.contains_point_cloud("1"));
    QCOMPARE(status.label1, QString("points: 0"));
  }

  // Frames that gave way in the source before the display took them leave a gap between the clouds shown and the
  // ones that follow: while the window is refilled past it (over several turns of the event loop) the scene holds
  // its frames back (a held scene begins none: test_scene_view), so no picture shows the gap; a render asked for
  // meanwhile is drawn once the window is whole.
  void no_frame_shows_a_gap_in_the_window() {
    QWidget host;
    host.resize(400, 300);
    auto* layout = new QVBoxLayout(&host);
    OrqScene scene(&host);
    layout->addWidget(scene.widget());
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host, test_support::kStallMs));
    UpdatePointCloudHandler handler({}, &scene);
    FakeSlot play;
    play.sizes = {10, 10, 10, 10};
    play.per_announcement = 4;
    // Then, after two frames that gave way, four frames of 60,000 points: two of them a turn.
    play.bounds = {{}, {}, {}, {}, {0, 60000, 120000, 180000, 240000}};
    play.sizes.push_back(240000);
    play.end = 4;
    handler.SetPlaybackSource(play.Source());
    handler.SetSlidingWindowSize(4);
    PlayFrame(handler);
    QCOMPARE(handler.PlaybackClouds().size(), 4);
    const int before = scene.render_count();
    scene.render();
    TVK_WAIT_VERIFY(scene.render_count() > before);
    QVERIFY(!scene.frames_held());
    const int frames = scene.render_count();
    play.skipped = 2;
    play.per_announcement = 1;
    play.handed = 0;
    play.end = 5;
    PlayFrame(handler);
    QCOMPARE(Ids(handler.PlaybackClouds()), QStringList({"2", "3", "4", "5"}));  // the gap between "3" and "4"
    QVERIFY2(scene.frames_held(), "the view may begin a frame with the gap");
    scene.render();  // as any other render asked for (a paint, the frames added before) would be
    TVK_WAIT_COMPARE(Ids(handler.PlaybackClouds()), QStringList({"4", "5", "6", "7"}));
    QVERIFY(!scene.frames_held());
    TVK_WAIT_VERIFY(scene.render_count() > frames);  // drawn once the window is whole
    QCOMPARE(play.releases, play.leases);
  }

  // Playback continues the numbering of live frames; window 60 to 2 removes everything shown.
  void numbering_and_window_change() {
    OrqScene scene(nullptr);
    UpdatePointCloudHandler handler({}, &scene);
    FakeSlot live, play;
    handler.SetLiveSource(live.Source());
    handler.SetPlaybackSource(play.Source());
    handler.SetSlidingWindowSize(60);
    for (int i = 0; i < 5; ++i) Frame(handler);
    QMetaObject::invokeMethod(&handler, "MsgViewerPlayModeChangedHandle", Q_ARG(int, 2));
    QCOMPARE(handler.LiveClouds().size(), 0);
    PlayFrame(handler);
    QCOMPARE(Ids(handler.PlaybackClouds()), QStringList({"5"}));
    PlayFrame(handler);
    QCOMPARE(handler.ShownPoints(), 20);
    handler.SetSlidingWindowSize(2);
    QCOMPARE(handler.ShownPoints(), 0);
    QCOMPARE(handler.PlaybackClouds().size(), 0);
    QVERIFY(!scene.contains_point_cloud("5") && !scene.contains_point_cloud("6"));
    QCOMPARE(handler.WindowLength(), 2);
    QCOMPARE(live.releases + play.releases, live.leases + play.leases);
  }

  // The view at rest tells both sources, which give back what they composed; what is shown stays.
  void rest_reaches_both_sources() {
    OrqScene scene(nullptr);
    UpdatePointCloudHandler handler({}, &scene);
    FakeSlot live, play;
    int live_rests = 0, play_rests = 0;
    DisplayFrameSource live_source = live.Source(), play_source = play.Source();
    live_source.at_rest = [&] { ++live_rests; };
    play_source.at_rest = [&] { ++play_rests; };
    handler.SetLiveSource(live_source);
    handler.SetPlaybackSource(play_source);
    Frame(handler);
    emit scene.MsgAtRest();
    QCOMPARE(live_rests, 1);
    QCOMPARE(play_rests, 1);
    QCOMPARE(Ids(handler.LiveClouds()), QStringList({"0"}));
    QVERIFY(scene.contains_point_cloud("0"));
  }

  // A recompute of N frames repaints once, with the N-th.
  void recompute_repaints_once() {
    OrqScene scene(nullptr);
    UpdatePointCloudHandler handler({}, &scene);
    FakeSlot play;
    handler.SetPlaybackSource(play.Source());
    handler.SetSlidingWindowSize(4);
    QSignalSpy repaint(&handler, &UpdatePointCloudHandler::MsgUpdateVtkWidget);
    for (int i = 1; i <= 4; ++i)
      QMetaObject::invokeMethod(&handler, "MsgUpdatePlaybackRecomputePointsBaseFrameHandle", Q_ARG(int, i));
    QCOMPARE(repaint.size(), 1);
    QCOMPARE(handler.PlaybackClouds().size(), 4);
    // The whole window was composed before the first announcement came: that one takes it, the N-th repaints.
    play.per_announcement = 4;
    play.handed = 0;
    play.end = play.next + 4;
    repaint.clear();
    for (int i = 1; i <= 4; ++i)
      QMetaObject::invokeMethod(&handler, "MsgUpdatePlaybackRecomputePointsBaseFrameHandle", Q_ARG(int, i));
    QCOMPARE(repaint.size(), 1);
    QCOMPARE(Ids(handler.PlaybackClouds()), QStringList({"4", "5", "6", "7"}));
  }

  void pick_positions_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<std::vector<int>>("expected");
    QTest::newRow("live") << 1 << std::vector<int>{3, 180};
    QTest::newRow("las does nothing") << 4 << std::vector<int>{};
    QTest::newRow("nothing loaded") << 0 << std::vector<int>{};
  }
  // Clouds "5", "6", "7" of 100, 80 and 50 points; index 3 in "5" and 0 in "7" are positions 3 and 180.
  void pick_positions() {
    QFETCH(int, mode);
    QFETCH(std::vector<int>, expected);
    OrqScene scene(nullptr);
    UpdatePointCloudHandler handler({}, &scene);
    FakeSlot live;
    live.sizes = {1, 1, 1, 1, 1, 100, 80, 50};
    handler.SetLiveSource(live.Source());
    handler.SetSlidingWindowSize(3);
    for (int i = 0; i < 8; ++i) Frame(handler);
    QCOMPARE(Ids(handler.LiveClouds()), QStringList({"5", "6", "7"}));
    OrqAreaPickResult pick;
    pick.count = 3;
    pick.cloud_ids = {"5", "", "7", "5"};
    pick.indices = std::make_shared<const OrqAreaPickResult::Lists>(
        OrqAreaPickResult::Lists{{3}, {9}, {0}, {99}});  // unknown actor and a second list for "5" are ignored
    const PickedPositions positions = handler.PickPositions(pick, mode);
    QCOMPARE(positions.Positions(), expected);
    if (!expected.empty()) QCOMPARE(positions.lists.get(), pick.indices.get());  // shared, not copied
  }

  // A loaded file is one entry at offset 0; the overlay goes with the next frame.
  void loaded_file_and_overlay() {
    OrqScene scene(nullptr);
    UpdatePointCloudHandler handler({}, &scene);
    handler.SetLoadedPointsSource([](DisplayCloud& c) { c.assign(42, DisplayPoint{}); });
    QMetaObject::invokeMethod(&handler, "MsgUpdateLoadPointsHandle");
    QCOMPARE(handler.LoadedFile().cloud_id, QString("Load Points"));
    QCOMPARE(handler.ShownPoints(), 42);
    QVERIFY(scene.contains_point_cloud("Load Points"));
    OrqAreaPickResult pick;
    pick.count = 2;
    pick.cloud_ids = {"Load Points"};
    pick.indices = std::make_shared<const OrqAreaPickResult::Lists>(OrqAreaPickResult::Lists{{7, 41}});
    QCOMPARE(handler.PickPositions(pick, 3).Positions(), (std::vector<int>{7, 41}));
    handler.SetPointSize(3);
    QCOMPARE(handler.PointSize(), 3);
    // The overlay (id "") is removed by the next live frame.
    const DisplayPoint p{};
    scene.add_point_cloud("", &p, 1);
    FakeSlot live;
    handler.SetLiveSource(live.Source());
    Frame(handler);
    QVERIFY(!scene.contains_point_cloud(""));
  }

  // A live change of the window while the display still adds a composition of several frames, its slot leased
  // across turns of the event loop: the display lets go of the slot before the pipeline empties the slots, so
  // the change waits for nothing of its own and every slot is emptied.
  void live_window_change_releases_the_display_first() {
    ViewerCore core{ViewerCore::Bare{}};
    PclSaver saver;
    ComputePclModule compute{nullptr, &saver};
    ZubPlayer player;
    core.saver_ = &saver;
    core.compute_module_ = &compute;
    core.player_ = &player;
    {
      ViewerMainwindow window(MainWindowServices::FromCore());
      UpdatePointCloudHandler& display = *window.DisplayHandler();
      PointComputerManager* pipeline = compute.Manager();
      core.SetPclPlayMode(ViewerCore::kPlayLive);
      // The display leases the pipeline's slot; the composition it finds there stands for three frames of 60,000
      // points, more than one turn adds.
      const auto frames = std::make_shared<DisplayCloud>(std::size_t(180000), DisplayPoint{});
      DisplayFrameSource source;
      source.lease = [&](std::shared_ptr<DisplayCloud>& cloud, int& slot, std::vector<size_t>& bounds) {
        const int leased = pipeline->GetLastBaseWindowPointsControl(cloud, slot, &bounds);
        if (leased == 1) {
          cloud = frames;
          bounds = {0, 60000, 120000, 180000};
        }
        return leased;
      };
      source.release = [&](int slot) { pipeline->ReleaseLastBaseWindowPointsControl(slot); };
      display.SetLiveSource(source);
      display.SetSlidingWindowSize(10);
      pipeline->UpdatePointFrame();  // one composition
      Frame(display);
      QCOMPARE(display.LiveClouds().size(), 2);  // the third frame follows at the next turn: the slot stays leased
      QCOMPARE(pipeline->CompositionsHeld(), 1);
      auto* frame_time = window.findChild<QComboBox*>("comboBox_frame_time");
      QVERIFY(frame_time && frame_time->isEnabled());
      QElapsedTimer change;
      change.start();
      frame_time->setCurrentIndex(4);  // 3000 ms: 60 frames
      const qint64 took = change.elapsed();
      qInfo("the live window change took %lld ms on the GUI thread", took);
      QCOMPARE(display.WindowLength(), 60);
      QVERIFY(display.LiveClouds().isEmpty());
      QCOMPARE(pipeline->CompositionsHeld(), 0);  // the slot the display held was emptied too
      window.close();
    }
    core.Shutdown();
  }

  // In the main window, the running total reaches status-bar label 1.
  void status_text_in_window() {
    ViewerCore core{ViewerCore::Bare{}};
    core.status_bar_printer_ = new StatusBarPrinter;
    {
      ViewerMainwindow window(MainWindowServices::FromCore());
      FakeSlot live;
      live.sizes = {12000, 12000, 12000};
      window.DisplayHandler()->SetLiveSource(live.Source());
      Frame(*window.DisplayHandler());
      TVK_WAIT_COMPARE(window.StatusLabel1()->text(), QString("points: 12000"));
      Frame(*window.DisplayHandler());
      Frame(*window.DisplayHandler());
      TVK_WAIT_COMPARE(window.StatusLabel1()->text(), QString("points: 24000"));
      // File > Clear empties the view, and the count with it.
      QAction* clear = window.findChild<QAction*>("actionClear");
      QVERIFY(clear);
      clear->trigger();
      QCOMPARE(window.DisplayHandler()->ShownPoints(), 0);
      QVERIFY(window.DisplayHandler()->LiveClouds().isEmpty());
      TVK_WAIT_COMPARE(window.StatusLabel1()->text(), QString("points: 0"));
      window.close();
    }
    core.status_bar_printer_->Shutdown();
    delete core.status_bar_printer_;
  }
};

QTEST_MAIN(TestDisplayHandler)
#include "test_display_handler.moc"
