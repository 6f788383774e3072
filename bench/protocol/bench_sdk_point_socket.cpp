// Point socket ingest: datagrams of data type 2 (1,362 bytes) into the client's point ring at a given rate,
// with a consumer taking what is pending every 10 ms; the loss of each run and the minimum, median and maximum
// over the runs. The simulator answers the client's commands; the points come from a paced sender of this
// program on the device's address (batches of sendmmsg every 0.25 ms), which keeps the rate where the
// simulator's one-datagram-at-a-time stream cannot. Run inside the private network namespace, pinned to the
// cores to measure on; --loaded starts busy processes of its own on the same cores as the competing load:
//   taskset -c 6,7 scripts/netns-run build/bench-bin/bench_sdk_point_socket --rate 90000 --runs 5 --loaded 2
//   taskset -c 6,7 scripts/netns-run build/bench-bin/bench_sdk_point_socket --rate 120000 --runs 5
// Options: --rate N datagrams/s (120000), --runs N (5), --seconds S of traffic per run (2), --loaded K busy
// processes (0), --rcvbuf BYTES receive buffer request (the client's default), --pull-ms consumer period (10).
// Losses: "socket" is what the kernel dropped for want of receive buffer (the namespace's UDP RcvbufErrors;
// "counted" is the client's own reading of its socket's drops), "ring" what was read and did not fit the
// point ring, "off" what was read while reception was off; "lost" is every datagram sent and not handed to
// the consumer. Where the time goes: the socket's largest backlog and the ring's fullest seen at a pull, the
// sender's largest catch-up burst, and CPU time / wait for a core (ms) of the receiver, sender and consumer.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "../common/busy_load.h"
#include "protocol/sdk/sdk_lidar.h"
#include "protocol/sdk/sdk_lidar_task.h"
#include "protocol/sdk/sdk_pcl_thread.h"
#include "sim_network.h"
#include "sim_protocol.h"

namespace {
constexpr quint32 kHost = 0xC0000201;
constexpr quint32 kDevice = 0xC000020A;
constexpr int kDatagram = 1362;

struct Options {
  double rate = 120000;
  int runs = 5;
  double seconds = 2;
  int loaded = 0;
  int rcvbuf = SdkPclThread::kDefaultReceiveBuffer;
  int pull_ms = 10;
};

struct RunResult {
  quint64 sent = 0;
  quint64 taken = 0;
  quint64 socket_lost = 0;
  quint64 socket_counted = 0;
  quint64 largest_burst = 0;
  quint64 peak_backlog = 0;  // most bytes the socket held at a pull (kernel accounting)
  double receiver_run_ms = 0, receiver_wait_ms = 0;  // the point receiver's CPU time and wait for a core
  double sender_run_ms = 0, sender_wait_ms = 0;
  double consumer_run_ms = 0, consumer_wait_ms = 0;
  int peak_ring = 0;  // most bytes pending in the point ring at a pull
  quint64 ring_full = 0;
  quint64 off = 0;
  double send_rate = 0;
  int rcvbuf_granted = 0;
  double loss_pct() const { return sent ? 100.0 * double(sent - std::min(sent, taken)) / double(sent) : 0; }
};

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (v == nullptr) return false;
    if (!std::strcmp(a, "--rate")) o.rate = std::atof(v);
    else if (!std::strcmp(a, "--runs")) o.runs = std::atoi(v);
    else if (!std::strcmp(a, "--seconds")) o.seconds = std::atof(v);
    else if (!std::strcmp(a, "--loaded")) o.loaded = std::atoi(v);
    else if (!std::strcmp(a, "--rcvbuf")) o.rcvbuf = std::atoi(v);
    else if (!std::strcmp(a, "--pull-ms")) o.pull_ms = std::atoi(v);
    else return false;
    ++i;
  }
  return o.rate > 0 && o.runs > 0 && o.seconds > 0 && o.loaded >= 0 && o.pull_ms > 0;
}

QString Cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return QStringLiteral("?");
  QStringList cores;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cores << QString::number(c);
  return cores.join(',');
}

// Datagrams of the device that could not hold a packet, where the client counts them.
template <typename T>
auto Unusable(T* p, int) -> decltype(quint64(p->DatagramsUnusable())) {
  return p->DatagramsUnusable();
}
template <typename T>
quint64 Unusable(T*, long) {
  return 0;
}

// The namespace's count of UDP datagrams dropped for a full receive buffer.
quint64 UdpRcvbufErrors() {
  FILE* f = std::fopen("/proc/net/snmp", "r");
  if (f == nullptr) return 0;
  char names[1024], values[1024];
  quint64 result = 0;
  while (std::fgets(names, sizeof(names), f) && std::fgets(values, sizeof(values), f)) {
    if (std::strncmp(names, "Udp:", 4) != 0) continue;
    QList<QByteArray> n = QByteArray(names).simplified().split(' ');
    QList<QByteArray> v = QByteArray(values).simplified().split(' ');
    for (int i = 0; i < n.size() && i < v.size(); ++i)
      if (n[i] == "RcvbufErrors") result = v[i].toULongLong();
    break;
  }
  std::fclose(f);
  return result;
}

// Bytes the kernel holds for the UDP socket bound to `port` (its receive-queue accounting), or 0.
quint64 SocketBacklog(quint16 port) {
  FILE* f = std::fopen("/proc/net/udp", "r");
  if (f == nullptr) return 0;
  char line[512];
  char local[32];
  std::snprintf(local, sizeof(local), ":%04X ", unsigned(port));
  quint64 result = 0;
  while (std::fgets(line, sizeof(line), f)) {
    const char* at = std::strstr(line, local);
    if (at == nullptr || at - line > 24) continue;  // the local address comes first
    unsigned long tx = 0, rx = 0;
    const char* queues = std::strstr(at + 1, " ");
    if (queues && std::sscanf(queues, " %*s %*s %lx:%lx", &tx, &rx) == 2) result = rx;
    break;
  }
  std::fclose(f);
  return result;
}

// CPU time and time spent waiting for a core (ms) from a thread's scheduler statistics file.
bool ReadSchedStat(const QString& path, double& run_ms, double& wait_ms) {
  QFile stat(path);
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QList<QByteArray> f = stat.readAll().simplified().split(' ');
  if (f.size() < 2) return false;
  run_ms = f[0].toDouble() / 1e6;
  wait_ms = f[1].toDouble() / 1e6;
  return true;
}

// The same of this process's thread named `name`, or of the calling thread (nullptr); false when there is none.
bool ThreadSchedStat(const char* name, double& run_ms, double& wait_ms) {
  if (name == nullptr) return ReadSchedStat(QStringLiteral("/proc/thread-self/schedstat"), run_ms, wait_ms);
  QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
    if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
      return ReadSchedStat(tasks.filePath(tid + QStringLiteral("/schedstat")), run_ms, wait_ms);
  }
  return false;
}

// Sends `total` point datagrams from the device's address to the client's point port at `rate` per second.
struct PacedSender {
  std::atomic<quint64> sent{0};
  std::atomic<qint64> last_ns{0};
  std::atomic<quint64> largest_burst{0};  // most datagrams sent in one catch-up after the sender waited
  double run_ms = 0, wait_ms = 0;          // its CPU time and wait for a core (read after the join)
  std::thread thread;

  bool Start(quint16 port, double rate, quint64 total) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(kDevice);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof(from)) != 0) return false;
    const int sndbuf = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf));
    thread = std::thread([this, fd, port, rate, total] {
      pthread_setname_np(pthread_self(), "bench-sender");
      constexpr int kBatch = 64;
      std::vector<QByteArray> packets;
      tavik_sim::PacketIds ids;
      for (int i = 0; i < kBatch; ++i) packets.push_back(tavik_sim::BuildPointPacket(2, ids, uint64_t(i)));
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(kHost);
      to.sin_port = htons(port);
      mmsghdr msgs[kBatch];
      iovec iov[kBatch];
      for (int i = 0; i < kBatch; ++i) {
        iov[i].iov_base = packets[size_t(i)].data();
        iov[i].iov_len = size_t(packets[size_t(i)].size());
        std::memset(&msgs[i], 0, sizeof(msgs[i]));
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = &to;
        msgs[i].msg_hdr.msg_namelen = sizeof(to);
      }
      QElapsedTimer clock;
      clock.start();
      quint64 done = 0;
      while (done < total) {
        const quint64 due = std::min(total, quint64(double(clock.nsecsElapsed()) * 1e-9 * rate));
        const quint64 burst = due > done ? due - done : 0;
        if (burst > largest_burst.load(std::memory_order_relaxed)) largest_burst.store(burst);
        while (done < due) {
          const int n = ::sendmmsg(fd, msgs, unsigned(std::min<quint64>(kBatch, due - done)), 0);
          if (n > 0) {
            done += quint64(n);
          } else {
            const timespec pause{0, 50000};
            ::nanosleep(&pause, nullptr);
          }
        }
        sent.store(done);
        last_ns.store(clock.nsecsElapsed());
        const timespec tick{0, 250000};
        ::nanosleep(&tick, nullptr);
      }
      ThreadSchedStat(nullptr, run_ms, wait_ms);
      ::close(fd);
    });
    return true;
  }
  ~PacedSender() {
    if (thread.joinable()) thread.join();
  }
};

bool RunOnce(const Options& o, std::vector<uint8_t>& buf, RunResult& r) {
  const quint64 total = quint64(o.rate * o.seconds);
  tavik_sim::SimRunner runner;
  tavik_sim::SimSensorConfig cfg;
  cfg.address = QHostAddress(kDevice);
  cfg.data_type = 2;
  runner.Network()->SetBroadcast(QHostAddress(QHostAddress::Broadcast), 0);
  runner.Network()->AddSensor(cfg);
  if (!runner.Start()) {
    std::fprintf(stderr, "the simulator did not start (run inside scripts/netns-run)\n");
    return false;
  }
  SdkLidar client;
  client.SetPointReceiveBuffer(o.rcvbuf);
  bool connected = false;
  for (int i = 0; i < 3 && !connected; ++i) connected = client.ConnectLidar(kDevice, 65000, kHost, 0, true) == 1;
  if (!connected) {
    std::fprintf(stderr, "handshake failed\n");
    return false;
  }
  SdkPclThread* pcl = client.Task()->PclWorker();
  client.SetPointRecvEnable(true);
  const quint64 kernel_drops_before = UdpRcvbufErrors();
  PacedSender sender;
  if (!sender.Start(quint16(client.HostPclPort()), o.rate, total)) {
    std::fprintf(stderr, "the sender could not bind the device's address\n");
    return false;
  }
  double consumer_run0 = 0, consumer_wait0 = 0;
  ThreadSchedStat(nullptr, consumer_run0, consumer_wait0);
  QElapsedTimer clock;
  clock.start();
  qint64 idle_since = -1;
  while (clock.elapsed() < qint64(o.seconds * 1000) + 30000) {
    QThread::msleep(quint32(o.pull_ms));
    r.peak_ring = std::max(r.peak_ring, pcl->RingPending());
    const int n = client.GetPclData(buf.data(), int(buf.size()));
    r.peak_backlog = std::max(r.peak_backlog, SocketBacklog(quint16(client.HostPclPort())));
    if (n > 0) r.taken += quint64(n) / kDatagram;
    const quint64 accounted = r.taken + (UdpRcvbufErrors() - kernel_drops_before) + pcl->DatagramsRingFull() +
                              pcl->DatagramsDiscardedOff() + Unusable(pcl, 0);
    if (sender.sent.load() >= total && accounted >= total) break;
    if (n > 0 || sender.sent.load() < total) {
      idle_since = -1;
    } else if (idle_since < 0) {
      idle_since = clock.elapsed();
    } else if (clock.elapsed() - idle_since > 2000) {
      break;
    }
  }
  if (sender.thread.joinable()) sender.thread.join();
  r.sender_run_ms = sender.run_ms;
  r.sender_wait_ms = sender.wait_ms;
  r.sent = sender.sent.load();
  r.socket_lost = UdpRcvbufErrors() - kernel_drops_before;
  r.ring_full = pcl->DatagramsRingFull();
  r.socket_counted = pcl->DatagramsDroppedBySocket();
  r.largest_burst = sender.largest_burst.load();
  ThreadSchedStat("sdk-point-recv", r.receiver_run_ms, r.receiver_wait_ms);
  ThreadSchedStat(nullptr, r.consumer_run_ms, r.consumer_wait_ms);
  r.consumer_run_ms -= consumer_run0;
  r.consumer_wait_ms -= consumer_wait0;
  r.off = pcl->DatagramsDiscardedOff() + Unusable(pcl, 0);
  r.send_rate = sender.last_ns.load() > 0 ? double(r.sent) * 1e9 / double(sender.last_ns.load()) : 0;
  r.rcvbuf_granted = client.PointReceiveBufferSize();
  return true;
}

double Percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  const size_t mid = v.size() / 2;
  if (q == 0) return v.front();
  if (q == 1) return v.back();
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}
}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: %s [--rate N] [--runs N] [--seconds S] [--loaded K] [--rcvbuf BYTES] [--pull-ms MS]\n",
                 argv[0]);
    return 2;
  }
  // The busy processes are forked before any thread exists.
  const std::vector<pid_t> load = bench_load::StartBusyProcesses(o.loaded);
  int status = 0;
  {
    QCoreApplication app(argc, argv);
    std::vector<uint8_t> buf(SdkPclThread::kRingSize);
    QFile limit(QStringLiteral("/proc/sys/net/core/rmem_max"));
    const QByteArray rmem_max = limit.open(QIODevice::ReadOnly) ? limit.readAll().trimmed() : QByteArray("?");
    std::printf("point socket ingest: %.0f datagrams/s of %d bytes, %.1f s per run, %d runs, cores %s, %d busy "
                "processes on them, receive buffer request %d (net.core.rmem_max %s)\n",
                o.rate, kDatagram, o.seconds, o.runs, qPrintable(Cores()), o.loaded, o.rcvbuf, rmem_max.constData());
    std::vector<double> losses;
    int zero = 0;
    for (int i = 0; i < o.runs; ++i) {
      RunResult r;
      if (!RunOnce(o, buf, r)) {
        status = 1;
        break;
      }
      losses.push_back(r.loss_pct());
      if (r.taken >= r.sent) ++zero;
      std::printf("run %d: sent %llu at %.0f/s, taken %llu, lost %llu (%.3f %%): socket %llu (counted %llu), "
                  "ring %llu, off %llu; receive buffer granted %d; peak socket backlog %llu, peak ring %d, "
                  "largest send burst %llu; run/wait ms: receiver %.0f/%.0f, sender %.0f/%.0f, consumer "
                  "%.0f/%.0f\n",
                  i + 1, static_cast<unsigned long long>(r.sent), r.send_rate,
                  static_cast<unsigned long long>(r.taken),
                  static_cast<unsigned long long>(r.sent - std::min(r.sent, r.taken)), r.loss_pct(),
                  static_cast<unsigned long long>(r.socket_lost), static_cast<unsigned long long>(r.socket_counted),
                  static_cast<unsigned long long>(r.ring_full),
                  static_cast<unsigned long long>(r.off), r.rcvbuf_granted,
                  static_cast<unsigned long long>(r.peak_backlog), r.peak_ring,
                  static_cast<unsigned long long>(r.largest_burst), r.receiver_run_ms, r.receiver_wait_ms,
                  r.sender_run_ms, r.sender_wait_ms, r.consumer_run_ms, r.consumer_wait_ms);
      std::fflush(stdout);
    }
    if (!losses.empty())
      std::printf("loss %% min %.3f median %.3f max %.3f; zero-loss runs %d of %zu\n", Percentile(losses, 0),
                  Percentile(losses, 0.5), Percentile(losses, 1), zero, losses.size());
  }
  bench_load::StopBusyProcesses(load);
  return status;
}
