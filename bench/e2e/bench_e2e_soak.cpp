// End-to-end soak: the simulator streams nine sensors through one hub (data type 2, 240,000 points per second
// each) to the viewer's side in the same process: discovery, the registry, the hub's SDK client and splitter,
// the proxies, the compute threads, the frame timer and a display handler that leases every announced slot.
// For each frame window it reports the points the simulator sent against the points that reached closed frames
// or were recorded and counted as skipped by a display that fell behind (zero loss expected; the only
// difference allowed is the handful of datagrams still in flight when the stop switches point reception off,
// counted apart), the drop counter of every stage on the way (kernel receive buffer, client ring, splitter,
// hand-over, recorder), process CPU time (and the simulator thread's share), resident memory after warm-up,
// every 10 s and at the end, and what the computers' storage and the allocator hold at the end. Run it inside
// scripts/netns-run, pinned to two cores (taskset -c A,B), the simulator best on a core of its own.
//
//   bench_e2e_soak [--seconds=60] [--warmup=5] [--windows=2,60] [--points-per-s=240000] [google benchmark flags]
//   bench_e2e_soak --runs=3 [--modes=quiet,loaded] [--seconds=30] [--warmup=5] [--windows=2,10,60] [--plain]
//   bench_e2e_soak --plain [--viewer-cores=X] [--seconds=60] [--warmup=5] [--points-per-s=240000]
//   every form: [--sim-cpus=6]  the simulator's thread on these cores (the hub is a device of its own), the
//                                pipeline and its competing load on the cores the process was started on
//
// The second form runs every (mode, window, run) in a fresh process of its own and prints min/median/max
// per mode and window. "loaded": competing busy processes (one spinning process per core this process may
// use) run beside the pipeline for the whole phase. Memory per shown point: resident memory at the end of
// the phase minus resident memory after a priming phase of a one-frame window (every ring, hand-over and
// frame buffer touched), over the display points the window holds at the end.
//
// --plain, the floor of the same stream: the simulator's hub, told by a handshake and a start of sampling, sends
// its datagrams to a plain receiver instead of the viewer's side, one thread that reads them with recvmmsg into
// one buffer and does nothing else; its processor time over the measured run is the receiver's cores. Then the
// loop that reads each packet once and writes each 16-byte display point once (bench/common/
// read_once_write_once.h) runs in this process over the packets the hub sends (about 1 MiB of them): the
// stream's points per second over the loop's points per processor-second is the loop's cores. The viewer side's
// cores (--viewer-cores=X, or with --runs those of each (mode, window) phase, paired by run) are set against
// the receiver's and the loop's sum.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QProcess>
#include <algorithm>
#include <map>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QStringList>
#include <QUdpSocket>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "../common/busy_load.h"
#include "../common/read_once_write_once.h"
#include "compute/point_computer.h"
#include "compute/point_computer_manager.h"
#include "device/device_hub.h"
#include "device/hub_point_data_handler.h"
#include "e2e_rig.h"
#include "protocol/sdk/sdk_commands.h"
#include "protocol/sdk/sdk_lidar.h"
#include "protocol/sdk/sdk_lidar_task.h"
#include "protocol/sdk/sdk_pcl_thread.h"
#include "sim_protocol.h"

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

// Runs this thread's event loop for `ms` milliseconds, as the viewer's GUI thread runs: woken by its events
// only (a loop of its own woken every millisecond would be counted as the viewer side's).
void Pump(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

struct Counters {
  quint64 sent_points = 0;
  quint64 framed_points = 0;
  quint64 skipped_points = 0;  // recorded, left out of the display by a computer that fell behind
  quint64 sdk_received = 0, sdk_ring_full = 0, sdk_ring_pending = 0, sdk_off = 0;
  quint64 split = 0, split_dropped = 0;
  quint64 oversized_pulls = 0, recording_dropped = 0;
  quint64 ticks_skipped = 0, frames_closed = 0, coalesced = 0, announced = 0;
  quint64 frames_merged = 0, display_skipped = 0, window_points = 0;
  quint64 kernel_drops = 0;
  // Storage of the computers (bytes): window frames, frames being filled, pull scratch, resident hand-over pages.
  double frames_bytes = 0, filling_bytes = 0, scratch_bytes = 0, hand_over_resident = 0;
};

// Resident bytes of [data, data + length) (mincore on the whole pages inside).
double ResidentBytes(const void* data, size_t length) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + length) & ~(page - 1);
  if (end <= begin) return 0;
  std::vector<unsigned char> v((end - begin) / page);
  if (::mincore(reinterpret_cast<void*>(begin), end - begin, v.data()) != 0) return 0;
  double n = 0;
  for (unsigned char c : v) n += (c & 1) ? double(page) : 0;
  return n;
}

Counters Read(e2e::Rig& rig) {
  Counters c;
  for (quint64 n : rig.hub->PacketsPerChild()) c.sent_points += n * kPointsPerPacket;
  PointComputerManager* m = rig.module->Manager();
  for (const QString& code : m->ComputerCodes()) {
    const PointComputerStats s = m->Computer(code)->Task()->Stats();
    c.framed_points += s.records_framed;
    c.skipped_points += s.records_skipped;
    c.oversized_pulls += s.oversized_pulls;
    c.recording_dropped += s.recording_bytes_dropped;
    c.window_points += m->Computer(code)->Task()->window().WindowPointCount();
    const PointFrameWindow::Storage held = m->Computer(code)->Task()->window().StorageHeld();
    c.frames_bytes += double(held.frames);
    c.filling_bytes += double(held.filling);
    c.scratch_bytes += double(held.scratch);
    c.hand_over_resident +=
        ResidentBytes(m->Computer(code)->Task()->HandOverBuffer(), size_t(PointComputerTaskStd::kHandOverCapacity));
  }
  c.frames_merged = m->FramesMerged();
  c.display_skipped = m->DisplaySkipped();
  if (DeviceHub* hub = rig.devices->GetHubPtr(kHub.code)) {
    if (SdkPclThread* pcl = hub->GetSdkLidar()->Task()->PclWorker()) {
      c.sdk_received = pcl->DatagramsReceived();
      c.sdk_ring_full = pcl->DatagramsRingFull();
      c.sdk_ring_pending = quint64(pcl->RingPending());
      c.sdk_off = pcl->DatagramsDiscardedOff();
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
  quint64 sent = 0, framed = 0, skipped = 0, discarded = 0, ring_drops = 0, kernel_drops = 0, off_before_stop = 0;
  quint64 frames_closed = 0, frames_merged = 0, display_skipped = 0, leased = 0, window_points = 0;
  double cpu_cores = 0, viewer_cores = 0, rss_warm = 0, rss_end = 0;
  bool ok = false;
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
  const quint64 off_after_warmup = Read(rig).sdk_off;  // a start discards what came before reception was on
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
  const Counters at_end = Read(rig);
  const quint64 window_points = at_end.window_points;
  rig.devices->SetSampleStatus(false, failed);
  // The points still on their way reach closed frames; the client's ring empties.
  Counters end = Read(rig);
  QElapsedTimer drain;
  drain.start();
  while (drain.elapsed() < 10000) {
    Pump(200);
    const Counters now = Read(rig);
    const bool settled = now.framed_points == end.framed_points && now.skipped_points == end.skipped_points &&
                         now.sent_points == end.sent_points && now.split == end.split && now.sdk_ring_pending == 0;
    end = now;
    if (settled && (end.framed_points - start.framed_points) + (end.skipped_points - start.skipped_points) ==
                       (end.split - start.split) * kPointsPerPacket)
      break;
  }
  module->StopSample();
  QObject::disconnect(display);
  Pump(100);

  const quint64 sent = end.sent_points - start.sent_points;
  const quint64 framed = end.framed_points - start.framed_points;
  const quint64 skipped = end.skipped_points - start.skipped_points;
  // Datagrams the client read after the registry had switched point reception off at the stop: the packets
  // still in flight when the hub acknowledged the stop (counted as received, never put into the ring).
  // Packets the splitter dropped are lost, not discarded.
  const quint64 discarded_all = (end.sdk_received - start.sdk_received) - (end.split - start.split) -
                            (end.split_dropped - start.split_dropped) - (end.sdk_ring_full - start.sdk_ring_full) -
                            end.sdk_ring_pending;
  // Those discarded while reception was off between the warm-up and the stop (the registry took the hub for
  // lost) are lost, not in flight at the stop.
  const quint64 off_before_stop = std::min(discarded_all, at_end.sdk_off - off_after_warmup);
  const quint64 discarded = discarded_all - off_before_stop;
  const quint64 taken = sent - discarded * kPointsPerPacket;
  const double cpu = cpu1 - cpu0, sim = sim1 - sim0;
  std::printf("\n== window %d frames, %d s measured after %d s warm-up ==\n", window, seconds, warmup);
  std::printf("points sent      %llu (%.0f points/s per sensor)\n", (unsigned long long)sent,
              double(sent) / kChildren / (secs + warmup));
  std::printf("points framed    %llu, recorded but skipped by the display %llu (%.2f %%)   lost %lld (after %llu "
              "points discarded at the stop: in flight when point reception was switched off)\n",
              (unsigned long long)framed, (unsigned long long)skipped, taken ? 100.0 * double(skipped) / double(taken) : 0.0,
              (long long)taken - (long long)framed - (long long)skipped,
              (unsigned long long)(discarded * kPointsPerPacket));
  std::printf("SDK point ring   datagrams %llu, ring full %llu; discarded while point reception was off after "
              "the warm-up, before the stop %llu\n",
              (unsigned long long)(end.sdk_received - start.sdk_received),
              (unsigned long long)(end.sdk_ring_full - start.sdk_ring_full), (unsigned long long)off_before_stop);
  std::printf("hub splitter     packets %llu, dropped %llu\n", (unsigned long long)(end.split - start.split),
              (unsigned long long)(end.split_dropped - start.split_dropped));
  std::printf("pipeline         oversized pulls %llu, recording bytes dropped %llu, frame ticks skipped %llu\n",
              (unsigned long long)(end.oversized_pulls - start.oversized_pulls),
              (unsigned long long)(end.recording_dropped - start.recording_dropped),
              (unsigned long long)(end.ticks_skipped - start.ticks_skipped));
  std::printf("frames           closed %llu, announced %llu, coalesced %llu, leased %llu; sensor frames merged into "
              "the next %llu; composed frames the display skipped %llu\n",
              (unsigned long long)(end.frames_closed - start.frames_closed),
              (unsigned long long)(end.announced - start.announced),
              (unsigned long long)(end.coalesced - start.coalesced), (unsigned long long)leases,
              (unsigned long long)(end.frames_merged - start.frames_merged),
              (unsigned long long)(end.display_skipped - start.display_skipped));
  std::printf("kernel UDP       receive-buffer drops %llu\n",
              (unsigned long long)(end.kernel_drops - start.kernel_drops));
  std::printf("CPU              process %.2f s in %.2f s = %.2f cores; simulator thread %.2f cores; viewer side %.2f cores\n",
              cpu, secs, cpu / secs, sim / secs, (cpu - sim) / secs);
  std::printf("memory           RSS after warm-up %.0f MiB, at end %.0f MiB, peak %.0f MiB; every 10 s:%s MiB\n",
              rss_warm, rss_end, ProcStatusMiB("VmHWM:"), qPrintable(trend));
  std::printf("computers' storage window frames %.1f MiB, frames being filled %.1f MiB, pull scratch %.1f MiB, "
              "resident hand-over pages %.1f MiB\n",
              at_end.frames_bytes / 1048576.0, at_end.filling_bytes / 1048576.0, at_end.scratch_bytes / 1048576.0,
              at_end.hand_over_resident / 1048576.0);
  const struct mallinfo2 heap = ::mallinfo2();
  std::printf("heap             in use %.1f MiB, free but held by the allocator %.1f MiB (of which %.1f MiB at the "
              "top of the main heap), mapped blocks %.1f MiB\n",
              double(heap.uordblks) / 1048576.0, double(heap.fordblks) / 1048576.0,
              double(heap.keepcost) / 1048576.0, double(heap.hblkhd) / 1048576.0);
  std::fflush(stdout);
  r.sent = sent;
  r.framed = framed;
  r.skipped = skipped;
  r.discarded = discarded * kPointsPerPacket;
  r.ring_drops = (end.sdk_ring_full - start.sdk_ring_full) + (end.split_dropped - start.split_dropped) +
                 (end.oversized_pulls - start.oversized_pulls) + (end.recording_dropped - start.recording_dropped) +
                 (end.kernel_drops - start.kernel_drops);
  r.kernel_drops = end.kernel_drops - start.kernel_drops;
  r.off_before_stop = off_before_stop;
  r.cpu_cores = cpu / secs;
  r.viewer_cores = (cpu - sim) / secs;
  r.rss_warm = rss_warm;
  r.rss_end = rss_end;
  r.frames_closed = end.frames_closed - start.frames_closed;
  r.frames_merged = end.frames_merged - start.frames_merged;
  r.display_skipped = end.display_skipped - start.display_skipped;
  r.leased = leases;
  r.window_points = window_points;
  // Zero loss: every point sent reached a frame or was recorded and counted as skipped by the display, but for
  // the few in flight at the stop; no ring dropped any.
  // Reception switched off before the stop (a device the registry took for lost) is a loss too.
  r.ok = sent > 0 && taken == framed + skipped && r.ring_drops == 0 && r.off_before_stop == 0;
  return r.ok;
}

e2e::Rig* g_rig = nullptr;
int g_seconds = 60;
int g_warmup = 5;
QString g_sim_cpus;  // cores of the simulator's thread (empty: the process's own)
bool g_all_ok = true;

void Soak(benchmark::State& state) {
  for (auto _ : state) {
    PhaseResult r;
    const bool ok = Phase(*g_rig, int(state.range(0)), g_seconds, g_warmup, r);
    g_all_ok = g_all_ok && ok;
    state.counters["points_sent"] = double(r.sent);
    state.counters["points_framed"] = double(r.framed);
    state.counters["points_discarded_at_stop"] = double(r.discarded);
    state.counters["points_skipped_by_display"] = double(r.skipped);
    state.counters["points_lost"] = double(r.sent) - double(r.discarded) - double(r.framed) - double(r.skipped);
    state.counters["ring_drops"] = double(r.ring_drops);
    state.counters["cpu_cores"] = r.cpu_cores;
    state.counters["viewer_cores"] = r.viewer_cores;
    state.counters["rss_warm_MiB"] = r.rss_warm;
    state.counters["rss_end_MiB"] = r.rss_end;
    if (!ok) state.SkipWithError("points lost");
  }
}

// The simulator's thread on g_sim_cpus (none: where the process runs); false when it cannot run there.
bool PinSimulator(e2e::Rig& rig) {
  if (g_sim_cpus.isEmpty()) return true;
  // The hub is a device of its own: its simulator thread runs on other cores than the pipeline (and its
  // competing load), so its sending pace is the hub's, not the pipeline's share of two cores.
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const QString& c : g_sim_cpus.split(',')) CPU_SET(c.toInt(), &set);
  auto done = std::make_shared<std::promise<int>>();
  std::future<int> f = done->get_future();
  rig.sim->Network()->Post([done, set] { done->set_value(::sched_setaffinity(0, sizeof(set), &set)); });
  while (f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) QCoreApplication::processEvents();
  if (f.get() == 0) return true;
  std::printf("the simulator's thread cannot run on cores %s\n", qPrintable(g_sim_cpus));
  return false;
}

double ThreadCpuSeconds(std::thread& t) {
  clockid_t clock;
  timespec ts{};
  if (pthread_getcpuclockid(t.native_handle(), &clock) != 0 || clock_gettime(clock, &ts) != 0) return 0;
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Points per processor-second of the read-once/write-once loop over the packets the hub sends: each step one
// packet per attached sensor, built as the simulator builds them.
double LoopPointsPerCpuSecond() {
  constexpr int kSteps = 85;  // 765 packets of 1,362 bytes: about 1 MiB
  QByteArray packets;
  for (int n = 0; n < kSteps; ++n)
    for (int j = 0; j < kChildren; ++j) {
      tavik_sim::PacketIds ids;
      ids.slot = uint8_t(j + 1);
      ids.sensor_id = 1;
      ids.sensor_index = uint32_t(j);
      packets += tavik_sim::BuildPointPacket(2, ids, uint64_t(n));
    }
  const auto* data = reinterpret_cast<const uint8_t*>(packets.constData());
  std::vector<DisplayPoint> out(size_t(kSteps) * kChildren * kPointsPerPacket);
  read_once_write_once::Buffer(data, packets.size(), out.data());  // every page touched before the clock starts
  int64_t points = 0;
  const double t0 = ThreadCpuSeconds();
  double t = t0;
  while (t - t0 < 2.0) {
    for (int i = 0; i < 100; ++i) {
      points += read_once_write_once::Buffer(data, packets.size(), out.data()) - out.data();
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
    t = ThreadCpuSeconds();
  }
  return double(points) / (t - t0);
}

// One SDK command from `socket` to the hub's command port.
void SendToHub(QUdpSocket& socket, uint16_t seq, const QByteArray& payload) {
  socket.writeDatagram(tavik_sim::BuildSdkFrame(0, seq, payload), QHostAddress(kHub.address),
                       test_support::kDevicePort);
}

// The plain receiver against the simulator's hub, then the loop; prints the figures and a RESULT line.
int RunPlain(int rate, double viewer_cores) {
  e2e::Rig rig;
  rig.AddHub(kHub, e2e::HubChildren(QStringLiteral("SOAKCHILD00000"), kChildren, kLidarTypeCorra), 0, 2, 0, 0, rate);
  if (!rig.sim->Start()) {
    std::printf("simulator failed to start\n");
    return 1;
  }
  if (!PinSimulator(rig)) return 1;
  // The point socket as the SDK client opens it: on the host's address, with the same receive buffer.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(test_support::kHostIp);
  socklen_t addr_len = sizeof(addr);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &addr_len) != 0) {
    std::printf("no point socket on the host's address\n");
    return 1;
  }
  const int granted = SdkPclThread::RequestReceiveBuffer(fd, SdkPclThread::kDefaultReceiveBuffer);
  const timeval wake_every = {0, 100000};  // while nothing comes, the receiver looks at its stop this often
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wake_every, sizeof(wake_every));

  std::atomic<bool> quit{false};
  std::atomic<uint64_t> datagrams{0}, calls{0};
  std::thread receiver([&] {
    constexpr int kBatch = SdkPclThread::kBatch, kSlot = 2048;
    std::vector<uint8_t> bytes(size_t(kBatch) * kSlot);
    mmsghdr msgs[kBatch] = {};
    iovec iov[kBatch];
    for (int i = 0; i < kBatch; ++i) {
      iov[i] = {bytes.data() + size_t(i) * kSlot, kSlot};
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    while (!quit.load(std::memory_order_relaxed)) {
      const int n = ::recvmmsg(fd, msgs, kBatch, MSG_WAITFORONE, nullptr);
      if (n > 0) datagrams.fetch_add(uint64_t(n), std::memory_order_relaxed);
      calls.fetch_add(1, std::memory_order_relaxed);
    }
  });

  // Handshake (host address, point port, command port) and start of sampling, as the client sends them.
  QUdpSocket command;
  command.bind(QHostAddress(test_support::kHostIp), 0);
  const uint16_t point_port = ntohs(addr.sin_port), command_port = command.localPort();
  QByteArray handshake;
  handshake.append(char(sdk_cmd::kHandshake.set)).append(char(sdk_cmd::kHandshake.id));
  for (int shift = 24; shift >= 0; shift -= 8) handshake.append(char(test_support::kHostIp >> shift));
  for (uint16_t port : {point_port, command_port, point_port}) handshake.append(char(port)).append(char(port >> 8));
  SendToHub(command, 1, handshake);
  Pump(200);
  const auto sampling = [](bool on) {
    QByteArray payload;
    return payload.append(char(sdk_cmd::kSampleStatus.set)).append(char(sdk_cmd::kSampleStatus.id)).append(char(on));
  };
  SendToHub(command, 2, sampling(true));
  Pump(g_warmup * 1000);

  const quint64 drops0 = test_support::UdpRcvbufErrors();
  const uint64_t count0 = datagrams.load(), calls0 = calls.load();
  const double recv0 = ThreadCpuSeconds(receiver), sim0 = SimThreadCpu(rig);
  QElapsedTimer wall;
  wall.start();
  Pump(g_seconds * 1000);
  const double recv1 = ThreadCpuSeconds(receiver), sim1 = SimThreadCpu(rig);
  const uint64_t count1 = datagrams.load(), calls1 = calls.load();
  const double secs = wall.elapsed() / 1000.0;
  const quint64 drops = test_support::UdpRcvbufErrors() - drops0;
  SendToHub(command, 3, sampling(false));
  Pump(200);
  quit.store(true);
  receiver.join();
  ::close(fd);
  rig.Stop();

  const double points_per_s = double(count1 - count0) * kPointsPerPacket / secs;
  const double receiver_cores = (recv1 - recv0) / secs;
  const double per_call = double(count1 - count0) / double(qMax<uint64_t>(1, calls1 - calls0));
  const double loop_rate = LoopPointsPerCpuSecond();
  const double loop_cores = points_per_s / loop_rate;
  std::printf("\n== plain receiver, %d s measured after %d s warm-up; kernel granted %d bytes of receive buffer ==\n",
              g_seconds, g_warmup, granted);
  std::printf("datagrams        %llu (%.0f points/s), kernel receive-buffer drops %llu\n",
              (unsigned long long)(count1 - count0), points_per_s, (unsigned long long)drops);
  std::printf("receiver thread  %.3f cores, %.1f datagrams per receive call (simulator thread %.2f cores)\n",
              receiver_cores, per_call, (sim1 - sim0) / secs);
  std::printf("loop             %.1f M points per processor-second: %.3f cores for this stream\n", loop_rate / 1e6,
              loop_cores);
  std::printf("receiver + loop  %.3f cores\n", receiver_cores + loop_cores);
  if (viewer_cores > 0)
    std::printf("viewer side      %.3f cores: %.2f times receiver + loop\n", viewer_cores,
                viewer_cores / (receiver_cores + loop_cores));
  std::printf("RESULT receiver_cores=%.4f loop_cores=%.4f points_per_s=%.0f kernel_drops=%llu per_call=%.1f\n",
              receiver_cores, loop_cores, points_per_s, (unsigned long long)drops, per_call);
  std::fflush(stdout);
  return count1 > count0 ? 0 : 2;
}

struct Figures {
  std::vector<double> lost, kernel_drops, skipped_points, closed, merged, skipped, growth_pct, bytes_per_point,
      viewer_cores, rss_warm, rss_end, points;
  int ok = 0, runs = 0;
};

QString MinMedMax(std::vector<double> v, int precision = 0) {
  if (v.empty()) return "-";
  std::sort(v.begin(), v.end());
  return QString("%1 / %2 / %3")
      .arg(v.front(), 0, 'f', precision)
      .arg(v[v.size() / 2], 0, 'f', precision)
      .arg(v.back(), 0, 'f', precision);
}

// One (mode, window) phase in this process, after a priming phase with a one-frame window; prints a RESULT line.
int RunChild(e2e::Rig& rig, bool loaded, int window) {
  const std::vector<pid_t> busy = bench_load::StartBusyProcesses(loaded ? bench_load::AffinityCores() : 0);
  PhaseResult prime;
  Phase(rig, 1, g_warmup > 0 ? g_warmup : 5, 0, prime);
  const double rss_base = ProcStatusMiB("VmRSS:");
  PhaseResult r;
  Phase(rig, window, g_seconds, g_warmup, r);
  bench_load::StopBusyProcesses(busy);
  const double per_point = r.window_points ? (r.rss_end - rss_base) * 1048576.0 / double(r.window_points) : 0;
  std::printf("RESULT ok=%d lost=%lld kernel_drops=%llu off_before_stop=%llu display_skipped_points=%llu closed=%llu merged=%llu skipped=%llu leased=%llu rss_base=%.1f rss_warm=%.1f "
              "rss_end=%.1f window_points=%llu bytes_per_point=%.1f viewer_cores=%.3f cpu_cores=%.3f\n",
              r.ok ? 1 : 0, (long long)r.sent - (long long)r.discarded - (long long)r.framed - (long long)r.skipped,
              (unsigned long long)r.kernel_drops, (unsigned long long)r.off_before_stop, (unsigned long long)r.skipped,
              (unsigned long long)r.frames_closed, (unsigned long long)r.frames_merged,
              (unsigned long long)r.display_skipped, (unsigned long long)r.leased, rss_base, r.rss_warm, r.rss_end,
              (unsigned long long)r.window_points, per_point, r.viewer_cores, r.cpu_cores);
  std::fflush(stdout);
  return r.ok ? 0 : 2;
}

// The figures of a child's RESULT line.
QMap<QString, double> ResultOf(const QByteArray& out) {
  QMap<QString, double> v;
  for (const QByteArray& line : out.split('\n')) {
    if (!line.startsWith("RESULT ")) continue;
    for (const QByteArray& kv : line.mid(7).split(' ')) {
      const int eq = kv.indexOf('=');
      if (eq > 0) v.insert(QString::fromLatin1(kv.left(eq)), kv.mid(eq + 1).toDouble());
    }
  }
  return v;
}

// Every (mode, window, run) in a fresh process; min / median / max per mode and window. With `plain`, first
// `runs` runs of the plain receiver, each in a fresh process too.
int RunSeries(const QString& self, const QStringList& modes, const QList<int>& windows, int runs, int rate,
              bool plain) {
  std::map<QString, Figures> table;
  bool all_ok = true;
  double load0[3] = {0, 0, 0};
  if (getloadavg(load0, 3) < 0) load0[0] = -1;
  std::vector<double> receiver, loop, floor;  // cores per plain run: receiver, loop, their sum
  for (int run = 1; plain && run <= runs; ++run) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(self, {"--plain", QString("--seconds=%1").arg(g_seconds), QString("--warmup=%1").arg(g_warmup),
                       QString("--points-per-s=%1").arg(rate), QString("--sim-cpus=%1").arg(g_sim_cpus)});
    child.waitForFinished(-1);
    const QByteArray out = child.readAllStandardOutput();
    const QMap<QString, double> v = ResultOf(out);
    std::printf("plain run %d: %s\n", run,
                v.isEmpty() ? "no result" : out.mid(out.indexOf("RESULT ") + 7).split('\n').first().constData());
    std::fflush(stdout);
    if (v.isEmpty()) continue;
    receiver.push_back(v.value("receiver_cores"));
    loop.push_back(v.value("loop_cores"));
    floor.push_back(receiver.back() + loop.back());
  }
  for (const QString& mode : modes) {
    for (int w : windows) {
      for (int run = 1; run <= runs; ++run) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(self, {QString("--child-mode=%1").arg(mode), QString("--child-window=%1").arg(w),
                           QString("--seconds=%1").arg(g_seconds), QString("--warmup=%1").arg(g_warmup),
                           QString("--points-per-s=%1").arg(rate), QString("--sim-cpus=%1").arg(g_sim_cpus)});
        child.waitForFinished(-1);
        const QByteArray out = child.readAllStandardOutput();
        const QMap<QString, double> v = ResultOf(out);
        // The measured phase's own figures (the last report in the child's output), for the reasons of a loss.
        const int last = out.lastIndexOf("\n== window");
        if (last >= 0) std::printf("%s", out.mid(last + 1, out.indexOf("RESULT ") - last - 1).constData());
        double load[3] = {0, 0, 0};
        if (getloadavg(load, 3) < 0) load[0] = -1;
        std::printf("%s window %d run %d: %s (load average %.1f)\n", qPrintable(mode), w, run,
                    v.isEmpty() ? "no result" : out.mid(out.indexOf("RESULT ") + 7).split('\n').first().constData(),
                    load[0]);
        std::fflush(stdout);
        Figures& f = table[QString("%1 %2").arg(mode).arg(w, 2)];
        ++f.runs;
        if (v.isEmpty()) {
          all_ok = false;
          continue;
        }
        f.ok += v.value("ok") > 0 ? 1 : 0;
        all_ok = all_ok && v.value("ok") > 0;
        f.lost.push_back(v.value("lost"));
        f.kernel_drops.push_back(v.value("kernel_drops"));
        f.skipped_points.push_back(v.value("display_skipped_points"));
        f.rss_warm.push_back(v.value("rss_warm"));
        f.closed.push_back(v.value("closed"));
        f.merged.push_back(v.value("merged"));
        f.skipped.push_back(v.value("skipped"));
        f.growth_pct.push_back(v.value("rss_warm") > 0 ? 100.0 * (v.value("rss_end") / v.value("rss_warm") - 1.0) : 0);
        f.bytes_per_point.push_back(v.value("bytes_per_point"));
        f.viewer_cores.push_back(v.value("viewer_cores"));
        f.rss_end.push_back(v.value("rss_end"));
        f.points.push_back(v.value("window_points"));
      }
    }
  }
  std::printf("\nmin / median / max of %d runs, %d s measured after %d s warm-up, %d points/s per sensor\n", runs,
              g_seconds, g_warmup, rate);
  std::printf("%-10s | %-5s | %-15s | %-15s | %-21s | %-17s | %-15s | %-17s | %-20s | %-17s | %-17s | %-20s | "
              "%-18s\n",
              "mode win", "0-loss", "points lost", "kernel drops", "pts display skipped", "frames closed",
              "merged", "display skipped", "RSS growth after warm-up %", "RSS warm MiB", "RSS end MiB",
              "B per shown point", "viewer cores");
  for (const auto& e : table) {
    const Figures& f = e.second;
    std::printf("%-10s | %d/%-3d | %-15s | %-15s | %-21s | %-17s | %-15s | %-17s | %-20s | %-17s | %-17s | %-20s | "
                "%-18s\n",
                qPrintable(e.first), f.ok, f.runs, qPrintable(MinMedMax(f.lost)), qPrintable(MinMedMax(f.kernel_drops)),
                qPrintable(MinMedMax(f.skipped_points)), qPrintable(MinMedMax(f.closed)),
                qPrintable(MinMedMax(f.merged)), qPrintable(MinMedMax(f.skipped)),
                qPrintable(MinMedMax(f.growth_pct, 1)), qPrintable(MinMedMax(f.rss_warm)),
                qPrintable(MinMedMax(f.rss_end)), qPrintable(MinMedMax(f.bytes_per_point, 1)),
                qPrintable(MinMedMax(f.viewer_cores, 2)));
  }
  for (int w : windows) {
    auto q = table.find(QString("quiet %1").arg(w, 2)), l = table.find(QString("loaded %1").arg(w, 2));
    if (q == table.end() || l == table.end() || q->second.closed.empty() || l->second.closed.empty()) continue;
    std::vector<double> a = q->second.closed, b = l->second.closed;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    std::printf("window %2d: frames closed loaded / quiet (medians) = %.2f\n", w, b[b.size() / 2] / a[a.size() / 2]);
  }
  if (!floor.empty()) {
    std::printf("plain receiver cores %s, loop cores %s, receiver + loop %s\n", qPrintable(MinMedMax(receiver, 3)),
                qPrintable(MinMedMax(loop, 3)), qPrintable(MinMedMax(floor, 3)));
    for (const auto& e : table) {  // run i of each (mode, window) against plain run i
      std::vector<double> ratio;
      for (size_t i = 0; i < e.second.viewer_cores.size() && i < floor.size(); ++i)
        ratio.push_back(e.second.viewer_cores[i] / floor[i]);
      std::printf("%-10s viewer side / (receiver + loop) %s\n", qPrintable(e.first), qPrintable(MinMedMax(ratio, 2)));
    }
  }
  std::printf("load average at start %.1f\n%s\n", load0[0], all_ok ? "zero loss in every run" : "POINTS LOST");
  return all_ok ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  QList<int> windows;
  int rate = 240000;
  int runs = 0, child_window = 0;
  QString child_mode;
  QStringList modes = {"quiet", "loaded"};
  bool plain = false;
  double viewer_cores = 0;  // of the viewer side, for the plain receiver's ratio
  for (int i = 0; i < argc; ++i) {
    const QString a = QString::fromLocal8Bit(argv[i]);
    if (a.startsWith("--runs="))
      runs = qMax(1, a.mid(7).toInt());
    else if (a.startsWith("--modes="))
      modes = a.mid(8).split(',');
    else if (a.startsWith("--child-mode="))
      child_mode = a.mid(13);
    else if (a.startsWith("--child-window="))
      child_window = qMax(1, a.mid(15).toInt());
    else if (a.startsWith("--seconds="))
      g_seconds = qMax(1, a.mid(10).toInt());
    else if (a.startsWith("--warmup="))
      g_warmup = qMax(0, a.mid(9).toInt());
    else if (a.startsWith("--sim-cpus="))
      g_sim_cpus = a.mid(11);
    else if (a.startsWith("--points-per-s="))
      rate = qMax(1, a.mid(15).toInt());
    else if (a == "--plain")
      plain = true;
    else if (a.startsWith("--viewer-cores="))
      viewer_cores = a.mid(15).toDouble();
    else if (a.startsWith("--windows="))
      for (const QString& w : a.mid(10).split(',')) windows.append(qMax(1, w.toInt()));
    else
      rest.push_back(argv[i]);
  }
  if (windows.isEmpty()) windows = runs > 0 ? QList<int>{2, 10, 60} : QList<int>{2, 60};
  int rest_argc = int(rest.size());
  QCoreApplication app(rest_argc, rest.data());
  if (runs > 0) return RunSeries(QCoreApplication::applicationFilePath(), modes, windows, runs, rate, plain);
  if (plain) return RunPlain(rate, viewer_cores);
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
  if (!PinSimulator(rig)) return 1;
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
  if (child_window > 0) {
    const int code = RunChild(rig, child_mode == "loaded", child_window);
    rig.Stop();
    g_rig = nullptr;
    return code;
  }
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
