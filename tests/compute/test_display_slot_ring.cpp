#include <QTest>
#include <atomic>
#include <thread>

#include "compute/display_slot_ring.h"

namespace {

// Composes one point whose x is the frame number.
bool ComposeFrame(DisplaySlotRing& ring, int frame) {
  return ring.Compose([frame](DisplayCloud& cloud) { cloud.push_back(DisplayPoint{float(frame), 0.f, 0.f, 0u}); });
}

int FrameOf(const DisplayCloud& cloud) { return cloud.empty() ? -1 : int(cloud.front().x); }

// The frames of a leased composition, oldest first (each frame's first point names it; an empty frame is -1).
QVector<int> FramesOf(const DisplayCloud& cloud, const std::vector<size_t>& bounds) {
  QVector<int> frames;
  for (size_t i = 0; i + 1 < bounds.size(); ++i) frames.append(bounds[i + 1] > bounds[i] ? int(cloud[bounds[i]].x) : -1);
  return frames;
}

QString Joined(const QVector<int>& frames, char sep) {
  QStringList parts;
  for (int f : frames) parts << QString::number(f);
  return parts.join(QLatin1Char(sep));
}

// Leases every waiting composition in turn: their frames, oldest first.
QVector<int> LeaseAll(DisplaySlotRing& ring) {
  QVector<int> frames;
  std::shared_ptr<DisplayCloud> cloud;
  std::vector<size_t> bounds;
  int index = -1;
  while (ring.Lease(cloud, index, &bounds) == DisplaySlotRing::kLeased) {
    frames += FramesOf(*cloud, bounds);
    ring.Release(index);
  }
  return frames;
}

}  // namespace

class TestDisplaySlotRing : public QObject {
  Q_OBJECT
 private slots:
  void leaseRule_data();
  void leaseRule();
  void leaseHeldAcrossCompositions();
  void releaseFromAnotherThread();
  void concurrentLeasesNeverStepBack();
  void resetForgetsWaitingFrames();
  void resetKeepsRoomInOneSlot();
  void restReturnsOnlyShownCompositions();
  void starvedDisplayGetsEveryFrameOfItsWindow_data();
  void starvedDisplayGetsEveryFrameOfItsWindow();
};

void TestDisplaySlotRing::leaseRule_data() {
  // Script: C composes the next frame (numbered from 1, also when the slot was busy), L leases, R releases the
  // lease held. Outcomes of the leases in order: the frames of the composition leased ("5+6": two frames that
  // came while every slot waited), "0" nothing new, "-1" busy. The display keeps `window` frames (0: the
  // ring's own default, its five slots).
  QTest::addColumn<int>("window");
  QTest::addColumn<QString>("script");
  QTest::addColumn<QString>("outcomes");
  QTest::newRow("nothing composed") << 0 << "L" << "0";
  QTest::newRow("one composition") << 0 << "C L" << "1";
  QTest::newRow("every composition in turn") << 0 << "C C C L L L L" << "1 2 3 0";
  QTest::newRow("nothing new keeps what is shown") << 0 << "C L R L L" << "1 0 0";
  QTest::newRow("new after shown") << 0 << "C L R C L" << "1 2";
  // With no lease held all five slots wait; the sixth and seventh frames fill the window of five without the
  // oldest, which give way.
  QTest::newRow("behind by more than the window") << 0 << "C C C C C C C L L L L L L" << "3 4 5 6 7 0";
  QTest::newRow("lease held across compositions") << 0 << "C L C C R L L L" << "1 2 3 0";
  // Frame 1 holds slot 0 and four frames wait in the others: frame 6 joins the newest of them.
  QTest::newRow("writer joins the newest waiting") << 0 << "C L C C C C C R L L L L L" << "1 2 3 4 5+6 0";
  // Frame 7 finds the window full without frame 2, which gives way and frees a slot.
  QTest::newRow("released slot is free again") << 0 << "C L C C C C C R C L L L L L L" << "1 3 4 5+6 7 0 0";
  // A display starved of leases: the frames of its window of ten wait (six of them in one composition, while
  // every slot waited), the older ones gave way.
  QTest::newRow("window of ten, display starved")
      << 10 << "C C C C C C C C C C C C L L L L L L" << "3 4 5+6+7+8+9+10 11 12 0";
  QTest::newRow("window of two") << 2 << "C C C C C C L L L" << "5 6 0";
}

void TestDisplaySlotRing::leaseRule() {
  QFETCH(int, window);
  QFETCH(QString, script);
  QFETCH(QString, outcomes);
  DisplaySlotRing ring;
  if (window > 0) ring.SetWindowFrames(window);
  int frame = 0;
  int held = -1;
  QStringList got;
  for (const QString& op : script.split(' ')) {
    if (op == "C") {
      ComposeFrame(ring, ++frame);
    } else if (op == "R") {
      ring.Release(held);
      held = -1;
    } else {
      std::shared_ptr<DisplayCloud> cloud;
      std::vector<size_t> bounds;
      int index = -1;
      const int result = ring.Lease(cloud, index, &bounds);
      if (result == DisplaySlotRing::kLeased) {
        QVERIFY(cloud);
        QVERIFY(index >= 0 && index < ring.SlotCount());
        QVERIFY(bounds.size() >= 2 && bounds.back() == cloud->size());
        got << Joined(FramesOf(*cloud, bounds), '+');
        if (held >= 0) ring.Release(held);
        held = index;
      } else {
        QCOMPARE(index, -1);
        QVERIFY(!cloud);
        got << QString::number(result);
      }
    }
  }
  QCOMPARE(got.join(' '), outcomes);
}

void TestDisplaySlotRing::leaseHeldAcrossCompositions() {
  DisplaySlotRing ring;
  ring.SetWindowFrames(5);
  QVERIFY(ComposeFrame(ring, 1));
  std::shared_ptr<DisplayCloud> held;
  int held_index = -1;
  QCOMPARE(ring.Lease(held, held_index), 1);
  // Twelve frames go round the ring while the display holds frame 1: the writer passes over its slot and never
  // touches its cloud; the newest five, the window, wait in the other slots, the seven before them gave way.
  int composed = 0;
  for (int frame = 2; frame <= 13; ++frame) composed += ComposeFrame(ring, frame) ? 1 : 0;
  QCOMPARE(FrameOf(*held), 1);
  QCOMPARE(held->size(), size_t(1));
  QCOMPARE(composed, 12);
  QCOMPARE(ring.FramesWaiting(), 5);
  QCOMPARE(ring.DisplaySkipped(), uint64_t(composed - 5));
  ring.Release(held_index);
  QCOMPARE(Joined(LeaseAll(ring), ' '), QString("9 10 11 12 13"));
  QVERIFY(ComposeFrame(ring, 14));
  QCOMPARE(ring.CompositionsHeld(), 1);  // the leased slots were freed
}

void TestDisplaySlotRing::releaseFromAnotherThread() {
  DisplaySlotRing ring;
  for (int round = 1; round <= 3 * ring.SlotCount(); ++round) {
    QVERIFY(ComposeFrame(ring, round));
    std::shared_ptr<DisplayCloud> cloud;
    int index = -1;
    QCOMPARE(ring.Lease(cloud, index), 1);
    QCOMPARE(FrameOf(*cloud), round);
    std::thread([&ring, index] { ring.Release(index); }).join();
  }
  // Every slot was leased and released on another thread: the writer finds each of them free again.
  for (int k = 0; k < ring.SlotCount(); ++k) QVERIFY(ComposeFrame(ring, 100 + k));
}

void TestDisplaySlotRing::concurrentLeasesNeverStepBack() {
  DisplaySlotRing ring;
  constexpr int kFrames = 3000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int frame = 1; frame <= kFrames;)
      if (ComposeFrame(ring, frame)) ++frame;
    done.store(true);
  });
  int last = 0;
  int leased = 0;
  bool ordered = true, whole = true;
  while (!done.load() || ring.HasUnleasedFrame()) {
    std::shared_ptr<DisplayCloud> cloud;
    std::vector<size_t> bounds;
    int index = -1;
    if (ring.Lease(cloud, index, &bounds) != DisplaySlotRing::kLeased) continue;
    for (size_t i = 0; i + 1 < bounds.size(); ++i) whole = whole && bounds[i + 1] - bounds[i] == 1;
    for (int frame : FramesOf(*cloud, bounds)) {
      ++leased;
      // A frame that gave way is older than the window's: the frames shown run on without a gap inside it.
      ordered = ordered && frame > last;
      last = frame;
    }
    std::thread([&ring, index] { ring.Release(index); }).join();
  }
  writer.join();
  QVERIFY2(ordered, "a lease handed out a frame older than or equal to one shown before");
  QVERIFY(whole);
  QCOMPARE(last, kFrames);  // the newest frame is always leased in the end
  QCOMPARE(ring.DisplaySkipped() + uint64_t(leased), uint64_t(kFrames));
}

void TestDisplaySlotRing::resetForgetsWaitingFrames() {
  DisplaySlotRing ring;
  QVERIFY(ComposeFrame(ring, 1));
  QVERIFY(ring.HasUnleasedFrame());
  ring.Reset(1000);
  QVERIFY(!ring.HasUnleasedFrame());
  QCOMPARE(ring.CompositionsHeld(), 0);
  std::shared_ptr<DisplayCloud> cloud;
  int index = -1;
  QCOMPARE(ring.Lease(cloud, index), 0);
  QVERIFY(ComposeFrame(ring, 2));
  QCOMPARE(ring.Lease(cloud, index), 1);
  QCOMPARE(index, 0);
  QCOMPARE(FrameOf(*cloud), 2);
  ring.Release(index);
}

// The room a reset keeps is in the slot filled next only: room in the others would be freed again by the next
// compositions (for a window of many frames, hundreds of megabytes reserved and freed on the frame tick).
void TestDisplaySlotRing::resetKeepsRoomInOneSlot() {
  DisplaySlotRing ring;
  for (int frame = 1; frame <= ring.SlotCount(); ++frame) QVERIFY(ComposeFrame(ring, frame));
  ring.Reset(100000);
  QCOMPARE(ring.PointsReserved(), size_t(100000));
  QVERIFY(ComposeFrame(ring, 1));
  QCOMPARE(ring.PointsReserved(), size_t(100000));
}

void TestDisplaySlotRing::restReturnsOnlyShownCompositions() {
  DisplaySlotRing ring;
  const auto compose = [&ring](int frame, int points) {
    return ring.Compose(
        [=](DisplayCloud& cloud) { cloud.resize(size_t(points), DisplayPoint{float(frame), 0.f, 0.f, 0u}); });
  };
  // Frame 1 is on screen (its lease held), frame 2 waits for the display: the display at rest touches neither.
  QVERIFY(compose(1, 4096));
  std::shared_ptr<DisplayCloud> held;
  int held_index = -1;
  QCOMPARE(ring.Lease(held, held_index), 1);
  QVERIFY(compose(2, 3000));
  ring.ReturnShownPages();
  QCOMPARE(ring.CompositionsHeld(), 2);
  QCOMPARE(held->size(), size_t(4096));
  QCOMPARE(held->back().x, 1.f);
  // Released, frame 1 is given back; frame 2 is still leased whole.
  held.reset();
  ring.Release(held_index);
  ring.ReturnShownPages();
  QCOMPARE(ring.CompositionsHeld(), 1);
  std::shared_ptr<DisplayCloud> cloud;
  int index = -1;
  QCOMPARE(ring.Lease(cloud, index), 1);
  QCOMPARE(cloud->size(), size_t(3000));
  QCOMPARE(cloud->back().x, 2.f);
  cloud.reset();
  ring.Release(index);
  ring.ReturnShownPages();
  QCOMPARE(ring.CompositionsHeld(), 0);
  QCOMPARE(ring.Lease(cloud, index), 0);  // nothing new: the view keeps what it shows
  // The storage stayed: the next composition fills the largest room without growing it.
  QVERIFY(compose(3, 4096));
  QCOMPARE(ring.PointsReserved(), size_t(4096));
  QCOMPARE(ring.Lease(cloud, index), 1);
  QCOMPARE(cloud->size(), size_t(4096));
  QCOMPARE(cloud->front().x, 3.f);
  QCOMPARE(cloud->back().x, 3.f);
  cloud.reset();
  ring.Release(index);
}

// A display that leased nothing for a while (a loaded machine, a long render) still gets every frame of its window
// once it leases again, however many frames came meanwhile: first with one of its compositions held, as a display
// drawing it, then with none.
void TestDisplaySlotRing::starvedDisplayGetsEveryFrameOfItsWindow_data() {
  QTest::addColumn<int>("window");
  QTest::addColumn<int>("frames");
  QTest::addColumn<bool>("held");
  QTest::newRow("window 60, 61 frames, lease held") << 60 << 61 << true;
  QTest::newRow("window 60, 600 frames") << 60 << 600 << false;
  QTest::newRow("window 10, 37 frames, lease held") << 10 << 37 << true;
  QTest::newRow("window 2, 9 frames") << 2 << 9 << false;
}

void TestDisplaySlotRing::starvedDisplayGetsEveryFrameOfItsWindow() {
  QFETCH(int, window);
  QFETCH(int, frames);
  QFETCH(bool, held);
  DisplaySlotRing ring;
  ring.SetWindowFrames(window);
  QVERIFY(ComposeFrame(ring, 0));
  std::shared_ptr<DisplayCloud> shown;
  int shown_index = -1;
  QCOMPARE(ring.Lease(shown, shown_index), 1);
  if (!held) ring.Release(shown_index);
  for (int frame = 1; frame <= frames; ++frame) QVERIFY(ComposeFrame(ring, frame));
  if (held) ring.Release(shown_index);
  QVector<int> expected;
  for (int frame = std::max(1, frames - window + 1); frame <= frames; ++frame) expected.append(frame);
  QCOMPARE(Joined(LeaseAll(ring), ' '), Joined(expected, ' '));
  QCOMPARE(ring.DisplaySkipped(), uint64_t(std::max(0, frames - window)));
}

QTEST_GUILESS_MAIN(TestDisplaySlotRing)
#include "test_display_slot_ring.moc"
