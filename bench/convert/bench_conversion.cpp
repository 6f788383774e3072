// Converting a 1 GB version 1.1 recording (data type 2, nine devices with extrinsic parameters) to LAS and to
// CSV, once with frames of 1,125 packages (a full hub) and once with frames of 9 packages (a 50 ms frame of
// one packet per sensor, the smallest frames a recording holds), against the I/O-bound floor measured in the same run: `cat` of the source plus `dd` writing as many
// bytes as the output has. Reports floor/conversion (1 = at the floor) as min, median and max over paired
// runs. The recording and the outputs live in $TVK_BENCH_DIR (default /tmp; use a tmpfs such as /dev/shm to
// measure the program rather than the disk) and are deleted afterwards.
//   taskset -c 2,3 bench_conversion [--benchmark_...]
//   TVK_BENCH_MB: recording size (default 1024); TVK_BENCH_RUNS: paired runs per format (default 5)
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../common/floor_timing.h"
#include "files/convert/file_converter_manager.h"

namespace {
constexpr int kPackage = 1363;
constexpr int kLargeFrame = 1125;  // a full hub: 9 sensors x 125 packets per 50 ms
constexpr int kSmallFrame = 9;

QString g_dir, g_src;
qint64 g_src_size = 0;
int g_src_frame = 0;  // packages per frame of the recording at g_src (0: none made yet)

void Put(std::vector<char>& b, const void* p, size_t n) {
  b.insert(b.end(), static_cast<const char*>(p), static_cast<const char*>(p) + n);
}

bool MakeRecording(qint64 bytes, int packages_per_frame) {
  if (g_src_frame == packages_per_frame) return true;
  g_src_frame = 0;
  QFile f(g_src);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  std::vector<char> b(16, '\0');
  std::memcpy(b.data(), "tavik_tech", 10);
  const uint8_t version[4] = {1, 1, 0, 0};
  Put(b, version, 4);
  const uint32_t magic = 0xAC0EA767u, duration = 50;
  Put(b, &magic, 4);
  Put(b, &duration, 4);
  b.push_back(9);
  for (int d = 0; d < 9; ++d) {
    char rec[59] = {};
    std::snprintf(rec, 16, "SN%d", d);
    rec[32] = char(d);
    rec[33] = 9;
    rec[34] = 1;
    const float ext[6] = {0.5f * d, -1.0f, 2.0f * d, 0.1f * d, -0.2f, 1.5f};
    std::memcpy(rec + 35, ext, sizeof(ext));
    Put(b, rec, 59);
  }
  // One frame body, reused with fresh offsets.
  std::vector<char> body(size_t(packages_per_frame) * kPackage);
  for (int p = 0; p < packages_per_frame; ++p) {
    char* pk = body.data() + size_t(p) * kPackage;
    pk[0] = char(p % 9);
    pk[1] = 5;
    pk[2] = char(p % 9 + 1);
    pk[3] = 1;
    pk[9] = 0;
    pk[10] = 2;
    for (int i = 0; i < 96; ++i) {
      char* pt = pk + 19 + 14 * i;
      const int32_t x = 1000 + (i * 37 + p) % 40000, y = (i * 91 - p) % 20000, z = (i * 13) % 3000 - 1500;
      std::memcpy(pt, &x, 4);
      std::memcpy(pt + 4, &y, 4);
      std::memcpy(pt + 8, &z, 4);
      pt[12] = char(i + p);
      pt[13] = 0;
    }
  }
  if (f.write(b.data(), qint64(b.size())) != qint64(b.size())) return false;
  uint64_t index = 0;
  while (f.pos() < bytes) {
    const uint64_t offset = uint64_t(f.pos());
    const uint64_t head[3] = {offset, offset + 24 + body.size(), index++};
    if (f.write(reinterpret_cast<const char*>(head), 24) != 24 ||
        f.write(body.data(), qint64(body.size())) != qint64(body.size())) {
      return false;
    }
  }
  g_src_size = f.pos();
  g_src_frame = packages_per_frame;
  return true;
}

qint64 g_bytes = 0;

QString OutPath(int type) { return g_dir + (type == kConvertToLas ? "/bench_out.las" : "/bench_out.csv"); }

// Paired runs: each iteration times one conversion and the floor of its output, in alternating order so
// that a drift of the machine's load falls on both.
void BM_ConvertVsFloor(benchmark::State& state) {
  const int type = int(state.range(0));
  const int frame = int(state.range(1));
  if (!MakeRecording(g_bytes, frame)) {
    state.SkipWithError("cannot write the recording");
    return;
  }
  floor_timing::Pairs pairs;
  qint64 out_size = 0;
  for (auto _ : state) {
    const bool floor_first = pairs.ratio.size() % 2 == 1 && out_size > 0;
    floor_timing::Timed fl;
    if (floor_first) fl = floor_timing::Floor(g_src, out_size, g_dir);
    QFile::remove(OutPath(type));  // a fresh target: the old one's pages are not freed while timed
    ConverterTask task;
    int code = -1;
    QObject::connect(&task, &ConverterTask::MsgConvertError, [&](int c) { code = c; });
    const floor_timing::Timed c = floor_timing::Measure([&] {
      task.MsgStartConvertHandle(type, g_src, OutPath(type));
      return code == 0;
    });
    out_size = QFileInfo(OutPath(type)).size();
    QFile::remove(OutPath(type));
    if (c.wall < 0) {
      state.SkipWithError("conversion failed");
      break;
    }
    if (!floor_first) fl = floor_timing::Floor(g_src, out_size, g_dir);
    if (fl.wall < 0) {
      state.SkipWithError("cat or dd failed");
      break;
    }
    state.SetIterationTime(c.wall);
    pairs.Add(c, fl);
  }
  const QString what =
      QString("recording of %1-package frames to %2").arg(frame).arg(type == kConvertToLas ? "LAS" : "CSV");
  pairs.Report(state, what.toLatin1().constData(), double(g_src_size) / 1e6, double(out_size) / 1e6);
}

void Register() {
  // By frame size first, so that each recording is made once.
  for (int frame : {kLargeFrame, kSmallFrame}) {
    for (int type : {int(kConvertToLas), int(kConvertToCsv)}) {
      benchmark::RegisterBenchmark(type == kConvertToLas ? "ConvertToLasVsFloor" : "ConvertToCsvVsFloor",
                                   BM_ConvertVsFloor)
          ->Args({type, frame})
          ->ArgNames({"type", "frame_packages"})
          ->Iterations(floor_timing::Runs())
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
}
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QByteArray dir = qgetenv("TVK_BENCH_DIR");
  g_dir = dir.isEmpty() ? QString("/tmp") : QString::fromLocal8Bit(dir);
  g_src = g_dir + QString("/bench_conversion_%1.tvk").arg(QCoreApplication::applicationPid());
  const QByteArray mb = qgetenv("TVK_BENCH_MB");
  g_bytes = (mb.isEmpty() ? 1024 : mb.toLongLong()) << 20;
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  QFile::remove(g_src);
  return 0;
}
