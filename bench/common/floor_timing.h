#pragma once
// Timing against the I/O floor of the same bytes, shared by the file benchmarks: the floor is what `cat` and
// `dd` take to read and write as many bytes in the same folder, measured in the same run as the program.
// Paired runs give the ratio floor / program time (1 = at the floor) as min, median and max.
#include <sys/resource.h>
#include <sys/time.h>

#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace floor_timing {

// Wall time, and user and system time (of this process, or of the commands run).
struct Timed {
  double wall = -1, user = 0, sys = 0;
  long faults = 0;
};

inline double Seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

// Runs `work` and measures it with every thread of this process.
template <typename Work>
Timed Measure(Work&& work) {
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  QElapsedTimer t;
  t.start();
  const bool ok = work();
  Timed r;
  r.wall = double(t.nsecsElapsed()) * 1e-9;
  getrusage(RUSAGE_SELF, &after);
  if (!ok) r.wall = -1;
  r.user = Seconds(after.ru_utime) - Seconds(before.ru_utime);
  r.sys = Seconds(after.ru_stime) - Seconds(before.ru_stime);
  r.faults = (after.ru_minflt - before.ru_minflt) + (after.ru_majflt - before.ru_majflt);
  return r;
}

// A shell command; its wall time and the user and system time of the processes it ran.
inline Timed RunCommand(const QString& cmd) {
  rusage before{}, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  QElapsedTimer t;
  t.start();
  Timed r;
  if (std::system(cmd.toLocal8Bit().constData()) != 0) return r;
  r.wall = double(t.nsecsElapsed()) * 1e-9;
  getrusage(RUSAGE_CHILDREN, &after);
  r.user = Seconds(after.ru_utime) - Seconds(before.ru_utime);
  r.sys = Seconds(after.ru_stime) - Seconds(before.ru_stime);
  return r;
}

// `cat` of `src` (when not empty) to /dev/null plus `dd` writing `out_size` bytes (in MiB) into `dir`.
inline Timed Floor(const QString& src, qint64 out_size, const QString& dir) {
  Timed r;
  r.wall = 0;
  if (!src.isEmpty()) {
    const Timed cat = RunCommand(QString("cat '%1' > /dev/null").arg(src));
    if (cat.wall < 0) return Timed();
    r.wall += cat.wall;
    r.user += cat.user;
    r.sys += cat.sys;
  }
  const qint64 mib = (out_size + (1 << 20) - 1) >> 20;
  const QString dd_out = dir + "/bench_floor_dd.out";
  QFile::remove(dd_out);
  const Timed dd = RunCommand(QString("dd if=/dev/zero of='%1' bs=1M count=%2 status=none").arg(dd_out).arg(mib));
  QFile::remove(dd_out);
  if (dd.wall < 0) return Timed();
  r.wall += dd.wall;
  r.user += dd.user;
  r.sys += dd.sys;
  return r;
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// The pairs of one benchmark: program and floor, and their ratio.
struct Pairs {
  std::vector<double> ratio, wall, user, sys, faults, floor, floor_sys;
  void Add(const Timed& program, const Timed& fl) {
    ratio.push_back(fl.wall / program.wall);
    wall.push_back(program.wall);
    user.push_back(program.user);
    sys.push_back(program.sys);
    faults.push_back(double(program.faults));
    floor.push_back(fl.wall);
    floor_sys.push_back(fl.sys + fl.user);
  }
  // Sets the benchmark's counters and prints one summary line.
  template <typename State>
  void Report(State& state, const char* what, double in_mb, double out_mb) const {
    if (ratio.empty()) return;
    const double lo = *std::min_element(ratio.begin(), ratio.end());
    const double hi = *std::max_element(ratio.begin(), ratio.end());
    state.counters["ratio_min"] = lo;
    state.counters["ratio_med"] = Median(ratio);
    state.counters["ratio_max"] = hi;
    state.counters["med_s"] = Median(wall);
    state.counters["user_s"] = Median(user);
    state.counters["sys_s"] = Median(sys);
    state.counters["faults"] = Median(faults);
    state.counters["floor_s"] = Median(floor);
    state.counters["floor_cpu_s"] = Median(floor_sys);
    state.counters["out_MB"] = out_mb;
    std::fprintf(stderr,
                 "%s: %zu paired runs, %.0f MB in, %.0f MB out: floor/time min %.2f median %.2f max %.2f "
                 "(median %.2f s, user %.2f s, sys %.2f s, %.0f page faults; floor median %.2f s, cpu %.2f s)\n",
                 what, ratio.size(), in_mb, out_mb, lo, Median(ratio), hi, Median(wall), Median(user), Median(sys),
                 Median(faults), Median(floor), Median(floor_sys));
    // Every pair in run order (program s / floor s), so a scattered series can be read run by run.
    std::fprintf(stderr, "  pairs:");
    for (size_t i = 0; i < ratio.size(); ++i) std::fprintf(stderr, " %.2f/%.2f", wall[i], floor[i]);
    std::fprintf(stderr, "\n");
  }
};

// Paired runs per benchmark: $TVK_BENCH_RUNS, default 5.
inline int Runs() {
  const QByteArray runs = qgetenv("TVK_BENCH_RUNS");
  return runs.isEmpty() ? 5 : std::max(1, runs.toInt());
}

}  // namespace floor_timing
