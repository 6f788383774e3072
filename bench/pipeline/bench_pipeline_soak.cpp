// Decode-to-frame soak of the live pipeline: nine fake sources at 240,000 points per second each (data type 2,
// 2,500 packets per second) feed their proxies; the compute threads pull every 10 ms, the frame timer closes
// frames every 50 ms and a display handler leases every announced slot. Reports points fed against points
// that reached frames (zero loss expected), the drop counters, process CPU time and resident memory.
//
//   bench_pipeline_soak [--soak-seconds=60] [--warmup-seconds=5] [google benchmark flags]

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/viewer_core.h"
#include "compute/compute_pcl_module.h"
#include "compute/point_computer.h"
#include "compute/point_computer_manager.h"
#include "device/lidar_proxy_manager.h"
#include "packet_builder.h"
#include "pipeline_fakes.h"

namespace {

// Defaults in seconds. main overwrites them before the benchmarks run, with at least 1 for the
// soak and at least 0 for the warm-up.
int g_soak_seconds = 60;
int g_warmup_seconds = 5;
constexpr int kSources = 9;
constexpr int kPacketsPerSecond = 2500;  // 240,000 points of data type 2
constexpr int kPointsPerPacket = 96;

// User plus kernel time of the whole process, so the feeder thread's own work is part of the
// reported CPU figure.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The kernel gives the value in kB after the label: "VmRSS: 204800 kB" loses its first 6
// characters, keeps the first word and becomes 200 MiB. An unreadable file or a missing line gives
// 0.
double ResidentMiB() {
  QFile f("/proc/self/status");
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
  return 0;
}

// Timers and queued slots of the calling thread keep running during the wait, which a plain sleep
// would hold back.
void Pump(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

void PipelineSoak(benchmark::State& state) {
  const int window = int(state.range(0));
  for (auto _ : state) {
    // The whole pipeline is built anew for each run, so the two window sizes share no state.
    // Declaration order matters: the module holds a pointer to the proxies and is destroyed before
    // them.
    ViewerCore core{ViewerCore::Bare{}};
    LidarProxyManager proxies(nullptr);
    pipeline_fakes::FakeSources sources;
    sources.Install(proxies);
    QStringList codes;
    for (int i = 0; i < kSources; ++i) {
      // Pads the index to 11 digits, so source 3 becomes SOAK00000000003, 15 characters.
      const QString code = QString("SOAK%1").arg(i, 11, 10, QChar('0'));
      sources.wanted.insert(code, kLidarTypeCorra);
      codes << code;
    }
    proxies.RefreshLidar();
    ComputePclModule module(&proxies, nullptr);
    module.SetFrameWindowSize(window);

    // The display side: one lease per announced frame, released at once.
    uint64_t leases = 0, leased_points = 0, busy_leases = 0;
    // No receiver object is given, so Qt calls the handler directly in the thread that emits the
    // signal.
    QObject::connect(&module, &ComputePclModule::MsgUpdatePointFrame, [&] {
      ComputePclModule::SlotLease lease(&module);
      // A refused lease is only counted; its cloud must not be read. A granted one is released
      // when the handler returns.
      if (!lease) {
        ++busy_leases;
        return;
      }
      ++leases;
      leased_points += lease.cloud()->size();
    });

    std::vector<pipeline_fakes::FakeLidarProxy*> fakes;
    for (const QString& c : codes) fakes.push_back(pipeline_fakes::Fake(proxies, c));
    std::vector<QByteArray> packets;
    for (int i = 0; i < kSources; ++i) {
      QByteArray p = test_packets::MakePatternPacket(2);
      // Each source's packet carries its index, 0 to 8, in byte 1. Packets, fakes and codes share
      // this index order.
      p[1] = char(i);
      packets.push_back(p);
    }

    module.StartSample();
    std::atomic<bool> feeding{true};
    std::atomic<uint64_t> fed_points{0};
    // The thread uses locals of this iteration by reference, so it has to be joined before they go
    // out of scope.
    std::thread feeder([&] {
      // Paced: every millisecond each source gets the packets due by then.
      const auto start = std::chrono::steady_clock::now();
      int64_t sent = 0;
      while (feeding.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The target comes from the total time elapsed, not from the number of sleeps, so a late
        // wake-up is made up for. At 10 ms 25 packets are due; if 22 were sent, each source gets 3
        // in one chunk. After a 40 ms delay the chunk holds 100.
        const int64_t due = int64_t(elapsed * kPacketsPerSecond);
        if (due <= sent) continue;
        for (int s = 0; s < kSources; ++s) {
          QByteArray chunk;
          chunk.reserve(int(due - sent) * packets[size_t(s)].size());
          for (int64_t k = sent; k < due; ++k) chunk.append(packets[size_t(s)]);
          fakes[size_t(s)]->Feed(chunk);
        }
        // Three packets due add 3 * 96 * 9 = 2592 points.
        fed_points.fetch_add(uint64_t(due - sent) * kPointsPerPacket * kSources);
        sent = due;
      }
    });

    // Points fed during the warm-up stay in the fed total, while CPU and wall time start after it.
    Pump(g_warmup_seconds * 1000);
    const double rss_warm = ResidentMiB();
    const double cpu_start = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    Pump(g_soak_seconds * 1000);
    feeding.store(false);
    // Joining first means that no more bytes arrive while the queues drain below, and that the fed
    // total is final.
    feeder.join();
    const double cpu_end = CpuSeconds();
    const double seconds = wall.elapsed() / 1000.0;
    const double rss_end = ResidentMiB();
    // Let every fed byte be pulled, decoded and closed into a frame.
    for (auto* f : fakes)
      while (f->Pending() > 0) Pump(5);
    // Read only once the queues are empty, so the three further frames are counted from after the
    // last pull: from 1200, the wait ends at 1203.
    const uint64_t closed = module.Manager()->FramesClosed();
    while (module.Manager()->FramesClosed() < closed + 3) Pump(10);
    module.StopSample();
    Pump(100);

    PointComputerStats total;
    for (const QString& c : codes) {
      const PointComputerStats s = module.Manager()->Computer(c)->Task()->Stats();
      total.points_framed += s.points_framed;
      total.records_framed += s.records_framed;
      total.oversized_pulls += s.oversized_pulls;
      total.pulls += s.pulls;
      total.recording_bytes_dropped += s.recording_bytes_dropped;
    }
    const uint64_t fed = fed_points.load();
    const double cpu = cpu_end - cpu_start;
    state.counters["points_fed"] = double(fed);
    state.counters["points_framed"] = double(total.points_framed);
    // Subtracted as doubles, so a surplus of framed points shows as a negative loss instead of
    // wrapping around.
    state.counters["points_lost"] = double(fed) - double(total.points_framed);
    state.counters["oversized_pulls"] = double(total.oversized_pulls);
    state.counters["ticks_skipped"] = double(module.Manager()->TicksSkipped());
    state.counters["frames_coalesced"] = double(module.FramesCoalesced());
    state.counters["busy_leases"] = double(busy_leases);
    // 1.0 means one core fully used: 45 CPU seconds over 60 s give 0.75, printed below as 75 %.
    state.counters["cpu_s_per_s"] = cpu / seconds;
    state.counters["rss_warm_MiB"] = rss_warm;
    state.counters["rss_end_MiB"] = rss_end;
    // Without a single granted lease, the points per lease print as 0 rather than dividing by
    // zero.
    std::printf(
        "window %d: %d sources x %d points/s for %.1f s: fed %llu points, framed %llu (lost %lld), records %llu; "
        "pulls %llu, oversized pulls %llu, frame ticks skipped %llu, frames closed %llu, announced %llu, "
        "coalesced %llu, leases %llu (busy %llu, %.0f points per lease); CPU %.2f s (%.1f%% of one core); "
        "RSS after warm-up %.0f MiB, at end %.0f MiB\n",
        window, kSources, kPacketsPerSecond * kPointsPerPacket, seconds, (unsigned long long)fed,
        (unsigned long long)total.points_framed, (long long)(fed - total.points_framed),
        (unsigned long long)total.records_framed, (unsigned long long)total.pulls,
        (unsigned long long)total.oversized_pulls, (unsigned long long)module.Manager()->TicksSkipped(),
        (unsigned long long)module.Manager()->FramesClosed(), (unsigned long long)module.FramesAnnounced(),
        (unsigned long long)module.FramesCoalesced(), (unsigned long long)leases, (unsigned long long)busy_leases,
        leases ? double(leased_points) / double(leases) : 0.0, cpu, 100.0 * cpu / seconds, rss_warm, rss_end);
    // Shows this window's result before the next long run, even when the output goes to a pipe.
    std::fflush(stdout);
  }
}

}  // namespace

// The two soak options are taken out here; the program name and all other arguments go on to Qt
// and the benchmark library.
int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--soak-seconds=", 0) == 0)
      g_soak_seconds = std::max(1, std::stoi(a.substr(15)));
    else if (a.rfind("--warmup-seconds=", 0) == 0)
      g_warmup_seconds = std::max(0, std::stoi(a.substr(17)));
    else
      rest.push_back(argv[i]);
  }
  // QCoreApplication keeps a reference to this count, so it must be a variable that outlives the
  // application object.
  int rest_argc = int(rest.size());
  QCoreApplication app(rest_argc, rest.data());
  // One iteration already contains the full warm-up and soak, so the count is fixed at 1 to keep
  // the library from repeating it. Each Arg arrives as the window size; with the defaults the two
  // runs take a little over 130 s.
  benchmark::RegisterBenchmark("PipelineSoak/window", PipelineSoak)
      ->Arg(2)
      ->Arg(60)
      ->Iterations(1)
      ->Unit(benchmark::kSecond)
      ->UseRealTime();
  benchmark::Initialize(&rest_argc, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
