// Point socket throughput: datagrams of data type 2 (1,362 bytes) from the simulator into the client's
// 2 MiB ring over the local network, with a consumer draining the ring every 10 ms.
// Run inside the private network namespace: scripts/netns-run bench_sdk_point_socket
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <vector>

#include "protocol/sdk/sdk_lidar.h"
#include "protocol/sdk/sdk_pcl_thread.h"
#include "sim_network.h"

namespace {
constexpr quint32 kHost = 0xC0000201;
constexpr quint32 kDevice = 0xC000020A;
constexpr int kSpecBuffer = 1 << 20;         // the receive buffer the client asks for
constexpr int kLargeBuffer = 256 << 20;      // as large as the system allows (capped by rmem_max)

// args: packets per second (0: unpaced), receive buffer request, packets to send
void BM_PointSocket(benchmark::State& state) {
  const double rate = double(state.range(0));
  const int rcvbuf = int(state.range(1));
  const quint64 total = quint64(state.range(2));
  for (auto _ : state) {
    tavik_sim::SimRunner runner;
    tavik_sim::SimSensorConfig cfg;
    cfg.address = QHostAddress(kDevice);
    cfg.data_type = 2;
    cfg.packets_per_second = rate > 0 ? rate : 1e12;
    cfg.max_packets = total;
    runner.Network()->SetBroadcast(QHostAddress(QHostAddress::Broadcast), 0);
    tavik_sim::SimSdkSensor* sensor = runner.Network()->AddSensor(cfg);
    if (!runner.Start()) {
      state.SkipWithError("simulator did not start (run inside scripts/netns-run)");
      return;
    }
    SdkLidar client;
    client.SetPointReceiveBuffer(rcvbuf);
    bool connected = false;
    for (int i = 0; i < 3 && !connected; ++i) connected = client.ConnectLidar(kDevice, 65000, kHost, 0, true) == 1;
    if (!connected) {
      state.SkipWithError("handshake failed");
      return;
    }
    client.SetPointRecvEnable(true);
    std::vector<uint8_t> buf(SdkPclThread::kRingSize);
    quint64 bytes = 0;
    int failed_pulls = 0;
    QElapsedTimer clock;
    clock.start();
    client.SetSampleStatus(1, false);
    qint64 idle_since = -1;
    quint64 last_bytes = 0;
    while (true) {
      QThread::msleep(10);
      const int n = client.GetPclData(buf.data(), int(buf.size()));
      if (n > 0) bytes += quint64(n);
      if (n < 0) ++failed_pulls;
      const bool done_sending = sensor->Stats().packets + 0 >= total || !sensor->Sampling();
      if (bytes != last_bytes) {
        last_bytes = bytes;
        idle_since = -1;
      } else if (done_sending) {
        if (idle_since < 0) idle_since = clock.elapsed();
        if (clock.elapsed() - idle_since > 300) break;
      }
      if (clock.elapsed() > 60000) break;
    }
    const double seconds = double(clock.elapsed() - 300) / 1000.0;
    const quint64 received = bytes / 1362;
    const tavik_sim::SimStats s = sensor->Stats();
    state.counters["sent"] = double(s.packets);
    state.counters["received"] = double(received);
    state.counters["lost"] = double(s.packets - received);
    state.counters["loss_pct"] = s.packets ? 100.0 * double(s.packets - received) / double(s.packets) : 0;
    state.counters["ring_full"] = double(client.Task()->PclWorker()->DatagramsRingFull());
    state.counters["dgram_per_s"] = double(received) / seconds;
    state.counters["rcvbuf_granted"] = double(client.PointReceiveBufferSize());
    state.counters["failed_pulls"] = failed_pulls;
    state.SetIterationTime(seconds);
  }
}

void Args(benchmark::internal::Benchmark* b) {
  for (int buffer : {kSpecBuffer, kLargeBuffer}) {
    for (int rate : {30000, 60000, 90000, 120000}) b->Args({rate, buffer, rate});  // one second of traffic
    b->Args({0, buffer, 100000});                                                   // unpaced burst
  }
  b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}
}  // namespace

BENCHMARK(BM_PointSocket)->Apply(Args);

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
