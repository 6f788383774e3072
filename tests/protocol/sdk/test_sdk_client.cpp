// The SDK client against the device simulator on real UDP sockets (run inside the private namespace).
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <random>
#include <thread>

#include "protocol/classic/classic_commands.h"
#include "protocol/sdk/sdk_commands.h"
#include "protocol/sdk/sdk_cmd_thread.h"
#include "protocol/sdk/sdk_lidar_task.h"
#include "protocol/sdk/sdk_pcl_thread.h"
#include "sdk_test_rig.h"
#include "sim_junk.h"
#include "sim_protocol.h"

Q_DECLARE_METATYPE(SdkCommand)

using sdk_test::Connect;
using sdk_test::Rig;
using sdk_test::SensorConfig;
using sdk_test::WaitUntil;
using test_support::SimKey;

namespace {
QByteArray Hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

// Finds the acknowledgement (set, id) among the spied signals; -2 when none.
int FindAck(const QSignalSpy& spy, SdkCommand c, QByteArray* data = nullptr) {
  for (const auto& args : spy) {
    if (args.at(0).value<uchar>() == c.set && args.at(1).value<uchar>() == c.id) {
      if (data) *data = args.at(2).toByteArray();
      return args.at(3).toInt();
    }
  }
  return -2;
}
int CountAck(const QSignalSpy& spy, SdkCommand c, int len) {
  int n = 0;
  for (const auto& args : spy)
    if (args.at(0).value<uchar>() == c.set && args.at(1).value<uchar>() == c.id && args.at(3).toInt() == len) ++n;
  return n;
}

// Sends the datagram numbered `number` (`size` bytes: the number, then its low bits repeated) to the client's
// point port on the host and appends it to `expected`; false when the socket kept refusing it.
bool SendNumbered(QUdpSocket& device, quint16 port, quint32 number, int size, QByteArray& expected) {
  // Whole point packets of data type 2 (the point socket takes nothing else), numbered in their first bytes.
  if (size <= 0 || size % 1362 != 0) return false;
  QByteArray d(size, char(number & 0x7F));
  for (int p = 0; p < size; p += 1362) d[p + 9] = char(2);
  std::memcpy(d.data(), &number, sizeof(number));
  for (int tries = 0; device.writeDatagram(d, QHostAddress(sdk_test::kHostIp), port) < 0; ++tries) {
    if (tries > 1000) return false;
    device.waitForBytesWritten(1);
  }
  expected.append(d);
  return true;
}

// A client connected to a simulated sensor that answers sampling commands `answer_after_ms` late, and a socket
// on another port of the device's own address: its datagrams are the device's.
struct LateStopRig {
  explicit LateStopRig(int answer_after_ms) : rig(Config(answer_after_ms)) {}
  static tavik_sim::SimSensorConfig Config(int answer_after_ms) {
    tavik_sim::SimSensorConfig cfg = SensorConfig();
    cfg.delay_ms.insert(SimKey(sdk_cmd::kSampleStatus), answer_after_ms);
    return cfg;
  }
  bool Start() { return rig.Start() && Connect(c) && device.bind(QHostAddress(sdk_test::kSensorIp), 0); }
  // Reception on and sampling started.
  bool StartSampling() {
    c.SetPointRecvEnable(true);
    return c.SetSampleStatus(1, false) == 1 && WaitUntil([&] { return rig.sensor->Sampling(); });
  }
  // Sends a stop and waits until the sensor has it.
  bool Stop() {
    const int stops = rig.sensor->ReceivedFor(sdk_cmd::kSampleStatus).size() + 1;
    return c.SetSampleStatus(0, false) == 1 &&
           WaitUntil([&] { return rig.sensor->ReceivedFor(sdk_cmd::kSampleStatus).size() == stops; });
  }
  Rig rig;
  SdkLidar c;
  QUdpSocket device;
};

// The system's limit on receive buffers asked for without privilege (0 when it cannot be read).
qint64 RmemMax() {
  QFile f(QStringLiteral("/proc/sys/net/core/rmem_max"));
  return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
}

// The receive buffer a new UDP socket is granted for `request` bytes.
int AskReceiveBuffer(int request, bool* forced) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int granted = SdkPclThread::RequestReceiveBuffer(fd, request, forced);
  ::close(fd);
  return granted;
}

// Takes CAP_NET_ADMIN out of the calling thread's effective capabilities (other threads keep theirs).
bool DropNetAdminOfThisThread() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_TO_INDEX(CAP_NET_ADMIN)].effective &= ~CAP_TO_MASK(CAP_NET_ADMIN);
  return ::syscall(SYS_capset, &header, data) == 0;
}
}  // namespace

// A client connected to a simulated sensor whose heartbeat has been answered.
struct HeartbeatRig {
  Rig rig{SensorConfig()};
  SdkLidar c;
  QSignalSpy spy{&c, &SdkLidar::MsgCmdAck};
  bool Start() { return rig.Start() && Connect(c) && WaitUntil([&] { return Answered() >= 1; }); }
  // Heartbeat answers reported, the link declared lost, heartbeats the device received.
  int Answered() const { return CountAck(spy, sdk_cmd::kHeartbeat, 9); }
  bool Lost() const { return CountAck(spy, sdk_cmd::kHeartbeat, -1) != 0; }
  quint64 Sent() const { return quint64(rig.sensor->ReceivedFor(sdk_cmd::kHeartbeat).size()); }
};

// Holds the thread that runs Block() (a thread without a processor for a while) until Release() or the end of the
// hold; one hold at a time. Block() touches nothing but this state, which a standard mutex hands over.
class ThreadHold {
 public:
  ThreadHold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    released_ = false;
  }
  ~ThreadHold() { Release(); }
  static void Block() {
    std::unique_lock<std::mutex> lock(mutex_);
    held_ = true;
    changed_.wait(lock, [] { return released_; });
  }
  static bool Held() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  static inline std::mutex mutex_;
  static inline std::condition_variable changed_;
  static inline bool held_ = false;
  static inline bool released_ = false;
};

// Holds a client's request list as a caller that is descheduled while it holds it (a busy machine).
class SdkLidarTaskProbe {
 public:
  static std::mutex& ListLock(SdkLidarTask* task) { return task->list_lock_; }
};

// Counts the log's reports of lost point datagrams (from any thread) while it lives; messages go on to the
// handler before it.
struct LossReports {
  static inline std::atomic<int> count{0};
  static inline QtMessageHandler previous = nullptr;
  LossReports() {
    count.store(0);
    previous = qInstallMessageHandler(&Handler);
  }
  ~LossReports() { qInstallMessageHandler(previous); }
  static void Handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && text.contains(QLatin1String("datagrams lost"))) count.fetch_add(1);
    if (previous != nullptr) previous(type, context, text);
  }
};

// Counts the messages of the program's own categories ("tvk.*") while it lives.
struct MessageCount {
  static inline std::atomic<int> count{0};
  static inline QtMessageHandler previous = nullptr;
  MessageCount() {
    count.store(0);
    previous = qInstallMessageHandler(&Handler);
  }
  ~MessageCount() { qInstallMessageHandler(previous); }
  int Count() const { return count.load(); }
  static void Handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (context.category != nullptr && std::strncmp(context.category, "tvk.", 4) == 0) count.fetch_add(1);
    if (previous != nullptr) previous(type, context, text);
  }
};

class TestSdkClient : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    TVK_REQUIRE_NETNS();
  }

  void handshakeAndPorts() {
    Rig rig(SensorConfig());
    QVERIFY(rig.Start());
    QUdpSocket blocker;  // takes 51001, so the pair 50001 / 51001 is skipped
    QVERIFY(blocker.bind(QHostAddress(sdk_test::kHostIp), 51001));
    SdkLidar never;
    uint8_t buf[16];
    QCOMPARE(never.GetPclData(buf, sizeof(buf)), -1);  // no handshake yet
    QCOMPARE(never.HostCmdPort(), 0);

    SdkLidar a;
    QVERIFY(Connect(a));
    QCOMPARE(a.HostCmdPort(), 50002);
    QCOMPARE(a.HostPclPort(), 50001);
    auto hs = rig.sensor->ReceivedFor(sdk_cmd::kHandshake);
    QVERIFY(!hs.isEmpty());
    QCOMPARE(hs.last().data, Hex("C0 00 02 01  51 C3  52 C3  51 C3"));
    QCOMPARE(hs.last().from_port, quint16(50002));

    SdkLidar b;
    QVERIFY(Connect(b));
    QCOMPARE(b.HostCmdPort(), 50003);
    QCOMPARE(b.HostPclPort(), 50004);
    hs = rig.sensor->ReceivedFor(sdk_cmd::kHandshake);
    QCOMPARE(hs.last().data, Hex("C0 00 02 01  54 C3  53 C3  54 C3"));
    uint8_t big[64];
    QCOMPARE(b.GetPclData(big, sizeof(big)), 0);

    // a handshake to a silent device fails and starts no heartbeat
    tavik_sim::SimSensorConfig silent = SensorConfig(0xC000020C);
    silent.delay_ms.insert(SimKey(sdk_cmd::kHandshake), -1);
    Rig rig2(silent);
    QVERIFY(rig2.Start());
    SdkLidar c;
    QCOMPARE(c.ConnectLidar(0xC000020C, sdk_test::kDevicePort, sdk_test::kHostIp, 0, true), -1);
    test_support::QuietWindow(1300);  // a heartbeat would go out at once and after 1 s
    QCOMPARE(rig2.sensor->ReceivedFor(sdk_cmd::kHeartbeat).size(), 0);
  }

  void heartbeatAnsweredAndException() {
    tavik_sim::SimSensorConfig cfg = SensorConfig();
    cfg.exception_after_ms = 0;
    Rig rig(cfg);
    QVERIFY(rig.Start());
    SdkLidar c;
    QSignalSpy spy(&c, &SdkLidar::MsgCmdAck);
    QVERIFY(Connect(c));
    QVERIFY(WaitUntil([&] { return FindAck(spy, sdk_cmd::kHeartbeat) > 0 && FindAck(spy, sdk_cmd::kExceptionMessage) > 0; }));
    QByteArray hb, ex;
    QCOMPARE(FindAck(spy, sdk_cmd::kHeartbeat, &hb), 9);
    QCOMPARE(hb, Hex("00 03 00 01 00 00 00 00 00"));
    QCOMPARE(FindAck(spy, sdk_cmd::kExceptionMessage, &ex), 6);
    QCOMPARE(ex, Hex("00 07 01 00 00 80"));
  }

  // Heartbeats at once and after 1, 2 and 3 s go unanswered; the fourth silent tick reports the loss once,
  // switches point reception off and sends nothing more.
  void heartbeatLoss() {
    tavik_sim::SimSensorConfig cfg = SensorConfig();
    cfg.heartbeat_silence_after_ms = 0;
    Rig rig(cfg);
    QVERIFY(rig.Start());
    SdkLidar c;
    QSignalSpy spy(&c, &SdkLidar::MsgCmdAck);
    QVERIFY(Connect(c));
    c.SetPointRecvEnable(true);
    QVERIFY(c.Task()->PclWorker()->PclRcvEnabled());
    QVERIFY(WaitUntil([&] { return CountAck(spy, sdk_cmd::kHeartbeat, -1) == 1; }));
    QCOMPARE(rig.sensor->ReceivedFor(sdk_cmd::kHeartbeat).size(), 4);
    QByteArray data;
    QCOMPARE(FindAck(spy, sdk_cmd::kHeartbeat, &data), -1);
    QVERIFY(data.isEmpty());
    QVERIFY(!c.Task()->PclWorker()->PclRcvEnabled());
    test_support::QuietWindow(1500);  // the next heartbeat would have been due after 1 s
    QCOMPARE(rig.sensor->ReceivedFor(sdk_cmd::kHeartbeat).size(), 4);
    QCOMPARE(CountAck(spy, sdk_cmd::kHeartbeat, -1), 1);
  }

  // The device's command service is away for a moment (a reboot, a restart of the service): what the client sends
  // meanwhile meets "port unreachable", which the system hands to its command and classic-style sockets (they are
  // connected to the device). Once the ports are back, the heartbeat holds and both paths are answered again.
  void commandPortsAwayForAMoment() {
    HeartbeatRig h;
    QVERIFY(h.Start());
    Rig& rig = h.rig;
    SdkLidar& c = h.c;
    const quint64 unreachable_before = test_support::UdpNoPorts();
    rig.sensor->SetCommandPortsClosed(true);
    TVK_WAIT_VERIFY(rig.sensor->CommandPortsClosed());
    uchar fan = 0;
    for (int i = 0; i < 3; ++i) {
      QCOMPARE(c.GetFanCtrlState(fan, false), 1);     // sent; fails at its deadline
      QCOMPARE(c.EnterUpdateDeviceFirmwareMode(), -1);  // classic-style path: no answer
    }
    // Each send found the ports closed (the system answered it with "port unreachable").
    TVK_WAIT_VERIFY(test_support::UdpNoPorts() >= unreachable_before + 6);
    rig.sensor->SetCommandPortsClosed(false);
    TVK_WAIT_VERIFY(!rig.sensor->CommandPortsClosed());
    const int answered = h.Answered();
    QVERIFY2(test_support::WaitWhileProgressing([&] { return h.Answered() >= answered + 2; }, [&] { return h.Sent(); },
                                                test_support::kStallMs, [&] { return h.Lost(); }),
             "the heartbeat is answered again and the link is not declared lost");
    QCOMPARE(c.GetFanCtrlState(fan, true), 1);
    QCOMPARE(fan, uchar(1));
    QCOMPARE(c.EnterUpdateDeviceFirmwareMode(), 1);
    QVERIFY(!h.Lost());
  }

  // The command-socket thread gets no processor for a while (a starved machine): the device's heartbeat answers
  // wait in the socket. The link is judged by the answers that have arrived: it holds, and they are taken once the
  // thread runs again.
  void heartbeatJudgedByArrival() {
    HeartbeatRig h;
    QVERIFY(h.Start());
    SdkLidar& c = h.c;
    const int answered = h.Answered();
    ThreadHold hold;
    QVERIFY(QMetaObject::invokeMethod(c.Task()->CmdWorker(), &ThreadHold::Block, Qt::QueuedConnection));
    TVK_WAIT_VERIFY(ThreadHold::Held());
    const quint64 at_hold = h.Sent();
    // Five heartbeats go out and are answered while no answer is read: four ticks without one would end the link.
    const bool held_through = test_support::WaitWhileProgressing([&] { return h.Sent() >= at_hold + 5; },
                                                                 [&] { return h.Sent(); }, test_support::kStallMs,
                                                                 [&] { return h.Lost(); });
    hold.Release();
    QVERIFY2(held_through, "the link is not declared lost while the device's answers wait to be read");
    TVK_WAIT_VERIFY(h.Answered() > answered);
    QVERIFY(c.Task()->TicksWaitingForReader() > 0);
    uchar fan = 0;
    QCOMPARE(c.GetFanCtrlState(fan, true), 1);
    QVERIFY(!h.Lost());
  }

  void requestOutcomes_data() {
    QTest::addColumn<int>("refuse");
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("expected");
    QTest::newRow("answered") << 0 << 0 << 1;
    QTest::newRow("refused") << 5 << 0 << -1;
    QTest::newRow("late within the deadline") << 0 << 120 << 1;
    QTest::newRow("never answered") << 0 << -1 << -1;
    QTest::newRow("answered after the deadline") << 0 << 900 << -1;
  }
  void requestOutcomes() {
    QFETCH(int, refuse);
    QFETCH(int, delay);
    QFETCH(int, expected);
    tavik_sim::SimSensorConfig cfg = SensorConfig();
    if (refuse) cfg.refuse.insert(SimKey(sdk_cmd::kSetFanCtrl), refuse);
    if (delay) cfg.delay_ms.insert(SimKey(sdk_cmd::kSetFanCtrl), delay);
    if (refuse) cfg.refuse.insert(SimKey(sdk_cmd::kGetFanCtrl), refuse);
    if (delay) cfg.delay_ms.insert(SimKey(sdk_cmd::kGetFanCtrl), delay);
    Rig rig(cfg);
    QVERIFY(rig.Start());
    SdkLidar c;
    QVERIFY(Connect(c));
    QCOMPARE(c.SetFanCtrlState(0, true), expected);
    QCOMPARE(rig.sensor->ReceivedFor(sdk_cmd::kSetFanCtrl).size(), 1);
    // the same request without waiting: the answer, or exactly one time-out report
    QSignalSpy spy(&c, &SdkLidar::MsgCmdAck);
    uchar state = 0xEE;
    QCOMPARE(c.GetFanCtrlState(state, false), 1);
    QVERIFY(WaitUntil([&] { return FindAck(spy, sdk_cmd::kGetFanCtrl) != -2; }));
    QByteArray data;
    const int len = FindAck(spy, sdk_cmd::kGetFanCtrl, &data);
    if (expected == 1) {
      QCOMPARE(len, 4);
      QCOMPARE(data, Hex("01 05 00 00"));
    } else if (refuse) {
      QCOMPARE(len, 3);
      QCOMPARE(int(uchar(data[2])), refuse);
    } else {
      QCOMPARE(len, -1);
      test_support::QuietWindow(1000);  // a second time-out report would follow within ticks
      QCOMPARE(CountAck(spy, sdk_cmd::kGetFanCtrl, -1), 1);
    }
    QCOMPARE(state, uchar(0xEE));
  }

  // An answer that comes while the request list is held longer than usual (its holder descheduled) completes
  // its request once the list is free: it is not dropped, and the request does not time out.
  void answerWhileTheListIsHeld() {
    tavik_sim::SimSensorConfig cfg = SensorConfig();
    cfg.delay_ms.insert(SimKey(sdk_cmd::kGetFanCtrl), 40);
    Rig rig(cfg);
    QVERIFY(rig.Start());
    SdkLidar c;
    QVERIFY(Connect(c));
    QSignalSpy spy(&c, &SdkLidar::MsgCmdAck);
    // Asked for just after a tick, so the answer comes before the next one (which would wait for the list on
    // the engine's thread ahead of it).
    const uint64_t tick = c.Task()->TickCount();
    QVERIFY(WaitUntil([&] { return c.Task()->TickCount() != tick; }));
    uchar state = 0xEE;
    QCOMPARE(c.GetFanCtrlState(state, false), 1);
    // Sent (the engine reads the request from the list to send it); the device answers 40 ms later, while the
    // list is held, and the answer waits for it.
    QVERIFY(WaitUntil([&] { return rig.sensor->ReceivedFor(sdk_cmd::kGetFanCtrl).size() == 1; }));
    {
      std::lock_guard<std::mutex> held(SdkLidarTaskProbe::ListLock(c.Task()));
      QTest::qSleep(150);
    }
    QVERIFY(WaitUntil([&] { return FindAck(spy, sdk_cmd::kGetFanCtrl) != -2; }));
    QByteArray data;
    QCOMPARE(FindAck(spy, sdk_cmd::kGetFanCtrl, &data), 4);
    QCOMPARE(data.left(3), Hex("01 05 00"));  // the answer, its return code 0
  }

  // A waiting call holds the operation lock; a second caller gets -1 after 50 ms and sends nothing.
  void busyClient() {
    tavik_sim::SimSensorConfig cfg = SensorConfig();
    cfg.delay_ms.insert(SimKey(sdk_cmd::kGetFanCtrl), -1);
    Rig rig(cfg);
    QVERIFY(rig.Start());
    SdkLidar c;
    QVERIFY(Connect(c));
    std::atomic<int> first{0};
    std::atomic<bool> started{false};
    std::thread t([&] {
      uchar s = 0;
      started = true;
      first = c.GetFanCtrlState(s, true);
    });
    QVERIFY(WaitUntil([&] { return started.load() && rig.sensor->ReceivedFor(sdk_cmd::kGetFanCtrl).size() == 1; }));
    QCOMPARE(c.SetFanCtrlState(1, true), -1);
    t.join();
    QCOMPARE(first.load(), -1);
    QCOMPARE(rig.sensor->ReceivedFor(sdk_cmd::kSetFanCtrl).size(), 0);
    QCOMPARE(c.SetFanCtrlState(1, true), 1);  // free again
  }

  void catalogue_data();
  void catalogue();
  void argumentLimits_data();
  void argumentLimits();

  void foreignSender_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("another address") << 1;
    QTest::newRow("device address, another port") << 2;
  }
  void foreignSender() {
    QFETCH(int, mode);
    tavik_sim::SimSensorConfig cfg = SensorConfig();
    cfg.foreign = mode;
    cfg.data_type = 2;
    cfg.packets_per_second = 1000;
    cfg.max_packets = 40;
    Rig rig(cfg);
    QVERIFY(rig.Start());
    SdkLidar c;
    QVERIFY(Connect(c));
    // forged answers carry return code 0x55: accepting one would fail these calls
    QCOMPARE(c.SetFanCtrlState(1, true), 1);
    uchar fan = 9;
    QCOMPARE(c.GetFanCtrlState(fan, true), 1);
    QCOMPARE(fan, uchar(1));
    QCOMPARE(c.EnterUpdateDeviceFirmwareMode(), 1);
    // The sockets hear only the device's address and port: the system drops the forged datagrams before they
    // reach the client, which never reads one.
    QCOMPARE(c.ForeignDatagramsDropped(), quint64(0));
    if (mode == 1) {  // point data: only the device's own datagrams reach the ring
      c.SetPointRecvEnable(true);
      QCOMPARE(c.SetSampleStatus(1, true), 1);
      // The 40 own packets reach the ring; the 40 forged copies (and the 3 forged answers) never come in.
      std::vector<uint8_t> buf(SdkPclThread::kRingSize);
      int got = 0;
      // Each forged copy leaves before the packet it copies: had one come in, it would be in the ring by the time
      // the device's last packet is.
      QVERIFY(WaitUntil([&] {
        const int n = c.GetPclData(buf.data(), int(buf.size()));
        if (n > 0) got += n;
        return got >= 40 * 1362;
      }));
      QCOMPARE(got, 40 * 1362);
      QCOMPARE(c.ForeignDatagramsDropped(), quint64(0));
    }
  }

  // Junk costs nothing real. On the point socket a datagram of the device's own address that holds no whole point
  // packets is dropped before the ring and counted, and the packets sent around it all reach the ring, whole and
  // in order (a walk by the packets' lengths would lose everything behind a junk datagram in the ring). Another
  // sender's datagrams never reach the point, command or classic-style socket; junk on the reset channel makes no
  // record. No junk datagram says a word or adds a signal.
  void junkCostsNothing_data() {
    QTest::addColumn<QByteArray>("junk");
    std::mt19937 random(7);
    QByteArray random_bytes(1000, Qt::Uninitialized);
    for (char& b : random_bytes) b = char(std::uniform_int_distribution<int>(0, 255)(random));
    random_bytes[9] = char(200);  // no data type
    tavik_sim::PacketIds ids;
    const QByteArray packet = tavik_sim::BuildPointPacket(2, ids, 0);
    QByteArray unknown_type = packet;
    unknown_type[9] = char(9);
    QTest::newRow("random bytes") << random_bytes;
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("a header only") << packet.left(18);
    QTest::newRow("a packet one byte short") << packet.left(1361);
    QTest::newRow("a packet and one byte") << packet + QByteArray(1, '\0');
    QTest::newRow("a packet of no data type") << unknown_type;
    QTest::newRow("a packet and half of another") << packet + packet.left(681);
    QByteArray damaged_frame = tavik_sim::BuildSdkFrame(1, 7, QByteArray("\x00\x03\x00", 3));
    damaged_frame[damaged_frame.size() - 1] = char(damaged_frame.back() ^ 0xFF);
    QTest::newRow("an SDK frame with a wrong checksum") << damaged_frame;
    QTest::newRow("the junk sender's") << tavik_sim::SimJunkSender::Make(random);
  }
  void junkCostsNothing() {
    QFETCH(QByteArray, junk);
    // The frame signals come on the command-socket thread: counted there (the counts outlive the client).
    std::atomic<int> frames{0}, v1_frames{0};
    Rig rig(SensorConfig());
    QVERIFY(rig.Start());
    SdkLidar c;
    SdkCmdThread* cmd = c.Task()->CmdWorker();
    connect(cmd, &SdkCmdThread::MsgNewDataRecv, cmd, [&] { frames.fetch_add(1); }, Qt::DirectConnection);
    connect(cmd, &SdkCmdThread::MsgNewV1DataRecv, cmd, [&] { v1_frames.fetch_add(1); }, Qt::DirectConnection);
    QVERIFY(Connect(c));
    QCOMPARE(c.InitResetFunction(sdk_test::kHostIp), 1);
    SdkPclThread* pcl = c.Task()->PclWorker();
    c.SetPointRecvEnable(true);
    QUdpSocket device;  // another port of the device's own address: its datagrams are the device's
    QVERIFY(device.bind(QHostAddress(sdk_test::kSensorIp), 0));
    QUdpSocket foreign;
    QVERIFY(foreign.bind(test_support::SimAddress(49), 0));
    const QHostAddress host(sdk_test::kHostIp);
    const quint16 point_port = quint16(c.HostPclPort()), cmd_port = quint16(c.HostCmdPort());
    const MessageCount messages;
    constexpr int kRounds = 20;
    QByteArray expected;
    tavik_sim::PacketIds ids;
    for (int i = 0; i < kRounds; ++i) {
      const QByteArray packet = tavik_sim::BuildPointPacket(2, ids, uint64_t(i));
      QCOMPARE(device.writeDatagram(packet, host, point_port), qint64(packet.size()));
      expected += packet;
      QCOMPARE(device.writeDatagram(junk, host, point_port), qint64(junk.size()));
      for (quint16 port : {point_port, cmd_port, quint16(cmd_port + SdkCmdThread::kV1PortOffset),
                           SdkCmdThread::kResetPort})
        QCOMPARE(foreign.writeDatagram(junk, host, port), qint64(junk.size()));
      QCOMPARE(device.writeDatagram(junk, host, SdkCmdThread::kResetPort), qint64(junk.size()));
    }
    QVERIFY(WaitUntil([&] { return pcl->DatagramsReceived() == quint64(2 * kRounds); }));
    std::vector<uint8_t> buf(SdkPclThread::kRingSize);
    const int n = c.GetPclData(buf.data(), int(buf.size()));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(buf.data()), std::max(n, 0)), expected);
    QCOMPARE(pcl->DatagramsUnusable(), quint64(kRounds));
    QCOMPARE(pcl->DatagramsRingFull(), quint64(0));
    QCOMPARE(c.ForeignDatagramsDropped(), quint64(0));  // the system kept them from the sockets
    // The client still answers; every frame signal it gave was a device's answer, none a junk datagram's.
    QCOMPARE(c.SetFanCtrlState(1, true), 1);
    QVERIFY(WaitUntil([&] { return quint64(frames.load()) == rig.sensor->Stats().answers; }));
    QCOMPARE(v1_frames.load(), 0);
    QCOMPARE(messages.Count(), 0);
    QCOMPARE(pcl->DatagramsDroppedBySocket(), quint64(0));
    QCOMPARE(cmd->DatagramsDroppedBySocket(), quint64(0));
  }

  void malformedAnswers() {
    tavik_sim::SimSensorConfig cfg = SensorConfig();
    cfg.malformed = true;
    Rig rig(cfg);
    QVERIFY(rig.Start());
    SdkLidar c;
    QSignalSpy spy(&c, &SdkLidar::MsgCmdAck);
    QVERIFY(Connect(c));
    uchar echo = 9;
    QCOMPARE(c.SetEchoType(2, true), 1);
    QCOMPARE(c.GetEchoType(echo, true), 1);
    QCOMPARE(echo, uchar(2));
    uint8_t ip[64];
    QCOMPARE(c.ReadIpdetail(ip, sizeof(ip), true), 1);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(ip), 16), Hex("00 09 00 01 C0 00 02 0A FF FF FF 00 C0 00 02 01"));
    QVERIFY(WaitUntil([&] { return FindAck(spy, sdk_cmd::kHeartbeat) == 9; }));
  }

  void pointStream() {
    tavik_sim::SimSensorConfig cfg = SensorConfig();
    cfg.data_type = 2;
    cfg.packets_per_second = 1000;
    Rig rig(cfg);
    QVERIFY(rig.Start());
    SdkLidar c;
    QSignalSpy spy(&c, &SdkLidar::MsgCmdAck);
    QVERIFY(Connect(c));
    std::vector<uint8_t> buf(SdkPclThread::kRingSize);
    QCOMPARE(c.SetSampleStatus(1, false), 1);
    // reception off: datagrams are read and discarded (waited for on the client's side: a datagram still queued
    // in the socket when reception turns on is taken like any later one)
    QVERIFY(WaitUntil([&] { return c.Task()->PclWorker()->DatagramsReceived() >= 30; }));
    QCOMPARE(c.GetPclData(buf.data(), int(buf.size())), 0);
    c.SetPointRecvEnable(true);
    QByteArray got;
    QVERIFY(WaitUntil([&] {
      const int n = c.GetPclData(buf.data(), int(buf.size()));
      if (n > 0) got.append(reinterpret_cast<char*>(buf.data()), n);
      return got.size() >= 100 * 1362;
    }));
    QCOMPARE(got.size() % 1362, 0);
    uint32_t first;
    std::memcpy(&first, got.constData() + 4, 4);
    QVERIFY(first >= 30);
    tavik_sim::PacketIds ids;
    for (int i = 0; i < 100; ++i)  // consecutive packets exactly as the pattern gives them
      QCOMPARE(got.mid(i * 1362, 1362), tavik_sim::BuildPointPacket(2, ids, first + uint32_t(i)));
    // a consumer buffer smaller than what is pending gets -1 and the data stays
    QVERIFY(WaitUntil([&] { return c.Task()->PclWorker()->RingPending() > 10; }));
    QCOMPARE(c.GetPclData(buf.data(), 10), -1);
    QVERIFY(c.GetPclData(buf.data(), int(buf.size())) > 0);
    // stop: reported at once with length 1
    QCOMPARE(c.SetSampleStatus(0, true), 1);
    QVERIFY(WaitUntil([&] { return CountAck(spy, sdk_cmd::kSampleStatus, 1) == 1; }));
    QVERIFY(WaitUntil([&] { return !rig.sensor->Sampling(); }));
    // disconnect closes the sockets; what is left in the ring is still handed out, then 0
    QCOMPARE(c.DisconnectLidar(), 1);
    QCOMPARE(c.HostCmdPort(), 0);
    QVERIFY(c.GetPclData(buf.data(), int(buf.size())) >= 0);
    QCOMPARE(c.GetPclData(buf.data(), int(buf.size())), 0);
    QVERIFY(WaitUntil([&] { return rig.sensor->ReceivedFor(sdk_cmd::kDisconnect).size() == 1; }));
    // the same client connects again on fresh sockets
    QVERIFY(Connect(c));
    QVERIFY(c.HostCmdPort() >= 50001);
    QCOMPARE(c.SetFanCtrlState(1, true), 1);
  }

  // The point socket's receive buffer is asked for beyond the system limit where the process may, up to the
  // limit otherwise (as for a process without CAP_NET_ADMIN, here one thread that dropped it); the client reads
  // back what the kernel granted.
  void receiveBufferGrant() {
    const qint64 rmem_max = RmemMax();
    QVERIFY(rmem_max > 0);
    const int request = int(std::min<qint64>(rmem_max * 2, 1 << 28));  // beyond the limit (where it is sane)
    const int limited = 2 * int(std::min<qint64>(request, rmem_max));
    bool forced = false;
    const int granted = AskReceiveBuffer(request, &forced);
    QCOMPARE(granted, forced ? 2 * request : limited);
    bool dropped = false;
    bool fallback_forced = true;
    int fallback = 0;
    std::thread([&] {
      dropped = DropNetAdminOfThisThread();
      fallback = AskReceiveBuffer(request, &fallback_forced);
    }).join();
    QVERIFY(dropped);
    QVERIFY(!fallback_forced);
    QCOMPARE(fallback, limited);

    Rig rig(SensorConfig());
    QVERIFY(rig.Start());
    SdkLidar c;
    c.SetPointReceiveBuffer(request);
    QVERIFY(Connect(c));
    QCOMPARE(c.PointReceiveBufferSize(), granted);
  }

  // While the consumer is late and the ring has no room, datagrams wait in the socket rather than being
  // dropped: once the consumer takes what is pending they follow, whole and in order. Only what the receive
  // buffer cannot hold then is lost, and counted as the kernel's drops.
  void fullRingLeavesDatagramsInTheSocket_data() {
    QTest::addColumn<int>("request");  // receive buffer asked for; 0: the client's default
    QTest::addColumn<int>("pace");     // datagrams sent at a time while the ring fills
    QTest::newRow("the buffer keeps the rest") << 0 << 4;
    QTest::newRow("the smallest buffer drops the rest") << 1 << 1;
  }
  void fullRingLeavesDatagramsInTheSocket() {
    QFETCH(int, request);
    QFETCH(int, pace);
    const LossReports reports;
    Rig rig(SensorConfig());
    QVERIFY(rig.Start());
    SdkLidar c;
    if (request > 0) c.SetPointReceiveBuffer(request);
    QVERIFY(Connect(c));
    SdkPclThread* pcl = c.Task()->PclWorker();
    c.SetPointRecvEnable(true);
    QUdpSocket device;  // another port of the device's own address: its datagrams are the device's
    QVERIFY(device.bind(QHostAddress(sdk_test::kSensorIp), 0));
    constexpr int kSize = 12 * 1362;  // twelve point packets a datagram
    // A few more than the ring holds: the smallest receive buffer a system may grant still keeps them.
    constexpr int kTotal = SdkPclThread::kRingSize / kSize + 8;
    QByteArray expected;
    auto send = [&](int i) { return SendNumbered(device, quint16(c.HostPclPort()), quint32(i), kSize, expected); };
    // Paced until the receiver stops for want of ring room, then the rest at once; the consumer takes nothing.
    const auto ring_has_no_room = [&] {
      return SdkPclThread::kRingSize - 1 - pcl->RingPending() < SdkPclThread::kMaxDatagram;
    };
    int sent = 0;
    while (sent < kTotal) {
      for (int k = 0; k < pace && sent < kTotal; ++k) QVERIFY(send(sent++));
      if (sent < kTotal)
        QVERIFY(WaitUntil([&] { return pcl->DatagramsReceived() == quint64(sent) || ring_has_no_room(); }));
    }
    QByteArray got;
    std::vector<uint8_t> buf(SdkPclThread::kRingSize);
    const auto take = [&] {
      const int n = c.GetPclData(buf.data(), int(buf.size()));
      if (n > 0) got.append(reinterpret_cast<const char*>(buf.data()), n);
    };
    QVERIFY(WaitUntil([&] {
      take();
      return pcl->DatagramsReceived() + pcl->DatagramsDroppedBySocket() == quint64(kTotal) &&
             pcl->RingPending() == 0;
    }));
    take();
    QCOMPARE(pcl->DatagramsRingFull(), quint64(0));
    QCOMPARE(got.size() % kSize, 0);
    QCOMPARE(quint64(got.size() / kSize), pcl->DatagramsReceived());
    if (request == 0) {
      QCOMPARE(pcl->DatagramsDroppedBySocket(), quint64(0));
      QVERIFY(got == expected);
    } else {
      QVERIFY(pcl->DatagramsDroppedBySocket() > 0);
      QVERIFY(got == expected.left(got.size()));  // the ring's share, whole and in order
      // The loss is reported in the log: by the point thread's periodic report, or at the latest now.
      pcl->ReportLosses();
      QVERIFY(LossReports::count.load() > 0);
    }
  }

  // A close of reception first takes everything that reached the socket: datagrams sent just before a close,
  // and those the device sent before it answered a stop, all reach the ring, whole and in order; what comes
  // after the close is read and counted as discarded.
  void closeTakesWhatTheSocketHolds() {
    LateStopRig late(600);
    QVERIFY(late.Start());
    Rig& rig = late.rig;
    SdkLidar& c = late.c;
    QUdpSocket& device = late.device;
    SdkPclThread* pcl = c.Task()->PclWorker();
    constexpr int kBurst = 500;  // well within the receive buffer, so the kernel keeps every one
    quint32 next = 0;
    QByteArray expected;
    auto burst = [&](int n) {
      for (int i = 0; i < n; ++i, ++next)
        if (!SendNumbered(device, quint16(c.HostPclPort()), next, 1362, expected)) return false;
      return true;
    };
    std::vector<uint8_t> buf(SdkPclThread::kRingSize);
    auto check_round = [&](quint64 closes, quint64 discarded) {
      QVERIFY(WaitUntil([&] { return pcl->ReceptionCloses() == closes + 1; }));
      QVERIFY(!pcl->PclRcvEnabled());
      const int n = c.GetPclData(buf.data(), int(buf.size()));
      QVERIFY2(n == expected.size(), qPrintable(QStringLiteral("took %1 of %2 bytes; discarded %3, received %4")
                                                    .arg(n).arg(expected.size()).arg(pcl->DatagramsDiscardedOff())
                                                    .arg(pcl->DatagramsReceived())));
      QVERIFY(QByteArray(reinterpret_cast<const char*>(buf.data()), n) == expected);
      QCOMPARE(pcl->DatagramsDiscardedOff(), discarded);
      QCOMPARE(pcl->DatagramsRingFull(), quint64(0));
      expected.clear();
    };

    // a close asked for right after a burst (with the stop's grace, in which a datagram the kernel still
    // delivers reaches the socket; a receiver lagging behind still holds the rest in the socket)
    for (int round = 0; round < 5; ++round) {
      c.SetPointRecvEnable(true);
      const quint64 closes = pcl->ReceptionCloses();
      QVERIFY(burst(kBurst));
      pcl->CloseReception(SdkLidarTask::kStopGraceMs);
      check_round(closes, 0);
      if (QTest::currentTestFailed()) return;
    }

    // a stop answered late: what the device sent before the answer is taken
    c.SetPointRecvEnable(true);
    QCOMPARE(c.SetSampleStatus(1, false), 1);  // its answer comes late as well
    QVERIFY(WaitUntil([&] { return rig.sensor->Sampling(); }));
    const quint64 closes = pcl->ReceptionCloses();
    QVERIFY(burst(kBurst));
    const int stops = rig.sensor->ReceivedFor(sdk_cmd::kSampleStatus).size() + 1;
    QCOMPARE(c.SetSampleStatus(0, false), 1);
    QVERIFY(WaitUntil([&] { return rig.sensor->ReceivedFor(sdk_cmd::kSampleStatus).size() == stops; }));
    c.SetPointRecvEnable(false);  // held open until the answer
    check_round(closes, 0);
    if (QTest::currentTestFailed()) return;

    // after the close, datagrams are read and discarded
    QVERIFY(burst(20));
    QVERIFY(WaitUntil([&] { return pcl->DatagramsDiscardedOff() == 20; }));
    QCOMPARE(c.GetPclData(buf.data(), int(buf.size())), 0);
  }

  // A stop whose answer comes after the wait for it has closed reception: the late answer closes nothing more.
  void lateAnswerAfterTheWaitClosesOnce() {
    LateStopRig late(SdkLidarTask::kStopAnswerWaitMs + 500);
    QVERIFY(late.Start());
    SdkLidar& c = late.c;
    SdkPclThread* pcl = c.Task()->PclWorker();
    QVERIFY(late.StartSampling());
    const quint64 closes = pcl->ReceptionCloses();
    QVERIFY(late.Stop());
    c.SetPointRecvEnable(false);  // held open for the answer, which comes too late
    QVERIFY(WaitUntil([&] { return pcl->ReceptionCloses() == closes + 1; }));
    QVERIFY(!pcl->PclRcvEnabled());
    // The answer comes about 500 ms after this close, and its grace after that.
    test_support::QuietWindow(500 + SdkLidarTask::kStopGraceMs + 400);
    QCOMPARE(pcl->ReceptionCloses(), closes + 1);
  }

  // A device slow to take a stop sends on past the wait for its answer: reception stays on while its datagrams
  // come, so the close follows the answer (not the late answer to the start before it), and what reached the
  // ring is what the device sent, in order.
  void stopHeldWhileTheDeviceStillSends() {
    constexpr int kAnswerAfterMs = SdkLidarTask::kStopAnswerWaitMs + 800;
    constexpr qint64 kQuietSlackMs = 100;  // this thread looks every 20 ms or so
    LateStopRig late(kAnswerAfterMs);
    QVERIFY(late.Start());
    SdkLidar& c = late.c;
    SdkPclThread* pcl = c.Task()->PclWorker();
    QVERIFY(late.StartSampling());
    // The start's answer is as late as the stop's and comes while the stop waits for its own: it does not
    // close reception.
    test_support::QuietWindow(SdkLidarTask::kStopAnswerWaitMs / 2);
    // Everything the sending loop needs is made before the stop: the device sends from the moment reception is
    // held (making the ring's copy buffer takes a starved machine longer than the hold's second).
    std::vector<uint8_t> buf(SdkPclThread::kRingSize);
    QByteArray sent, taken;
    quint32 next = 0;
    qint64 closed_after = -1;
    const quint64 closes = pcl->ReceptionCloses();
    const quint64 received_before = pcl->DatagramsReceived();
    const quint64 expired_before = pcl->HoldsExpired();
    quint64 received_seen = received_before;
    // The longest time the receiver was seen taking nothing, from the stop on, as this thread saw it: on a busy
    // machine the sending thread or the receiver can stand still for a second.
    QElapsedTimer since_stop, since_received;
    since_stop.start();
    since_received.start();
    QVERIFY(late.Stop());
    c.SetPointRecvEnable(false);  // held open while the device sends, until its answer
    // The device's datagrams every 20 ms until reception closes, however long that takes.
    qint64 longest_quiet = 0;
    QVERIFY(test_support::WaitWhileProgressing(
        [&] {
          const quint64 received = pcl->DatagramsReceived();
          longest_quiet = std::max(longest_quiet, since_received.elapsed());
          if (received != received_seen) {
            received_seen = received;
            since_received.restart();
          }
          if (pcl->ReceptionCloses() > closes) {
            if (closed_after < 0) closed_after = since_stop.elapsed();
            return true;
          }
          SendNumbered(late.device, quint16(c.HostPclPort()), next++, 1362, sent);
          const int n = c.GetPclData(buf.data(), int(buf.size()));
          if (n > 0) taken.append(reinterpret_cast<const char*>(buf.data()), n);
          QTest::qWait(20);
          return false;
        },
        [&] { return quint64(next); }));
    // The close follows the answer. Before it only when the device was quiet for the whole wait, as the
    // receiver saw it: then the hold ran out by design (and is counted), which a busy machine can bring about.
    const bool quiet_close = pcl->HoldsExpired() > expired_before &&
                             longest_quiet >= SdkLidarTask::kStopAnswerWaitMs - kQuietSlackMs;
    QVERIFY2(closed_after >= kAnswerAfterMs || quiet_close,
             qPrintable(QStringLiteral("reception closed %1 ms after the stop, before its answer (%2 ms); holds "
                                       "run out %3, the longest the receiver took nothing %4 ms")
                            .arg(closed_after).arg(kAnswerAfterMs)
                            .arg(pcl->HoldsExpired() - expired_before).arg(longest_quiet)));
    if (closed_after < kAnswerAfterMs)
      qInfo("reception closed %lld ms after the stop: the receiver took nothing for %lld ms (a busy machine)",
            static_cast<long long>(closed_after), static_cast<long long>(longest_quiet));
    QVERIFY(!pcl->PclRcvEnabled());
    TVK_WAIT_COMPARE(pcl->DatagramsReceived() - received_before, quint64(next));  // the last ones read as well
    const int n = c.GetPclData(buf.data(), int(buf.size()));
    if (n > 0) taken.append(reinterpret_cast<const char*>(buf.data()), n);
    // Whole and in order, and everything not taken was sent after the close.
    QVERIFY(sent.startsWith(taken));
    QCOMPARE(quint64(taken.size() / 1362) + pcl->DatagramsDiscardedOff(), quint64(next));
    QCOMPARE(pcl->DatagramsRingFull(), quint64(0));
  }

  // Sampling restarted right after a stop (while the stop waits for its answer, in the grace after it, or
  // after the close): the close the stop asked for is void, so reception stays on and the receiver keeps
  // taking the stream into the ring well beyond the longest close the stop could have armed.
  void restartRightAfterStopKeepsReceiving_data() {
    QTest::addColumn<int>("answer_delay_ms");
    QTest::addColumn<int>("cycles");
    QTest::newRow("stop answered at once") << 0 << 6;
    QTest::newRow("stop answered late") << 400 << 3;
  }
  void restartRightAfterStopKeepsReceiving() {
    QFETCH(int, answer_delay_ms);
    QFETCH(int, cycles);
    tavik_sim::SimSensorConfig cfg = SensorConfig();
    cfg.packets_per_second = 2000;
    cfg.delay_ms.insert(qMakePair(int(sdk_cmd::kSampleStatus.set), int(sdk_cmd::kSampleStatus.id)), answer_delay_ms);
    Rig rig(cfg);
    QVERIFY(rig.Start());
    SdkLidar c;
    QVERIFY(Connect(c));
    SdkPclThread* pcl = c.Task()->PclWorker();
    std::vector<uint8_t> buf(SdkPclThread::kRingSize);
    qint64 taken = 0;
    auto take = [&] {
      const int n = c.GetPclData(buf.data(), int(buf.size()));
      if (n > 0) taken += n;
    };
    c.SetPointRecvEnable(true);
    QCOMPARE(c.SetSampleStatus(1, false), 1);
    QVERIFY(WaitUntil([&] { take(); return rig.sensor->Sampling() && taken > 0; }));
    for (int cycle = 0; cycle < cycles; ++cycle) {
      const int sent = rig.sensor->ReceivedFor(sdk_cmd::kSampleStatus).size();
      QCOMPARE(c.SetSampleStatus(0, false), 1);
      QVERIFY(WaitUntil([&] { return rig.sensor->ReceivedFor(sdk_cmd::kSampleStatus).size() == sent + 1; }));
      // an odd cycle lets the stop's answer and part of its grace pass before the switch-off
      if (cycle % 2 == 1) QTest::qWait(qMax(answer_delay_ms, 0) + SdkLidarTask::kStopGraceMs / 2);
      c.SetPointRecvEnable(false);
      QCOMPARE(c.SetSampleStatus(1, false), 1);
      c.SetPointRecvEnable(true);
      QVERIFY(WaitUntil([&] { return rig.sensor->ReceivedFor(sdk_cmd::kSampleStatus).size() == sent + 2; }));
      QVERIFY(WaitUntil([&] { return rig.sensor->Sampling(); }));
    }
    const quint64 closes = pcl->ReceptionCloses();
    // Longer than any close a stop arms (its answer wait plus the grace): the stream goes on into the ring.
    QElapsedTimer watch;
    watch.start();
    const int span = SdkLidarTask::kStopAnswerWaitMs + SdkLidarTask::kStopGraceMs + 300;
    qint64 last_taken = taken;
    while (watch.elapsed() < span) {
      QTest::qWait(50);
      take();
      QVERIFY2(pcl->PclRcvEnabled(), qPrintable(QStringLiteral("reception switched off %1 ms after the last start")
                                                   .arg(watch.elapsed())));
    }
    QCOMPARE(pcl->ReceptionCloses(), closes);
    QVERIFY(taken > last_taken);
    // the receiver still reads: what the sensor sends from now on reaches the ring
    last_taken = taken;
    const quint64 received = pcl->DatagramsReceived();
    QVERIFY(WaitUntil([&] { take(); return taken > last_taken && pcl->DatagramsReceived() > received + 20; }));
    QCOMPARE(pcl->DatagramsRingFull(), quint64(0));
  }

  // How refused answers are judged, per operation (the simulator answers with the given return code).
  void judgements_data() {
    QTest::addColumn<int>("set");  // classic-style commands: 0x100 + set
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("expected");
    QTest::newRow("classic 0xA7 counts as success") << 0x100 << 0x07 << 0xA7 << 1;
    QTest::newRow("classic 3 fails") << 0x100 << 0x07 << 3 << -1;
    QTest::newRow("firmware text refused: answered, empty") << 0 << 0xFF << 1 << 1;
    QTest::newRow("progress refused: 255 and -1") << 0 << 0x23 << 1 << -1;
    QTest::newRow("work mode refused: answered, code handed out") << 1 << 0x00 << 2 << 1;
    QTest::newRow("config pairs refused: answered, out-values") << 0 << 0x0B << 4 << 1;
    QTest::newRow("copy refused") << 0 << 0x09 << 1 << -1;
    QTest::newRow("copy with length: code not judged") << 2 << 0x09 << 1 << 1;
  }
  void judgements() {
    QFETCH(int, set);
    QFETCH(int, id);
    QFETCH(int, code);
    QFETCH(int, expected);
    tavik_sim::SimSensorConfig cfg = SensorConfig();
    cfg.refuse.insert(qMakePair(set, id), code);
    Rig rig(cfg, true);
    QVERIFY(rig.Start());
    SdkLidar c;
    QVERIFY(Connect(c, set == 2 ? sdk_test::kHubIp : sdk_test::kSensorIp));
    uchar buf[1500];
    if (set == 0x100) {
      QCOMPARE(c.EnterUpdateDeviceFirmwareMode(), expected);
    } else if (set == 0 && id == 0xFF) {
      QString text = "old";
      QCOMPARE(c.GetFirmwareInfo(text, true), expected);
      QVERIFY(text.isEmpty());
    } else if (set == 0 && id == 0x23) {
      uchar progress = 7;
      QCOMPARE(c.GetUpgradeProcess(progress), expected);
      QCOMPARE(int(progress), 255);
    } else if (set == 1) {
      int rc = -5;
      QCOMPARE(c.ChangeLidarMode(2, rc), expected);
      QCOMPARE(rc, code);
    } else if (set == 0 && id == 0x0B) {
      const uint8_t on = 1;
      int rc = -5, key = -5, err = -5;
      QCOMPARE(c.SetLidarConfigPairs({SdkLidarConfigPair(1, 1, &on)}, &rc, &key, &err, true), expected);
      QCOMPARE(rc, code);
      QCOMPARE(key, -1);  // a refused answer carries no key and error code here
      QCOMPARE(err, -1);
    } else if (set == 0 && id == 0x09) {
      QCOMPARE(c.ReadIpdetail(buf, sizeof(buf), true), expected);
    } else if (set == 2) {
      int len = 0;
      QCOMPARE(c.SetHubLidarFanCtrlState({{"1HDDH3200100321", 1}}, buf, sizeof(buf), len, true), expected);
      QCOMPARE(len, 3);
      QCOMPARE(int(buf[2]), code);
    }
  }

  void hubPointStream() {
    tavik_sim::SimSensorConfig cfg = SensorConfig(0xC000021E);
    cfg.packets_per_second = 500;
    Rig rig(cfg, true, 0xC000021F);
    QVERIFY(rig.Start());
    SdkLidar c;
    QVERIFY(Connect(c, 0xC000021F));
    c.SetPointRecvEnable(true);
    QCOMPARE(c.SetHubSlotPowerEnable(9, 0), 1);  // only slot 1 streams now
    QCOMPARE(c.SetSampleStatus(1, true), 1);
    std::vector<uint8_t> buf(SdkPclThread::kRingSize);
    QByteArray got;
    QVERIFY(WaitUntil([&] {
      const int n = c.GetPclData(buf.data(), int(buf.size()));
      if (n > 0) got.append(reinterpret_cast<char*>(buf.data()), n);
      return got.size() >= 20 * 1362;
    }));
    tavik_sim::PacketIds ids;
    ids.slot = 1;
    ids.sensor_id = 1;
    ids.sensor_index = 0;
    for (int i = 0; i < 20; ++i) QCOMPARE(got.mid(i * 1362, 1362), tavik_sim::BuildPointPacket(2, ids, uint64_t(i)));
  }

  void resetChannel() {
    tavik_sim::SimSensorConfig cfg = SensorConfig();
    cfg.code = QStringLiteral("0TFDH7600100101");
    Rig rig(cfg);
    QVERIFY(rig.Start());
    QVERIFY(rig.runner->Network()->ResetChannelOpen());
    SdkLidar c;
    QCOMPARE(c.RequestBroadcastCode(), -1);  // channel not requested
    QCOMPARE(c.ResetDevice(QStringLiteral("0TFDH7600100101"), SdkResetDeviceInfo()), -1);
    // without a multicast route the channel cannot be joined: reported with the system's reason, not taken
    // for success
    QCOMPARE(c.InitResetFunction(), -1);
    QVERIFY2(c.ResetChannelError().contains(QString::fromLocal8Bit(strerror(ENODEV))), qPrintable(c.ResetChannelError()));
    QCOMPARE(c.RequestBroadcastCode(), -1);
    {
      // joined on the host's adapter, it needs no route: the sensor answers
      SdkLidar on_adapter;
      QCOMPARE(on_adapter.InitResetFunction(sdk_test::kHostIp), 1);
      QCOMPARE(on_adapter.ResetChannelError(), QString());
      QSignalSpy spy(&on_adapter, &SdkLidar::MsgCmdAck);
      QCOMPARE(on_adapter.RequestBroadcastCode(), 1);
      QVERIFY(WaitUntil([&] { return FindAck(spy, sdk_cmd::kRequestBroadcastCode) > 0; }));
      QByteArray a;
      QCOMPARE(FindAck(spy, sdk_cmd::kRequestBroadcastCode, &a), 20);
      QCOMPARE(a.mid(3, 16), tavik_sim::CodeField(cfg.code));
    }
    QCOMPARE(QProcess::execute("ip", {"route", "add", "224.0.0.0/4", "dev", "tvk0"}), 0);
    QCOMPARE(c.InitResetFunction(), 1);
    QSignalSpy spy(&c, &SdkLidar::MsgCmdAck);
    QCOMPARE(c.RequestBroadcastCode(), 1);
    QVERIFY(WaitUntil([&] { return FindAck(spy, sdk_cmd::kRequestBroadcastCode) > 0; }));
    QByteArray a;
    QCOMPARE(FindAck(spy, sdk_cmd::kRequestBroadcastCode, &a), 20);
    QCOMPARE(a.mid(3, 16), tavik_sim::CodeField(cfg.code));
    QCOMPARE(int(a[19]), 6);
    QCOMPARE(c.ResetDevice(QStringLiteral("0TFDH7600100101XYZZY"), SdkResetDeviceInfo()), 1);
    QVERIFY(WaitUntil([&] { return FindAck(spy, sdk_cmd::kResetDevice) > 0; }));
    // Every device on the channel hears the request: the catalogue's shared sensor (same code) may have
    // answered before this rig's sensor has taken it in.
    TVK_WAIT_COMPARE(rig.sensor->ReceivedFor(sdk_cmd::kResetDevice).size(), 1);
    const auto req = rig.sensor->ReceivedFor(sdk_cmd::kResetDevice);
    QCOMPARE(req[0].data, tavik_sim::CodeField(QStringLiteral("0TFDH7600100101")) + Hex("01"));
    QCOMPARE(req[0].channel, int(tavik_sim::SimReceived::kReset));
  }

  // A socket worker that does not answer makes the handshake fail instead of hanging the caller.
  void cleanupTestCase();

  void stalledWorker() {
    Rig rig(SensorConfig());
    QVERIFY(rig.Start());
    SdkLidar c;
    QMetaObject::invokeMethod(c.Task()->CmdWorker(), [] { QThread::sleep(4); }, Qt::QueuedConnection);
    QCOMPARE(c.ConnectLidar(sdk_test::kSensorIp, sdk_test::kDevicePort, sdk_test::kHostIp, 0, true), -1);
    QCOMPARE(rig.sensor->ReceivedFor(sdk_cmd::kHandshake).size(), 0);
  }
};

// ---- catalogue: bytes on the wire and decoded answers ----

namespace {
struct CatalogueCase {
  const char* name;
  bool hub;        // sent to the hub instead of the sensor
  int channel;     // SimReceived channel
  SdkCommand command;  // a classic-style command carries its classic set and id
  QByteArray data; // request data after set and id as the device must receive it
  // performs the call; returns an empty string when the result and the decoded answer are right
  std::function<QString(SdkLidar&, QSignalSpy&)> run;
};

QString Expect(bool ok, const QString& what) { return ok ? QString() : what; }

QString WaitAck(QSignalSpy& spy, SdkCommand c, QByteArray& data) {
  if (!WaitUntil([&] { return FindAck(spy, c) != -2; })) return "no acknowledgement";
  FindAck(spy, c, &data);
  return QString();
}

const QVector<CatalogueCase>& Cases() {
  static const QVector<CatalogueCase> cases = [] {
    QVector<CatalogueCase> v;
    using S = tavik_sim::SimReceived;
    v.append({"SetPclType", false, S::kSdk, sdk_cmd::kPclType, Hex("01"), [](SdkLidar& c, QSignalSpy&) {
                return Expect(c.SetPclType(1, true) == 1, "result");
              }});
    v.append({"GetDeviceInfo", false, S::kSdk, sdk_cmd::kDeviceInfo, QByteArray(), [](SdkLidar& c, QSignalSpy& spy) {
                if (c.GetDeviceInfo() != 1) return QString("result");
                QByteArray d;
                const QString e = WaitAck(spy, sdk_cmd::kDeviceInfo, d);
                return e.isEmpty() ? Expect(d == Hex("00 02 00 03 07 03 02"), "answer " + d.toHex()) : e;
              }});
    v.append({"SetSampleStatus start", false, S::kSdk, sdk_cmd::kSampleStatus, Hex("01"), [](SdkLidar& c, QSignalSpy& spy) {
                if (c.SetSampleStatus(1, true) != 1) return QString("result");
                QByteArray d;
                const QString e = WaitAck(spy, sdk_cmd::kSampleStatus, d);
                return e.isEmpty() ? Expect(d == Hex("00 04 00"), "answer") : e;
              }});
    v.append({"SetSampleStatus stop", false, S::kSdk, sdk_cmd::kSampleStatus, Hex("00"), [](SdkLidar& c, QSignalSpy& spy) {
                if (c.SetSampleStatus(0, false) != 1) return QString("result");
                QByteArray d;
                const QString e = WaitAck(spy, sdk_cmd::kSampleStatus, d);
                if (!e.isEmpty()) return e;
                if (FindAck(spy, sdk_cmd::kSampleStatus) != 1 || !d.isEmpty()) return QString("first report must be (0, 4, null, 1)");
                // the device's own answer follows before the deadline
                return Expect(WaitUntil([&] { return CountAck(spy, sdk_cmd::kSampleStatus, 3) == 1; }), "device answer");
              }});
    v.append({"SetIpDetail", false, S::kSdk, sdk_cmd::kSetIpDetail, Hex("01 C0 00 02 0A FF FF FF 00 C0 00 02 01"),
              [](SdkLidar& c, QSignalSpy&) {
                const uchar ip[4] = {192, 0, 2, 10}, m[4] = {255, 255, 255, 0}, g[4] = {192, 0, 2, 1};
                return Expect(c.SetIpDetail(1, ip, m, g) == 1, "result");
              }});
    v.append({"ReadIpdetail", false, S::kSdk, sdk_cmd::kReadIpDetail, QByteArray(), [](SdkLidar& c, QSignalSpy&) {
                uchar b[1500];
                if (c.ReadIpdetail(b, 15, true) != -1) return QString("answer of 16 bytes must not fit 15");
                if (c.ReadIpdetail(b, 1500, true) != 1) return QString("result");
                return Expect(QByteArray(reinterpret_cast<char*>(b), 16) ==
                                  Hex("00 09 00 01 C0 00 02 0A FF FF FF 00 C0 00 02 01"),
                              "answer");
              }});
    v.append({"Reboot", false, S::kSdk, sdk_cmd::kReboot, Hex("00 00"), [](SdkLidar& c, QSignalSpy&) {
                return Expect(c.Reboot() == 1, "result");
              }});
    v.append({"SetLidarConfigPairs", false, S::kSdk, sdk_cmd::kSetConfigPairs, Hex("01 00 01 00 01 02 00 01 00 00"),
              [](SdkLidar& c, QSignalSpy&) {
                const uint8_t on = 1, off = 0;
                QVector<SdkLidarConfigPair> p{SdkLidarConfigPair(1, 1, &on), SdkLidarConfigPair(2, 1, &off)};
                int rc = 7, key = 7, err = 7;
                if (c.SetLidarConfigPairs(p, &rc, &key, &err, true) != 1) return QString("result");
                return Expect(rc == 0 && key == 0 && err == 0, "out-values");
              }});
    v.append({"GetLidarConfigPairs", false, S::kSdk, sdk_cmd::kGetConfigPairs, Hex("02 01 00 02 00"),
              [](SdkLidar& c, QSignalSpy& spy) {
                QVector<SdkLidarConfigPair> p{SdkLidarConfigPair(1, 0, nullptr), SdkLidarConfigPair(2, 0, nullptr)};
                if (c.GetLidarConfigPairs(p, nullptr, nullptr, nullptr, false) != 1) return QString("result");
                QByteArray d;
                const QString e = WaitAck(spy, sdk_cmd::kGetConfigPairs, d);
                return e.isEmpty() ? Expect(d == Hex("00 0C 00 00 00 00 01 00 01 00 01 02 00 01 00 00"), "answer " + d.toHex()) : e;
              }});
    v.append({"GetFirmwareInfo", false, S::kSdk, sdk_cmd::kFirmwareInfo, QByteArray(), [](SdkLidar& c, QSignalSpy&) {
                QString text = "old";
                if (c.GetFirmwareInfo(text, true) != 1) return QString("result");
                return Expect(text == "FmType:App Version:03.07.0302 Model:Sim", "text " + text);
              }});
    v.append({"RequestEnterUpgrading", false, S::kSdk, sdk_cmd::kEnterUpgrading, Hex("01 02 44 33 22 11 05"),
              [](SdkLidar& c, QSignalSpy&) {
                uchar rc = 9;
                return Expect(c.RequestEnterUpgrading(1, 2, 0x11223344u, 5, rc) == 1 && rc == 0, "result");
              }});
    v.append({"TransFirmware", false, S::kSdk, sdk_cmd::kTransFirmware, Hex("00 01 00 00 04 00 00 00 07 00 00 00 61 62 63 64"),
              [](SdkLidar& c, QSignalSpy&) {
                return Expect(c.TransFirmware(0x100, 4, 7, reinterpret_cast<const uchar*>("abcd")) == 1, "result");
              }});
    {
      QByteArray check(256, '\0');
      for (int i = 0; i < 256; ++i) check[i] = char(i);
      v.append({"FinishTransFirmware", false, S::kSdk, sdk_cmd::kFinishTransFirmware, Hex("0A 0B") + check, [check](SdkLidar& c, QSignalSpy&) {
                  return Expect(c.FinishTransFirmware(10, 11, reinterpret_cast<const uchar*>(check.constData())) == 1,
                                "result");
                }});
    }
    v.append({"GetUpgradeProcess", false, S::kSdk, sdk_cmd::kUpgradeProgress, QByteArray(), [](SdkLidar& c, QSignalSpy&) {
                uchar p = 0;
                return Expect(c.GetUpgradeProcess(p) == 1 && p == 25, "progress");
              }});
    v.append({"ChangeLidarMode", false, S::kSdk, sdk_cmd::kChangeMode, Hex("02"), [](SdkLidar& c, QSignalSpy&) {
                int rc = 9;
                return Expect(c.ChangeLidarMode(2, rc) == 1 && rc == 0, "result");
              }});
    v.append({"SetLidarExternalParam", false, S::kSdk, sdk_cmd::kSetExternalParam,
              Hex("00 00 C0 3F 00 00 00 C0 00 00 40 40 64 00 00 00 38 FF FF FF 2C 01 00 00"),
              [](SdkLidar& c, QSignalSpy&) {
                return Expect(c.SetLidarExternalParam(1.5f, -2.f, 3.f, 100, -200, 300, true) == 1, "result");
              }});
    v.append({"GetLidarExternalParam", false, S::kSdk, sdk_cmd::kGetExternalParam, QByteArray(), [](SdkLidar& c, QSignalSpy&) {
                uchar b[64];
                if (c.GetLidarExternalParam(b, sizeof(b), true) != 1) return QString("result");
                return Expect(QByteArray(reinterpret_cast<char*>(b), 27) ==
                                  Hex("01 02 00 00 00 C0 3F 00 00 00 C0 00 00 40 40 64 00 00 00 38 FF FF FF 2C 01 00 00"),
                              "answer");
              }});
    v.append({"SetRainSuppression", false, S::kSdk, sdk_cmd::kRainSuppression, Hex("01"), [](SdkLidar& c, QSignalSpy&) {
                return Expect(c.SetRainSuppression(1, true) == 1, "result");
              }});
    v.append({"SetFanCtrlState", false, S::kSdk, sdk_cmd::kSetFanCtrl, Hex("00"), [](SdkLidar& c, QSignalSpy&) {
                return Expect(c.SetFanCtrlState(0, true) == 1, "result");
              }});
    v.append({"GetFanCtrlState", false, S::kSdk, sdk_cmd::kGetFanCtrl, QByteArray(), [](SdkLidar& c, QSignalSpy&) {
                uchar s = 9;
                return Expect(c.GetFanCtrlState(s, true) == 1 && s == 0, "value");
              }});
    v.append({"SetEchoType", false, S::kSdk, sdk_cmd::kSetEchoType, Hex("03"), [](SdkLidar& c, QSignalSpy&) {
                return Expect(c.SetEchoType(3, true) == 1, "result");
              }});
    v.append({"GetEchoType", false, S::kSdk, sdk_cmd::kGetEchoType, QByteArray(), [](SdkLidar& c, QSignalSpy&) {
                uchar s = 9;
                return Expect(c.GetEchoType(s, true) == 1 && s == 3, "value");
              }});
    v.append({"SetImuFreq", false, S::kSdk, sdk_cmd::kSetImuFreq, Hex("01"), [](SdkLidar& c, QSignalSpy&) {
                return Expect(c.SetImuFreq(1, true) == 1, "result");
              }});
    v.append({"GetImuFreq", false, S::kSdk, sdk_cmd::kGetImuFreq, QByteArray(), [](SdkLidar& c, QSignalSpy& spy) {
                uchar s = 9;
                if (c.GetImuFreq(s, false) != 1 || s != 9) return QString("result");
                QByteArray d;
                const QString e = WaitAck(spy, sdk_cmd::kGetImuFreq, d);
                return e.isEmpty() ? Expect(d == Hex("01 09 00 01"), "answer") : e;
              }});
    v.append({"EnterUpdateDeviceFirmwareMode", false, S::kClassic, SdkCommand{classic_cmd::kCmdSetGeneral, classic_cmd::kEnterUpdate}, Hex("01 00 00 00 00 00 00 00 00"),
              [](SdkLidar& c, QSignalSpy&) { return Expect(c.EnterUpdateDeviceFirmwareMode() == 1, "result"); }});
    {
      const QByteArray child = Hex("01") + tavik_sim::CodeField("1HDDH3200100321");
      v.append({"EnterUpdateChildDeviceFirmwareMode", true, S::kClassic, SdkCommand{classic_cmd::kCmdSetLidar, classic_cmd::kCbEnterUpdate}, Hex("01") + child,
                [child](SdkLidar& c, QSignalSpy&) {
                  return Expect(c.EnterUpdateChildDeviceFirmwareMode(
                                    reinterpret_cast<const uchar*>(child.constData()), child.size()) == 1,
                                "result");
                }});
    }
    // hub catalogue
    const QByteArray a = tavik_sim::CodeField("1HDDH3200100321"), b = tavik_sim::CodeField("1HDDH3200100999");
    v.append({"GetAllLidarInfo", true, S::kSdk, sdk_cmd::kAllLidarInfo, QByteArray(), [a, b](SdkLidar& c, QSignalSpy& spy) {
                if (c.GetAllLidarInfo() != 1) return QString("result");
                QByteArray d;
                const QString e = WaitAck(spy, sdk_cmd::kAllLidarInfo, d);
                const QByteArray want = Hex("02 00 00 02") + a + Hex("01 03 07 03 02 01 01") + b + Hex("02 03 07 03 02 09 01");
                return e.isEmpty() ? Expect(d == want, "answer " + d.toHex()) : e;
              }});
    {
      const QByteArray req = Hex("02") + a + Hex("03") + b + Hex("01");
      v.append({"SetChildLidarMode", true, S::kSdk, sdk_cmd::kSetChildMode, req, [req, a, b](SdkLidar& c, QSignalSpy&) {
                  uchar buf[1500];
                  int len = -7;
                  if (c.SetChildLidarMode(reinterpret_cast<const uchar*>(req.constData()), req.size(), buf, 30, len) != -1 ||
                      len != -7)
                    return QString("a 38-byte answer must not fit 30 bytes");
                  if (c.SetChildLidarMode(reinterpret_cast<const uchar*>(req.constData()), req.size(), buf, 1500, len) != 1)
                    return QString("result");
                  const QByteArray want = Hex("02 01 00 02 00") + a + Hex("00") + b;
                  return Expect(QByteArray(reinterpret_cast<char*>(buf), len) == want, "answer");
                }});
    }
    v.append({"SetHubSlotPowerEnable", true, S::kSdk, sdk_cmd::kSlotPowerEnable, Hex("09 00"), [](SdkLidar& c, QSignalSpy&) {
                return Expect(c.SetHubSlotPowerEnable(9, 0) == 1, "result");
              }});
    v.append({"GetHubSlotPowerState", true, S::kSdk, sdk_cmd::kSlotPowerState, QByteArray(), [](SdkLidar& c, QSignalSpy&) {
                uchar buf[16];
                if (c.GetHubSlotPowerState(buf, sizeof(buf), true) != 1) return QString("result");
                return Expect(QByteArray(reinterpret_cast<char*>(buf), 5) == Hex("02 08 00 FF 00"), "mask");
              }});
    {
      QByteArray ext = Hex("01") + b + Hex("00 00 80 3F 00 00 00 00 00 00 00 00 E8 03 00 00 00 00 00 00 00 00 00 00");
      v.append({"WriteChildLidarExternal", true, S::kSdk, sdk_cmd::kWriteChildExternal, ext, [ext](SdkLidar& c, QSignalSpy&) {
                  return Expect(c.WriteChildLidarExternal(reinterpret_cast<const uchar*>(ext.constData()), ext.size(), true) == 1,
                                "result");
                }});
      v.append({"GetChildLidarExternal", true, S::kSdk, sdk_cmd::kGetChildExternal, QByteArray(), [a, b](SdkLidar& c, QSignalSpy&) {
                  uchar buf[1500];
                  if (c.GetChildLidarExternal(buf, sizeof(buf), true) != 1) return QString("result");
                  const QByteArray want = Hex("02 04 00 02 00") + a + QByteArray(24, '\0') + Hex("00") + b +
                                          Hex("00 00 80 3F 00 00 00 00 00 00 00 00 E8 03 00 00 00 00 00 00 00 00 00 00");
                  return Expect(QByteArray(reinterpret_cast<char*>(buf), want.size()) == want, "answer");
                }});
    }
    v.append({"GetAllLidarStatus", true, S::kSdk, sdk_cmd::kAllLidarStatus, QByteArray(), [a](SdkLidar& c, QSignalSpy& spy) {
                if (c.GetAllLidarStatus() != 1) return QString("result");
                QByteArray d;
                const QString e = WaitAck(spy, sdk_cmd::kAllLidarStatus, d);
                return e.isEmpty() ? Expect(d.size() == 4 + 44 && d.mid(4, 22) == a + Hex("01 00 00 00 00 00"), "answer") : e;
              }});
    v.append({"SetHubExternalParamEnable", true, S::kSdk, sdk_cmd::kExternalParamEnable, Hex("01"), [](SdkLidar& c, QSignalSpy&) {
                return Expect(c.SetHubExternalParamEnable(1, true) == 1, "result");
              }});
    {
      const QByteArray rain = Hex("01") + a + Hex("01");
      v.append({"SetChildLidarRainSuppression", true, S::kSdk, sdk_cmd::kChildRainSuppression, rain, [rain](SdkLidar& c, QSignalSpy&) {
                  return Expect(c.SetChildLidarRainSuppression(reinterpret_cast<const uchar*>(rain.constData()),
                                                               rain.size(), true) == 1,
                                "result");
                }});
    }
    struct HubValueCase {
      const char* set_name;
      const char* get_name;
      SdkCommand set_cmd, get_cmd;
      int (SdkLidar::*setter)(QMap<QString, int>, uchar*, int, int&, bool);
      int (SdkLidar::*getter)(QStringList, uchar*, int, bool);
    };
    const HubValueCase hv[3] = {
        {"SetHubLidarFanCtrlState", "GetHubLidarFanCtrlState", sdk_cmd::kSetChildFanCtrl, sdk_cmd::kGetChildFanCtrl, &SdkLidar::SetHubLidarFanCtrlState,
         &SdkLidar::GetHubLidarFanCtrlState},
        {"SetHubLidarEchoType", "GetHubLidarEchoType", sdk_cmd::kSetChildEchoType, sdk_cmd::kGetChildEchoType, &SdkLidar::SetHubLidarEchoType,
         &SdkLidar::GetHubLidarEchoType},
        {"SetHubLidarImuFreq", "GetHubLidarImuFreq", sdk_cmd::kSetChildImuFreq, sdk_cmd::kGetChildImuFreq, &SdkLidar::SetHubLidarImuFreq,
         &SdkLidar::GetHubLidarImuFreq},
    };
    for (const auto& h : hv) {
      const SdkCommand set_cmd = h.set_cmd, get_cmd = h.get_cmd;
      auto setter = h.setter;
      auto getter = h.getter;
      // entries go out in the key order of the map (text order), whatever order they were added in
      v.append({h.set_name, true, S::kSdk, set_cmd, Hex("02") + a + Hex("02") + b + Hex("01"),
                [a, b, set_cmd, setter](SdkLidar& c, QSignalSpy&) {
                  QMap<QString, int> m;
                  m.insert("1HDDH3200100999", 1);
                  m.insert("1HDDH3200100321", 2);
                  uchar buf[1500];
                  int len = 0;
                  if ((c.*setter)(m, buf, sizeof(buf), len, true) != 1) return QString("result");
                  const QByteArray want = QByteArray(1, char(set_cmd.set)) + QByteArray(1, char(set_cmd.id)) + Hex("00 02 00") + a + Hex("00") + b;
                  return Expect(QByteArray(reinterpret_cast<char*>(buf), len) == want, "answer");
                }});
      v.append({h.get_name, true, S::kSdk, get_cmd, Hex("02") + b + a, [a, b, get_cmd, getter](SdkLidar& c, QSignalSpy&) {
                  uchar buf[1500];
                  if ((c.*getter)(QStringList{"1HDDH3200100999", "1HDDH3200100321"}, buf, sizeof(buf), true) != 1)
                    return QString("result");
                  const QByteArray want =
                      QByteArray(1, char(get_cmd.set)) + QByteArray(1, char(get_cmd.id)) + Hex("00 02 00") + b + Hex("01 00") + a + Hex("02");
                  return Expect(QByteArray(reinterpret_cast<char*>(buf), want.size()) == want, "answer");
                }});
    }
    v.append({"SetHubLidarConfigPairs", true, S::kSdk, sdk_cmd::kSetChildConfigPairs, a + Hex("01 00 01 00 01 00 01"),
              [](SdkLidar& c, QSignalSpy&) {
                SdkHubLidarConfig h;
                h.SetCode("1HDDH3200100321");
                const uint8_t on = 1;
                h.pairs.append(SdkLidarConfigPair(1, 1, &on));
                int rc = 7, key = 7, err = 7;
                if (c.SetHubLidarConfigPairs({h}, &rc, &key, &err, true) != 1) return QString("result");
                return Expect(rc == 0 && key == 0 && err == 0, "out-values");
              }});
    v.append({"GetHubLidarConfigPairs", true, S::kSdk, sdk_cmd::kGetChildConfigPairs, a + Hex("02 01 00 02 00"),
              [a](SdkLidar& c, QSignalSpy& spy) {
                SdkHubLidarConfig h;
                h.SetCode("1HDDH3200100321");
                h.pairs.append(SdkLidarConfigPair(1, 0, nullptr));
                h.pairs.append(SdkLidarConfigPair(2, 0, nullptr));
                if (c.GetHubLidarConfigPairs({h}) != 1) return QString("result");
                QByteArray d;
                const QString e = WaitAck(spy, sdk_cmd::kGetChildConfigPairs, d);
                const QByteArray want = Hex("02 10 00 00") + a + Hex("00 00 00 02 00 01 00 01 00 01 02 00 01 00 01");
                return e.isEmpty() ? Expect(d == want, "answer " + d.toHex()) : e;
              }});
    return v;
  }();
  return cases;
}

// The catalogue runs against its own sensor (192.0.2.20) and hub (192.0.2.21), kept for all rows.
constexpr quint32 kCatSensorIp = 0xC0000214;
constexpr quint32 kCatHubIp = 0xC0000215;
struct CatalogueRig {
  Rig rig{SensorConfig(kCatSensorIp), true, kCatHubIp};
  SdkLidar sensor;
  SdkLidar hub;
  bool ok = false;
  CatalogueRig() { ok = rig.Start() && Connect(sensor, kCatSensorIp) && Connect(hub, kCatHubIp); }
};
CatalogueRig* g_rig = nullptr;
CatalogueRig& SharedRig() {
  if (g_rig == nullptr) g_rig = new CatalogueRig;
  return *g_rig;
}
}  // namespace

void TestSdkClient::cleanupTestCase() {
  delete g_rig;
  g_rig = nullptr;
}

void TestSdkClient::catalogue_data() {
  QTest::addColumn<int>("index");
  for (int i = 0; i < Cases().size(); ++i) QTest::newRow(Cases()[i].name) << i;
}

void TestSdkClient::catalogue() {
  QFETCH(int, index);
  const CatalogueCase& k = Cases()[index];
  CatalogueRig& r = SharedRig();
  QVERIFY(r.ok);
  tavik_sim::SimSdkSensor* dev = k.hub ? static_cast<tavik_sim::SimSdkSensor*>(r.rig.hub) : r.rig.sensor;
  SdkLidar& client = k.hub ? r.hub : r.sensor;
  dev->ClearReceived();
  // Each case starts from the child's default state: the hub reports the state of the work mode last set.
  if (k.hub) QVERIFY(r.rig.hub->SetChildStatus("1HDDH3200100321", 1, 0));
  QSignalSpy spy(&client, &SdkLidar::MsgCmdAck);
  const QString err = k.run(client, spy);
  QVERIFY2(err.isEmpty(), qPrintable(err));
  QVERIFY(WaitUntil([&] { return !dev->ReceivedFor(k.command).isEmpty(); }));
  const auto got = dev->ReceivedFor(k.command);
  QCOMPARE(got.last().channel, k.channel);
  QCOMPARE(got.last().data.toHex(' '), k.data.toHex(' '));
}

void TestSdkClient::argumentLimits_data() {
  QTest::addColumn<int>("index");
  QTest::addColumn<int>("expected");
  QTest::addColumn<SdkCommand>("command");
  QTest::addColumn<int>("sent_size");  // -1: nothing may be sent
  QTest::newRow("slot 0") << 0 << -1 << sdk_cmd::kSlotPowerEnable << -1;
  QTest::newRow("slot 10") << 1 << -1 << sdk_cmd::kSlotPowerEnable << -1;
  QTest::newRow("enable 2") << 2 << -1 << sdk_cmd::kSlotPowerEnable << -1;
  QTest::newRow("config pairs of 1024 bytes") << 3 << 1 << sdk_cmd::kSetConfigPairs << 1024;
  QTest::newRow("config pairs of 1025 bytes") << 4 << -1 << sdk_cmd::kSetConfigPairs << -1;
  QTest::newRow("empty config pairs") << 5 << -1 << sdk_cmd::kSetConfigPairs << -1;
  QTest::newRow("255 keys") << 6 << 1 << sdk_cmd::kGetConfigPairs << 511;
  QTest::newRow("256 keys: above the count byte") << 7 << -1 << sdk_cmd::kGetConfigPairs << -1;
  QTest::newRow("chunk of 1024") << 8 << 1 << sdk_cmd::kTransFirmware << 1036;
  QTest::newRow("chunk of 1025") << 9 << -1 << sdk_cmd::kTransFirmware << -1;
  QTest::newRow("return mode 257: outside its byte") << 10 << -1 << sdk_cmd::kSetChildEchoType << -1;
  QTest::newRow("fan value -1") << 11 << -1 << sdk_cmd::kSetChildFanCtrl << -1;
  QTest::newRow("89 value entries") << 12 << -1 << sdk_cmd::kSetChildImuFreq << -1;
  QTest::newRow("94 codes") << 13 << -1 << sdk_cmd::kGetChildImuFreq << -1;
  QTest::newRow("empty code list") << 14 << 1 << sdk_cmd::kGetChildImuFreq << 1;
  QTest::newRow("hub config pairs of 1024 bytes") << 15 << 1 << sdk_cmd::kSetChildConfigPairs << 1024;
  QTest::newRow("hub config pairs of 1025 bytes") << 16 << -1 << sdk_cmd::kSetChildConfigPairs << -1;
  QTest::newRow("hub key count of 256") << 17 << -1 << sdk_cmd::kGetChildConfigPairs << -1;
  QTest::newRow("child firmware data of 1500") << 18 << -1 << SdkCommand{classic_cmd::kCmdSetLidar, classic_cmd::kCbEnterUpdate} << -1;
  QTest::newRow("child mode data of 1501") << 19 << -1 << sdk_cmd::kSetChildMode << -1;
}

void TestSdkClient::argumentLimits() {
  QFETCH(int, index);
  QFETCH(int, expected);
  QFETCH(SdkCommand, command);
  QFETCH(int, sent_size);
  CatalogueRig& r = SharedRig();
  QVERIFY(r.ok);
  SdkLidar& s = r.sensor;
  SdkLidar& h = r.hub;
  r.rig.sensor->ClearReceived();
  r.rig.hub->ClearReceived();
  // keys from 1000 up, so the long values written here never come back in a later read of keys 1..255
  auto pairs = [](int n, int value_len) {
    QVector<SdkLidarConfigPair> v;
    QByteArray val(value_len, '\1');
    for (int i = 0; i < n; ++i)
      v.append(SdkLidarConfigPair(uint16_t(value_len > 0 ? 1000 + i : i + 1), uint16_t(value_len), reinterpret_cast<const uint8_t*>(val.constData())));
    return v;
  };
  int rc = 0, key = 0, err = 0;
  uchar buf[1500];
  int len = 0;
  QByteArray chunk(1025, 'c');
  QMap<QString, int> many;
  for (int i = 0; i < 89; ++i) many.insert(QString("CODE%1").arg(i), 1);
  QStringList codes;
  for (int i = 0; i < 94; ++i) codes << QString("CODE%1").arg(i);
  SdkHubLidarConfig hc;
  hc.SetCode("1HDDH3200100321");
  int result = 0;
  switch (index) {
    case 0: result = h.SetHubSlotPowerEnable(0, 1); break;
    case 1: result = h.SetHubSlotPowerEnable(10, 1); break;
    case 2: result = h.SetHubSlotPowerEnable(1, 2); break;
    case 3: result = s.SetLidarConfigPairs(pairs(2, 508), &rc, &key, &err, true); break;  // 2 x 512
    case 4: result = s.SetLidarConfigPairs(pairs(1, 1021), &rc, &key, &err, true); break;
    case 5: result = s.SetLidarConfigPairs({}, &rc, &key, &err, true); break;
    case 6: {
      auto p = pairs(255, 0);
      result = s.GetLidarConfigPairs(p, &rc, &key, &err, true);
      break;
    }
    case 7: {
      auto p = pairs(256, 0);
      result = s.GetLidarConfigPairs(p, &rc, &key, &err, true);
      break;
    }
    case 8: result = s.TransFirmware(0, 1024, 0, reinterpret_cast<const uchar*>(chunk.constData())); break;
    case 9: result = s.TransFirmware(0, 1025, 0, reinterpret_cast<const uchar*>(chunk.constData())); break;
    case 10: result = h.SetHubLidarEchoType({{"1HDDH3200100321", 257}}, buf, sizeof(buf), len, true); break;
    case 11: result = h.SetHubLidarFanCtrlState({{"1HDDH3200100321", -1}}, buf, sizeof(buf), len, true); break;
    case 12: result = h.SetHubLidarImuFreq(many, buf, sizeof(buf), len, true); break;
    case 13: result = h.GetHubLidarImuFreq(codes, buf, sizeof(buf), true); break;
    case 14: result = h.GetHubLidarImuFreq({}, buf, sizeof(buf), true); break;
    case 15: hc.pairs = pairs(1, 1024 - 18 - 4); result = h.SetHubLidarConfigPairs({hc}, &rc, &key, &err, true); break;
    case 16: hc.pairs = pairs(1, 1025 - 18 - 4); result = h.SetHubLidarConfigPairs({hc}, &rc, &key, &err, true); break;
    case 17: hc.pairs = pairs(256, 0); result = h.GetHubLidarConfigPairs({hc}); break;
    case 18: result = h.EnterUpdateChildDeviceFirmwareMode(reinterpret_cast<const uchar*>(chunk.constData()), 1500); break;
    case 19: result = h.SetChildLidarMode(reinterpret_cast<const uchar*>(chunk.constData()), 1501, buf, sizeof(buf), len); break;
  }
  QCOMPARE(result, expected);
  tavik_sim::SimSdkSensor* dev = (command.set == sdk_cmd::kCmdSetHub || command.set == classic_cmd::kCmdSetLidar) ? static_cast<tavik_sim::SimSdkSensor*>(r.rig.hub) : r.rig.sensor;
  if (sent_size < 0) {
    // A request answered after the call fences it: the device has seen everything the client sent before.
    SdkLidar& client = dev == r.rig.sensor ? s : h;
    uint8_t ip[64];
    QCOMPARE(client.ReadIpdetail(ip, sizeof(ip), true), 1);
    QCOMPARE(dev->ReceivedFor(command).size(), 0);
  } else {
    QVERIFY(WaitUntil([&] { return dev->ReceivedFor(command).size() == 1; }));
    QCOMPARE(dev->ReceivedFor(command)[0].data.size(), sent_size);
  }
}

QTEST_MAIN(TestSdkClient)
#include "test_sdk_client.moc"
