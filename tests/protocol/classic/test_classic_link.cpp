// Classic link against the simulated sensor: connect confirmation, point port, heartbeat, loss, disconnect.
#include <QUdpSocket>
#include <QTest>
#include <memory>

#include "classic_test_util.h"
#include "protocol/classic/classic_commands.h"
#include "protocol/classic/lidar_protocol.h"
#include "protocol/crc_v1.h"
#include "support/wait_until.h"

using namespace classic_test;

// Drives LidarAPI over real UDP sockets and checks both ends: the return values and ports the
// client reports, and the frames ClassicSensorSim recorded. Each test builds its own client, and
// its own simulator where one is needed, so sequence numbers start from 0 in every connection made
// here. Expected host ports are fixed numbers from 50001 upward, so other software holding them
// changes the outcome. Waits are polled where something must happen and are plain quiet periods
// where something must not.
class TestClassicLink : public QObject {
  Q_OBJECT
 private slots:
  // Qt can queue a signal to another thread only if it can look up each argument type by name, so
  // the raw pointer type is registered before any test connects a receiver.
  void initTestCase() { qRegisterMetaType<unsigned char*>("unsigned char*"); }

  void connectConfirmedById36_data() {
    QTest::addColumn<QList<int>>("occupied");   // host ports held by other software
    QTest::addColumn<int>("controlPort");
    QTest::addColumn<int>("dataPort");
    QTest::newRow("free") << QList<int>{} << 50001 << 50002;
    // Only the point port moves when it alone is taken: control stays at 50001 and the point port
    // becomes 50004, not the free 50003.
    QTest::newRow("point port taken") << QList<int>{50002} << 50001 << 50004;
    QTest::newRow("first pairs taken") << QList<int>{50001, 50002, 50003} << 50004 << 50005;
  }

  void connectConfirmedById36() {
    QFETCH(QList<int>, occupied);
    QFETCH(int, controlPort);
    QFETCH(int, dataPort);
    // The holders live to the end of the test, which keeps the ports occupied during the connect.
    // Sockets cannot be copied or moved, hence the pointers.
    std::vector<std::unique_ptr<QUdpSocket>> holders;
    for (int p : occupied) {
      holders.emplace_back(new QUdpSocket);
      QVERIFY(holders.back()->bind(QHostAddress(kHost), quint16(p)));
    }
    ClassicSensorSim sim{QHostAddress(kDeviceA), kDevicePort};
    QVERIFY(sim.start());
    LidarAPI api;
    api.set_host_address(kHost);
    // A recognisable start value, so the comparison below proves that the connect wrote the chosen
    // port.
    unsigned short hostPort = 1234;
    QCOMPARE(api.Socket_connect(kDeviceA, kDevicePort, hostPort, classic_cmd::kCmdSetLidar, 13, 5), 1);
    QCOMPARE(int(hostPort), controlPort);
    QCOMPARE(int(sim.clientControlPort()), controlPort);
    QCOMPARE(int(sim.clientDataPort()), dataPort);
    QCOMPARE(sim.clientAddress(), QHostAddress(kHost));
    const auto frames = sim.received(classic_cmd::kConnect);
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames[0].seq, quint16(0));
    QCOMPARE(frames[0].byte8, quint8(0x80));
    // Receiver type and index share one byte, with the index in the upper three bits: 13 + 5 * 32
    // = 173 = 0xAD.
    QCOMPARE(frames[0].receiver, quint8(0xAD));
    // The announced point port ends the payload, low byte first: 50002 is 0xC352 and goes out as
    // 52 C3.
    QCOMPARE(frames[0].payload, hex("01 02 00 C0") + QByteArray(1, char(dataPort & 0xFF)) + QByteArray(1, char(dataPort >> 8)));
    // the announced point port is really held by the client
    QUdpSocket probe;
    // DontShareAddress asks for exclusive use, so the bind has to fail while the client holds the
    // port.
    QVERIFY(!probe.bind(QHostAddress(kHost), quint16(dataPort), QUdpSocket::DontShareAddress));
    // The connect used number 0, so the next request gets 1.
    QCOMPARE(api.next_sequence_number(), quint16(1));
  }

  // Each row breaks one condition of a valid confirmation: that it comes at all, its id, its
  // return code, its sequence number or its sender.
  void connectWithoutConfirmationFails_data() {
    QTest::addColumn<QString>("behaviour");
    QTest::newRow("silent") << "silent";
    QTest::newRow("answered with id 33") << "id33";
    QTest::newRow("refused with code 2") << "refused";
    QTest::newRow("other sequence number") << "seq";
    QTest::newRow("foreign sender") << "foreign";
  }

  void connectWithoutConfirmationFails() {
    QFETCH(QString, behaviour);
    ClassicSensorSim sim{QHostAddress(kDeviceA), kDevicePort};
    QVERIFY(sim.start());
    QString target = kDeviceA;
    // Declared after sim and therefore destroyed before it, because the callback set up below
    // sends through sim.
    std::unique_ptr<ClassicSensorSim> other;
    if (behaviour == "silent") sim.setSilent(true);
    if (behaviour == "id33") sim.setAnswerId(classic_cmd::kConnect, classic_cmd::kConnect);
    if (behaviour == "refused") sim.setReturnCode(classic_cmd::kConnect, 2);
    if (behaviour == "seq") sim.setAnswerSeqOffset(1);
    if (behaviour == "foreign") {
      // the client talks to B, which is silent; A answers in B's place: as soon as B has the connect, A sends a
      // perfect confirmation to the client's control port (connected before B's thread starts, which the
      // thread sanitizer then sees)
      other = std::make_unique<ClassicSensorSim>(QHostAddress(kDeviceB), kDevicePort);
      // The direct connection runs the callback in the thread that emits the signal, so the forged
      // confirmation leaves at once and does not wait for this thread, which is blocked in
      // Socket_connect. It copies the sequence number it was given, which leaves the sender as the
      // one thing wrong.
      connect(other.get(), &ClassicSensorSim::frameReceived, other.get(), [&](int id, int seq) {
        if (id == classic_cmd::kConnect)
          sim.sendRaw(ClassicSensorSim::buildFrame(classic_cmd::kCmdSetLidar, classic_cmd::kConnectAnswer, quint16(seq),
                                                   hex("00")),
                      QHostAddress(kHost), other->clientControlPort());
      }, Qt::DirectConnection);
      QVERIFY(other->start());
      other->setSilent(true);
      target = kDeviceB;
    }
    LidarAPI api;
    api.set_host_address(kHost);
    unsigned short hostPort = 77;
    QCOMPARE(api.Socket_connect(target, kDevicePort, hostPort, classic_cmd::kCmdSetLidar, 13, 5), -1);
    // A failed connect overwrites the caller's port with 0, so no stale number survives it.
    QCOMPARE(hostPort, quint16(0));
    quiet(300);
    const ClassicSensorSim& device = behaviour == "foreign" ? *other : sim;
    // The connect is sent once and not repeated by the client itself.
    QCOMPARE(device.count(classic_cmd::kConnect), 1);
    QCOMPARE(device.count(classic_cmd::kHeartbeat), 0);  // no heartbeat without a confirmed link
  }

  void serialPortThatDoesNotOpen() {
    LidarAPI api;
    QCOMPARE(api.Serial_open("/dev/tvk-no-such-port"), -1);
    // Closing succeeds even though no port was ever opened.
    QCOMPARE(api.Serial_close(), 1);
  }

  void invalidAddressIsRefused_data() {
    QTest::addColumn<QString>("address");
    QTest::newRow("text") << "not-an-address";
    QTest::newRow("out of range") << "192.0.2.300";
    QTest::newRow("empty") << "";
    // This one parses as a valid IPv4 address but names no device, so a parse check alone would
    // let it through.
    QTest::newRow("any") << "0.0.0.0";
    QTest::newRow("ipv6") << "::1";
  }

  void invalidAddressIsRefused() {
    QFETCH(QString, address);
    QUdpSocket watcher;  // the first control port stays free: nothing was opened
    LidarAPI api;
    api.set_host_address(kHost);
    unsigned short hostPort = 5;
    QCOMPARE(api.Socket_connect(address, kDevicePort, hostPort, classic_cmd::kCmdSetLidar, 13, 5), -1);
    QCOMPARE(hostPort, quint16(0));
    QVERIFY(watcher.bind(QHostAddress(kHost), 50001, QUdpSocket::DontShareAddress));
  }

  // One slow test: heartbeats carry their interval, answers keep the link, silence loses it on the
  // sixth interval, reported once as (35, 1, null, 0).
  void heartbeatAndLoss() {
    ClassicSensorSim sim{QHostAddress(kDeviceA), kDevicePort};
    QVERIFY(sim.start());
    LidarAPI api;
    AckReceiver rx;
    // The receiver is linked before the connect, so that a report from any moment of the link is
    // counted.
    QVERIFY(rx.ListenTo(api));
    api.set_host_address(kHost);
    unsigned short hostPort = 0;
    QCOMPARE(api.Socket_connect(kDeviceA, kDevicePort, hostPort, classic_cmd::kCmdSetLidar, 13, 6), 1);
    TVK_WAIT_VERIFY(sim.count(classic_cmd::kHeartbeat) >= 2);
    for (const auto& hb : sim.received(0x23)) {
      // The interval is sent doubled as a 32-bit number, low byte first: 4000 is 0x0FA0, which
      // gives A0 0F 00 00.
      QCOMPARE(hb.payload, hex("A00F0000"));  // 2 x 2000 ms
      QCOMPARE(hb.byte8, quint8(0x40));
      QCOMPARE(hb.receiver, quint8(0xCD));  // receiver saved at the connect: 13/6
    }
    QCOMPARE(rx.count(35), 0);
    // Answers stop before the record is cleared. In the other order, a heartbeat that was still
    // answered could slip into the count of unanswered ones.
    sim.setHeartbeatSilent(true);
    sim.clearReceived();
    TVK_WAIT_VERIFY(rx.count(35) == 1);
    const auto lost = rx.last();
    QCOMPARE(lost.status, 1);
    QVERIFY(lost.null);
    QCOMPARE(lost.len, 0);
    // five unanswered repeats after the last answered interval, then silence
    const int sent = sim.count(classic_cmd::kHeartbeat);
    QVERIFY2(sent >= 5 && sent <= 6, qPrintable(QString::number(sent)));
    // Longer than the 2000 ms interval, so a heartbeat timer that was still running would show up
    // here.
    quiet(2500);
    QCOMPARE(sim.count(classic_cmd::kHeartbeat), sent);
    QCOMPARE(rx.count(35), 1);
    // a disconnect after the loss still closes the link
    QCOMPARE(api.Socket_disconnect(), 1);
    TVK_WAIT_COMPARE(sim.count(classic_cmd::kDisconnect), 1);
  }

  void broadcastFoundByProbe() {
    const QByteArray frame = ClassicSensorSim::broadcastFrame("0TFDFCE00503091", 4, 65000);
    QCOMPARE(frame.size(), 32);
    const auto* f = reinterpret_cast<const uint8_t*>(frame.constData());
    QVERIFY(Verify_CRC8_Check_Sum(f, 4));
    QVERIFY(Verify_CRC16_Check_Sum(f, 32));
    QCOMPARE(int(f[9]), int(classic_cmd::kCmdSetLidar));
    QCOMPARE(int(f[10]), 0x21);
    // The code field is 16 bytes wide, so this 15-character code is followed by one null byte.
    QCOMPARE(frame.mid(11, 16), QByteArray("0TFDFCE00503091") + QByteArray(1, '\0'));
    QCOMPARE(int(f[27]), 4);
    // The last field before the checksum is 16 bits, low byte first: 65000 is 0xFDE8, stored as E8
    // FD.
    QCOMPARE(int(f[28] | (f[29] << 8)), 65000);

    ClassicSensorSim sim{QHostAddress(kDeviceA), kDevicePort};
    QVERIFY(sim.start());
    sim.setBroadcastCode("SIMCODE000000001");
    sim.setDeviceType(1);
    sim.startBroadcasting(100, QHostAddress("192.0.2.255"));
    Lidar_protocol probe(nullptr);
    QVector<_ORQ_LASER_PROBE_RES_s_> found;
    QCOMPARE(probe.DL_probe_lidar(600, found), 1);
    sim.stopBroadcasting();
    // The sensor keeps broadcasting while the probe listens, yet one sensor must give one entry.
    QCOMPARE(found.size(), 1);
    // A 16-character code fills the field and leaves no room for a terminator, so the length is
    // given explicitly.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(found[0].code), 16), QByteArray("SIMCODE000000001"));
    QCOMPARE(QHostAddress(found[0].ip), QHostAddress(kDeviceA));
    QCOMPARE(found[0].port, kDevicePort);
  }

  void disconnect() {
    ClassicSensorSim sim{QHostAddress(kDeviceA), kDevicePort};
    QVERIFY(sim.start());
    LidarAPI api;
    api.set_host_address(kHost);
    unsigned short hostPort = 0;
    QCOMPARE(api.Socket_connect(kDeviceA, kDevicePort, hostPort, classic_cmd::kCmdSetLidar, 13, 5), 1);
    TVK_WAIT_VERIFY(sim.count(classic_cmd::kHeartbeat) >= 1);
    QCOMPARE(api.Socket_disconnect(), 1);
    QCOMPARE(api.next_sequence_number(), quint16(0));
    const auto d = sim.received(0x22);
    QCOMPARE(d.size(), 1);
    QCOMPARE(d[0].payload, hex("00"));
    // The connect took number 0 and the disconnect takes 1 although a heartbeat went out in
    // between: heartbeats do not use up sequence numbers.
    QCOMPARE(d[0].seq, quint16(1));
    // the sockets are closed and the heartbeat stopped
    QUdpSocket probe;
    QVERIFY(probe.bind(QHostAddress(kHost), hostPort, QUdpSocket::DontShareAddress));
    const int beats = sim.count(classic_cmd::kHeartbeat);
    // Longer than one 2000 ms heartbeat interval, so a surviving timer would be noticed.
    quiet(2300);
    QCOMPARE(sim.count(classic_cmd::kHeartbeat), beats);
    // a disconnect with nothing open still succeeds
    QCOMPARE(api.Socket_disconnect(), 1);
  }
};

QTEST_MAIN(TestClassicLink)
#include "test_classic_link.moc"
