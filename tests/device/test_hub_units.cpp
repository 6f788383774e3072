// Hub pieces without a wire: the answer decoders of the hub command layer (counts that claim more than the
// answer holds), the child table of DeviceHub fed with answers, the per-sensor rings and the splitter.
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "base/ring_buffer.h"
#include "device/device_hub.h"
#include "device/hub_operation_handler.h"
#include "device/hub_point_data_handler.h"
#include "device/lidar_proxy_lidar.h"
#include "protocol/sdk/sdk_lidar.h"
#include "device_answers.h"
#include "support/wait_until.h"

namespace {
QByteArray CodeField(const QString& code) {
  QByteArray f = code.toUtf8().left(16);
  f.append(QByteArray(16 - f.size(), '\0'));
  return f;
}
void U32(QByteArray& a, uint32_t v) {
  for (int i = 0; i < 4; ++i) a.append(char((v >> (8 * i)) & 0xFF));
}
void F32(QByteArray& a, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  U32(a, v);
}
QByteArray ChildInfo(const QString& code, uint8_t model, uint8_t slot, uint8_t id) {
  QByteArray e = CodeField(code);
  e.append(char(model));
  e.append("\x03\x07\x03\x02", 4);
  e.append(char(slot));
  e.append(char(id));
  return e;
}
QByteArray ChildStatus(const QString& code, uint8_t work, uint8_t feature, uint32_t word) {
  QByteArray e = CodeField(code);
  e.append(char(work));
  e.append(char(feature));
  U32(e, word);
  return e;
}
QByteArray ChildExtrinsic(const QString& code, float roll, int32_t x_mm) {
  QByteArray e(1, '\0');
  e.append(CodeField(code));
  F32(e, roll);
  F32(e, 0);
  F32(e, 0);
  U32(e, uint32_t(x_mm));
  U32(e, 0);
  U32(e, 0);
  return e;
}
QByteArray Value(uint8_t rc, const QString& code, uint8_t v) {
  QByteArray e(1, char(rc));
  e.append(CodeField(code));
  e.append(char(v));
  return e;
}
// An exactly sized heap copy: a read past n bytes is caught by the address sanitizer.
struct Exact {
  explicit Exact(const QByteArray& a) : bytes(size_t(a.size())) {
    if (!a.isEmpty()) std::memcpy(bytes.data(), a.constData(), size_t(a.size()));
  }
  const uint8_t* data() const { return bytes.empty() ? nullptr : bytes.data(); }
  int size() const { return int(bytes.size()); }
  std::vector<uint8_t> bytes;
};
QByteArray Packet(int data_type, int slot, int id, uint8_t fill) {
  const int len = HubPointDataHandler::kPacketLength[data_type];
  QByteArray p(len, char(fill));
  p[0] = 5;
  p[1] = char(slot);
  p[2] = char(id);
  p[9] = char(data_type);
  return p;
}
}  // namespace

class TestHubUnits : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("tvk.device.hub.warning=false")); }

  // ---- decoders: a count larger than the answer applies only the whole entries ----
  void childListCount_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("extra");  // bytes of a cut entry after the whole ones
    QTest::addColumn<int>("applied");
    QTest::newRow("exact") << 2 << 2 << 0 << 2;
    QTest::newRow("count above entries") << 5 << 2 << 0 << 2;
    QTest::newRow("cut last entry") << 3 << 2 << 10 << 2;
    QTest::newRow("count 255, nothing") << 255 << 0 << 0 << 0;
    QTest::newRow("count 0 with entries") << 0 << 2 << 0 << 0;
  }
  void childListCount() {
    QFETCH(int, count);
    QFETCH(int, entries);
    QFETCH(int, extra);
    QFETCH(int, applied);
    QByteArray a(1, char(count));
    for (int i = 0; i < entries; ++i) a.append(ChildInfo(QString("CHILD%1").arg(i), 1, uint8_t(i + 1), 1));
    a.append(ChildInfo("CUT", 1, 9, 1).left(extra));
    const Exact e(a);
    QMap<QString, HubLidarInfo> out;
    QCOMPARE(HubOperationHandler::DecodeChildList(e.data(), e.size(), out), applied);
    QCOMPARE(out.size(), applied);
    if (applied > 1) QCOMPARE(int(out.value("CHILD1").slot), 2);
  }

  void everyDecoderStaysInside_data() {
    QTest::addColumn<QString>("decoder");
    QTest::addColumn<int>("entry");
    for (const char* d : {"status", "extrinsics", "values"}) {
      QTest::newRow(d) << QString(d) << 0;
    }
  }
  void everyDecoderStaysInside() {
    QFETCH(QString, decoder);
    // Count 200 with one whole entry and a cut one, for every length from 0 up.
    QByteArray entry, cut;
    if (decoder == "status") entry = ChildStatus("A", 1, 0, 0), cut = ChildStatus("B", 1, 0, 0);
    if (decoder == "extrinsics") entry = ChildExtrinsic("A", 1.5f, 2000), cut = ChildExtrinsic("B", 0, 0);
    if (decoder == "values") entry = Value(0, "A", 1), cut = Value(0, "B", 1);
    QByteArray full(1, char(200));
    full.append(entry);
    full.append(cut);
    for (int n = 0; n <= full.size(); ++n) {
      const Exact e(full.left(n));
      int got = -2;
      int size = 0;
      if (decoder == "status") {
        QMap<QString, HubLidarStatus> m;
        got = HubOperationHandler::DecodeChildStatus(e.data(), e.size(), m);
        size = m.size();
      } else if (decoder == "extrinsics") {
        QMap<QString, LidarExternalParam> m;
        got = HubOperationHandler::DecodeChildExtrinsics(e.data(), e.size(), m);
        size = m.size();
        if (size > 0) QCOMPARE(m.value("A").x, 2.0f);
      } else {
        QMap<QString, int> m;
        got = HubOperationHandler::DecodeSensorValues(e.data(), e.size(), m);
        size = m.size();
      }
      const int whole = n < 1 ? -1 : (n - 1) / entry.size();
      QCOMPARE(got, whole);
      QCOMPARE(size, qMax(0, whole));
    }
  }

  void writeResultsAndConfigBlocks() {
    // Blocking write reply: set, id, rc, count 9 but two entries and half a third.
    QByteArray r = Ack(2, 9, 0, QByteArray(1, char(9)));
    for (const char* c : {"A", "B"}) {
      r.append(char(c[0] == 'A' ? 0 : 3));
      r.append(CodeField(c));
    }
    r.append(QByteArray(8, '\0'));
    const Exact e(r);
    QList<QPair<QString, int>> out;
    QCOMPARE(HubOperationHandler::DecodeWriteResults(e.data(), e.size(), out), 2);
    QCOMPARE(out.value(0), qMakePair(QString("A"), 0));
    QCOMPARE(out.value(1), qMakePair(QString("B"), 3));
    // Configuration: one whole block with keys 1 and 2, then a block whose pair runs past the end.
    QByteArray c(1, '\0');
    c.append(CodeField("A"));
    c.append(QByteArray(3, '\0'));
    c.append("\x02\x00", 2);
    c.append("\x01\x00\x01\x00\x01", 5);
    c.append("\x02\x00\x01\x00\x00", 5);
    c.append(QByteArray(1, '\0'));
    c.append(CodeField("B"));
    c.append(QByteArray(3, '\0'));
    c.append("\x01\x00", 2);
    c.append("\x01\x00\x40\x00\x01", 5);  // claims 64 value bytes, holds 1
    const Exact ce(c);
    QList<HubOperationHandler::ConfigValue> values;
    QCOMPARE(HubOperationHandler::DecodeConfigBlocks(ce.data(), ce.size(), values), 1);
    QCOMPARE(values.size(), 2);
    QCOMPARE(values[0].code, QString("A"));
    QCOMPARE(int(values[0].value), 1);
    QCOMPARE(int(values[1].key), 2);
  }

  // ---- the hub's child table fed with answers ----
  void childTableFromAnswers() {
    DeviceHub hub("HUB000000000001", "HUB000000000001", kLidarTypeHub);
    HubOperationHandler* h = hub.GetOperationHandler();
    QSignalSpy data_changed(&hub, &DeviceHub::MsgDataHandlerSubLidarChanged);
    QSignalSpy child_changed(&hub, &DeviceHub::MsgChildLidarChanged);
    QByteArray list(1, char(3));
    list.append(ChildInfo("S1", 1, 1, 1));
    list.append(ChildInfo("S2", 2, 2, 1));
    list.append(ChildInfo("S9", 1, 9, 3));
    QByteArray ack = Ack(2, 0, 0, list);
    h->MsgSdkAckHandle(2, 0, ack, ack.size());
    QCOMPARE(data_changed.count(), 1);
    TVK_WAIT_COMPARE(child_changed.count(), 1);  // after the splitter emptied its rings
    QMap<QString, DeviceHub::ChildLidarStatusDetail> t;
    hub.GetChildLidarDetail(t);
    QCOMPARE(t.keys(), QStringList({"S1", "S2", "S9"}));
    QCOMPARE(t["S9"].sensor_id, 3u);
    // The same list again changes nothing.
    h->MsgSdkAckHandle(2, 0, ack, ack.size());
    QCOMPARE(data_changed.count(), 1);
    // Status with mixed detail: warning for S2, top bits 10 (no state) for S9, a code without a record.
    QByteArray st(1, char(3));
    st.append(ChildStatus("S2", 1, 1, 0x40000000u));
    st.append(ChildStatus("S9", 4, 0, 0x80000000u));
    st.append(ChildStatus("NOPE", 1, 0, 0));
    ack = Ack(2, 5, 0, st);
    h->MsgSdkAckHandle(2, 5, ack, ack.size());
    hub.GetChildLidarDetail(t);
    QCOMPARE(t["S2"].state, int32_t(kDeviceStatusWarning));
    QCOMPARE(t["S2"].feature, 1u);
    QCOMPARE(t["S9"].state, int32_t(kDeviceStatusNormal));
    QCOMPARE(t["S9"].work_state, 4);
    QVERIFY(!t.contains("NOPE"));
    // Per-sensor values with mixed return codes: only entries with their own return code 0 apply, also when
    // the overall return code is not 0.
    QByteArray v(1, char(3));
    v.append(Value(0, "S1", 0));
    v.append(Value(1, "S2", 0));
    v.append(Value(0, "S9", 0));
    ack = Ack(2, 10, 7, v);
    h->MsgSdkAckHandle(2, 10, ack, ack.size());
    hub.GetChildLidarDetail(t);
    QCOMPARE(int(t["S1"].fan_on), 0);
    QCOMPARE(int(t["S2"].fan_on), 0);
    // set S2's fan to 1 first to see the refusal keep it
    QByteArray v2(1, char(2));
    v2.append(Value(0, "S2", 1));
    v2.append(Value(0, "S9", 1));
    ack = Ack(2, 10, 0, v2);
    h->MsgSdkAckHandle(2, 10, ack, ack.size());
    ack = Ack(2, 10, 0, v);  // S2 refused: keeps 1; S9 accepted: 0
    h->MsgSdkAckHandle(2, 10, ack, ack.size());
    hub.GetChildLidarDetail(t);
    QCOMPARE(int(t["S2"].fan_on), 1);
    QCOMPARE(int(t["S9"].fan_on), 0);
    // An upgrading child (state 4) keeps its state when the poll reports normal; the end of the upgrade
    // brings every record back to 0.
    hub.SetUpgradeState(true);
    QByteArray normal(1, char(1));
    normal.append(ChildStatus("S1", 1, 0, 0));
    ack = Ack(2, 5, 0, normal);
    h->MsgSdkAckHandle(2, 5, ack, ack.size());
    hub.GetChildLidarDetail(t);
    QCOMPARE(t["S1"].state, int32_t(kDeviceStatusUpgrading));
    hub.SetUpgradeState(false);
    hub.GetChildLidarDetail(t);
    QCOMPARE(t["S1"].state, int32_t(kDeviceStatusNormal));
    // A child list claiming more than it holds removes the missing ones and adds only whole entries.
    QByteArray cut(1, char(4));
    cut.append(ChildInfo("S1", 1, 1, 1));
    cut.append(ChildInfo("S3", 1, 3, 2));
    cut.append(ChildInfo("S4", 1, 4, 1).left(20));
    ack = Ack(2, 0, 0, cut);
    h->MsgSdkAckHandle(2, 0, ack.left(ack.size()), ack.size() + 40);  // a length beyond the data is not read
    hub.GetChildLidarDetail(t);
    QCOMPARE(t.keys(), QStringList({"S1", "S3"}));
    TVK_WAIT_COMPARE(child_changed.count(), 2);
    // An empty list removes all.
    ack = Ack(2, 0, 0, QByteArray(1, '\0'));
    h->MsgSdkAckHandle(2, 0, ack, ack.size());
    hub.GetChildLidarDetail(t);
    QVERIFY(t.isEmpty());
  }

  void slotPowerMask_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("mask");
    QTest::newRow("slots 1 and 9") << QByteArray("\x01\x01", 2) << 0x101;
    QTest::newRow("all nine") << QByteArray("\xFF\x01", 2) << 0x1FF;
    QTest::newRow("one byte: unchanged") << QByteArray("\x07", 1) << 0x0AA;
    QTest::newRow("empty: unchanged") << QByteArray() << 0x0AA;
  }
  void slotPowerMask() {
    QFETCH(QByteArray, payload);
    QFETCH(int, mask);
    DeviceHub hub("HUB000000000001", "HUB000000000001", kLidarTypeHub);
    hub.slot_power_mask_ = 0x0AA;
    const QByteArray ack = Ack(2, 8, 0, payload);
    hub.GetOperationHandler()->MsgSdkAckHandle(2, 8, ack, ack.size());
    QCOMPARE(int(hub.slot_power_mask_), mask);
    // A refused answer leaves the mask.
    const QByteArray refused = Ack(2, 8, 1, QByteArray("\x00\x00", 2));
    hub.GetOperationHandler()->MsgSdkAckHandle(2, 8, refused, refused.size());
    QCOMPARE(int(hub.slot_power_mask_), mask);
  }

  void heartbeatAndExceptionLengths() {
    DeviceHub hub("HUB000000000001", "HUB000000000001", kLidarTypeHub);
    HubOperationHandler* h = hub.GetOperationHandler();
    QByteArray hb = Ack(0, 3, 0, QByteArray("\x01\x00\x00\x00\x00\x40", 6));
    h->MsgSdkAckHandle(0, 3, hb, hb.size());
    QCOMPARE(hub.state_, int32_t(kDeviceStatusWarning));
    QCOMPARE(hub.status_word_, 0x40000000u);
    // A short heartbeat payload carries no state.
    hb = Ack(0, 3, 0, QByteArray("\x01\x00\x00", 3));
    h->MsgSdkAckHandle(0, 3, hb, hb.size());
    QCOMPARE(hub.status_word_, 0x40000000u);
    // Exception messages of any length other than 6 are ignored.
    QByteArray ex("\x00\x07\x01\x00\x00\x80\x00", 7);
    h->MsgSdkAckHandle(0, 7, ex, ex.size());
    QCOMPARE(hub.state_, int32_t(kDeviceStatusWarning));
    ex.chop(1);
    h->MsgSdkAckHandle(0, 7, ex, ex.size());
    QCOMPARE(hub.state_, int32_t(kDeviceStatusException));
  }

  void firmwareInformation_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("claimed");  // text length field; -1: the text's own length
    QTest::addColumn<int>("state");
    QTest::newRow("App") << QByteArray("FmType:App") << -1 << int(kDeviceStatusNormal);
    QTest::newRow("App and a space") << QByteArray("FmType:App ") << -1 << int(kDeviceStatusFirmwareException);
    QTest::newRow("Loader") << QByteArray("FmType:Loader Version:1") << -1 << int(kDeviceStatusFirmwareException);
    QTest::newRow("length beyond the payload") << QByteArray("FmType:App") << 400 << int(kDeviceStatusNormal);
    QTest::newRow("no text") << QByteArray() << -2 << int(kDeviceStatusFirmwareException);
  }
  void firmwareInformation() {
    QFETCH(QByteArray, text);
    QFETCH(int, claimed);
    QFETCH(int, state);
    DeviceHub hub("HUB000000000001", "HUB000000000001", kLidarTypeHub);
    hub.state_ = kDeviceStatusWarning;
    QByteArray payload;
    if (claimed != -2) {
      const int len = claimed < 0 ? text.size() : claimed;
      payload.append(char(len & 0xFF));
      payload.append(char(len >> 8));
      payload.append(text);
    }
    const QByteArray ack = Ack(0, 255, 0, payload);
    hub.GetOperationHandler()->MsgSdkAckHandle(0, 255, ack, ack.size());
    QCOMPARE(int(hub.state_), state);
  }

  // ---- rings ----
  void ringIndex_data() {
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("index");
    QTest::newRow("1,1") << 1 << 1 << 0;
    QTest::newRow("1,3") << 1 << 3 << 2;
    QTest::newRow("2,1") << 2 << 1 << 3;
    QTest::newRow("9,3") << 9 << 3 << 26;
    QTest::newRow("slot 10") << 10 << 1 << -1;
    QTest::newRow("slot 0") << 0 << 1 << -1;
    QTest::newRow("id 4") << 1 << 4 << -1;
    QTest::newRow("id 0") << 1 << 0 << -1;
  }
  void ringIndex() {
    QFETCH(int, slot);
    QFETCH(int, id);
    QFETCH(int, index);
    HubPointDataHandler splitter(nullptr, nullptr);
    auto ring = splitter.GetSubLidarRingBuffer(slot - 1, id - 1);
    QCOMPARE(ring != nullptr, index >= 0);
    if (index < 0) return;
    QCOMPARE(HubPointDataHandler::RingIndex(slot, id), index);
    // The splitter puts a packet of (slot, id) into exactly that ring.
    const QByteArray p = Packet(2, slot, id, 0x5A);
    splitter.ComputePoints(reinterpret_cast<const uint8_t*>(p.constData()), p.size());
    for (int s = 0; s < 9; ++s)
      for (int i = 0; i < 3; ++i)
        QCOMPARE(int(splitter.GetSubLidarRingBuffer(s, i)->Pending()), (s == slot - 1 && i == id - 1) ? p.size() : 0);
  }

  void ringBoundaries() {
    // Small capacity, same rules: holds at most C - 1 bytes.
    RingBuffer r(100);
    std::vector<uint8_t> in(200, 7), out(200, 0);
    QCOMPARE(r.InputData(in.data(), 99), 99);
    QCOMPARE(r.InputData(in.data(), 1), -1);  // full at C - 1
    QCOMPARE(r.OutputData(out.data(), 98), -1);  // one byte short: nothing moves
    QCOMPARE(int(r.Pending()), 99);
    QCOMPARE(r.OutputData(out.data(), 99), 99);
    // Free space L + 1 accepts L; free space L refuses L.
    QCOMPARE(r.InputData(in.data(), 60), 60);   // pending 60, free 40
    QCOMPARE(r.InputData(in.data(), 40), -1);
    QCOMPARE(r.InputData(in.data(), 39), 39);   // wraps
    QCOMPARE(r.OutputData(out.data(), 200), 99);
    // Wrapped data come out in order.
    for (int i = 0; i < 200; ++i) in[size_t(i)] = uint8_t(i);
    QCOMPARE(r.InputData(in.data(), 70), 70);
    QCOMPARE(r.OutputData(out.data(), 200), 70);
    QVERIFY(std::equal(in.begin(), in.begin() + 70, out.begin()));
    // A clear drops what was written before it, not what comes after.
    QCOMPARE(r.InputData(in.data(), 30), 30);
    r.Clear();
    QCOMPARE(r.InputData(in.data() + 100, 5), 5);
    QCOMPARE(r.OutputData(out.data(), 200), 5);
    QCOMPARE(int(out[0]), 100);
    QCOMPARE(r.OutputData(out.data(), 200), 0);
  }

  void fullSizeRing() {
    RingBuffer r(HubPointDataHandler::kRingCapacity);
    std::vector<uint8_t> block(HubPointDataHandler::kRingCapacity, 1);
    QCOMPARE(r.InputData(block.data(), HubPointDataHandler::kRingCapacity - 1), HubPointDataHandler::kRingCapacity - 1);
    QCOMPARE(r.InputData(block.data(), 42), -1);
  }

  void splitterWalk_data() {
    QTest::addColumn<QList<int>>("types");  // data type per packet, slot 1 id 1; -1: slot 10; -2: id 0
    QTest::addColumn<int>("split");
    QTest::newRow("types 0..8 all split") << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8} << 9;
    QTest::newRow("bad slot and id skipped") << QList<int>{2, -1, -2, 2} << 2;
    QTest::newRow("unknown type ends the pass") << QList<int>{2, 9, 2} << 1;
  }
  void splitterWalk() {
    QFETCH(QList<int>, types);
    QFETCH(int, split);
    HubPointDataHandler splitter(nullptr, nullptr);
    QByteArray all;
    for (int t : types) {
      if (t == -1) all.append(Packet(2, 10, 1, 1));
      else if (t == -2) all.append(Packet(2, 1, 0, 1));
      else if (t == 9) { QByteArray p = Packet(2, 1, 1, 1); p[9] = 9; all.append(p); }
      else all.append(Packet(t, 1, 1, uint8_t(t)));
    }
    // The last packet cut short is dropped, the others stay whole.
    all.append(Packet(2, 1, 1, 1).left(100));
    const Exact e(all);
    splitter.ComputePoints(e.data(), e.size());
    QCOMPARE(int(splitter.PacketsSplit()), split);
    int expected = 0;
    int counted = 0;
    for (int t : types) {
      if (t == 9) break;
      if (t >= 0 && counted < split) {
        expected += HubPointDataHandler::kPacketLength[t];
        ++counted;
      }
    }
    QCOMPARE(int(splitter.GetSubLidarRingBuffer(0, 0)->Pending()), expected);
  }

  // The producer clears while the consumer pulls: neither sees a torn ring.
  void clearWhilePulling() {
    auto ring = std::make_shared<RingBuffer>(HubPointDataHandler::kRingCapacity);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread consumer([&] {
      std::vector<uint8_t> out(HubPointDataHandler::kRingCapacity);
      while (!stop.load()) {
        const int n = ring->OutputData(out.data(), int(out.size()));
        // Every packet is 42 bytes of one value: a pull is a whole number of packets.
        if (n > 0 && n % 42 != 0) bad.fetch_add(1);
        for (int i = 0; i + 42 <= n; i += 42)
          for (int k = 1; k < 42; ++k)
            if (out[size_t(i + k)] != out[size_t(i)]) bad.fetch_add(1);
      }
    });
    std::vector<uint8_t> p(42);
    for (int i = 0; i < 200000; ++i) {
      std::fill(p.begin(), p.end(), uint8_t(i));
      ring->InputData(p.data(), 42);
      if (i % 97 == 0) ring->Clear();
    }
    stop = true;
    consumer.join();
    QCOMPARE(bad.load(), 0);
  }

  // A hub-attached proxy keeps its ring when the hub goes: a pull after the hub's deletion is safe.
  void proxyOutlivesHub() {
    auto* hub = new DeviceHub("HUB000000000001", "HUB000000000001", kLidarTypeHub);
    QSignalSpy changed(hub, &DeviceHub::MsgChildLidarChanged);
    QByteArray list(1, char(1));
    list.append(ChildInfo("S9B", 1, 9, 2));
    const QByteArray ack = Ack(2, 0, 0, list);
    hub->GetOperationHandler()->MsgSdkAckHandle(2, 0, ack, ack.size());
    TVK_WAIT_COMPARE(changed.count(), 1);  // the rings have been emptied
    LidarProxySubLidar proxy("S9B", "HUB000000000001", hub);
    QVERIFY(proxy.HasRing());
    QCOMPARE(proxy.SetIpDetail(LidarIpDetail{}), -1);
    QCOMPARE(proxy.SetCoordinateType(kPointCoordinateSpherical), -1);
    QCOMPARE(proxy.Reboot(), -1);
    std::vector<unsigned char> buf(LidarProxy::kConsumerCapacity);
    int32_t length = 0;
    proxy.AttachConsumer(buf.data(), &length, LidarProxy::kConsumerCapacity);
    const QByteArray p = Packet(2, 9, 2, 3);
    hub->GetPointDataHandler()->ComputePoints(reinterpret_cast<const uint8_t*>(p.constData()), p.size());
    std::atomic<bool> stop{false};
    std::atomic<int64_t> total{0};
    std::atomic<int> pulls{0};
    std::thread puller([&] {
      while (!stop.load()) {
        proxy.MsgUpdateRawDataHandle();
        if (length > 0) total += length;
        pulls.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    TVK_WAIT_VERIFY(total.load() >= p.size());
    delete hub;
    const int pulls_before = pulls.load();
    TVK_WAIT_VERIFY(pulls.load() > pulls_before + 10);  // it pulls on through the hub's deletion
    stop = true;
    puller.join();
    QCOMPARE(int(total.load()), p.size());
    QCOMPARE(proxy.Property().firmware_version, QString());  // no hub: empty snapshot
    proxy.DetachSource();
    proxy.MsgUpdateRawDataHandle();
    QCOMPARE(length, 0);
  }
};

QTEST_MAIN(TestHubUnits)
#include "test_hub_units.moc"
