// Live points end to end, inside the private network namespace: the simulator streams two direct sensors and
// a hub with three attached sensors; discovery hears them, the registry connects them, the proxies are built
// and the live pipeline frames, shows and records their points. Every shown cloud is checked against the
// simulator's point pattern, the recording against the simulator's packet counters, the colour change against
// the window it recomputes, and the recording's playback against the clouds that were shown live (the recording's
// frames follow the time the packets arrived, the shown clouds the display's frame ticks).
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "compute/lidar_color_coding.h"
#include "compute/point_computer.h"
#include "compute/point_computer_manager.h"
#include "device/device_hub.h"
#include "device/device_lidar.h"
#include "device/hub_point_data_handler.h"
#include "e2e_rig.h"
#include "files/playback/zub_player.h"
#include "files/tvk/recording_format.h"
#include "files/tvk/tvk_ver11_file.h"
#include "protocol/sdk/sdk_lidar.h"
#include "protocol/sdk/sdk_lidar_task.h"
#include "protocol/sdk/sdk_pcl_thread.h"
#include "support/wait_until.h"

namespace {

constexpr int kDataType = 2;
constexpr int kPacketLength = 1362;
constexpr int kPointsPerPacket = 96;
constexpr int kPacketsPerSecond = 100;  // about five packets per sensor and 50 ms frame (plain builds)
constexpr quint64 kPackets = 120;       // per sensor
constexpr int kWindow = 20;             // frames kept: the window still holds points when sampling stops

const QList<e2e::SensorSetup> kSensors = {{"E2ESENSOR000010", "192.0.2.10"}, {"E2ESENSOR000011", "192.0.2.11"}};
const e2e::SensorSetup kHub = {"E2EHUB000000012", "192.0.2.12"};

tavik_sim::SimHubSlot Child(uint8_t slot, const QString& code, uint8_t model) {
  tavik_sim::SimHubSlot s;
  s.slot = slot;
  s.code = code;
  s.lidar_type = model;
  s.sensor_id = 1;
  return s;
}
const QVector<tavik_sim::SimHubSlot> kChildren = {Child(1, "E2ECHILD0000001", kLidarTypeCorra),
                                                  Child(4, "E2ECHILD0000004", kLidarTypeDravo),
                                                  Child(9, "E2ECHILD0000009", kLidarTypeCorra)};

// Sensor index s of the pattern for every point source: the direct sensors 0 and 1, the hub's children 2, 3, 4.
QMap<QString, int> PatternIndex() {
  QMap<QString, int> m;
  for (int i = 0; i < kSensors.size(); ++i) m.insert(kSensors[i].code, i);
  for (int j = 0; j < kChildren.size(); ++j) m.insert(kChildren[j].code, kSensors.size() + j);
  return m;
}

// The packets of each sensor in a cloud or a recorded frame: packet numbers per pattern index, in order.
using Packets = QMap<int, QVector<qint64>>;

bool Near(float got, int mm) { return std::fabs(double(got) * 1000.0 - mm) < 1e-2; }

// The sensor (pattern index) and packet number of the packet whose first point is cloud[i].
QPair<int, qint64> PacketAt(const DisplayCloud& cloud, size_t i) {
  return qMakePair(int(std::lround(cloud[i].x * 1000.0)) / 10000 - 1, qint64(std::lround(cloud[i].y * 1000.0)));
}

// Checks that `cloud` is made of whole packets of the pattern, sensor after sensor in `order`, each sensor's
// packets in increasing order; positions in metres and colours as `mode` gives them. Fills the packets per
// sensor, and where each packet starts in the cloud (`starts`, optional).
bool CheckCloud(const DisplayCloud& cloud, const QList<int>& order, LidarColorCoding::COLOR_CODING_MODE mode,
                Packets& packets, QString& why, QMap<QPair<int, qint64>, size_t>* starts = nullptr) {
  LidarColorCoding coder;
  coder.set_color_coding_mode(mode);
  packets.clear();
  if (starts) starts->clear();
  int last_order = -1;
  for (size_t i = 0; i < cloud.size(); i += kPointsPerPacket) {
    if (i + kPointsPerPacket > cloud.size()) {
      why = QStringLiteral("a partial packet at the end (%1 points)").arg(cloud.size());
      return false;
    }
    const int s = PacketAt(cloud, i).first;
    const qint64 n = PacketAt(cloud, i).second;
    const int at = order.indexOf(s);
    if (at < 0 || at < last_order) {
      why = QStringLiteral("point %1: sensor %2 out of order").arg(i).arg(s);
      return false;
    }
    if (packets.contains(s) && (at != last_order || packets[s].last() >= n)) {
      why = QStringLiteral("point %1: sensor %2 packet %3 after %4").arg(i).arg(s).arg(n).arg(packets[s].last());
      return false;
    }
    packets[s].append(n);
    if (starts) starts->insert(qMakePair(s, n), i);
    last_order = at;
    for (int k = 0; k < kPointsPerPacket; ++k) {
      const DisplayPoint& p = cloud[i + size_t(k)];
      if (!Near(p.x, 10000 * (s + 1) + k) || !Near(p.y, n % 100000) || !Near(p.z, -(k + 1))) {
        why = QStringLiteral("sensor %1 packet %2 point %3 at (%4, %5, %6)").arg(s).arg(n).arg(k).arg(p.x).arg(p.y).arg(p.z);
        return false;
      }
      coder.compute_color(true, p.x, p.y, p.z, (n + k) % 256, 0);
      const uint32_t want = coder.color_word();
      const bool close = mode == LidarColorCoding::REFLECTIVITY_MODE
                             ? p.rgba == want
                             : std::abs(int(p.r()) - int(uint8_t(want >> 16))) <= 1 &&
                                   std::abs(int(p.g()) - int(uint8_t(want >> 8))) <= 1 &&
                                   std::abs(int(p.b()) - int(uint8_t(want))) <= 1 && p.a() == uint8_t(want >> 24);
      if (!close) {
        why = QStringLiteral("sensor %1 packet %2 point %3 colour %4, want %5")
                  .arg(s).arg(n).arg(k).arg(p.rgba, 8, 16).arg(want, 8, 16);
        return false;
      }
    }
  }
  return true;
}

// Where the points of every source are on their road, for a failure message: sent by the simulator, received
// by the client's point socket (and refused by its full ring), split by the hub, framed by the pipeline.
QString RoadReport(e2e::Rig& rig) {
  QStringList parts;
  PointComputerManager* m = rig.module->Manager();
  const auto framed = [m](const QString& code) {
    PointComputer* c = m->Computer(code);
    return c ? QString::number(c->Task()->Stats().records_framed / kPointsPerPacket) : QStringLiteral("-");
  };
  for (int i = 0; i < kSensors.size(); ++i) {
    const QString& code = kSensors[i].code;
    QString client;
    if (DeviceLidar* d = rig.devices->GetLidarPtr(code)) {
      SdkPclThread* pcl = d->GetSdkLidar()->Task()->PclWorker();
      client = QStringLiteral("received %1 ring-full %2").arg(pcl->DatagramsReceived()).arg(pcl->DatagramsRingFull());
    }
    parts << QStringLiteral("%1: sent %2 %3 framed %4").arg(code).arg(rig.sensors[i]->Stats().packets).arg(client)
                 .arg(framed(code));
  }
  if (DeviceHub* hub = rig.devices->GetHubPtr(kHub.code)) {
    SdkPclThread* pcl = hub->GetSdkLidar()->Task()->PclWorker();
    parts << QStringLiteral("hub: received %1 ring-full %2 split %3 split-dropped %4")
                 .arg(pcl->DatagramsReceived()).arg(pcl->DatagramsRingFull())
                 .arg(hub->GetPointDataHandler()->PacketsSplit()).arg(hub->GetPointDataHandler()->PacketsDropped());
  }
  const QMap<QString, quint64> per_child = rig.hub->PacketsPerChild();
  for (const auto& c : kChildren)
    parts << QStringLiteral("%1: sent %2 framed %3").arg(c.code).arg(per_child.value(c.code)).arg(framed(c.code));
  parts << QStringLiteral("kernel UDP buffer drops %1").arg(test_support::UdpRcvbufErrors());
  return parts.join(QStringLiteral("; "));
}

struct LiveFrame {
  DisplayCloud cloud;
  Packets packets;
};

}  // namespace

class TestLiveToPlayback : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void connectBuildsOneProxyPerSensor();
  void shownCloudsHoldTheSentPackets();
  void recordingHoldsEverySentPacket();
  void colourChangeRecomputesTheWindow();
  void playbackShowsTheLivePoints();
  void cleanupTestCase();

 private:
  QTemporaryDir dir_;
  std::unique_ptr<e2e::Rig> rig_;
  QMap<QString, int> pattern_ = PatternIndex();
  QList<int> order_;  // pattern indices in the pipeline's sensor order (broadcast codes sorted)
  QList<LiveFrame> shown_;
  QString recording_;
  QList<Packets> recorded_;  // the recording's frames
  QString failure_;  // the first shown cloud that broke the pattern
};

void TestLiveToPlayback::initTestCase() {
  QVERIFY(dir_.isValid());
  rig_.reset(new e2e::Rig);
  // The sanitizer builds stream slower, so that the display still leases many frames while the stream lasts.
  const double rate = test_support::CorrectnessRate(kPacketsPerSecond);
  rig_->AddSensors(kSensors, kDataType, rate, kPackets);
  rig_->AddHub(kHub, kChildren, uint32_t(kSensors.size()), kDataType, rate, kPackets);
  QVERIFY(rig_->Start(4096));
  QStringList codes = pattern_.keys();
  codes.sort();
  for (const QString& c : codes) order_.append(pattern_.value(c));
}

void TestLiveToPlayback::connectBuildsOneProxyPerSensor() {
  QString why;
  QVERIFY2(rig_->ConnectAll(&why), qPrintable(why));
  QCOMPARE(rig_->devices->LidarCount(), 2);
  QCOMPARE(rig_->devices->HubCount(), 1);
  QStringList want = pattern_.keys();
  want.sort();
  QVERIFY(e2e::WaitUntil([&] { return rig_->ProxyCodes() == want; }));
  QVERIFY(e2e::WaitUntil([&] { return rig_->module->Manager()->ComputerCodes() == want; }));
}

void TestLiveToPlayback::shownCloudsHoldTheSentPackets() {
  ComputePclModule* module = rig_->module.get();
  rig_->saver->SetTvkSaveFilePath(dir_.path());
  QCOMPARE(rig_->saver->InitTvkFile(), 1);
  module->SetFrameWindowSize(kWindow);
  TVK_WAIT_VERIFY(module->FrameWindowSize() == kWindow);

  // The display handler: a lease on every announced frame. A display that fell behind takes several frames in
  // one composition; each frame is a cloud of its own, as the viewer's display handler shows it.
  QSignalSpy frames(module, &ComputePclModule::MsgUpdatePointFrame);
  QMetaObject::Connection display = connect(module, &ComputePclModule::MsgUpdatePointFrame, this, [this, module] {
    ComputePclModule::SlotLease lease(module);
    if (!lease || lease.cloud()->empty()) return;
    const DisplayCloud& cloud = *lease.cloud();
    const std::vector<size_t>& bounds = lease.frame_bounds();
    for (size_t k = 0; k + 1 < bounds.size(); ++k) {
      if (bounds[k + 1] <= bounds[k]) continue;
      LiveFrame f;
      f.cloud.assign(cloud.begin() + std::ptrdiff_t(bounds[k]), cloud.begin() + std::ptrdiff_t(bounds[k + 1]));
      QString why;
      if (!CheckCloud(f.cloud, order_, LidarColorCoding::REFLECTIVITY_MODE, f.packets, why) && failure_.isEmpty())
        failure_ = why;
      shown_.append(f);
    }
  });

  module->StartSample();
  module->SetRecordEnable(true);
  QList<QString> failed;
  QCOMPARE(rig_->StartSampling(failed), 1);
  QElapsedTimer clock;
  clock.start();

  // Every sensor sends its packets; every point reaches a closed frame.
  PointComputerManager* manager = module->Manager();
  const quint64 total_points = quint64(pattern_.size()) * kPackets * kPointsPerPacket;
  const auto framed = [&] {
    quint64 n = 0;
    for (const QString& c : manager->ComputerCodes()) n += manager->Computer(c)->Task()->Stats().RecordsAccounted();
    return n;
  };
  QVERIFY2(test_support::WaitWhileProgressing([&] { return framed() >= total_points; }, framed),
           qPrintable(QStringLiteral("%1 of %2 points framed (in packets: %3)")
                          .arg(framed()).arg(total_points).arg(RoadReport(*rig_))));
  const qint64 elapsed = clock.elapsed();
  module->SetRecordEnable(false);
  module->StopSample();
  QCOMPARE(rig_->devices->SetSampleStatus(false, failed), 1);
  disconnect(display);
  QCOMPARE(framed(), total_points);

  for (const tavik_sim::SimSdkSensor* s : rig_->sensors) QCOMPARE(s->Stats().packets, kPackets);
  const QMap<QString, quint64> per_child = rig_->hub->PacketsPerChild();
  for (const auto& c : kChildren) QCOMPARE(per_child.value(c.code), kPackets);

  qInfo("%d frame announcements in %lld ms, %d clouds shown, %llu frames closed, %llu ticks skipped (manager "
        "busy), %llu sensor frames merged into the next tick; longest tick %llu ms, longest time between ticks "
        "%llu ms",
        int(frames.size()), elapsed, int(shown_.size()), (unsigned long long)manager->FramesClosed(),
        (unsigned long long)manager->TicksSkipped(), (unsigned long long)manager->FramesMerged(),
        (unsigned long long)manager->LongestTickMs(), (unsigned long long)module->FrameTimer()->LongestTickGapMs());
  QVERIFY2(failure_.isEmpty(), qPrintable(failure_));
  QVERIFY2(shown_.size() >= 5, "fewer than five clouds shown while the sensors sent (the counts above say why)");
  // A sensor's packets never show twice, and come in order.
  QMap<int, qint64> last;
  for (const LiveFrame& f : shown_) {
    for (auto it = f.packets.begin(); it != f.packets.end(); ++it) {
      QVERIFY(it.value().first() > last.value(it.key(), -1));
      last[it.key()] = it.value().last();
    }
  }
}

void TestLiveToPlayback::recordingHoldsEverySentPacket() {
  rig_->saver->TvkFileSize();  // the recorder has handled everything asked before
  recording_ = rig_->saver->GetTvkFileName();
  QVERIFY(!recording_.isEmpty());
  TvkVer11File reader;
  QVERIFY(reader.OpenFile(recording_));
  reader.InitFile();
  const QList<Tvk11DeviceInfo> devices = reader.DeviceList();
  QCOMPARE(devices.size(), pattern_.size());
  QMap<int, int> by_index;  // device index -> pattern index
  QStringList codes;
  for (const Tvk11DeviceInfo& d : devices) {
    const QString code = tvk_format::SerialFromField(d.broadcast_code);
    QVERIFY2(pattern_.contains(code), qPrintable(code));
    by_index.insert(int(d.device_index), pattern_.value(code));
    const bool child = !tvk_format::SerialFromField(d.hub_broadcast_code).isEmpty();
    QCOMPARE(child, code.startsWith("E2ECHILD"));
    codes.append(code);
  }
  QVERIFY(reader.FrameCount() > 0);
  QMap<int, QVector<qint64>> all;
  for (int i = 0; i < reader.FrameCount(); ++i) {
    QByteArray frame;
    QCOMPARE(reader.ReadFrame(unsigned(i), frame), 1);
    frame = frame.mid(tvk_format::kVer11FrameHeaderSize);
    // (device-index byte + packet) entries, nothing else
    Packets rec;
    int at = 0;
    while (at < frame.size()) {
      QVERIFY(at + 1 + kPacketLength <= frame.size());
      const int index = uint8_t(frame[at]);
      QVERIFY(by_index.contains(index));
      const char* packet = frame.constData() + at + 1;
      QCOMPARE(int(uint8_t(packet[9])), kDataType);
      quint64 n = 0;
      std::memcpy(&n, packet + 10, 8);  // timestamp: the packet number, little-endian
      rec[by_index.value(index)].append(qint64(n));
      all[by_index.value(index)].append(qint64(n));
      at += 1 + kPacketLength;
    }
    recorded_.append(rec);
  }
  // Every packet the simulator sent, once and in order.
  QVector<qint64> expected;
  for (qint64 n = 0; n < qint64(kPackets); ++n) expected.append(n);
  QCOMPARE(all.size(), pattern_.size());
  for (auto it = all.begin(); it != all.end(); ++it) QCOMPARE(it.value(), expected);
  // The recording's frames follow the time the packets arrived, the shown clouds the display's frame ticks: every
  // packet of a shown cloud is in the recording (above), and the playback shows it as it was shown (below).
}

void TestLiveToPlayback::colourChangeRecomputesTheWindow() {
  ComputePclModule* module = rig_->module.get();
  TVK_WAIT_VERIFY(!module->Manager()->Computer(pattern_.key(0))->Task()->IsSampling());
  DisplayCloud before;
  module->GetLastWindowPoints(before);
  QVERIFY(!before.empty());
  QSignalSpy steps(module, &ComputePclModule::MsgUpdateRecomputePoints);
  module->DisplaySettingsSource()->SetColorCodingMode(LidarColorCoding::DEPTH_MODE);
  module->RecomputeCurPcl();
  QVERIFY(test_support::WaitWhileProgressing([&] { return steps.size() >= kWindow; },
                                             [&] { return quint64(steps.size()); }));
  QCOMPARE(steps.size(), kWindow);
  for (int i = 0; i < kWindow; ++i) QCOMPARE(steps.at(i).at(0).toInt(), i + 1);
  DisplayCloud after;
  module->GetLastWindowPoints(after);
  QCOMPARE(after.size(), before.size());
  int changed = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    QCOMPARE(after[i].x, before[i].x);
    QCOMPARE(after[i].y, before[i].y);
    QCOMPARE(after[i].z, before[i].z);
    changed += after[i].rgba != before[i].rgba ? 1 : 0;
  }
  QVERIFY(changed > 0);
  // The window frame by frame: whole packets of the pattern coloured by distance.
  for (int k = 0; k < kWindow; ++k) {
    DisplayCloud frame;
    for (const QString& c : module->Manager()->ComputerCodes()) module->Manager()->Computer(c)->GetWindowFramePoint(k, frame);
    Packets packets;
    QString why;
    QVERIFY2(CheckCloud(frame, order_, LidarColorCoding::DEPTH_MODE, packets, why), qPrintable(why));
  }
  module->DisplaySettingsSource()->SetColorCodingMode(LidarColorCoding::REFLECTIVITY_MODE);
}

void TestLiveToPlayback::playbackShowsTheLivePoints() {
  QVERIFY(!recorded_.isEmpty());
  // Playback is for a viewer without live devices.
  for (const QString& c : rig_->connect_codes) {
    DeviceManager::ErrorCode e = DeviceManager::kErrorNone;
    QCOMPARE(rig_->devices->RemoveDevice(c, e), 1);
  }
  QVERIFY(e2e::WaitUntil([&] { return rig_->ProxyCodes().isEmpty(); }));

  ZubPlayer player;
  rig_->core->player_ = &player;
  QCOMPARE(player.CheckFileType(recording_), 1);
  QVERIFY(player.OpenFile(recording_));
  QSignalSpy percent(&player, &ZubPlayer::MsgInitFilePercent);
  player.InitFileDetail();
  QVERIFY(e2e::WaitUntil([&] {
    return !percent.isEmpty() && (percent.last().at(0).toInt() == 101 || percent.last().at(0).toInt() == -1);
  }));
  QCOMPARE(percent.last().at(0).toInt(), 101);
  QCOMPARE(player.GetTotalFrameCount(), recorded_.size());
  player.SetFrameWindowSize(1);
  QCOMPARE(player.FrameWindowSize(), 1);

  QMap<int, QVector<qint64>> played;
  QList<DisplayCloud> clouds;                          // each played frame
  QMap<QPair<int, qint64>, QPair<int, size_t>> where;  // (sensor, packet) -> played frame, first point there
  for (int f = 0; f < recorded_.size(); ++f) {
    player.MoveToFrame(f, true);
    QVERIFY(e2e::WaitUntil([&] { return !player.IsSeeking(); }));
    QCOMPARE(player.GetCurrentFrameIndex(), f);
    DisplayCloud cloud;
    player.GetLastWindowPoints(cloud);
    Packets packets;
    QMap<QPair<int, qint64>, size_t> starts;
    QString why;
    QVERIFY2(CheckCloud(cloud, order_, LidarColorCoding::REFLECTIVITY_MODE, packets, why, &starts),
             qPrintable(QStringLiteral("frame %1: %2").arg(f).arg(why)));
    QCOMPARE(packets, recorded_[f]);
    for (auto it = packets.begin(); it != packets.end(); ++it) played[it.key()] += it.value();
    for (auto it = starts.begin(); it != starts.end(); ++it) where.insert(it.key(), qMakePair(f, it.value()));
    clouds.append(cloud);
  }
  // Every cloud shown live, point for point as played: all of its packets, or those a display that was behind
  // decoded (each the same points as played), wherever the recording's frames hold them.
  int compared = 0;
  int whole = 0;
  for (const LiveFrame& live : shown_) {
    QSet<int> frames_of;
    for (size_t i = 0; i < live.cloud.size(); i += kPointsPerPacket) {
      const auto at = where.constFind(PacketAt(live.cloud, i));
      QVERIFY2(at != where.constEnd(), "a packet shown live is not played");
      frames_of.insert(at->first);
      const DisplayCloud& cloud = clouds[at->first];
      for (size_t k = 0; k < size_t(kPointsPerPacket); ++k) {
        QCOMPARE(cloud[at->second + k].x, live.cloud[i + k].x);
        QCOMPARE(cloud[at->second + k].y, live.cloud[i + k].y);
        QCOMPARE(cloud[at->second + k].z, live.cloud[i + k].z);
        QCOMPARE(cloud[at->second + k].rgba, live.cloud[i + k].rgba);
      }
    }
    whole += frames_of.size() == 1 && live.packets == recorded_[*frames_of.constBegin()] ? 1 : 0;
    ++compared;
  }
  // Every shown cloud compared (there are at least five); under load some of them only in part.
  QCOMPARE(compared, shown_.size());
  qInfo("%d shown clouds compared with the playback, %d of them whole recorded frames", compared, whole);
  // Every point of every sensor, played.
  QVector<qint64> expected;
  for (qint64 n = 0; n < qint64(kPackets); ++n) expected.append(n);
  QCOMPARE(played.size(), pattern_.size());
  for (auto it = played.begin(); it != played.end(); ++it) QCOMPARE(it.value(), expected);
  player.Shutdown();
  rig_->core->player_ = nullptr;
}

void TestLiveToPlayback::cleanupTestCase() {
  if (rig_) rig_->Stop();
  rig_.reset();
}

QTEST_MAIN(TestLiveToPlayback)
#include "test_live_to_playback.moc"
