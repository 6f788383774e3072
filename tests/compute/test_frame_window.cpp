#include <QTest>
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "compute/lidar_color_coding.h"
#include "compute/point_frame_window.h"
#include "compute/ray_converter.h"
#include "packet_builder.h"

using test_packets::Bytes;

namespace {

// A live frame close tries the frame lock this long (the frame timer gives each computer what is left of its
// tick).
constexpr int kCloseMs = 50;

// A type-2 packet whose 96 returns all carry reflectivity `refl` and tag `tag`, at x = refl mm.
QByteArray FramePacket(int refl, int tag = 0) {
  QByteArray packet = test_packets::MakePacket(2);
  for (int i = 0; i < 96; ++i) {
    test_packets::ReturnValues v;
    v.x = refl;
    v.y = i;
    v.z = 1000;
    v.reflectivity = uint8_t(refl);
    v.tag = uint8_t(i % 2 ? tag : 0);
    test_packets::WriteReturn(packet, i, 0, v);
  }
  return packet;
}

struct Pipeline {
  RayConverter converter;
  LidarColorCoding coder;
  PointPacketDecoder decoder{&converter, &coder};
  PointFrameWindow window;

  Pipeline() { coder.set_color_coding_mode(LidarColorCoding::REFLECTIVITY_MODE); }
  void Pull(const QByteArray& data, int device_index = 0) {
    window.DecodeIntoCurrentFrame(decoder, Bytes(data), data.size(), device_index);
  }
  // reflectivity of the first shown record at window position k, -1 when empty
  int FrameTag(int k) {
    QVector<PclPointDetail> out;
    window.GetWindowFrameData(k, out);
    return out.isEmpty() ? -1 : out[0].reflectivity;
  }
};

}  // namespace

class TestFrameWindow : public QObject {
  Q_OBJECT

 private slots:
  void freshWindowOfTwo() {
    PointFrameWindow w;
    QVERIFY(w.SetFrameWindowSize(2));
    QCOMPARE(w.ring().ring_size(), 2);
    QCOMPARE(w.ring().pool_size(), 2);
    QCOMPARE(w.ring().current(), w.ring().first());
    for (int k = 0; k < 2; ++k) {
      QVector<PclPointDetail> out;
      w.GetWindowFrameData(k, out);
      QVERIFY(out.isEmpty());
    }
    QVERIFY(!w.SetFrameWindowSize(0));
    QCOMPARE(w.requested_size(), 2);
  }

  void framesRotateOldestFirst() {
    Pipeline p;
    p.window.SetFrameWindowSize(2);
    for (int frame = 1; frame <= 3; ++frame) {
      p.Pull(FramePacket(10 * frame));
      p.window.UpdatePointFrame(kCloseMs);
    }
    QCOMPARE(p.FrameTag(0), 20);  // closed second
    QCOMPARE(p.FrameTag(1), 30);  // closed third (newest)
    QVector<PclPointDetail> last;
    p.window.GetLastFrameData(last);
    QCOMPARE(int(last[0].reflectivity), 30);
    QCOMPARE(p.FrameTag(2), -1);  // outside the window
    QCOMPARE(p.FrameTag(-1), -1);
  }

  void sameSizeEmptiesAndKeepsCurrent() {
    Pipeline p;
    p.window.SetFrameWindowSize(3);
    p.Pull(FramePacket(10));
    p.window.UpdatePointFrame(kCloseMs);
    WindowFrame* current = p.window.ring().current();
    QVERIFY(current != p.window.ring().first());
    QVERIFY(p.window.SetFrameWindowSize(3));
    QCOMPARE(p.window.ring().current(), current);
    for (int k = 0; k < 3; ++k) QCOMPARE(p.FrameTag(k), -1);
    QVERIFY(p.window.SetFrameWindowSize(2));
    QCOMPARE(p.window.ring().current(), p.window.ring().first());
  }

  // Frame storage follows the typical frame: a burst (a merged close) grows the storage it lands in, and that
  // storage is given back once it comes round to be filled again, so the window does not keep its peak.
  void frameStorageFollowsTypicalFrame() {
    Pipeline p;
    p.window.SetFrameWindowSize(3);
    const QByteArray packet = FramePacket(10);
    auto frame_of = [&](int packets) {
      for (int i = 0; i < packets; ++i) p.Pull(packet);
      p.window.UpdatePointFrame(kCloseMs);
    };
    auto largest_storage = [&] {
      size_t points = p.window.filling().cloud.capacity(), bytes = p.window.filling().packets.capacity();
      for (int k = 0; k < 3; ++k) {
        points = std::max(points, p.window.ring().WindowNode(k)->cloud.capacity());
        bytes = std::max(bytes, p.window.ring().WindowNode(k)->packets.capacity());
      }
      return std::make_pair(points, bytes);
    };
    for (int i = 0; i < 12; ++i) frame_of(4);
    QCOMPARE(p.window.TypicalFramePoints(), uint64_t(4 * 96));
    // Room for a typical frame and a margin, in the frame being filled too.
    QVERIFY(p.window.filling().cloud.capacity() >= 4 * 96);
    QVERIFY(p.window.filling().packets.capacity() >= size_t(4 * (packet.size() + 1)));
    frame_of(40);  // ten times the typical frame
    QVERIFY(largest_storage().first >= 40 * 96);
    for (int i = 0; i < 4; ++i) frame_of(4);  // the burst's storage has come round again
    const auto after = largest_storage();
    QVERIFY2(after.first < 40 * 96 / 2, qPrintable(QString::number(after.first)));
    QVERIFY2(after.second < size_t(40 * (packet.size() + 1) / 2), qPrintable(QString::number(after.second)));
    QCOMPARE(p.FrameTag(2), 10);  // the frames themselves are whole
  }

  // At rest the pages past what a frame holds go back to the system (the window's storage goes round, so a
  // frame's storage may have held a larger frame before); the frames and the frame being filled keep every
  // point and record.
  void restReturnsPagesPastContent() {
    Pipeline p;
    p.window.SetFrameWindowSize(2);
    auto frame_of = [&](int packets, int refl) {
      for (int i = 0; i < packets; ++i) p.Pull(FramePacket(refl));
      p.window.UpdatePointFrame(kCloseMs);
    };
    frame_of(400, 10);  // a burst: its storage comes round to fill the smaller frames after it
    frame_of(4, 20);
    frame_of(4, 30);
    p.Pull(FramePacket(40));  // the frame being filled, in the burst's storage
    const WindowFrame* burst = &p.window.filling();
    QVERIFY2(burst->cloud.capacity() >= 400 * 96, qPrintable(QString::number(burst->cloud.capacity())));
    const long page = sysconf(_SC_PAGESIZE);
    const auto resident_past_content = [page](const DisplayCloud& c) {
      const uintptr_t first = (uintptr_t(c.data() + c.size()) + uintptr_t(page) - 1) & ~uintptr_t(page - 1);
      const uintptr_t end = uintptr_t(c.data() + c.capacity()) & ~uintptr_t(page - 1);
      std::vector<unsigned char> in(size_t((end - first) / uintptr_t(page)));
      if (in.empty() || mincore(reinterpret_cast<void*>(first), end - first, in.data()) != 0) return -1;
      return int(std::count_if(in.begin(), in.end(), [](unsigned char b) { return (b & 1) != 0; }));
    };
    QVERIFY(resident_past_content(burst->cloud) > 0);
    p.window.ReturnUnusedPages();
    QCOMPARE(resident_past_content(burst->cloud), 0);
    QCOMPARE(p.FrameTag(0), 20);
    QCOMPARE(p.FrameTag(1), 30);
    DisplayCloud shown;
    p.window.GetWindowFramePoint(1, shown);
    QCOMPARE(int(shown.size()), 4 * 96);
    QCOMPARE(shown.back().x, 0.03f);
    p.Pull(FramePacket(40));
    p.window.UpdatePointFrame(kCloseMs);
    QVector<PclPointDetail> last;
    p.window.GetLastFrameData(last);
    QCOMPARE(last.size(), 2 * 96);
    QCOMPARE(int(last.back().reflectivity), 40);
  }

  void poolTrimmedOnlyWhenNotSampling() {
    PointFrameWindow w;
    w.SetFrameWindowSize(60);
    w.SetSampling(true);
    w.SetFrameWindowSize(2);
    QCOMPARE(w.ring().ring_size(), 2);
    QCOMPARE(w.ring().pool_size(), 60);
    w.UpdateWindowMemerySpace();
    QCOMPARE(w.ring().pool_size(), 60);
    w.SetSampling(false);
    w.UpdateWindowMemerySpace();
    QCOMPARE(w.ring().pool_size(), 2);
    w.SetFrameWindowSize(4);  // a larger window takes new nodes
    QCOMPARE(w.ring().pool_size(), 4);
    w.UpdatePointFrame(kCloseMs);
    QCOMPARE(w.ring().current_position(), 1);
  }

  void disabledPointsHandOutNothing() {
    Pipeline p;
    p.window.SetFrameWindowSize(2);
    p.Pull(FramePacket(10));
    p.window.UpdatePointFrame(kCloseMs);
    p.window.GenerateCalibratingPoint(false);
    p.window.SetPointsEnabled(false);
    QVector<PclPointDetail> records(1);
    DisplayCloud cloud(1);
    p.window.GetWindowFrameData(1, records);
    p.window.GetLastFrameData(records);
    p.window.GetUnfilteredFrameData(1, records);
    p.window.GetWindowFramePoint(1, cloud);
    p.window.GetLastFramePoints(cloud);
    QCOMPARE(records.size(), 1);
    QCOMPARE(int(cloud.size()), 1);
    p.window.GetCalibratingPoint(cloud);
    QVERIFY(cloud.empty());
    p.window.SetPointsEnabled(true);
    p.window.GetLastFramePoints(cloud);
    QCOMPARE(int(cloud.size()), 96);
  }

  // A pull records every accepted packet behind the device index byte and decodes it into the current frame.
  void pullRecordsAndDecodes() {
    Pipeline p;
    p.window.SetFrameWindowSize(2);
    QByteArray bad = test_packets::MakePacket(2);
    bad[9] = char(12);
    const QByteArray good = FramePacket(50);
    const QByteArray imu = test_packets::MakePacket(6);
    p.Pull(imu + good + good + bad + good, 300);
    QByteArray recorded;
    p.window.UpdatePointFrame(kCloseMs, [&](const SelfAdaptBuffer& b) {
      recorded = QByteArray(reinterpret_cast<const char*>(b.Data()), int(b.Size()));
    });
    QCOMPARE(recorded.size(), 43 + 2 * 1363);
    QCOMPARE(int(uint8_t(recorded[0])), 300 & 0xFF);
    QCOMPARE(recorded.mid(1, 42), imu);
    QCOMPARE(int(uint8_t(recorded[43])), 300 & 0xFF);
    QCOMPARE(recorded.mid(44, 1362), good);
    QCOMPARE(p.window.PendingRecordingBytes().size(), 0);
    QVector<PclPointDetail> all;
    p.window.GetUnfilteredFrameData(1, all);
    QCOMPARE(all.size(), 192);
    // the next close without a saver still empties the buffer
    p.Pull(good);
    p.window.UpdatePointFrame(kCloseMs);
    QCOMPARE(p.window.PendingRecordingBytes().size(), 0);
  }

  // A computer being stopped ends its pass at the next packet: nothing more is decoded or recorded.
  void stopSkipsTheRestOfAPass() {
    Pipeline p;
    p.window.SetFrameWindowSize(1);
    const QByteArray good = FramePacket(50);
    std::atomic<bool> stop{false};
    p.window.DecodeIntoCurrentFrame(p.decoder, Bytes(good), good.size(), 0, &stop);
    stop.store(true);
    p.window.DecodeIntoCurrentFrame(p.decoder, Bytes(good + good), 2 * good.size(), 0, &stop);
    QCOMPARE(p.window.PendingRecordingBytes().size(), 1363);
    p.window.UpdatePointFrame(kCloseMs);
    QVector<PclPointDetail> all;
    p.window.GetUnfilteredFrameData(0, all);
    QCOMPARE(all.size(), 96);
  }

  // A pull whose thread fell behind shows only its newest packets: the older ones reach the recording buffer
  // whole and are counted as skipped, so framed + skipped is every record the pull took.
  void latePullShowsNewestRecordsAll_data() {
    QTest::addColumn<int>("packets");
    QTest::addColumn<int>("newest_bytes");
    QTest::addColumn<int>("shown_packets");
    QTest::newRow("on time: all shown") << 6 << 0 << 6;
    QTest::newRow("two newest") << 6 << 2 * 1362 << 2;
    QTest::newRow("one and a half: two") << 6 << 1362 + 681 << 2;
    QTest::newRow("less than one: the newest") << 6 << 100 << 1;
    QTest::newRow("budget above the pull: all") << 3 << 10 * 1362 << 3;
  }
  void latePullShowsNewestRecordsAll() {
    QFETCH(int, packets);
    QFETCH(int, newest_bytes);
    QFETCH(int, shown_packets);
    Pipeline p;
    p.window.SetFrameWindowSize(1);
    QByteArray pull;
    for (int i = 1; i <= packets; ++i) pull += FramePacket(i);
    p.window.DecodeIntoCurrentFrame(p.decoder, Bytes(pull), pull.size(), 4, nullptr, newest_bytes);
    // Every packet recorded behind its device index, in order.
    const QByteArray recorded = p.window.PendingRecordingBytes();
    QCOMPARE(recorded.size(), packets * 1363);
    for (int i = 0; i < packets; ++i) {
      QCOMPARE(int(uint8_t(recorded[i * 1363])), 4);
      QCOMPARE(recorded.mid(i * 1363 + 1, 1362), pull.mid(i * 1362, 1362));
    }
    const PointFrameWindow::Closed c = p.window.UpdatePointFrame(kCloseMs);
    QCOMPARE(c.records, quint64(shown_packets) * 96);
    QCOMPARE(p.window.SkippedRecords(), quint64(packets - shown_packets) * 96);
    QCOMPARE(p.window.SkippedPackets(), quint64(packets - shown_packets));
    // The frame holds the newest packets' points, oldest of them first.
    QVector<PclPointDetail> shown;
    p.window.GetWindowFrameData(0, shown);
    QCOMPARE(shown.size(), shown_packets * 96);
    QCOMPARE(int(shown.first().reflectivity), packets - shown_packets + 1);
    QCOMPARE(int(shown.last().reflectivity), packets);
  }

  // A large pull is decoded and appended in pieces: the pulling thread's scratch stays within a piece however
  // much the pull took, and every record reaches the frame in order.
  void largePullInPieces() {
    Pipeline p;
    p.window.SetFrameWindowSize(1);
    const int packets = int(3 * PointFrameWindow::kPieceBytes / 1362) + 7;
    QByteArray pull;
    for (int i = 0; i < packets; ++i) pull += FramePacket(1 + i % 200);
    p.window.DecodeIntoCurrentFrame(p.decoder, Bytes(pull), pull.size(), 0);
    const PointFrameWindow::Storage held = p.window.StorageHeld();
    const uint64_t piece_packets = uint64_t(PointFrameWindow::kPieceBytes / 1362);
    QVERIFY2(held.scratch <= piece_packets * (1363 + 96 * sizeof(DisplayPoint)) * 2,
             qPrintable(QString::number(held.scratch)));
    QCOMPARE(p.window.UpdatePointFrame(kCloseMs).records, quint64(packets) * 96);
    QCOMPARE(p.window.SkippedRecords(), quint64(0));
    QVector<PclPointDetail> all;
    p.window.GetUnfilteredFrameData(0, all);
    QCOMPARE(all.size(), packets * 96);
    for (int i = 0; i < packets; i += 97) QCOMPARE(int(all[i * 96].reflectivity), 1 + i % 200);
  }

  void noRingRecordsOnly() {
    Pipeline p;  // no window size set: no node to fill or close
    p.Pull(FramePacket(10), 1);
    QCOMPARE(p.window.PendingRecordingBytes().size(), 1363);
    p.window.UpdatePointFrame(kCloseMs);
    QCOMPARE(p.window.PendingRecordingBytes().size(), 0);
    QCOMPARE(p.FrameTag(0), -1);
    {
      std::lock_guard<TimedMutex> frame(p.window.frame_lock());
      p.window.RecomputeAndCloseLocked(p.decoder);  // nothing to recompute, nothing to close
    }
    QVERIFY(p.window.ring().current() == nullptr);
    QCOMPARE(p.window.PendingRecordingBytes().size(), 0);
  }

  // Index sequence across pulls, with the tag filter: shown records vs all records.
  void indicesAcrossPulls() {
    Pipeline p;
    p.window.SetFrameWindowSize(1);
    p.decoder.settings.tag_filter = TagDetail(1);
    p.Pull(FramePacket(10, 1));
    p.Pull(FramePacket(20, 1));
    p.window.UpdatePointFrame(kCloseMs);
    QVector<PclPointDetail> shown, all;
    DisplayCloud cloud;
    p.window.GetWindowFrameData(0, shown);
    p.window.GetUnfilteredFrameData(0, all);
    p.window.GetWindowFramePoint(0, cloud);
    QCOMPARE(all.size(), 192);
    QCOMPARE(shown.size(), 96);
    QCOMPARE(int(cloud.size()), 96);
    for (int i = 0; i < shown.size(); ++i) {
      QCOMPARE(int(shown[i].tag), 0);
      QCOMPARE(shown[i].x, cloud[size_t(i)].x);
      QCOMPARE(shown[i].y, cloud[size_t(i)].y);
    }
    QCOMPARE(int(shown[48].reflectivity), 20);  // second pull's records follow the first's
    QCOMPARE(all[96].index, 0);                 // position in its own pull
  }

  // A reader appending the records of a window's frames one after the other into one vector (the area pick,
  // the export) moves that vector's storage a few times, not once per frame: the time is linear in the records.
  void recordsOfAWindowMoveRarely_data() {
    QTest::addColumn<bool>("shown_only");
    QTest::newRow("shown records") << true;
    QTest::newRow("every record") << false;
  }
  void recordsOfAWindowMoveRarely() {
    QFETCH(bool, shown_only);
    constexpr int kFrames = 60;
    Pipeline p;
    p.window.SetFrameWindowSize(kFrames);
    for (int frame = 0; frame < kFrames; ++frame) {
      p.Pull(FramePacket(frame));
      p.window.UpdatePointFrame(kCloseMs);
    }
    QVector<PclPointDetail> out;
    int moves = 0;
    for (int k = 0; k < kFrames; ++k) {
      const PclPointDetail* before = out.constData();
      if (shown_only)
        p.window.GetWindowFrameData(k, out);
      else
        p.window.GetUnfilteredFrameData(k, out);
      if (out.constData() != before) ++moves;
    }
    QCOMPARE(out.size(), kFrames * 96);
    QCOMPARE(int(out.last().reflectivity), kFrames - 1);
    QVERIFY2(moves < kFrames / 4, qPrintable(QStringLiteral("the storage moved %1 times for %2 frames").arg(moves).arg(kFrames)));
  }

  // After sampling stops, N recompute steps recolour every frame and keep their order.
  void recomputeWholeWindow() {
    Pipeline p;
    p.window.SetFrameWindowSize(3);
    for (int frame = 1; frame <= 3; ++frame) {
      p.Pull(FramePacket(10 * frame));
      p.window.UpdatePointFrame(kCloseMs);
    }
    p.coder.set_color_coding_mode(LidarColorCoding::SOLID_MODE);
    ExternalDeviation d;
    d.z = 5;
    p.converter.set_external_deviations(d);
    for (int step = 0; step < 3; ++step) {
      std::lock_guard<TimedMutex> frame(p.window.frame_lock());  // as the compute thread's recompute holds it
      p.window.RecomputeAndCloseLocked(p.decoder);
    }
    for (int k = 0; k < 3; ++k) {
      QCOMPARE(p.FrameTag(k), 10 * (k + 1));
      DisplayCloud cloud;
      p.window.GetWindowFramePoint(k, cloud);
      QCOMPARE(int(cloud.size()), 96);
      QCOMPARE(cloud[0].rgba, DisplayPoint::Pack(255, 255, 255, 255));
      QCOMPARE(cloud[0].z, 6.0f);
    }
  }

  void calibratingCloud() {
    Pipeline p;
    ExternalDeviation d;
    d.x = 100;
    p.converter.set_external_deviations(d);
    p.window.SetFrameWindowSize(2);
    p.Pull(FramePacket(10));
    p.window.UpdatePointFrame(kCloseMs);
    p.Pull(FramePacket(20));
    p.window.UpdatePointFrame(kCloseMs);
    QVERIFY(p.window.GenerateCalibratingPoint(true));
    DisplayCloud cloud(5);
    p.window.GetCalibratingPoint(cloud);
    QCOMPARE(int(cloud.size()), 192);
    QCOMPARE(cloud[0].x, 0.01f);   // before the transform, oldest frame first
    QCOMPARE(cloud[96].x, 0.02f);
    QCOMPARE(cloud[0].rgba, DisplayPoint::Pack(255, 0, 0, 255));
    p.window.GenerateCalibratingPoint(false);
    p.window.GetCalibratingPoint(cloud);
    QCOMPARE(cloud[5].rgba, DisplayPoint::Pack(255, 255, 255, 255));
  }

  // Busy locks: timed attempts give up and change nothing; readers of finished frames wait only for the read
  // lock.
  void busyLocksGiveUp() {
    Pipeline p;
    p.window.SetFrameWindowSize(2);
    p.Pull(FramePacket(10));
    p.window.UpdatePointFrame(kCloseMs);
    for (int which = 0; which < 2; ++which) {
      TimedMutex& lock = which == 0 ? p.window.frame_lock() : p.window.read_lock();
      std::atomic<int> stage{0};
      std::thread holder([&] {
        lock.lock();
        stage = 1;
        while (stage.load() != 2) std::this_thread::yield();
        lock.unlock();
      });
      while (stage.load() != 1) std::this_thread::yield();
      QVector<PclPointDetail> records;
      DisplayCloud cloud;
      if (which == 0) {
        QVERIFY(!p.window.SetFrameWindowSize(4));
        QVERIFY(!p.window.ClearData());
        QVERIFY(!p.window.UpdatePointFrame(kCloseMs).closed);
        QVERIFY(!p.window.GenerateCalibratingPoint(true));
        // The finished frames are read all the same (a frame being filled does not hold their reader up).
        QVector<PclPointDetail> finished;
        p.window.GetUnfilteredFrameData(1, finished);
        QCOMPARE(finished.size(), 96);
      } else {
        p.window.GetWindowFrameData(1, records);
        p.window.GetUnfilteredFrameData(1, records);
        p.window.GetLastFramePoints(cloud);
      }
      QVERIFY(records.isEmpty());
      QVERIFY(cloud.empty());
      stage = 2;
      holder.join();
    }
    QCOMPARE(p.window.requested_size(), 2);
    QCOMPARE(p.FrameTag(1), 10);  // nothing was cleared
  }

  // A played window (its locks wait) fed a recording's packages frame by frame: after any number of closes its
  // frames are intact, and the storage that starts the next frame is room for the typical frame, not the peak.
  void playedFramesRotateAndFitStorage() {
    RayConverter converter;
    LidarColorCoding coder;
    PointPacketDecoder decoder{&converter, &coder};
    PointFrameWindow window(PointFrameWindow::LockWaits::kWait);
    QVERIFY(window.SetFrameWindowSize(4));
    for (int frame = 1; frame <= 11; ++frame) {
      QByteArray packages;
      for (int i = 0; i < frame; ++i) {
        const QByteArray package = char(3) + FramePacket(frame);
        QCOMPARE(window.DecodeRecordedIntoCurrentFrame(decoder, Bytes(package), package.size()),
                 int64_t(package.size()));
        packages += package;
      }
      QCOMPARE(window.PendingRecordingBytes(), packages);  // what a re-recording close would hand over
      window.UpdatePointFrame(0);  // a played window waits for its frame lock
    }
    for (int k = 0; k < 4; ++k) {
      DisplayCloud cloud;
      QVector<PclPointDetail> records;
      window.GetWindowFramePoint(k, cloud);
      window.GetWindowFrameData(k, records);
      QCOMPARE(cloud.size(), size_t(96 * (8 + k)));
      QCOMPARE(records.size(), 96 * (8 + k));
      QCOMPARE(int(records.front().reflectivity), 8 + k);
      QCOMPARE(int(records.front().device_index), 0);
      QCOMPARE(int(records.back().index), 96 * (8 + k) - 1);  // one run: positions count on across packages
    }
    QVERIFY(window.filling().cloud.empty());
    QVERIFY(window.filling().cloud.capacity() >= window.TypicalFramePoints());
    QVERIFY(window.filling().cloud.capacity() <= 2 * (window.TypicalFramePoints() + window.TypicalFramePoints() / 4));
  }

  // Packets reach the recording buffer only when a close hands the frame to a recorder: frames larger than the
  // buffer's first room never grow it while nothing records.
  void noRecordingCopyWithoutRecorder() {
    Pipeline p;
    p.window.SetFrameWindowSize(2);
    QByteArray frame;
    for (int i = 0; i < 60; ++i) frame += FramePacket(50);  // 81,720 bytes
    const uint64_t first_room = p.window.StorageHeld().recording;
    QVERIFY(first_room < uint64_t(60 * 1363));
    for (int i = 0; i < 5; ++i) {
      p.Pull(frame);
      p.window.UpdatePointFrame(kCloseMs);
    }
    QCOMPARE(p.window.StorageHeld().recording, first_room);
    p.Pull(frame);
    QByteArray recorded;
    p.window.UpdatePointFrame(kCloseMs, [&](const SelfAdaptBuffer& b) {
      recorded = QByteArray(reinterpret_cast<const char*>(b.Data()), int(b.Size()));
    });
    QCOMPARE(recorded.size(), 60 * 1363);
    QCOMPARE(recorded.mid(1363, 1), QByteArray(1, char(0)));
    QCOMPARE(recorded.mid(1364, 1362), frame.mid(1362, 1362));
    QVERIFY(p.window.StorageHeld().recording > first_room);
  }

  // Compute thread filling and closing while another thread reads (run under the thread sanitizer too).
  void concurrentFillAndRead() {
    Pipeline p;
    p.window.SetFrameWindowSize(4);
    const QByteArray packet = FramePacket(77);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
      while (!done.load()) {
        QVector<PclPointDetail> records;
        DisplayCloud cloud;
        p.window.GetLastFramePoints(cloud);
        p.window.GetWindowFrameData(3, records);
        p.window.GetUnfilteredFrameData(0, records);
        for (const PclPointDetail& r : records)
          if (r.reflectivity != 77) ++wrong;
      }
    });
    for (int i = 0; i < 300; ++i) {
      p.Pull(packet);
      if (i % 3 == 0) p.window.UpdatePointFrame(kCloseMs);
    }
    done.store(true);
    reader.join();
    QCOMPARE(wrong.load(), 0);
  }
};

QTEST_MAIN(TestFrameWindow)
#include "test_frame_window.moc"
