// Datagrams lost on their way in while recording are shown beside the record time, counted where they were lost.
// A hub whose point socket has the smallest receive buffer the system grants is sent bursts it cannot hold, so the
// system drops datagrams on the socket (and tells how many with each datagram it delivers); the status bar then
// names the point packets lost, by whom, and the recording lacks exactly those. Inside the private network
// namespace.
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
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
    PointComputerManager* manager = rig.module->Manager();
    QVERIFY(e2e::WaitUntil([&] { return manager->ComputerCodes().size() == kChildren; }));
    DeviceHub* hub = rig.devices->GetHubPtr(kHub.code);
    QVERIFY(hub != nullptr);
    SdkPclThread* pcl = hub->GetSdkLidar()->Task()->PclWorker();
    SdkCmdThread* cmd = hub->GetSdkLidar()->Task()->CmdWorker();
    HubPointDataHandler* splitter = hub->GetPointDataHandler();

    // Status-bar label 2 as the viewer would show it, caught where it is sent; the frame timer prints no more once
    // recording is off, and only then is the printer taken away (also when a check below fails).
    std::mutex label_mutex;
    QString label;
    StatusBarPrinter printer;
    printer.Shutdown();
    connect(&printer, &StatusBarPrinter::MsgWriteToLabel2, this, [&](QString s) {
      std::lock_guard<std::mutex> lock(label_mutex);
      label = s;
    }, Qt::DirectConnection);
    rig.core->status_bar_printer_ = &printer;
    bool recording = false;
    const auto detach = qScopeGuard([&] {
      if (recording) rig.module->SetRecordEnable(false);
      rig.core->status_bar_printer_ = nullptr;
    });
    const auto shown = [&] {
      std::lock_guard<std::mutex> lock(label_mutex);
      return label;
    };
    const auto lost_now = [&] {
      DeviceLosses l;
      l.points_by_system = pcl->DatagramsDroppedBySocket();
      l.points_by_viewer = pcl->DatagramsRingFull() + splitter->PacketsDropped();
      l.answers_by_system = cmd->DatagramsDroppedBySocket();
      return l;
    };

    rig.saver->SetTvkSaveFilePath(dir.path());
    QCOMPARE(rig.saver->InitTvkFile(), 1);
    rig.module->StartSample();
    rig.module->SetRecordEnable(true);
    recording = true;
    QList<QString> failed;
    QCOMPARE(rig.StartSampling(failed), 1);
    const auto sent = [&] {
      quint64 n = 0;
      for (quint64 p : rig.hub->PacketsPerChild()) n += p;
      return n;
    };
    const auto accounted = [&] {
      quint64 n = 0;
      for (const QString& code : manager->ComputerCodes()) n += manager->Computer(code)->Task()->Stats().RecordsAccounted();
      return n;
    };
    // The stream ends; every datagram sent was read or dropped by the system (the socket holds none the receiver
    // has still to read, which could bring a newer drop count), and every one read reaches closed frames.
    QVERIFY(test_support::WaitWhileProgressing([&] { return sent() == kChildren * kPackets; }, sent));
    const auto drained = [&] { return pcl->DatagramsReceived() + pcl->DatagramsDroppedBySocket() == sent(); };
    QVERIFY2(test_support::WaitWhileProgressing(
                 [&] { return drained() && pcl->RingPending() == 0 && accounted() == splitter->PacketsSplit() * 96; },
                 [&] { return pcl->DatagramsReceived() + accounted() + splitter->PacketsSplit(); }),
             qPrintable(QStringLiteral("%1 datagrams sent, %2 read, %3 dropped by the system")
                            .arg(sent()).arg(pcl->DatagramsReceived()).arg(pcl->DatagramsDroppedBySocket())));
    QVERIFY2(pcl->DatagramsDroppedBySocket() > 0, "the system dropped nothing: the burst fitted the buffer");
    // While recording, the status bar says what was lost and by whom, as counted.
    const QString expected = PointComputerManager::LossText(lost_now());
    QVERIFY2(e2e::WaitUntil([&] { return shown().endsWith(expected) && shown().startsWith("  Record time: "); }),
             qPrintable(QStringLiteral("shown \"%1\", expected it to end with \"%2\"").arg(shown(), expected)));
    QVERIFY(expected.contains(QStringLiteral(" dropped by the system")));
    rig.module->SetRecordEnable(false);
    recording = false;
    rig.saver->TvkFileSize();  // the recorder has finished every frame asked for
    rig.devices->SetSampleStatus(false, failed);
    rig.module->StopSample();

    // The recording lacks exactly the packets the status bar named.
    quint64 recorded = 0;
    const QString read = test_support::ForEachRecordedPackage(rig.saver->GetTvkFileName(),
                                                              [&](int, const uint8_t*, int) { ++recorded; });
    QVERIFY2(read.isEmpty(), qPrintable(read));
    QCOMPARE(pcl->DatagramsUnusable(), quint64(0));
    QCOMPARE(pcl->DatagramsDiscardedOff(), quint64(0));
    QCOMPARE(sent() - recorded, lost_now().Points());
    rig.Stop();
  }
};

QTEST_MAIN(TestRecordingLosses)
#include "test_recording_losses_netns.moc"
