// Datagrams lost on their way in while recording are shown beside the record time, counted where they were lost.
// A hub whose point socket has the smallest receive buffer the system grants is sent bursts it cannot hold, so the
// system drops datagrams on the socket (and tells how many with each datagram it delivers); the status bar then
// names the datagrams lost, by whom, and the recording lacks exactly those. A hub whose link is lost while recording
// is named with how long, and with the point packets thrown away meanwhile, on the status bar and as the recording
// ends. Inside the private network namespace.
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <mutex>

#include "app/status_bar_printer.h"
#include "base/byte_order.h"
#include "compute/point_computer.h"
#include "compute/point_computer_manager.h"
#include "device/device_hub.h"
#include "device/hub_point_data_handler.h"
#include "e2e_rig.h"
#include "protocol/sdk/sdk_cmd_thread.h"
#include "protocol/sdk/sdk_lidar.h"
#include "protocol/sdk/sdk_lidar_task.h"
#include "protocol/sdk/sdk_pcl_thread.h"
#include "support/recorded_packages.h"

namespace {
constexpr int kChildren = 2;
const e2e::SensorSetup kHub = {"LOSSHUB00000043", "192.0.2.43"};
const e2e::SensorSetup kLinkHub = {"LINKHUB00000044", "192.0.2.44"};

// Status-bar label 2 as the viewer would show it, caught where it is sent, while the catcher lives.
class RecordLabel {
 public:
  explicit RecordLabel(e2e::Rig& rig) : rig_(rig) {
    printer_.Shutdown();
    QObject::connect(&printer_, &StatusBarPrinter::MsgWriteToLabel2, &printer_, [this](QString s) {
      std::lock_guard<std::mutex> lock(mutex_);
      label_ = s;
    }, Qt::DirectConnection);
    rig_.core->status_bar_printer_ = &printer_;
  }
  ~RecordLabel() { rig_.core->status_bar_printer_ = nullptr; }
  QString Shown() {
    std::lock_guard<std::mutex> lock(mutex_);
    return label_;
  }

 private:
  e2e::Rig& rig_;
  StatusBarPrinter printer_;
  std::mutex mutex_;
  QString label_;
};

// The connected hub of `rig` recorded while the test looks on: its counters, the record label, and the packets
// sent, taken and recorded. A recording still on at the end is switched off before the label's catcher goes.
class RecordedHub {
 public:
  RecordedHub(e2e::Rig& rig, const QString& code)
      : rig_(rig), manager_(rig.module->Manager()), hub_(rig.devices->GetHubPtr(code)), label_(rig) {}
  ~RecordedHub() {
    if (recording_) rig_.module->SetRecordEnable(false);
  }
  // The hub is registered and every sensor of it has its computer.
  bool Ready() {
    return hub_ != nullptr && e2e::WaitUntil([&] { return manager_->ComputerCodes().size() == kChildren; });
  }
  DeviceHub* Hub() const { return hub_; }
  SdkPclThread* Pcl() const { return hub_->GetSdkLidar()->Task()->PclWorker(); }
  HubPointDataHandler* Splitter() const { return hub_->GetPointDataHandler(); }
  QString Shown() { return label_.Shown(); }
  quint64 Sent() const {
    quint64 n = 0;
    for (quint64 p : rig_.hub->PacketsPerChild()) n += p;
    return n;
  }
  // Point records that reached a closed frame.
  quint64 Accounted() const {
    quint64 n = 0;
    for (const QString& code : manager_->ComputerCodes()) n += manager_->Computer(code)->Task()->Stats().RecordsAccounted();
    return n;
  }
  // Recording on in `folder`, then sampling as the play button starts it.
  bool StartRecording(const QString& folder) {
    rig_.saver->SetTvkSaveFilePath(folder);
    if (rig_.saver->InitTvkFile() != 1) return false;
    rig_.module->StartSample();
    rig_.module->SetRecordEnable(true);
    recording_ = true;
    QList<QString> failed;
    return rig_.StartSampling(failed) == 1;
  }
  // Every datagram sent was read or dropped by the system (the socket holds none the receiver has still to read,
  // which could bring a newer drop count), and every one read reached closed frames. False, said in the log, when
  // that stopped moving.
  bool Drained() {
    SdkPclThread* pcl = Pcl();
    const bool drained = test_support::WaitWhileProgressing(
        [&] {
          return pcl->DatagramsReceived() + pcl->DatagramsDroppedBySocket() == Sent() && pcl->RingPending() == 0 &&
                 Accounted() == Splitter()->PacketsSplit() * 96;
        },
        [&] { return pcl->DatagramsReceived() + Accounted() + Splitter()->PacketsSplit(); });
    if (!drained)
      qWarning("%llu datagrams sent, %llu read, %llu dropped by the system", static_cast<unsigned long long>(Sent()),
               static_cast<unsigned long long>(pcl->DatagramsReceived()),
               static_cast<unsigned long long>(pcl->DatagramsDroppedBySocket()));
    return drained;
  }
  // Recording off; the recorder has finished every frame asked for. The label then holds the text that ends it.
  void StopRecording() {
    rig_.module->SetRecordEnable(false);
    recording_ = false;
    rig_.saver->TvkFileSize();
  }
  // Packets in the recording; -1 with `why` set when it cannot be read.
  qint64 Recorded(QString* why) const {
    qint64 recorded = 0;
    *why = test_support::ForEachRecordedPackage(rig_.saver->GetTvkFileName(),
                                                [&](int, const uint8_t*, int) { ++recorded; });
    return why->isEmpty() ? recorded : -1;
  }

 private:
  e2e::Rig& rig_;
  PointComputerManager* manager_;
  DeviceHub* hub_;
  RecordLabel label_;
  bool recording_ = false;
};
}  // namespace

class TestRecordingLosses : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { TVK_REQUIRE_NETNS(); }

  void systemDropsReachTheStatusBar() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    e2e::Rig rig;
    // Bursts of some twenty datagrams a millisecond, which a buffer of a datagram or two cannot hold while the
    // receiver lets them gather for a millisecond.
    constexpr quint64 kPackets = 4000;
    rig.AddHub(kHub, e2e::HubChildren(QStringLiteral("LOSSCHILD00000"), kChildren, kLidarTypeCorra), 0, 2,
               test_support::CorrectnessRate(10000, 2000), kPackets);
    QVERIFY(rig.Start(4096));
    rig.devices->GetHooks().create_hub = [](const QString& code, const QString& probe_code, uint32_t type) {
      auto* hub = new DeviceHub(code, probe_code, LidarType(type));
      hub->GetSdkLidar()->SetPointReceiveBuffer(1);  // the system's smallest
      return static_cast<DeviceBase*>(hub);
    };
    QString why;
    QVERIFY2(rig.ConnectAll(&why), qPrintable(why));
    {
      RecordedHub r(rig, kHub.code);
      QVERIFY(r.Ready());
      SdkPclThread* pcl = r.Pcl();
      SdkCmdThread* cmd = r.Hub()->GetSdkLidar()->Task()->CmdWorker();
      const auto lost_now = [&] {
        DeviceLosses l;
        l.points_by_system = pcl->DatagramsDroppedBySocket();
        l.points_by_viewer = pcl->DatagramsRingFull() + r.Splitter()->PacketsDropped();
        l.answers_by_system = cmd->DatagramsDroppedBySocket();
        return l;
      };
      QVERIFY(r.StartRecording(dir.path()));
      // The stream ends, and everything sent was read or dropped by the system.
      QVERIFY(test_support::WaitWhileProgressing([&] { return r.Sent() == kChildren * kPackets; }, [&] { return r.Sent(); }));
      QVERIFY(r.Drained());
      QVERIFY2(pcl->DatagramsDroppedBySocket() > 0, "the system dropped nothing: the burst fitted the buffer");
      // While recording, the status bar says what was lost and by whom, as counted.
      const QString expected = PointComputerManager::LossText(lost_now());
      QVERIFY2(e2e::WaitUntil([&] { return r.Shown().endsWith(expected) && r.Shown().startsWith("  Record time: "); }),
               qPrintable(QStringLiteral("shown \"%1\", expected it to end with \"%2\"").arg(r.Shown(), expected)));
      QVERIFY(expected.contains(QStringLiteral(" dropped by the system")));
      r.StopRecording();
      QList<QString> failed;
      rig.devices->SetSampleStatus(false, failed);
      rig.module->StopSample();

      // The recording lacks exactly the packets the status bar named.
      const qint64 recorded = r.Recorded(&why);
      QVERIFY2(recorded >= 0, qPrintable(why));
      QCOMPARE(pcl->DatagramsUnusable(), quint64(0));
      QCOMPARE(pcl->DatagramsDiscardedOff(), quint64(0));
      QCOMPARE(r.Sent() - quint64(recorded), lost_now().points_by_system + lost_now().points_by_viewer);
    }
    rig.Stop();
  }

  // The hub stops answering heartbeats while recording; it goes on sending points, which the viewer throws away once
  // it has declared the link lost. The status bar names the hub, how long its link has been lost and the point
  // packets thrown away, and so does the text that ends the recording; the recording lacks exactly those.
  void linkLostWhileRecording() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    e2e::Rig rig;
    rig.AddHub(kLinkHub, e2e::HubChildren(QStringLiteral("LINKCHILD00000"), kChildren, kLidarTypeCorra), 0, 2,
               test_support::CorrectnessRate(1000, 200), 0);
    QVERIFY(rig.Start());
    QString why;
    QVERIFY2(rig.ConnectAll(&why), qPrintable(why));
    {
      RecordedHub r(rig, kLinkHub.code);
      QVERIFY(r.Ready());
      SdkLidarTask* task = r.Hub()->GetSdkLidar()->Task();
      SdkPclThread* pcl = r.Pcl();
      const auto sent = [&] { return r.Sent(); };
      QVERIFY(r.StartRecording(dir.path()));
      QVERIFY(test_support::WaitWhileProgressing([&] { return r.Accounted() > 0; }, sent));

      // The hub falls silent to heartbeats; four of them later the viewer declares its link lost and throws its
      // points away.
      rig.hub->SetHeartbeatSilent(true);
      QVERIFY(test_support::WaitWhileProgressing([&] { return task->HeartbeatLosses() == 1; }, sent));
      QVERIFY(test_support::WaitWhileProgressing([&] { return pcl->DatagramsDiscardedLinkLost() >= 100; }, sent));
      const QRegularExpression link_text(
          QStringLiteral("link to %1 lost for (\\d+) s, its points not recorded \\((\\d+) point packets thrown away\\)$")
              .arg(kLinkHub.code));
      QVERIFY2(e2e::WaitUntil([&] {
                 return r.Shown().startsWith(QLatin1String("  Record time: ")) && link_text.match(r.Shown()).hasMatch();
               }),
               qPrintable(QStringLiteral("shown \"%1\"").arg(r.Shown())));

      // The stream ends (the hub still takes commands); everything it sent was read or counted lost.
      QList<QString> failed;
      rig.devices->SetSampleStatus(false, failed);
      QVERIFY(test_support::WaitWhileProgressing([&] { return !rig.hub->Sampling(); }, sent));
      QVERIFY(r.Drained());
      const quint64 thrown_away = pcl->DatagramsDiscardedLinkLost();
      QVERIFY(thrown_away >= 100);

      // The text that ends the recording says the same: the hub, for how long, the packets thrown away.
      r.StopRecording();
      const QString ended = r.Shown();
      const QRegularExpressionMatch m = link_text.match(ended);
      QVERIFY2(ended.startsWith(QLatin1String("  Recording ended: ")) && m.hasMatch(), qPrintable(ended));
      QCOMPARE(m.captured(2).toULongLong(), thrown_away);
      rig.module->StopSample();

      // The recording lacks exactly the packets thrown away and those the system or the viewer dropped.
      const qint64 recorded = r.Recorded(&why);
      QVERIFY2(recorded >= 0, qPrintable(why));
      const SdkLidar::Losses lost = r.Hub()->GetSdkLidar()->DatagramLosses();
      QCOMPARE(r.Sent() - quint64(recorded),
               thrown_away + lost.points_by_system + lost.points_ring_full + r.Splitter()->PacketsDropped());
    }
    rig.Stop();
  }
};

QTEST_MAIN(TestRecordingLosses)
#include "test_recording_losses_netns.moc"
