// Recording write throughput (MB/s) against a plain write of the same bytes to the same folder, and CSV
// and LAS export speed (points/s). Files go to $TVK_BENCH_DIR or the current folder.
//   bench_files --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVector>
#include <cstring>
#include <vector>

#include "../common/floor_timing.h"
#include "base/self_adapt_buffer.h"
#include "files/tvk/pcl_saver.h"

namespace {
// A full hub at 240,000 points/s per sensor, data type 2: about 22,500 packets/s, 1,125 per 50 ms frame.
constexpr int kDevices = 9;
constexpr int kPacketsPerDevice = 125;
constexpr int kPackageSize = 1363;
constexpr int kFramesPerRecording = 100;

QString BenchFolder() {
  const QByteArray env = qgetenv("TVK_BENCH_DIR");
  return env.isEmpty() ? QDir::currentPath() : QString::fromLocal8Bit(env);
}

std::vector<uint8_t> DevicePackages(int device) {
  std::vector<uint8_t> b(static_cast<size_t>(kPacketsPerDevice) * kPackageSize);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 31 + device);
  for (int p = 0; p < kPacketsPerDevice; ++p) {
    b[static_cast<size_t>(p) * kPackageSize] = static_cast<uint8_t>(device);
    b[static_cast<size_t>(p) * kPackageSize + 10] = 2;
  }
  return b;
}

void SyncFile(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
  if (fd >= 0) {
    ::fdatasync(fd);
    ::close(fd);
  }
}

// A recorder with nine devices' packages at hand, driven through PclSaver's public calls as the frame timer
// drives it.
struct RecorderRig {
  QTemporaryDir dir{BenchFolder() + "/bench-rec-XXXXXX"};
  std::vector<std::vector<uint8_t>> packages;
  QList<Tvk11DeviceInfo> devices;
  PclSaver saver;
  SelfAdaptBuffer device_buffer;

  RecorderRig() {
    for (int d = 0; d < kDevices; ++d) {
      packages.push_back(DevicePackages(d));
      Tvk11DeviceInfo info{};
      std::snprintf(info.broadcast_code, sizeof(info.broadcast_code), "BENCH%010d", d);
      info.device_index = static_cast<uint8_t>(d);
      devices.append(info);
    }
    saver.SetTvkSaveFilePath(dir.path());
  }
  // One recording of `frames` frames; its size once the recorder has written it, or -1.
  qint64 Record(int frames) {
    saver.SetDeviceIndexList(devices);
    if (saver.InitTvkFile() != 1) return -1;
    for (int f = 0; f < frames; ++f) {
      saver.ClearLastFrame();
      for (int d = 0; d < kDevices; ++d) {
        device_buffer.InputData(packages[static_cast<size_t>(d)].data(), packages[static_cast<size_t>(d)].size());
        saver.AddCurrentFrameData(&device_buffer);
      }
      saver.SaveTvkFrame();
    }
    saver.FinishTvkSaving();
    return saver.TvkFileSize();  // waits for the recorder
  }
};

// One recording of 100 frames.
void BM_RecordingWrite(benchmark::State& state) {
  const bool sync = state.range(0) != 0;
  RecorderRig rig;
  int64_t bytes = 0;
  for (auto _ : state) {
    const qint64 size = rig.Record(kFramesPerRecording);
    if (size < 0) {
      state.SkipWithError("cannot create the recording");
      break;
    }
    if (sync) SyncFile(rig.saver.GetTvkFileName());
    bytes += size;
    state.PauseTiming();
    QFile::remove(rig.saver.GetTvkFileName());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_RecordingWrite)->Arg(0)->Arg(1)->ArgName("fdatasync")->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes (header, then 100 frames of a 24-byte header and the packages) written with plain write().
void BM_PlainWrite(benchmark::State& state) {
  const bool sync = state.range(0) != 0;
  QTemporaryDir dir(BenchFolder() + "/bench-copy-XXXXXX");
  std::vector<uint8_t> frame(24);
  for (int d = 0; d < kDevices; ++d) {
    const std::vector<uint8_t> p = DevicePackages(d);
    frame.insert(frame.end(), p.begin(), p.end());
  }
  std::vector<uint8_t> header(29 + 59 * kDevices, 0);
  const QByteArray path = QFile::encodeName(dir.filePath("plain.bin"));
  int64_t bytes = 0;
  for (auto _ : state) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = ::write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size());
    for (int f = 0; ok && f < kFramesPerRecording; ++f) {
      ok = ::write(fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
    }
    if (sync) ::fdatasync(fd);
    ::close(fd);
    if (!ok) {
      state.SkipWithError("write failed");
      break;
    }
    bytes += static_cast<int64_t>(header.size() + frame.size() * kFramesPerRecording);
    state.PauseTiming();
    ::unlink(path.constData());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_PlainWrite)->Arg(0)->Arg(1)->ArgName("fdatasync")->Unit(benchmark::kMillisecond)->UseRealTime();

// A recording of about $TVK_BENCH_MB MiB (default 1024) through PclSaver's public calls, frames handed over
// as fast as the caller can, timed until the recorder has written the last one; paired with the floor of the
// same size (`dd` into the same folder) in alternating order. floor/time is 1 at the floor.
//   TVK_BENCH_DIR=/dev/shm taskset -c 2,3 bench_files --benchmark_filter=VsFloor
void BM_RecordingVsFloor(benchmark::State& state) {
  const QByteArray mb = qgetenv("TVK_BENCH_MB");
  const qint64 target = (mb.isEmpty() ? 1024 : mb.toLongLong()) << 20;
  const qint64 frame_bytes = qint64(kDevices) * kPacketsPerDevice * kPackageSize + 24;
  const int frames = int(std::max<qint64>(1, target / frame_bytes));
  RecorderRig rig;
  floor_timing::Pairs pairs;
  qint64 size = 0;
  for (auto _ : state) {
    const bool floor_first = pairs.ratio.size() % 2 == 1 && size > 0;
    floor_timing::Timed fl;
    if (floor_first) fl = floor_timing::Floor(QString(), size, rig.dir.path());
    const floor_timing::Timed rec = floor_timing::Measure([&] {
      size = rig.Record(frames);
      return size == qint64(29 + 59 * kDevices) + frame_bytes * frames;
    });
    QFile::remove(rig.saver.GetTvkFileName());
    if (rec.wall < 0) {
      state.SkipWithError("the recording is not complete");
      break;
    }
    if (!floor_first) fl = floor_timing::Floor(QString(), size, rig.dir.path());
    if (fl.wall < 0) {
      state.SkipWithError("dd failed");
      break;
    }
    state.SetIterationTime(rec.wall);
    pairs.Add(rec, fl);
  }
  pairs.Report(state, "recording", double(size) / 1e6, double(size) / 1e6);
}
BENCHMARK(BM_RecordingVsFloor)->Iterations(floor_timing::Runs())->UseManualTime()->Unit(benchmark::kMillisecond);

QVector<PclPointDetail> ExportPoints(int n) {
  QVector<PclPointDetail> v(n);
  for (int i = 0; i < n; ++i) {
    PclPointDetail& p = v[i];
    p.version = 5;
    p.slot_id = static_cast<uint8_t>(i % 9 + 1);
    p.sensor_id = 1;
    p.status_code = static_cast<uint32_t>(i);
    p.timestamp_type = static_cast<uint8_t>(i % 5);
    p.data_type = 2;
    for (int k = 0; k < 8; ++k) p.timestamp[k] = static_cast<uint8_t>(i >> k);
    p.x = static_cast<float>(i % 20000) * 0.0123f - 100.0f;
    p.y = static_cast<float>(i % 7919) * -0.0371f;
    p.z = static_cast<float>(i % 401) * 0.00917f - 2.0f;
    p.reflectivity = static_cast<uint8_t>(i);
    p.tag = static_cast<uint8_t>(i & 3);
    p.raw_x = static_cast<int32_t>(p.x * 1000);
    p.raw_y = static_cast<int32_t>(p.y * 1000);
    p.raw_z = static_cast<int32_t>(p.z * 1000);
  }
  return v;
}

void BM_LasExport(benchmark::State& state) {
  const QVector<PclPointDetail> points = ExportPoints(static_cast<int>(state.range(0)));
  QTemporaryDir dir(BenchFolder() + "/bench-las-XXXXXX");
  PclSaver saver;
  saver.SetExportFileName(ExportFormat::kLas, dir.filePath("points.las"));
  for (auto _ : state) {
    if (saver.SaveFrame(ExportFormat::kLas, points) != 1) state.SkipWithError("LAS export failed");
  }
  state.SetItemsProcessed(state.iterations() * points.size());
}
BENCHMARK(BM_LasExport)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CsvExport(benchmark::State& state) {
  const QVector<PclPointDetail> points = ExportPoints(static_cast<int>(state.range(0)));
  QTemporaryDir dir(BenchFolder() + "/bench-csv-XXXXXX");
  PclSaver saver;
  saver.SetExportFileName(ExportFormat::kCsv, dir.filePath("points.csv"));
  for (auto _ : state) {
    if (saver.SaveFrame(ExportFormat::kCsv, points) != 1) state.SkipWithError("CSV export failed");
  }
  state.SetItemsProcessed(state.iterations() * points.size());
}
BENCHMARK(BM_CsvExport)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
