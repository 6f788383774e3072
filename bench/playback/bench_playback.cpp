// Playback speed: indexing a recording against reading the same file with `cat`, and playing a recording of
// nine sensors at 240,000 points/s each (data type 2) at speed 4, counting the ticks of the 12 ms play timer
// that found the previous frame still being computed. The recording is made in /tmp and deleted afterwards.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "compute/pcl_point_detail.h"
#include "files/playback/play_tasker.h"
#include "files/playback/zub_player.h"
#include "files/tvk/recording_format.h"
#include "files/tvk/tvk_ver11_file.h"

namespace {

constexpr int kSensors = 9;
constexpr int kPackagesPerSensorFrame = 125;  // 240,000 points/s / 96 points per packet * 50 ms
// A package is a 19-byte header and 96 points of 14 bytes: 19 + 1344 = 1363. MakeRecording steps
// by this length, so it must change together with the point loop there.
constexpr int kPackageLen = 1363;             // data type 2 with the device-index byte
// With its 24-byte header, a nine-sensor frame takes 24 + 9 * 125 * 1363 = 1,533,399 bytes.
constexpr int kFrames = 240;                  // 12 s of recording, about 370 MB

QString g_path;        // nine sensors
// About 409 MB, close to the nine-sensor file in size but with ten times the frames, so indexing
// cost per frame shows apart from cost per byte.
QString g_path_single;  // one sensor, 2400 frames (two minutes)

// Copied with memcpy because the targets in a package are not aligned; the bytes go out in the
// machine's own order.
void PutU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void PutU64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Writes the recording once: nine devices, every frame 125 packages per device of 96 points.
bool MakeRecording(const QString& path, int sensors = kSensors, int frames = kFrames) {
  FILE* f = std::fopen(path.toLocal8Bit().constData(), "wb");
  if (!f) return false;
  std::setvbuf(f, nullptr, _IOFBF, 1 << 22);
  QByteArray header = tvk_format::Ver11FileHeader(uint8_t(sensors));
  for (int d = 0; d < sensors; ++d) {
    Tvk11DeviceInfo info;
    // The struct is written out as raw bytes, so padding and unset fields are cleared too.
    std::memset(&info, 0, sizeof(info));
    tvk_format::SerialToField(QString("3GGDJ12345001%1").arg(d, 2, 10, QChar('0')), info.broadcast_code);
    info.device_index = uint8_t(d);
    info.device_type = 9;
    header.append(reinterpret_cast<const char*>(&info), sizeof(info));
  }
  std::fwrite(header.constData(), 1, size_t(header.size()), f);
  // Position in the file of the next frame to write; the first one follows the file header and the
  // device records directly.
  uint64_t offset = uint64_t(header.size());
  const size_t frame_payload = size_t(sensors) * kPackagesPerSensorFrame * kPackageLen;
  std::vector<uint8_t> frame(24 + frame_payload);
  for (int k = 0; k < frames; ++k) {
    // The frame header holds three 64-bit values: where this frame starts, where the next one
    // starts and the frame's number. In the last frame the second value equals the file's size.
    PutU64(frame.data(), offset);
    PutU64(frame.data() + 8, offset + frame.size());
    PutU64(frame.data() + 16, uint64_t(k));
    uint8_t* p = frame.data() + 24;
    for (int d = 0; d < sensors; ++d) {
      // `p` is not reset between sensors, so a frame holds all 125 packages of sensor 0, then
      // those of sensor 1, and so on.
      for (int n = 0; n < kPackagesPerSensorFrame; ++n, p += kPackageLen) {
        std::memset(p, 0, 19);
        p[0] = uint8_t(d);
        p[1] = 5;
        p[10] = 2;
        uint8_t* q = p + 19;
        for (int i = 0; i < 96; ++i, q += 14) {
          // Values depend on the point, package and sensor but not on `k`, so frames differ only
          // in their headers. Negative coordinates keep their two's complement bits through the
          // cast: the third is -600 at i = 0 and 11 at i = 47.
          PutU32(q, uint32_t(10000 + i * 37 + n));
          PutU32(q + 4, uint32_t(-5000 + i * 101 + d * 7));
          PutU32(q + 8, uint32_t(i * 13 - 600));
          q[12] = uint8_t(i + n);
          q[13] = uint8_t(i % 4);
        }
      }
    }
    std::fwrite(frame.data(), 1, frame.size(), f);
    offset += frame.size();
  }
  return std::fclose(f) == 0;
}

// The benchmark argument is the number of sensors: 1 picks the long single-sensor file, 9 the
// other.
const QString& PathOf(const benchmark::State& state) { return state.range(0) == 1 ? g_path_single : g_path; }
double FileMB(const QString& path) { return double(QFile(path).size()) / 1e6; }

void BM_CatRecording(benchmark::State& state) {
  const QString& path = PathOf(state);
  const QByteArray cmd = "cat '" + path.toLocal8Bit() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.constData()) != 0) state.SkipWithError("cat failed");
  }
  state.counters["MB/s"] = benchmark::Counter(FileMB(path), benchmark::Counter::kIsIterationInvariantRate);
}
// Real time is needed here: the reading happens in a child process, whose work this process's CPU
// time would miss.
BENCHMARK(BM_CatRecording)->Arg(9)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_IndexRecording(benchmark::State& state) {
  const QString& path = PathOf(state);
  int frames = 0;
  for (auto _ : state) {
    // A new reader for each iteration, so the index is built from nothing every time.
    TvkVer11File reader;
    reader.OpenFile(path);
    int last = 0;
    // Keeps the last progress value reported. It is checked as soon as InitFile returns, and only
    // 101 counts as success; 100 does not.
    QObject::connect(&reader, &PointCloudFile::MsgInitFilePercent, [&](int p) { last = p; });
    reader.InitFile();
    if (last != 101) state.SkipWithError("indexing failed");
    frames = reader.FrameCount();
  }
  state.counters["frames"] = frames;
  state.counters["MB/s"] = benchmark::Counter(FileMB(path), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_IndexRecording)->Arg(9)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// Plays the whole recording at speed 4 through the player, leasing every composed display cloud on this
// (GUI) thread as the display handler does.
void BM_PlaySpeed4NineSensors(benchmark::State& state) {
  for (auto _ : state) {
    ZubPlayer player;
    if (player.CheckFileType(g_path) != 1 || !player.OpenFile(g_path)) {
      state.SkipWithError("open failed");
      return;
    }
    QEventLoop loop;
    // Connected before indexing starts so the end cannot be missed. A value above 100 or below 0
    // ends the wait.
    QObject::connect(&player, &ZubPlayer::MsgInitFilePercent, &loop, [&](int p) {
      if (p > 100 || p < 0) loop.quit();
    });
    player.InitFileDetail();
    loop.exec();
    player.SetFrameWindowSize(2);
    // The seek completes through the event loop, so events are pumped until it is done; playback
    // is timed from frame 0 already shown.
    player.MoveToFrame(0, true);
    while (player.IsSeeking()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    player.SetPlaySpeed(4.0f);
    // Handles events already pending before the counters are connected and the clock starts.
    QCoreApplication::processEvents();

    int64_t points = 0, leased = 0;
    // With `loop` as context the slot runs on this thread, so the counters need no lock.
    QObject::connect(&player, &ZubPlayer::MsgUpdatePointFrame, &loop, [&] {
      std::shared_ptr<DisplayCloud> cloud;
      int slot = -1;
      // Only a result of 1 grants a lease, and each granted slot is released after the copy. The
      // copy runs on this thread while the clock runs, so its cost is part of the measured time.
      if (player.GetLastBaseWindowPointsControl(cloud, slot) == 1) {
        DisplayCloud copy(*cloud);  // what the scene takes from the slot
        points += int64_t(copy.size());
        ++leased;
        player.ReleaseLastBaseWindowControl(slot);
      }
    });
    QObject::connect(&player, &ZubPlayer::MsgPlayFinished, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    player.StartPlay();
    loop.exec();
    // Read before StopPlay, so stopping is not timed.
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    player.StopPlay();
    PlayTasker* tasker = player.Tasker();
    const int64_t played = tasker->PlayedFrames();
    // Only playback is reported, not opening, indexing or seeking. The 12 s recording at speed 4
    // is nominally 3 s, or 12.5 ms a frame over 240 frames.
    state.SetIterationTime(ms / 1000.0);
    state.counters["interval_ms"] = tasker->PlayInterval();
    state.counters["frames"] = double(played);
    state.counters["ms_per_frame"] = played ? ms / double(played) : 0.0;
    state.counters["late_ticks"] = double(tasker->LateTicks());
    state.counters["catch_up_frames"] = double(tasker->CatchUpFrames());
    // Averaged over leased clouds, not played frames, as the two counts can differ.
    state.counters["points_per_frame"] = leased ? double(points) / double(leased) : 0.0;
    state.counters["leased"] = double(leased);
  }
}
BENCHMARK(BM_PlaySpeed4NineSensors)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  g_path = QString("/tmp/tvk-bench-playback-%1.tvk").arg(QCoreApplication::applicationPid());
  g_path_single = QString("/tmp/tvk-bench-playback-%1-single.tvk").arg(QCoreApplication::applicationPid());
  // If either file fails, both paths are removed, since the first may already be complete on disk.
  if (!MakeRecording(g_path) || !MakeRecording(g_path_single, 1, 2400)) {
    QFile::remove(g_path);
    QFile::remove(g_path_single);
    std::fprintf(stderr, "cannot write %s\n", g_path.toLocal8Bit().constData());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  QFile::remove(g_path);
  QFile::remove(g_path_single);
  return 0;
}
