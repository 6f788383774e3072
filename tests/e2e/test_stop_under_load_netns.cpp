// Stopping the live pipeline of a full hub on a busy machine: the pipeline (the test's own thread, nine compute
// threads, the frame timer) and two spinning processes share the same two cores, and the pipeline is started and
// stopped fifty times:
// window close while sampling, with stop bounds so small that threads are routinely late, sampling stopped
// first, and the hub removed while it streams. No stop may crash or leave a sanitizer report, and every
// pipeline thread ends. The simulated hub and the threads that speak to it (commands, heartbeats, point
// reception) run outside those two cores where the machine has more: their timing is not what this test is
// about, and a heartbeat answer starved for seconds (the thread sanitizer's slowdown) would end the hub's
// point reception in mid-cycle; on a machine with fewer than four cores one spinner keeps the two busy. For the
// same reason the spinners pause while the hub is connected and told to start. Inside the private network
// namespace.
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <atomic>
#include <cstdio>
#include <vector>

#include "compute/point_computer.h"
#include "compute/point_computer_manager.h"
#include "e2e_rig.h"
#include "device/device_hub.h"
#include "device/hub_point_data_handler.h"
#include "device/lidar_proxy.h"
#include "protocol/sdk/sdk_lidar.h"
#include "protocol/sdk/sdk_lidar_task.h"
#include "protocol/sdk/sdk_pcl_thread.h"
#include "support/wait_until.h"

namespace {

constexpr int kCycles = 50;
constexpr int kChildren = 9;
const e2e::SensorSetup kHub = {"LOADHUB00000041", "192.0.2.41"};

std::atomic<int> g_late_warnings{0};
QtMessageHandler g_previous_handler = nullptr;

void CountLateStops(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.contains(QLatin1String("did not stop in time"))) g_late_warnings.fetch_add(1);
  if (g_previous_handler) g_previous_handler(type, context, text);
}

// Threads of this process whose name is one of the pipeline's.
int PipelineThreads() {
  int n = 0;
  const QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
    if (!comm.open(QIODevice::ReadOnly)) continue;  // ended meanwhile
    const QByteArray name = comm.readAll().trimmed();
    if (name == "PointComputer" || name == "FrameTimer") ++n;
  }
  return n;
}

// Every thread's stack, written to the test's log (when the machine has gdb): after a wait that saw the pipeline
// asleep with nothing framed, where each thread sleeps.
void DumpStacks() {
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
  QProcess gdb;
  gdb.setProcessChannelMode(QProcess::MergedChannels);
  gdb.start(QStringLiteral("gdb"), {QStringLiteral("-p"), QString::number(getpid()), QStringLiteral("-batch"),
                                    QStringLiteral("-ex"), QStringLiteral("thread apply all bt 30")});
  if (!gdb.waitForStarted(5000)) return;
  gdb.waitForFinished(120000);
  std::fprintf(stderr, "%s\n", gdb.readAll().constData());
}

}  // namespace

class TestStopUnderLoad : public QObject {
  Q_OBJECT

 private:
  std::vector<pid_t> busy_;
  cpu_set_t allowed_;  // every core this test may use
  cpu_set_t two_;      // the first two of them: the pipeline's and the spinners'

  void Load(bool on) {
    for (pid_t pid : busy_) kill(pid, on ? SIGCONT : SIGSTOP);
  }

  // Pins the test's own thread, and so every thread it starts from then on, to the two loaded cores (or lets
  // it use all of them again).
  bool PinToLoadedCores(bool on) {
    const cpu_set_t& set = on ? two_ : allowed_;
    return sched_setaffinity(0, sizeof(set), &set) == 0;
  }

 private slots:
  void initTestCase() {
    // The first two cores this test may use: the pipeline and two spinning processes share them.
    CPU_ZERO(&allowed_);
    QCOMPARE(sched_getaffinity(0, sizeof(allowed_), &allowed_), 0);
    CPU_ZERO(&two_);
    int picked = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && picked < 2; ++cpu) {
      if (!CPU_ISSET(cpu, &allowed_)) continue;
      CPU_SET(cpu, &two_);
      ++picked;
    }
    // Where the machine has no cores beyond these two, the hub's threads share them too: one spinner then, so a
    // heartbeat answer is late, not starved for seconds.
    const int spinners = CPU_COUNT(&allowed_) > 3 ? 2 : 1;
    const pid_t parent = getpid();
    for (int i = 0; i < spinners; ++i) {
      const pid_t pid = fork();
      QVERIFY(pid >= 0);
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        if (sched_setaffinity(0, sizeof(two_), &two_) != 0) _exit(1);
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      busy_.push_back(pid);
    }
    Load(false);
    g_previous_handler = qInstallMessageHandler(CountLateStops);
  }

  void cleanupTestCase() {
    qInstallMessageHandler(g_previous_handler);
    for (pid_t pid : busy_) {
      kill(pid, SIGCONT);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  void fiftyStartsAndStops() {
    e2e::Rig rig;
    const QVector<tavik_sim::SimHubSlot> children =
        e2e::HubChildren(QStringLiteral("LOADCHILD00000"), kChildren, kLidarTypeCorra);
    // The stops are the point, not throughput: a fifth of the full rate keeps all nine computers at work.
    rig.AddHub(kHub, children, 0, 2, 0, 0, test_support::CorrectnessRate(48000));
    QVERIFY(rig.Start(4096));
    QString why;
    QVERIFY2(rig.ConnectAll(&why), qPrintable(why));
    QVERIFY(e2e::WaitUntil([&] { return rig.ProxyCodes().size() == kChildren; }));
    // The simulator and the hub's protocol threads exist: what the test starts from now on shares the spinners'
    // cores.
    QVERIFY(PinToLoadedCores(true));

    // A fresh pipeline over the same proxies, wired as the core wires it.
    const auto new_pipeline = [&] {
      rig.module.reset(new ComputePclModule(rig.proxies.get(), rig.saver.get(), 4096));
      rig.core->compute_module_ = rig.module.get();
      DeviceManager::Hooks hooks;
      LidarProxyManager* p = rig.proxies.get();
      ComputePclModule* m = rig.module.get();
      hooks.refresh_proxies = [p] { p->RefreshLidar(); };
      hooks.is_calibrating = [m] { return m->IsCalibrating(); };
      rig.devices->SetHooks(hooks);
    };
    const auto drop_pipeline = [&] {
      rig.devices->SetHooks(DeviceManager::Hooks());
      rig.core->compute_module_ = nullptr;
      rig.module.reset();
    };
    const auto sent_packets = [&] {
      quint64 n = 0;
      for (quint64 p : rig.hub->PacketsPerChild()) n += p;
      return n;
    };
    // Where the points of a cycle stop: the hub client's socket and ring, the splitter, each child's ring, each
    // computer's pulls.
    const auto stages = [&](DeviceHub* h) {
      SdkPclThread* w = h->GetSdkLidar()->Task()->PclWorker();
      HubPointDataHandler* splitter = h->GetPointDataHandler();
      QString d = QStringLiteral("; client: %1 received, %2 while off, %3 ring full, %4 pending; splitter: %5 split, "
                                 "%6 dropped")
                      .arg(w->DatagramsReceived())
                      .arg(w->DatagramsDiscardedOff())
                      .arg(w->DatagramsRingFull())
                      .arg(w->RingPending())
                      .arg(splitter ? splitter->PacketsSplit() : 0)
                      .arg(splitter ? splitter->PacketsDropped() : 0);
      PointComputerManager* m = rig.module->Manager();
      for (const QString& code : m->ComputerCodes()) {
        PointComputer* c = m->Computer(code);
        const PointComputerStats st = c->Task()->Stats();
        d += QStringLiteral("; %1: %2 pulls, %3 bytes, %4 walked, %5 refused, frames %6 closed %7 merged, "
                            "records %8 framed %9 skipped%10")
                 .arg(code)
                 .arg(st.pulls)
                 .arg(st.bytes_pulled)
                 .arg(st.bytes_walked)
                 .arg(st.oversized_pulls)
                 .arg(st.frames_closed)
                 .arg(st.frames_merged)
                 .arg(st.records_framed)
                 .arg(st.records_skipped)
                 .arg(c->Proxy()->consumer_buffer_ == c->Task()->HandOverBuffer() ? "" : ", not attached");
      }
      for (int slot = 1; slot <= kChildren; ++slot) {
        const std::shared_ptr<RingBuffer> ring = h->GetSubLidarRing(uint32_t(slot), 1);
        d += QStringLiteral("; ring %1: %2 pending").arg(slot).arg(ring ? int(ring->Pending()) : -1);
      }
      return d;
    };
    const auto framed = [&] {
      quint64 points = 0;
      PointComputerManager* m = rig.module->Manager();
      for (const QString& code : m->ComputerCodes()) points += m->Computer(code)->Task()->Stats().records_framed;
      return points;
    };

    rig.module->Shutdown();
    drop_pipeline();
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      // Every tenth cycle removes the hub (its reconnection is the slow part); the others rotate the rest.
      const int variant = cycle % 10 == 9 ? 3 : cycle % 3;
      const bool late_bounds = variant != 0;
      new_pipeline();
      PointComputerManager* manager = rig.module->Manager();
      QVERIFY(e2e::WaitUntil([&] { return manager->ComputerCodes().size() == kChildren; }));
      if (late_bounds) manager->SetComputerStopTimeout(1);
      rig.module->StartSample();
      QList<QString> failed;
      // The hub's start is a command with a bounded answer wait, which a machine as loaded as this one can let
      // run out: a start that fails while the hub stays connected is asked again, as a user would click again.
      QVERIFY(test_support::Handshake([&] { return rig.StartSampling(failed) == 1; },
                                      [&] { return rig.devices->GetDevicePtr(kHub.code) != nullptr; }));
      Load(true);
      // Frames with points close: every compute thread and the frame timer are at work. The pipeline's threads
      // are new and share two busy cores: the system may leave them waiting for a processor for seconds before
      // their first run. Such waiting is the load, not a stall; threads asleep with nothing framed are.
      test_support::ThreadsWatch pipeline_threads({QStringLiteral("PointComputer"), QStringLiteral("FrameTimer")});
      const test_support::WaitResult framing = test_support::WaitFor(
          QStringLiteral("frames with points closed by the pipeline (cycle %1)").arg(cycle),
          [&] { return framed() > 2000; },
          [&] {
            test_support::Progress p;
            const quint64 points = framed();
            p.count = points + pipeline_threads.Look();
            p.seen = QStringLiteral("%1 points framed; %2").arg(points).arg(pipeline_threads.Seen());
            return p;
          });
      if (!framing) {
        // Where each stage stands, in full (a failure message is cut short), then the threads.
        DeviceHub* h = rig.devices->GetHubPtr(kHub.code);
        PointFrameTimer* timer = rig.module->FrameTimer();
        const QString report =
            QStringLiteral("cycle %1: %2 points framed, %3 packets sent, frames closed %4 (%5 ticks skipped, longest "
                           "tick %6 ms), frame timer %7, longest gap between ticks %8 ms")
                .arg(cycle)
                .arg(framed())
                .arg(sent_packets())
                .arg(rig.module->Manager()->FramesClosed())
                .arg(rig.module->Manager()->TicksSkipped())
                .arg(rig.module->Manager()->LongestTickMs())
                .arg(timer && timer->IsRunning() ? "running" : "not running")
                .arg(timer ? timer->LongestTickGapMs() : 0) +
            (h ? QStringLiteral(", hub state %1, point reception %2")
                         .arg(h->state_)
                         .arg(h->GetSdkLidar()->Task()->PclWorker()->PclRcvEnabled() ? "on" : "off") +
                     stages(h)
               : QStringLiteral(", hub gone"));
        std::fprintf(stderr, "%s\n", qPrintable(report));
        DumpStacks();
      }
      QVERIFY2(framing, qPrintable(framing.message + QStringLiteral(" (where each stage stood is written above)")));
      switch (variant) {
        case 0:  // window close while frames arrive
        case 1:  // the same with stop bounds that the threads routinely miss
          rig.module->Shutdown(late_bounds ? 1 : 3000);
          drop_pipeline();
          QCOMPARE(rig.devices->SetSampleStatus(false, failed), 1);
          break;
        case 2:  // sampling stopped first, then the window closed
          QCOMPARE(rig.devices->SetSampleStatus(false, failed), 1);
          rig.module->StopSample();
          rig.module->Shutdown(1);
          drop_pipeline();
          break;
        case 3: {  // the hub removed while it streams: its nine computers go at once, then the window closes
          DeviceManager::ErrorCode e = DeviceManager::kErrorNone;
          QCOMPARE(rig.devices->RemoveDevice(kHub.code, e), 1);
          QVERIFY(e2e::WaitUntil([&] { return manager->ComputerCodes().isEmpty(); }));
          rig.module->Shutdown(1);
          drop_pipeline();
          Load(false);
          // The hub's new protocol threads start outside the loaded cores, as the first ones did.
          QVERIFY(PinToLoadedCores(false));
          // Connected as the user does: once discovery lists the hub again.
          QVERIFY(e2e::WaitUntil([&] {
            DeviceProbeDetail d;
            return rig.devices->prober_->GetProbeDeviceDetail(kHub.code, d) == 1;
          }));
          QVERIFY2(test_support::ConnectDevice(*rig.devices, kHub.code, e) == 1,
                   qPrintable(QStringLiteral("cycle %1: reconnect failed with error %2").arg(cycle).arg(int(e))));
          QVERIFY(PinToLoadedCores(true));
          QVERIFY(e2e::WaitUntil([&] { return rig.ProxyCodes().size() == kChildren; }));
          break;
        }
      }
      Load(false);
    }
    new_pipeline();
    rig.Stop();
    // Late threads end on their own and take what they still used with them: every pipeline thread ends.
    QVERIFY2(e2e::WaitUntil([] { return PipelineThreads() == 0; }),
             qPrintable(QStringLiteral("%1 pipeline threads still run").arg(PipelineThreads())));
    qInfo("%d stops were late and ended on their own", g_late_warnings.load());
  }
};

int main(int argc, char** argv) {
  // Fifty cycles in the thread-sanitizer build on a busy machine outlast QtTest's five-minute watchdog: the
  // test's time limit bounds it instead (CTest sets the watchdog to it; this is for a run by hand).
  if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT")) qputenv("QTEST_FUNCTION_TIMEOUT", "840000");
  QApplication app(argc, argv);
  TestStopUnderLoad test;
  QTEST_SET_MAIN_SOURCE_PATH
  // Under load the pipeline's debug lines (a full ring, points left out of the display) pass QtTest's limit of
  // 2,000 messages, after which it drops every message, the failing wait's own among them: no limit here.
  QStringList args = app.arguments();
  if (!args.contains(QStringLiteral("-maxwarnings"))) args << QStringLiteral("-maxwarnings") << QStringLiteral("0");
  return QTest::qExec(&test, args);
}
#include "test_stop_under_load_netns.moc"
