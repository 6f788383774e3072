// Recording a full hub on a starved machine, round after round: how long each recording plays against the time it
// took and the packets' own span, and how long each stop takes until the recording is finished (what the record
// button waits for before it asks for a name). The simulator's hub streams nine sensors (data type 2, 240,000
// points per second each) to the viewer's side in this process (discovery, the registry, the hub's SDK client and
// splitter, the proxies, the compute threads, the frame timer, the recorder, and a display handler that leases
// every announced slot). Run it inside scripts/netns-run, pinned to two cores (taskset -c A,B), the simulator on
// other cores:
//
//   taskset -c 4,5 bench_record_stop [--rounds=4] [--seconds=30] [--window=2] [--busy=6] [--points-per-s=240000]
//       [--sim-cpus=0,1] [--stuck-s=20]
//
// --busy: spinning processes on the cores this process may use, in a session of their own; --stuck-s: a stop that
// has not ended after this long is reported with where every thread of this process stands.

#include <sched.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "../common/busy_load.h"
#include "app/status_bar_printer.h"
#include "compute/point_computer.h"
#include "compute/point_computer_manager.h"
#include "e2e_rig.h"
#include "hub_recording_bench.h"
#include "device/device_hub.h"
#include "protocol/sdk/sdk_lidar.h"
#include "protocol/sdk/sdk_lidar_task.h"
#include "protocol/sdk/sdk_pcl_thread.h"
#include "support/wait_until.h"

namespace {

using hub_recording_bench::Pump;

constexpr int kChildren = 9;
const e2e::SensorSetup kHub = {"STOPHUB00000045", "192.0.2.45"};
const QString kChildPrefix = QStringLiteral("STOPCHILD00000");

// The longest span of one sensor's packets in the recording at `path` (first to last packet number) at its rate,
// and the recording's frames.
struct FileFigures {
  int frames = 0;
  double span_s = 0;
  QString why;
};

FileFigures ReadRecording(const QString& path, double packets_per_s) {
  FileFigures f;
  const auto by_slot = hub_recording_bench::RecordedPackets(path, &f.why, &f.frames);
  for (const auto& slot : by_slot) {
    if (slot.second.empty()) continue;
    const auto range = std::minmax_element(slot.second.begin(), slot.second.end());
    f.span_s = std::max(f.span_s, double(*range.second - *range.first + 1) / packets_per_s);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 4, seconds = 30, window = 2, busy = 6, stuck_s = 20;
  double rate = 240000;
  QString sim_cpus;
  for (int i = 1; i < argc; ++i) {
    const QString a = QString::fromLocal8Bit(argv[i]);
    if (a.startsWith("--rounds="))
      rounds = qMax(1, a.mid(9).toInt());
    else if (a.startsWith("--seconds="))
      seconds = qMax(1, a.mid(10).toInt());
    else if (a.startsWith("--window="))
      window = qMax(1, a.mid(9).toInt());
    else if (a.startsWith("--busy="))
      busy = qMax(0, a.mid(7).toInt());
    else if (a.startsWith("--points-per-s="))
      rate = qMax(1.0, a.mid(15).toDouble());
    else if (a.startsWith("--sim-cpus="))
      sim_cpus = a.mid(11);
    else if (a.startsWith("--stuck-s="))
      stuck_s = qMax(1, a.mid(10).toInt());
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
  if (!rig.Start() || !hub_recording_bench::PinSimulator(rig, sim_cpus)) {
    std::printf("simulator failed to start\n");
    return 1;
  }
  QString why;
  if (!rig.ConnectAll(&why)) {
    std::printf("%s\n", qPrintable(why));
    return 1;
  }
  PointComputerManager* manager = rig.module->Manager();
  if (!e2e::WaitUntil([&] { return manager->ComputerCodes().size() == kChildren; })) {
    std::printf("hub children did not appear\n");
    return 1;
  }
  rig.module->SetFrameWindowSize(window);
  SdkLidar* client = rig.devices->GetHubPtr(kHub.code)->GetSdkLidar();
  const double packets_per_s = rate / 96.0;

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
  const std::vector<pid_t> load = bench_load::StartBusyProcesses(busy, true);
  ComputePclModule* module = rig.module.get();
  QObject::connect(module, &ComputePclModule::MsgUpdatePointFrame, [&] { ComputePclModule::SlotLease lease(module); });
  module->StartSample();
  QList<QString> failed;
  if (rig.StartSampling(failed) != 1) {
    std::printf("start sampling failed\n");
    bench_load::StopBusyProcesses(load);
    return 1;
  }
  Pump(3000);
  std::printf("== %d rounds of %d s, window %d, %d busy processes, %.0f points/s per sensor ==\n", rounds, seconds,
              window, busy, rate);
  for (int round = 1; round <= rounds; ++round) {
    if (!client->Task()->PclWorker()->PclRcvEnabled()) {
      // The hub's link was lost in the round before (a starved heartbeat): its sampling is started again.
      rig.StartSampling(failed);
      Pump(3000);
    }
    bool opened = false, answered = false;
    if (!rig.saver->RequestOpen([&](int result) {
          opened = result == 1;
          answered = true;
        })) {
      std::printf("the recorder takes no requests\n");
      break;
    }
    while (!answered) Pump(10);
    if (!opened) {
      std::printf("cannot create a recording in %s\n", qPrintable(dir.path()));
      break;
    }
    QElapsedTimer recorded;
    recorded.start();
    module->SetRecordEnable(true);
    Pump(seconds * 1000);
    QString shown;
    {
      std::lock_guard<std::mutex> lock(label_mutex);
      shown = last_label2;
    }
    const qint64 took_ms = recorded.elapsed();
    QElapsedTimer stopping;
    stopping.start();
    module->SetRecordEnable(false);
    rig.saver->FinishTvkSaving();
    QString path;
    bool finished = false;
    rig.saver->RequestFinished([&](QString p, qint64) {
      path = p;
      finished = true;
    });
    bool dumped = false;
    QStringList texts;  // what the record button's wait shows, every half second
    qint64 next_text_ms = 500;
    const QString tmp = rig.saver->GetTvkFileName();
    while (!finished) {
      Pump(20);
      if (!finished && stopping.elapsed() >= next_text_ms) {
        texts << QStringLiteral("%1 ms: %2").arg(stopping.elapsed()).arg(rig.saver->FinishingText(tmp).trimmed());
        next_text_ms += 500;
      }
      if (!dumped && stopping.elapsed() > stuck_s * 1000) {
        std::printf("round %d: the stop has not ended after %d s; the threads:\n", round, stuck_s);
        std::fflush(stdout);
        std::printf("%s\n", qPrintable(test_support::ThreadsOf(getpid())));
        dumped = true;
      }
      if (stopping.elapsed() > 10 * stuck_s * 1000) break;
    }
    const qint64 stop_ms = stopping.elapsed();
    if (!finished) {
      std::printf("round %d: the stop did not end in %lld ms\n", round, (long long)stop_ms);
      break;
    }
    const FileFigures f = ReadRecording(path, packets_per_s);
    if (!f.why.isEmpty()) {
      std::printf("round %d: %s\n", round, qPrintable(f.why));
      break;
    }
    const double played_s = f.frames * 0.05;
    std::printf("round %d: recorded %.2f s, %d frames play %.2f s (%+.1f %%), packets span %.2f s; "
                "last shown \"%s\"; stop ended after %lld ms; hub heartbeat losses so far %llu, reception %s\n",
                round, took_ms / 1000.0, f.frames, played_s, 100.0 * (played_s * 1000.0 - took_ms) / took_ms,
                f.span_s, qPrintable(shown.trimmed()), (long long)stop_ms,
                (unsigned long long)client->Task()->HeartbeatLosses(),
                client->Task()->PclWorker()->PclRcvEnabled() ? "on" : "off");
    for (const QString& t : texts) std::printf("    %s\n", qPrintable(t));
    std::printf("    frame timer: longest tick %llu ms, longest gap %llu ms, ticks skipped %llu\n",
                (unsigned long long)manager->LongestTickMs(),
                (unsigned long long)rig.module->FrameTimer()->LongestTickGapMs(),
                (unsigned long long)manager->TicksSkipped());
    std::fflush(stdout);
    QFile::remove(path);
  }
  rig.devices->SetSampleStatus(false, failed);
  module->StopSample();
  bench_load::StopBusyProcesses(load);
  rig.core->status_bar_printer_ = nullptr;
  rig.Stop();
  return 0;
}
