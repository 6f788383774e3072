// Decode + extrinsic transform + colour + tag filter throughput per data type (points per second, one core),
// against a loop that reads each packet once and writes each 16-byte display point once (BM_ReadOnceWriteOnce,
// the memory floor of decoding). bench/compute/decode_vs_loop.sh pairs them: decode per core as a fraction of
// the loop, per data type.
#include <benchmark/benchmark.h>

#include <random>

#include "../common/read_once_write_once.h"
#include "compute/lidar_color_coding.h"
#include "compute/point_frame_window.h"
#include "compute/point_packet_decoder.h"
#include "compute/ray_converter.h"
#include "packet_builder.h"

namespace {

// Packets of one data type with varied values; by default about 1 MiB.
QByteArray MakeBenchBuffer(int type, int packets = -1) {
  std::mt19937 rng(42);
  QByteArray buffer;
  if (packets < 0) packets = (1 << 20) / raw_packet::kPacketLength[type];
  for (int n = 0; n < packets; ++n) {
    QByteArray packet = test_packets::MakePacket(type);
    for (int i = 0; i < raw_packet::kPointsPerPacket[type]; ++i)
      for (int k = 0; k < raw_packet::kReturnsPerPoint[type]; ++k) {
        test_packets::ReturnValues v;
        v.x = int32_t(rng() % 200000) - 100000;
        v.y = int32_t(rng() % 200000) - 100000;
        v.z = int32_t(rng() % 20000) - 10000;
        v.depth = rng() % 150000;
        v.theta = uint16_t(rng() % 18000);
        v.phi = uint16_t(rng() % 36000);
        v.reflectivity = uint8_t(rng());
        v.tag = uint8_t(rng() & 0x0F);
        test_packets::WriteReturn(packet, i, k, v);
      }
    buffer += packet;
  }
  return buffer;
}

// A decoder with a rotated and shifted sensor, colouring by `mode`, tag filter level 1.
struct BenchDecoder {
  RayConverter converter;
  LidarColorCoding coder;
  PointPacketDecoder decoder{&converter, &coder};
  explicit BenchDecoder(int mode) {
    ExternalDeviation d;
    d.roll = 1.5f, d.pitch = -2.0f, d.yaw = 45.0f, d.x = 0.1f, d.y = -0.2f, d.z = 1.2f;
    converter.set_external_deviations(d);
    coder.set_color_coding_mode(LidarColorCoding::COLOR_CODING_MODE(mode));
    decoder.settings.tag_filter = TagDetail(1);
  }
};

void BM_DecodeTransformColourFilter(benchmark::State& state) {
  const int type = int(state.range(0));
  const int mode = int(state.range(1));
  const QByteArray buffer = MakeBenchBuffer(type);
  BenchDecoder bench(mode);
  PointPacketDecoder& decoder = bench.decoder;
  QVector<PclPointDetail> details;
  DisplayCloud cloud;
  QVector<int> indices;
  details.reserve(1000000);
  cloud.reserve(1000000);
  indices.reserve(1000000);
  PointBatch batch(&details, &cloud, &indices);
  int64_t records = 0;
  for (auto _ : state) {
    batch.Clear();
    decoder.DecodeBuffer(test_packets::Bytes(buffer), buffer.size(), 0, batch);
    records += details.size();
    benchmark::DoNotOptimize(details.constData());
    benchmark::DoNotOptimize(cloud.data());
  }
  state.SetItemsProcessed(records);
  state.SetBytesProcessed(int64_t(state.iterations()) * buffer.size());
}

void DecodeArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"type", "mode"});
  for (int type = 0; type < 9; ++type)
    if (type != raw_packet::kImuDataType) b->Args({type, 4});  // reflectivity colouring (the live default)
  b->Args({2, 3});  // distance colouring
  b->Args({2, 2});  // elevation colouring
  b->Args({2, 6});  // sensor palette
}
BENCHMARK(BM_DecodeTransformColourFilter)->Apply(DecodeArgs)->Unit(benchmark::kMillisecond);

// The live display path: display points only (the records are derived later from the kept packets).
void BM_DecodeToDisplay(benchmark::State& state) {
  const int type = int(state.range(0));
  const int mode = int(state.range(1));
  const QByteArray buffer = MakeBenchBuffer(type);
  BenchDecoder bench(mode);
  PointPacketDecoder& decoder = bench.decoder;
  DisplayCloud cloud;
  cloud.reserve(1000000);
  PointBatch batch(nullptr, &cloud, nullptr);
  int64_t records = 0;
  for (auto _ : state) {
    batch.Clear();
    decoder.DecodeBuffer(test_packets::Bytes(buffer), buffer.size(), 0, batch);
    records += batch.record_count;
    benchmark::DoNotOptimize(cloud.data());
  }
  state.SetItemsProcessed(records);
  state.SetBytesProcessed(int64_t(state.iterations()) * buffer.size());
}
BENCHMARK(BM_DecodeToDisplay)->Apply(DecodeArgs)->Unit(benchmark::kMillisecond);

// The floor (bench/common/read_once_write_once.h). Items are returns, as above.
void BM_ReadOnceWriteOnce(benchmark::State& state) {
  const int type = int(state.range(0));
  const QByteArray buffer = MakeBenchBuffer(type);
  const int64_t packets = buffer.size() / raw_packet::kPacketLength[type];
  std::vector<DisplayPoint> out(
      size_t(packets * raw_packet::kPointsPerPacket[type] * raw_packet::kReturnsPerPoint[type]));
  int64_t records = 0;
  for (auto _ : state) {
    DisplayPoint* w = read_once_write_once::Buffer(test_packets::Bytes(buffer), buffer.size(), out.data());
    records += int64_t(w - out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(records);
  state.SetBytesProcessed(int64_t(state.iterations()) * buffer.size());
}
BENCHMARK(BM_ReadOnceWriteOnce)->Apply([](benchmark::internal::Benchmark* b) {
  b->ArgName("type");
  for (int type = 0; type < 9; ++type)
    if (type != raw_packet::kImuDataType) b->Arg(type);
})->Unit(benchmark::kMillisecond);

// One live pull into a frame window: recording buffer, decode, transform, colour, filter, move into the frame,
// and a frame close every fifth pull (10 ms pulls, 50 ms frames). Second argument: packets per pull
// (25 is one sensor at 240,000 points/s for 10 ms; 225 a full hub of nine).
void BM_LivePullIntoWindow(benchmark::State& state) {
  const int type = int(state.range(0));
  const QByteArray buffer = MakeBenchBuffer(type, int(state.range(1)));
  BenchDecoder bench(LidarColorCoding::REFLECTIVITY_MODE);
  PointPacketDecoder& decoder = bench.decoder;
  PointFrameWindow window;
  window.SetFrameWindowSize(2);
  int pulls = 0;
  for (auto _ : state) {
    window.DecodeIntoCurrentFrame(decoder, test_packets::Bytes(buffer), buffer.size(), 0);
    if (++pulls % 5 == 0) window.UpdatePointFrame(50);  // the live close's try
  }
  const int64_t records = int64_t(state.iterations()) * (buffer.size() / raw_packet::kPacketLength[type]) *
            raw_packet::kPointsPerPacket[type] * raw_packet::kReturnsPerPoint[type];
  state.SetItemsProcessed(records);
}
BENCHMARK(BM_LivePullIntoWindow)
    ->ArgNames({"type", "packets"})
    ->Args({2, 25})
    ->Args({2, 225})
    ->Args({3, 25})
    ->Unit(benchmark::kMicrosecond);

// The walk alone (what the recording path adds per packet).
void BM_WalkOnly(benchmark::State& state) {
  const QByteArray buffer = MakeBenchBuffer(2);
  int64_t packets = 0;
  for (auto _ : state) {
    raw_packet::WalkPackets(test_packets::Bytes(buffer), buffer.size(), 0, [&](const uint8_t*, int, int) { ++packets; });
  }
  state.SetItemsProcessed(packets * 96);
}
BENCHMARK(BM_WalkOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
