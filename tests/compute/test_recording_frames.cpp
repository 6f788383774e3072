// The frames of a live recording: packets placed by the time they arrived, frames given once every sensor has
// handed over what arrived until their end (or once they are 2 s old), the last frames at the stop.
#include <QTest>
#include <vector>

#include "compute/recording_frames.h"
#include "packet_builder.h"

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kStart = 1000 * kMs;

// One recorded entry of sensor `device` numbered `n`: its device-index byte and a type-2 packet.
QByteArray Entry(int device, int n) {
  QByteArray packet = test_packets::MakePatternPacket(2);
  packet[17] = char(n);
  return QByteArray(1, char(device)) + packet;
}

// Hands `entries` of `source` over as having come in evenly over (from, to] ms.
bool Hand(RecordingFrames& frames, const void* source, const QByteArray& entries, int64_t from_ms, int64_t to_ms,
          int64_t covered_ms) {
  SelfAdaptBuffer bytes;
  bytes.InputData(reinterpret_cast<const uint8_t*>(entries.constData()), uint64_t(entries.size()));
  const std::vector<ArrivalSpan> arrivals{ArrivalSpan{uint64_t(entries.size()), from_ms * kMs, to_ms * kMs, true}};
  return frames.Add(source, bytes, arrivals, to_ms * kMs, covered_ms * kMs) && bytes.Size() == 0;
}

QByteArray Bytes(const RecordingFrames::Frame& frame) {
  QByteArray out;
  for (const RecordingFrames::Slice& s : frame.slices)
    out.append(reinterpret_cast<const char*>(s.bytes->Data() + s.offset), int(s.length));
  return out;
}

}  // namespace

class TestRecordingFrames : public QObject {
  Q_OBJECT

 private slots:
  // Frames are given once every sensor has covered them; a sensor that stays behind holds them 2 s at most, and
  // what it hands over later joins the oldest frame not given yet.
  void framesWaitForEverySensor() {
    RecordingFrames frames(kStart);
    const int a = 0, b = 0;  // two sources (their addresses)
    const std::vector<const void*> both{&a, &b};
    QVERIFY(Hand(frames, &a, Entry(0, 1) + Entry(0, 2), 1000, 1100, 1100));  // frames 0 and 1
    QVERIFY(Hand(frames, &b, Entry(1, 1), 1000, 1040, 1040));                 // frame 0
    // B has covered 40 ms only: nothing is complete yet.
    QCOMPARE(int(frames.TakeReady(both, 1110 * kMs).size()), 0);
    QVERIFY(Hand(frames, &b, Entry(1, 2), 1040, 1100, 1100));  // frame 1
    std::vector<RecordingFrames::Frame> ready = frames.TakeReady(both, 1110 * kMs);
    QCOMPARE(int(ready.size()), 2);
    QCOMPARE(Bytes(ready[0]).toHex(), (Entry(0, 1) + Entry(1, 1)).toHex());
    QCOMPARE(Bytes(ready[1]).toHex(), (Entry(0, 2) + Entry(1, 2)).toHex());
    // B stops handing anything over: A's frames wait for it until they ended 2 s ago.
    QVERIFY(Hand(frames, &a, Entry(0, 3), 1100, 1150, 3200));  // frame 2
    QCOMPARE(int(frames.TakeReady(both, 3140 * kMs).size()), 0);
    ready = frames.TakeReady(both, 3300 * kMs);
    QCOMPARE(int(ready.size()), 4);  // frames 2 to 5
    QCOMPARE(Bytes(ready[0]).toHex(), Entry(0, 3).toHex());
    QCOMPARE(frames.FramesTaken(), 6u);
    // What B hands over late (it arrived in frame 2) goes into the oldest frame not given yet: nothing is lost.
    QVERIFY(Hand(frames, &b, Entry(1, 3), 1100, 1140, 1140));
    // A sensor that is gone (not present) is not waited for.
    ready = frames.TakeReady({&a}, 3400 * kMs);
    QCOMPARE(int(ready.size()), 38);  // frames 6 to 43: up to A's 3200 ms
    QCOMPARE(Bytes(ready[0]).toHex(), Entry(1, 3).toHex());
  }

  // The stop: every frame up to the one holding it, empty ones included; what came after the stop joins the last;
  // what a pull took before the recording began is left out; nothing is taken after the end.
  void lastFramesAtTheStop() {
    RecordingFrames frames(kStart);
    const int a = 0;
    QVERIFY(Hand(frames, &a, Entry(0, 0), 900, 990, 990));     // pulled before the start
    QVERIFY(Hand(frames, &a, Entry(0, 1), 1000, 1020, 1020));  // frame 0
    QVERIFY(Hand(frames, &a, Entry(0, 2), 1200, 1230, 1230));  // frame 4
    QVERIFY(Hand(frames, &a, Entry(0, 3), 1300, 1360, 1360));  // frame 6: after the stop at 1260 ms
    QCOMPARE(frames.FramesToCome(1260 * kMs), 6u);
    std::vector<RecordingFrames::Frame> last = frames.TakeAll(1260 * kMs);
    QCOMPARE(int(last.size()), 6);
    QCOMPARE(Bytes(last[0]).toHex(), Entry(0, 1).toHex());
    for (int k : {1, 2, 3}) QVERIFY(last[size_t(k)].slices.empty());
    QCOMPARE(Bytes(last[4]).toHex(), Entry(0, 2).toHex());
    QCOMPARE(Bytes(last[5]).toHex(), Entry(0, 3).toHex());
    QCOMPARE(int(frames.TakeReady({&a}, 5000 * kMs).size()), 0);
    QCOMPARE(int(frames.TakeAll(5000 * kMs).size()), 0);
    // A recording stopped before anything came has no frame.
    RecordingFrames empty(kStart);
    QCOMPARE(int(empty.TakeAll(1300 * kMs).size()), 0);
  }
};

QTEST_GUILESS_MAIN(TestRecordingFrames)
#include "test_recording_frames.moc"
