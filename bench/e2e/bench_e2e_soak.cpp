// End-to-end soak: the simulator streams nine sensors through one hub (data type 2, 240,000 points per second
// each) to the viewer's side in the same process: discovery, the registry, the hub's SDK client and splitter,
// the proxies, the compute threads, the frame timer and a display handler that leases every announced slot.
// For each frame window it reports the points the simulator sent against the points that reached closed frames
// (zero loss expected; the only difference allowed is the handful of datagrams still in flight when the stop
// switches point reception off, counted apart), the drop counter of every ring on the way, process CPU time
// (and the simulator thread's share), and resident memory after warm-up, every 10 s and at the end. Run it
// inside scripts/netns-run.
//
//   bench_e2e_soak [--seconds=60] [--warmup=5] [--windows=2,60] [--points-per-s=240000] [google benchmark flags]

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <vector>

#include "compute/point_computer.h"
#include "compute/point_computer_manager.h"
#include "device/device_hub.h"
#include "device/hub_point_data_handler.h"
#include "e2e_rig.h"
#include "protocol/sdk/sdk_lidar.h"
#include "protocol/sdk/sdk_lidar_task.h"
#include "protocol/sdk/sdk_pcl_thread.h"

namespace {

constexpr int kChildren = 9;
constexpr int kPointsPerPacket = 96;
const e2e::SensorSetup kHub = {"SOAKHUB00000040", "192.0.2.40"};

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double ProcStatusMiB(const char* key) {
  QFile f("/proc/self/status");
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(key)) return line.mid(int(std::strlen(key))).trimmed().split(' ').first().toDouble() / 1024.0;
  return 0;
}

void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);
  }
}

struct Counters {
  quint64 sent_points = 0;
  quint64 framed_points = 0;
  quint64 sdk_received = 0, sdk_ring_full = 0, sdk_ring_pending = 0;
  quint64 split = 0, split_dropped = 0;
  quint64 oversized_pulls = 0, recording_dropped = 0;
  quint64 ticks_skipped = 0, frames_closed = 0, coalesced = 0, announced = 0;
  quint64 kernel_drops = 0;
};

Counters Read(e2e::Rig& rig) {
  Counters c;
  for (quint64 n : rig.hub->PacketsPerChild()) c.sent_points += n * kPointsPerPacket;
  PointComputerManager* m = rig.module->Manager();
  for (const QString& code : m->ComputerCodes()) {
    const PointComputerStats s = m->Computer(code)->Task()->Stats();
    c.framed_points += s.records_framed;
    c.oversized_pulls += s.oversized_pulls;
    c.recording_dropped += s.recording_bytes_dropped;
  }
  if (DeviceHub* hub = rig.devices->GetHubPtr(kHub.code)) {
    if (SdkPclThread* pcl = hub->GetSdkLidar()->Task()->PclWorker()) {
      c.sdk_received = pcl->DatagramsReceived();
      c.sdk_ring_full = pcl->DatagramsRingFull();
      c.sdk_ring_pending = quint64(pcl->RingPending());
    }
    c.split = hub->GetPointDataHandler()->PacketsSplit();
    c.split_dropped = hub->GetPointDataHandler()->PacketsDropped();
  }
  c.ticks_skipped = m->TicksSkipped();
  c.frames_closed = m->FramesClosed();
  c.coalesced = rig.module->FramesCoalesced();
  c.announced = rig.module->FramesAnnounced();
  c.kernel_drops = test_support::UdpRcvbufErrors();
  return c;
}

double SimThreadCpu(e2e::Rig& rig) {
  auto done = std::make_shared<std::promise<double>>();
  std::future<double> f = done->get_future();
  rig.sim->Network()->Post([done] { done->set_value(ThreadCpuSeconds()); });
  while (f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) QCoreApplication::processEvents();
  return f.get();
}

struct PhaseResult {
  quint64 sent = 0, framed = 0, discarded = 0, ring_drops = 0;
  double cpu_cores = 0, viewer_cores = 0, rss_warm = 0, rss_end = 0;
};

// One soak phase with the given frame window; true when no point was lost.
bool Phase(e2e::Rig& rig, int window, int seconds, int warmup, PhaseResult& r) {
  ComputePclModule* module = rig.module.get();
  module->SetFrameWindowSize(window);
  Pump(100);
  quint64 leases = 0;
  QMetaObject::Connection display = QObject::connect(module, &ComputePclModule::MsgUpdatePointFrame, [&] {
    ComputePclModule::SlotLease lease(module);
    if (lease) leases += lease.cloud()->size() > 0 ? 1 : 0;
  });
  const Counters start = Read(rig);
  module->StartSample();
  QList<QString> failed;
  if (rig.devices->SetSampleStatus(true, failed) != 1) {
    std::printf("start sampling failed\n");
    return false;
  }
  Pump(warmup * 1000);
  const double rss_warm = ProcStatusMiB("VmRSS:");
  const double cpu0 = CpuSeconds(), sim0 = SimThreadCpu(rig);
  QElapsedTimer wall;
  wall.start();
  QString trend;  // resident memory every 10 s of the measured run
  for (int left = seconds; left > 0; left -= 10) {
    Pump(qMin(left, 10) * 1000);
    trend += QStringLiteral(" %1").arg(ProcStatusMiB("VmRSS:"), 0, 'f', 0);
  }
  const double cpu1 = CpuSeconds(), sim1 = SimThreadCpu(rig);
  const double secs = wall.elapsed() / 1000.0;
  const double rss_end = ProcStatusMiB("VmRSS:");
  rig.devices->SetSampleStatus(false, failed);
  // The points still on their way reach closed frames; the client's ring empties.
  Counters end = Read(rig);
  QElapsedTimer drain;
  drain.start();
  while (drain.elapsed() < 10000) {
    Pump(200);
    const Counters now = Read(rig);
    const bool settled = now.framed_points == end.framed_points && now.sent_points == end.sent_points &&
                         now.split == end.split && now.sdk_ring_pending == 0;
    end = now;
    if (settled && end.framed_points - start.framed_points == (end.split - start.split) * kPointsPerPacket) break;
  }
  module->StopSample();
  QObject::disconnect(display);
  Pump(100);

  const quint64 sent = end.sent_points - start.sent_points;
  const quint64 framed = end.framed_points - start.framed_points;
  // Datagrams the client read after the registry had switched point reception off at the stop: the packets
  // still in flight when the hub acknowledged the stop (counted as received, never put into the ring).
  const quint64 discarded = (end.sdk_received - start.sdk_received) - (end.split - start.split) -
                            (end.sdk_ring_full - start.sdk_ring_full) - end.sdk_ring_pending;
  const quint64 taken = sent - discarded * kPointsPerPacket;
  const double cpu = cpu1 - cpu0, sim = sim1 - sim0;
  std::printf("\n== window %d frames, %d s measured after %d s warm-up ==\n", window, seconds, warmup);
  std::printf("points sent      %llu (%.0f points/s per sensor)\n", (unsigned long long)sent,
              double(sent) / kChildren / (secs + warmup));
  std::printf("points framed    %llu   lost %lld (after %llu points discarded at the stop: in flight when point "
              "reception was switched off)\n",
              (unsigned long long)framed, (long long)taken - (long long)framed,
              (unsigned long long)(discarded * kPointsPerPacket));
  std::printf("SDK point ring   datagrams %llu, ring full %llu\n",
              (unsigned long long)(end.sdk_received - start.sdk_received),
              (unsigned long long)(end.sdk_ring_full - start.sdk_ring_full));
  std::printf("hub splitter     packets %llu, dropped %llu\n", (unsigned long long)(end.split - start.split),
              (unsigned long long)(end.split_dropped - start.split_dropped));
  std::printf("pipeline         oversized pulls %llu, recording bytes dropped %llu, frame ticks skipped %llu\n",
              (unsigned long long)(end.oversized_pulls - start.oversized_pulls),
              (unsigned long long)(end.recording_dropped - start.recording_dropped),
              (unsigned long long)(end.ticks_skipped - start.ticks_skipped));
  std::printf("frames           closed %llu, announced %llu, coalesced %llu, leased %llu\n",
              (unsigned long long)(end.frames_closed - start.frames_closed),
              (unsigned long long)(end.announced - start.announced),
              (unsigned long long)(end.coalesced - start.coalesced), (unsigned long long)leases);
  std::printf("kernel UDP       receive-buffer drops %llu\n",
              (unsigned long long)(end.kernel_drops - start.kernel_drops));
  std::printf("CPU              process %.2f s in %.2f s = %.2f cores; simulator thread %.2f cores; viewer side %.2f cores\n",
              cpu, secs, cpu / secs, sim / secs, (cpu - sim) / secs);
  std::printf("memory           RSS after warm-up %.0f MiB, at end %.0f MiB, peak %.0f MiB; every 10 s:%s MiB\n",
              rss_warm, rss_end, ProcStatusMiB("VmHWM:"), qPrintable(trend));
  std::fflush(stdout);
  r.sent = sent;
  r.framed = framed;
  r.discarded = discarded * kPointsPerPacket;
  r.ring_drops = (end.sdk_ring_full - start.sdk_ring_full) + (end.split_dropped - start.split_dropped) +
                 (end.oversized_pulls - start.oversized_pulls) + (end.recording_dropped - start.recording_dropped) +
                 (end.kernel_drops - start.kernel_drops);
  r.cpu_cores = cpu / secs;
  r.viewer_cores = (cpu - sim) / secs;
  r.rss_warm = rss_warm;
  r.rss_end = rss_end;
  // Zero loss: every point sent reached a frame, but for the few in flight at the stop; no ring dropped any.
  return sent > 0 && taken == framed && r.ring_drops == 0;
}

e2e::Rig* g_rig = nullptr;
int g_seconds = 60;
int g_warmup = 5;
bool g_all_ok = true;

void Soak(benchmark::State& state) {
  for (auto _ : state) {
    PhaseResult r;
    const bool ok = Phase(*g_rig, int(state.range(0)), g_seconds, g_warmup, r);
    g_all_ok = g_all_ok && ok;
    state.counters["points_sent"] = double(r.sent);
    state.counters["points_framed"] = double(r.framed);
    state.counters["points_discarded_at_stop"] = double(r.discarded);
    state.counters["points_lost"] = double(r.sent) - double(r.discarded) - double(r.framed);
    state.counters["ring_drops"] = double(r.ring_drops);
    state.counters["cpu_cores"] = r.cpu_cores;
    state.counters["viewer_cores"] = r.viewer_cores;
    state.counters["rss_warm_MiB"] = r.rss_warm;
    state.counters["rss_end_MiB"] = r.rss_end;
    if (!ok) state.SkipWithError("points lost");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  QList<int> windows;
  int rate = 240000;
  for (int i = 0; i < argc; ++i) {
    const QString a = QString::fromLocal8Bit(argv[i]);
    if (a.startsWith("--seconds="))
      g_seconds = qMax(1, a.mid(10).toInt());
    else if (a.startsWith("--warmup="))
      g_warmup = qMax(0, a.mid(9).toInt());
    else if (a.startsWith("--points-per-s="))
      rate = qMax(1, a.mid(15).toInt());
    else if (a.startsWith("--windows="))
      for (const QString& w : a.mid(10).split(',')) windows.append(qMax(1, w.toInt()));
    else
      rest.push_back(argv[i]);
  }
  if (windows.isEmpty()) windows = {2, 60};
  int rest_argc = int(rest.size());
  QCoreApplication app(rest_argc, rest.data());
  benchmark::Initialize(&rest_argc, rest.data());

  e2e::Rig rig;
  g_rig = &rig;
  const QVector<tavik_sim::SimHubSlot> children =
      e2e::HubChildren(QStringLiteral("SOAKCHILD00000"), kChildren, kLidarTypeCorra);
  rig.AddHub(kHub, children, 0, 2, 0, 0, rate);  // the rate is per attached sensor
  if (!rig.Start()) {
    std::printf("simulator failed to start\n");
    return 1;
  }
  QString why;
  if (!rig.ConnectAll(&why)) {
    std::printf("%s\n", qPrintable(why));
    return 1;
  }
  if (!e2e::WaitUntil([&] { return rig.ProxyCodes().size() == kChildren; })) {
    std::printf("hub children did not appear\n");
    return 1;
  }
  std::printf("nine sensors through one hub, data type 2, %d points/s each; kernel granted %d bytes of receive buffer\n",
              rate, rig.devices->GetHubPtr(kHub.code)->GetSdkLidar()->PointReceiveBufferSize());
  benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark("E2eSoak/window", Soak);
  for (int w : windows) b->Arg(w);
  b->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rig.Stop();
  g_rig = nullptr;
  std::printf("\n%s\n", g_all_ok ? "zero loss in every phase" : "POINTS LOST");
  return g_all_ok ? 0 : 2;
}
