// Recording a full hub while junk arrives on the viewer's ports: the simulator's hub streams nine sensors (data
// type 2, 240,000 points per second each) to the viewer's side in this process (discovery, the registry, the hub's
// SDK client and splitter, the proxies, the compute threads, the frame timer, the recorder, and a display handler
// that leases every announced slot), while the simulator's junk sender sends random datagrams, in turn, to the six
// ports (tools/tavik-sim/sim_junk.h). The recording is read back afterwards: for each sensor the packets the hub
// sent against those in the recording (packets carry their number), the packets missing and the gaps they make.
// Beside them, every drop counter on the way and the loss the viewer shows the user while recording.
// Run it inside scripts/netns-run, pinned to two cores (taskset -c A,B), the simulator on other cores:
//
//   taskset -c 6,7 bench_junk_recording [--seconds=30] [--warmup=3] [--window=2] [--junk=1300]
//       [--junk-from=foreign|devices] [--busy=6] [--points-per-s=240000] [--sim-cpus=0,1]
//
// --busy: spinning processes on the cores this process may use, for the whole run, in a session of their own (as
// when started from another shell: the scheduler weighs each session as a group; --busy-shared keeps them in this
// process's session, where each counts as much as one of its threads); --junk=0: no junk;
// --junk-from=devices: every second round of junk from the hub's own address (another port than its own).

#include <sched.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>

#include "../common/busy_load.h"
#include "app/status_bar_printer.h"
#include "base/byte_order.h"
#include "compute/point_computer.h"
#include "compute/point_computer_manager.h"
#include "device/device_hub.h"
#include "device/hub_point_data_handler.h"
#include "e2e_rig.h"
#include "hub_recording_bench.h"
#include "files/tvk/recording_format.h"
#include "files/tvk/tvk_ver11_file.h"
#include "protocol/sdk/sdk_lidar.h"
#include "protocol/sdk/sdk_lidar_task.h"
#include "protocol/sdk/sdk_pcl_thread.h"
#include "support/wait_until.h"

namespace {

using hub_recording_bench::PinSimulator;
using hub_recording_bench::Pump;
using hub_recording_bench::RecordedPackets;

constexpr int kChildren = 9;
const e2e::SensorSetup kHub = {"JUNKHUB00000042", "192.0.2.42"};
const QString kChildPrefix = QStringLiteral("JUNKCHILD00000");

}  // namespace

int main(int argc, char** argv) {
  int seconds = 30, warmup = 3, window = 2, busy = 6;
  bool busy_shared = false;
  double junk_rate = 1300, rate = 240000;
  QString junk_from = QStringLiteral("foreign"), sim_cpus;
  for (int i = 1; i < argc; ++i) {
    const QString a = QString::fromLocal8Bit(argv[i]);
    if (a.startsWith("--seconds="))
      seconds = qMax(1, a.mid(10).toInt());
    else if (a.startsWith("--warmup="))
      warmup = qMax(0, a.mid(9).toInt());
    else if (a.startsWith("--window="))
      window = qMax(1, a.mid(9).toInt());
    else if (a.startsWith("--busy="))
      busy = qMax(0, a.mid(7).toInt());
    else if (a == "--busy-shared")
      busy_shared = true;
    else if (a.startsWith("--junk="))
      junk_rate = qMax(0.0, a.mid(7).toDouble());
    else if (a.startsWith("--junk-from="))
      junk_from = a.mid(12);
    else if (a.startsWith("--points-per-s="))
      rate = qMax(1.0, a.mid(15).toDouble());
    else if (a.startsWith("--sim-cpus="))
      sim_cpus = a.mid(11);
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  QCoreApplication app(argc, argv);
  if (!test_support::InsideNamespace()) {
    std::fprintf(stderr, "run it inside scripts/netns-run\n");
    return 2;
  }

  e2e::Rig rig;
  rig.AddHub(kHub, e2e::HubChildren(kChildPrefix, kChildren, kLidarTypeCorra), 0, 2, 0, 0, rate);
  tavik_sim::SimJunkConfig junk;
  junk.per_second = junk_rate;
  junk.from_devices = junk_from == QLatin1String("devices");
  rig.sim->Network()->SetJunk(junk);
  if (!rig.Start()) {
    std::printf("simulator failed to start\n");
    return 1;
  }
  if (!PinSimulator(rig, sim_cpus)) {
    std::printf("the simulator's thread cannot run on cores %s\n", qPrintable(sim_cpus));
    return 1;
  }
  QString why;
  if (!rig.ConnectAll(&why)) {
    std::printf("%s\n", qPrintable(why));
    return 1;
  }
  PointComputerManager* manager = rig.module->Manager();
  if (!e2e::WaitUntil([&] { return rig.ProxyCodes().size() == kChildren && manager->ComputerCodes().size() == kChildren; })) {
    std::printf("hub children did not appear\n");
    return 1;
  }
  DeviceHub* hub = rig.devices->GetHubPtr(kHub.code);
  SdkLidar* client = hub->GetSdkLidar();
  SdkPclThread* pcl = client->Task()->PclWorker();
  HubPointDataHandler* splitter = hub->GetPointDataHandler();
  rig.module->SetFrameWindowSize(window);

  // The status-bar texts the viewer would show (label 2 while recording), caught where they are sent.
  StatusBarPrinter printer;
  printer.Shutdown();
  rig.core->status_bar_printer_ = &printer;
  std::mutex label_mutex;
  QString last_label2;
  QObject::connect(&printer, &StatusBarPrinter::MsgWriteToLabel2, &printer, [&](QString text) {
    std::lock_guard<std::mutex> lock(label_mutex);
    last_label2 = text;
  }, Qt::DirectConnection);

  QTemporaryDir dir;
  rig.saver->SetTvkSaveFilePath(dir.path());
  if (rig.saver->InitTvkFile() != 1) {
    std::printf("cannot create the recording in %s\n", qPrintable(dir.path()));
    return 1;
  }
  const std::vector<pid_t> load = bench_load::StartBusyProcesses(busy, !busy_shared);
  ComputePclModule* module = rig.module.get();
  quint64 leases = 0;
  QObject::connect(module, &ComputePclModule::MsgUpdatePointFrame, [&] {
    ComputePclModule::SlotLease lease(module);
    if (lease) ++leases;
  });
  const auto junk_sent = [&] {
    const tavik_sim::SimJunkSender* j = rig.sim->Network()->Junk();
    return j ? j->SentPerPort() : std::array<quint64, tavik_sim::SimJunkSender::kPortCount>{};
  };
  const auto junk_before = junk_sent();
  // Processor time of the threads that read the six ports: discovery, the command sockets, the point receiver.
  const QStringList readers = {QStringLiteral("DeviceProber"), QStringLiteral("sdk-cmd-socket"),
                               QStringLiteral("sdk-point-recv")};
  std::vector<qint64> readers_before;
  for (const QString& r : readers) readers_before.push_back(test_support::ThreadsCpuNs({r}));
  module->StartSample();
  module->SetRecordEnable(true);
  QList<QString> failed;
  if (rig.StartSampling(failed) != 1) {
    std::printf("start sampling failed\n");
    bench_load::StopBusyProcesses(load);
    return 1;
  }
  Pump((warmup + seconds) * 1000);
  std::vector<qint64> readers_after;
  for (const QString& r : readers) readers_after.push_back(test_support::ThreadsCpuNs({r}));
  rig.devices->SetSampleStatus(false, failed);
  const auto junk_after = junk_sent();
  // What is still on its way reaches closed frames and the recorder.
  const auto accounted = [&] {
    quint64 n = 0;
    for (const QString& code : manager->ComputerCodes()) n += manager->Computer(code)->Task()->Stats().RecordsAccounted();
    return n;
  };
  quint64 last = accounted();
  for (int quiet = 0; quiet < 3;) {
    Pump(300);
    const quint64 now = accounted();
    // The hub has taken the stop (a starved simulator may take seconds): nothing sent after the recording's end.
    quiet = now == last && pcl->RingPending() == 0 && !pcl->PclRcvEnabled() && !rig.hub->Sampling() ? quiet + 1 : 0;
    last = now;
  }
  // Two more frame closes after the last packet came in: everything taken is handed to the recorder (a frame
  // timer starved on the busy cores may lag seconds behind) and the status bar's text is the latest.
  const uint64_t closes = manager->FramesClosed();
  for (QElapsedTimer waited; !waited.isValid() || (manager->FramesClosed() < closes + 2 && waited.elapsed() < 60000);) {
    if (!waited.isValid()) waited.start();
    Pump(100);
  }
  QString shown;
  {
    std::lock_guard<std::mutex> lock(label_mutex);
    shown = last_label2;
  }
  module->SetRecordEnable(false);
  QString ended;
  {
    std::lock_guard<std::mutex> lock(label_mutex);
    ended = last_label2;
  }
  rig.saver->TvkFileSize();  // the recorder has finished every frame asked for
  module->StopSample();
  bench_load::StopBusyProcesses(load);

  QString read_why;
  std::map<int, std::vector<uint64_t>> recorded = RecordedPackets(rig.saver->GetTvkFileName(), &read_why);
  if (!read_why.isEmpty()) {
    std::printf("%s\n", qPrintable(read_why));
    return 1;
  }
  const QMap<QString, quint64> sent = rig.hub->PacketsPerChild();
  quint64 all_sent = 0, all_missing = 0, all_gaps = 0, all_extra = 0;
  std::printf("\n== %d s recorded (%d s warm-up included), window %d, junk %.0f/s from %s, %d busy processes ==\n",
              warmup + seconds, warmup, window, junk_rate, qPrintable(junk_from), busy);
  for (int slot = 1; slot <= kChildren; ++slot) {
    const quint64 n_sent = sent.value(kChildPrefix + QString::number(slot));
    std::vector<uint64_t>& got = recorded[slot];
    std::sort(got.begin(), got.end());
    const quint64 duplicates = quint64(got.size() - size_t(std::unique(got.begin(), got.end()) - got.begin()));
    got.erase(std::unique(got.begin(), got.end()), got.end());
    quint64 missing = 0, gaps = 0, extra = 0, expect = 0;
    for (uint64_t n : got) {
      if (n >= n_sent) {
        ++extra;
        continue;
      }
      if (n > expect) {
        missing += n - expect;
        ++gaps;
      }
      expect = n + 1;
    }
    if (expect < n_sent) {
      missing += n_sent - expect;
      ++gaps;
    }
    std::printf("slot %d: sent %llu, recorded %llu, missing %llu (%.2f %%) in %llu gaps%s\n", slot,
                (unsigned long long)n_sent, (unsigned long long)got.size(), (unsigned long long)missing,
                n_sent ? 100.0 * double(missing) / double(n_sent) : 0.0, (unsigned long long)gaps,
                duplicates || extra ? qPrintable(QStringLiteral(" (%1 duplicates, %2 unknown numbers)").arg(duplicates).arg(extra))
                                    : "");
    all_sent += n_sent;
    all_missing += missing;
    all_gaps += gaps;
    all_extra += extra + duplicates;
  }
  std::printf("junk sent        55000 %llu, 50000 %llu, 54000 %llu, command %llu, classic-style %llu, point %llu\n",
              (unsigned long long)(junk_after[0] - junk_before[0]), (unsigned long long)(junk_after[1] - junk_before[1]),
              (unsigned long long)(junk_after[2] - junk_before[2]), (unsigned long long)(junk_after[3] - junk_before[3]),
              (unsigned long long)(junk_after[4] - junk_before[4]), (unsigned long long)(junk_after[5] - junk_before[5]));
  std::printf("port readers     processor time while recording: discovery %.1f ms, command sockets %.1f ms, point "
              "receiver %.1f ms\n",
              double(readers_after[0] - readers_before[0]) / 1e6, double(readers_after[1] - readers_before[1]) / 1e6,
              double(readers_after[2] - readers_before[2]) / 1e6);
  std::printf("point socket     datagrams %llu, dropped by the system %llu, ring full %llu, not point packets %llu, "
              "foreign %llu, while off %llu\n",
              (unsigned long long)pcl->DatagramsReceived(), (unsigned long long)pcl->DatagramsDroppedBySocket(),
              (unsigned long long)pcl->DatagramsRingFull(), (unsigned long long)pcl->DatagramsUnusable(),
              (unsigned long long)pcl->ForeignDatagramsDropped(), (unsigned long long)pcl->DatagramsDiscardedOff());
  std::printf("hub link         heartbeat losses %llu (a lost link switches point reception off), point datagrams "
              "thrown away meanwhile %llu, heartbeat ticks that found answers still unread %llu\n",
              (unsigned long long)client->Task()->HeartbeatLosses(), (unsigned long long)pcl->DatagramsDiscardedLinkLost(),
              (unsigned long long)client->Task()->TicksWaitingForReader());
  std::printf("simulator        %s", qPrintable(rig.sim->Network()->StatsText()));
  std::printf("hub splitter     packets %llu, dropped %llu\n", (unsigned long long)splitter->PacketsSplit(),
              (unsigned long long)splitter->PacketsDropped());
  quint64 recording_dropped = 0, skipped = 0;
  for (const QString& code : manager->ComputerCodes()) {
    const PointComputerStats s = manager->Computer(code)->Task()->Stats();
    recording_dropped += s.recording_bytes_dropped;
    skipped += s.packets_skipped;
  }
  std::printf("pipeline         recording bytes dropped %llu, packets left out of the display %llu, frames leased %llu\n",
              (unsigned long long)recording_dropped, (unsigned long long)skipped, (unsigned long long)leases);
  std::printf("kernel UDP       receive-buffer drops in the namespace %llu\n",
              (unsigned long long)test_support::UdpRcvbufErrors());
  std::printf("status bar       \"%s\" (the last text while recording)\n", qPrintable(shown));
  std::printf("recording ended  \"%s\"\n", qPrintable(ended));
  std::printf("RESULT sent=%llu missing=%llu missing_pct=%.3f gaps_per_sensor=%.1f unexpected=%llu junk=%llu\n",
              (unsigned long long)all_sent, (unsigned long long)all_missing,
              all_sent ? 100.0 * double(all_missing) / double(all_sent) : 0.0, double(all_gaps) / kChildren,
              (unsigned long long)all_extra,
              (unsigned long long)([&] {
                quint64 n = 0;
                for (int i = 0; i < tavik_sim::SimJunkSender::kPortCount; ++i) n += junk_after[size_t(i)] - junk_before[size_t(i)];
                return n;
              }()));
  std::fflush(stdout);
  rig.core->status_bar_printer_ = nullptr;
  rig.Stop();
  return 0;
}
