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
  void writerWaitsForALeasingDisplay();
};

void TestDisplaySlotRing::leaseRule_data() {
  // Script: C composes the next frame (numbered from 1, also when the slot was busy), L leases, R releases the
  // lease held. Outcomes of the leases in order: "frame" when leased, "0" nothing new, "-1" busy.
  QTest::addColumn<QString>("script");
  QTest::addColumn<QString>("outcomes");
  QTest::newRow("nothing composed") << "L" << "0";
  QTest::newRow("one composition") << "C L" << "1";
  QTest::newRow("every composition in turn") << "C C C L L L L" << "1 2 3 0";
  QTest::newRow("nothing new keeps what is shown") << "C L R L L" << "1 0 0";
  QTest::newRow("new after shown") << "C L R C L" << "1 2";
  // With no lease held all five slots wait; the sixth and seventh push the oldest out.
  QTest::newRow("behind by more than the ring") << "C C C C C C C L L L L L L" << "3 4 5 6 7 0";
  QTest::newRow("lease held across compositions") << "C L C C R L L L" << "1 2 3 0";
  // Frame 1 holds slot 0: four frames wait in the others, and frame 6 takes the place of frame 2, the oldest.
  QTest::newRow("writer passes over the leased slot") << "C L C C C C C R L L L L L" << "1 3 4 5 6 0";
  QTest::newRow("released slot is free again") << "C L C C C C C R C L L L L L L" << "1 3 4 5 6 7 0";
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
  // touches its cloud; the newest four wait in the other slots, the eight before them gave way.
  int composed = 0;
  for (int frame = 2; frame <= 13; ++frame) composed += ComposeFrame(ring, frame) ? 1 : 0;
  QCOMPARE(FrameOf(*held), 1);
  QCOMPARE(held->size(), size_t(1));
  QCOMPARE(ring.CompositionsHeld(), 5);
  QCOMPARE(ring.Waiting(), 4);
  QCOMPARE(composed, 12);
  QCOMPARE(ring.DisplaySkipped(), uint64_t(composed - 4));
  ring.Release(held_index);
  QStringList leased;
  std::shared_ptr<DisplayCloud> cloud;
  int index = -1;
  while (ring.Lease(cloud, index) == DisplaySlotRing::kLeased) {
    leased << QString::number(FrameOf(*cloud));
    ring.Release(index);
  }
  QCOMPARE(leased.join(' '), QString("10 11 12 13"));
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

// A writer that can hold back (playback) waits only for a display that takes frames: never before the first
// lease (no display, or one not started), and only while the ring has no room.
void TestDisplaySlotRing::writerWaitsForALeasingDisplay() {
  DisplaySlotRing ring;
  for (int frame = 1; frame <= 4; ++frame) QVERIFY(ComposeFrame(ring, frame));
  QVERIFY(!ring.HasRoom());
  QVERIFY(!ring.WriterShouldWait());  // nobody has leased: nothing to wait for
  std::shared_ptr<DisplayCloud> cloud;
  int index = -1;
  QCOMPARE(ring.Lease(cloud, index), 1);
  ring.Release(index);
  QVERIFY(ring.HasRoom());
  QVERIFY(!ring.WriterShouldWait());
  QVERIFY(ComposeFrame(ring, 5));
  QCOMPARE(ring.Waiting(), 4);
  QVERIFY(ring.WriterShouldWait());  // the display leased just now: it will take the waiting frames
  QCOMPARE(ring.Lease(cloud, index), 1);
  QCOMPARE(FrameOf(*cloud), 2);
  ring.Release(index);
  QVERIFY(!ring.WriterShouldWait());
  QCOMPARE(ring.DisplaySkipped(), uint64_t(0));
}

QTEST_GUILESS_MAIN(TestDisplaySlotRing)
#include "test_display_slot_ring.moc"
