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
};

void TestDisplaySlotRing::leaseRule_data() {
  // Script: C composes the next frame (numbered from 1, also when the slot was busy), L leases, R releases the
  // lease held. Outcomes of the leases in order: "frame" when leased, "0" nothing new, "-1" busy.
  QTest::addColumn<QString>("script");
  QTest::addColumn<QString>("outcomes");
  QTest::newRow("nothing composed") << "L" << "0";
  QTest::newRow("one composition") << "C L" << "1";
  QTest::newRow("newest wins") << "C C C L" << "3";
  QTest::newRow("nothing new keeps what is shown") << "C L R L L" << "1 0 0";
  QTest::newRow("new after shown") << "C L R C L" << "1 2";
  QTest::newRow("behind by more than a lap") << "C C C C C C C L" << "7";
  QTest::newRow("lease held across compositions") << "C L C C R L" << "1 3";
  QTest::newRow("writer passes over the leased slot") << "C L C C C C C R L" << "1 6";
  QTest::newRow("writer after it met the leased slot") << "C L C C C C C R C L" << "1 7";
}

void TestDisplaySlotRing::leaseRule() {
  QFETCH(QString, script);
  QFETCH(QString, outcomes);
  DisplaySlotRing ring;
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
      int index = -1;
      const int result = ring.Lease(cloud, index);
      if (result == DisplaySlotRing::kLeased) {
        QVERIFY(cloud);
        QVERIFY(index >= 0 && index < ring.SlotCount());
        got << QString::number(FrameOf(*cloud));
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
  QVERIFY(ComposeFrame(ring, 1));
  std::shared_ptr<DisplayCloud> held;
  int held_index = -1;
  QCOMPARE(ring.Lease(held, held_index), 1);
  // Twelve frames go round the ring while the display holds frame 1: the writer passes over its slot and never
  // touches its cloud, and besides it only the newest composition keeps its points.
  int composed = 0;
  for (int frame = 2; frame <= 13; ++frame) composed += ComposeFrame(ring, frame) ? 1 : 0;
  QCOMPARE(FrameOf(*held), 1);
  QCOMPARE(held->size(), size_t(1));
  QCOMPARE(ring.CompositionsHeld(), 2);
  QCOMPARE(composed, 12);
  QCOMPARE(ring.DisplaySkipped(), uint64_t(composed - 1));
  ring.Release(held_index);
  std::shared_ptr<DisplayCloud> cloud;
  int index = -1;
  QCOMPARE(ring.Lease(cloud, index), 1);
  QCOMPARE(FrameOf(*cloud), 13);
  ring.Release(index);
  QVERIFY(ComposeFrame(ring, 14));
  QCOMPARE(ring.CompositionsHeld(), 1);  // the released older slot was freed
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
  int leases = 0;
  bool ordered = true, whole = true;
  while (!done.load() || ring.HasUnleasedFrame()) {
    std::shared_ptr<DisplayCloud> cloud;
    int index = -1;
    if (ring.Lease(cloud, index) != DisplaySlotRing::kLeased) continue;
    ++leases;
    const int frame = FrameOf(*cloud);
    ordered = ordered && frame > last;
    whole = whole && cloud->size() == 1;
    last = frame;
    std::thread([&ring, index] { ring.Release(index); }).join();
  }
  writer.join();
  QVERIFY2(ordered, "a lease handed out a frame older than or equal to one shown before");
  QVERIFY(whole);
  QCOMPARE(last, kFrames);  // the newest frame is always leased in the end
  QCOMPARE(ring.DisplaySkipped() + uint64_t(leases), uint64_t(kFrames));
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

QTEST_GUILESS_MAIN(TestDisplaySlotRing)
#include "test_display_slot_ring.moc"
