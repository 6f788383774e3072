// Converting a 1 GB version 1.1 recording (data type 2, nine devices with extrinsic parameters) to LAS and to
// CSV, against the I/O-bound floor: `cat` of the source plus `dd` writing as many bytes as the output has.
// The recording and the outputs live in $TVK_BENCH_DIR (default /tmp) and are deleted afterwards.
//   bench_conversion [--benchmark_...]   (TVK_BENCH_MB sets the recording size, default 1024)
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/convert/file_converter_manager.h"

namespace {
constexpr int kPackage = 1363;
constexpr int kPackagesPerFrame = 1125;  // a full hub: 9 sensors x 125 packets per 50 ms

QString g_dir, g_src;
qint64 g_src_size = 0;
qint64 g_out_size[2] = {0, 0};  // by ConvertType
double g_convert_s[2] = {0, 0};

void Put(std::vector<char>& b, const void* p, size_t n) {
  b.insert(b.end(), static_cast<const char*>(p), static_cast<const char*>(p) + n);
}

bool MakeRecording(qint64 bytes) {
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
  std::vector<char> body(size_t(kPackagesPerFrame) * kPackage);
  for (int p = 0; p < kPackagesPerFrame; ++p) {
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
  return true;
}

double Seconds(const QString& cmd) {
  QElapsedTimer t;
  t.start();
  if (std::system(cmd.toLocal8Bit().constData()) != 0) return -1;
  return double(t.nsecsElapsed()) * 1e-9;
}

// Every measurement starts with no dirty pages waiting: earlier writes are on the disk, not written back
// while the next run is timed.
void Settle() {
  if (std::system("sync") != 0) std::fprintf(stderr, "sync failed\n");
}

QString OutPath(int type) { return g_dir + (type == kConvertToLas ? "/bench_out.las" : "/bench_out.csv"); }

void BM_Convert(benchmark::State& state) {
  const int type = int(state.range(0));
  for (auto _ : state) {
    Settle();
    ConverterTask task;
    int code = -1;
    QObject::connect(&task, &ConverterTask::MsgConvertError, [&](int c) { code = c; });
    QElapsedTimer t;
    t.start();
    task.MsgStartConvertHandle(type, g_src, OutPath(type));
    const double s = double(t.nsecsElapsed()) * 1e-9;
    if (code != 0) state.SkipWithError("conversion failed");
    state.SetIterationTime(s);
    g_convert_s[type] = s;
    g_out_size[type] = QFileInfo(OutPath(type)).size();
  }
  QFile::remove(OutPath(type));
  state.counters["src_MB/s"] = double(g_src_size) / 1e6 / g_convert_s[type];
  state.counters["out_MB"] = double(g_out_size[type]) / 1e6;
}

// cat of the source to /dev/null plus dd of the output's size into the same folder.
void BM_IoFloor(benchmark::State& state) {
  const int type = int(state.range(0));
  const qint64 mib = (g_out_size[type] + (1 << 20) - 1) >> 20;
  const QString dd_out = g_dir + "/bench_dd.out";
  for (auto _ : state) {
    Settle();
    const double cat = Seconds(QString("cat '%1' > /dev/null").arg(g_src));
    const double dd = Seconds(QString("dd if=/dev/zero of='%1' bs=1M count=%2 status=none").arg(dd_out).arg(mib));
    if (cat < 0 || dd < 0) state.SkipWithError("cat or dd failed");
    QFile::remove(dd_out);
    state.SetIterationTime(cat + dd);
    state.counters["cat_s"] = cat;
    state.counters["dd_s"] = dd;
    state.counters["convert_vs_floor"] = g_convert_s[type] / (cat + dd);
  }
  QFile::remove(dd_out);
}

BENCHMARK(BM_Convert)->Name("ConvertToLas")->Arg(kConvertToLas)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IoFloor)->Name("IoFloorLas")->Arg(kConvertToLas)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert)->Name("ConvertToCsv")->Arg(kConvertToCsv)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IoFloor)->Name("IoFloorCsv")->Arg(kConvertToCsv)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QByteArray dir = qgetenv("TVK_BENCH_DIR");
  g_dir = dir.isEmpty() ? QString("/tmp") : QString::fromLocal8Bit(dir);
  g_src = g_dir + QString("/bench_conversion_%1.tvk").arg(QCoreApplication::applicationPid());
  const QByteArray mb = qgetenv("TVK_BENCH_MB");
  const qint64 bytes = (mb.isEmpty() ? 1024 : mb.toLongLong()) << 20;
  if (!MakeRecording(bytes)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(g_src));
    QFile::remove(g_src);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  QFile::remove(g_src);
  return 0;
}
