// tavik-sim: plays SDK-protocol sensors and hubs, and classic-protocol sensors, on the local network for
// the viewer and its tests.
#include <sys/socket.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

#include "classic_sensor_sim.h"
#include "sim_network.h"

namespace {
// The handler writes to end 1 and the event loop watches end 0. Both stay -1 until main creates
// the pair, which it does before installing the handlers, so a handler never writes to an unset
// descriptor.
int g_signal_pipe[2] = {-1, -1};
// Runs in signal context, where calling into Qt is not allowed, so it only does an
// async-signal-safe write. One byte makes the notifier in main fire, and the quit then happens in
// the ordinary event loop.
void OnSignal(int) {
  const char c = 1;
  ssize_t r = ::write(g_signal_pipe[1], &c, 1);
  (void)r;
}

// Accepts a list of any length, not just pairs; callers check the size they need. Success means at
// least one value, because splitting an empty text still gives one empty part, which fails to
// convert. On failure out holds the values read before the bad part.
bool ParsePairInts(const QString& text, QList<int>& out) {
  out.clear();
  for (const QString& part : text.split(QLatin1Char(','))) {
    bool ok = false;
    // Base 0 lets the prefix choose the number base: "0x10,10,010" gives 16, 10 and 8.
    const int v = part.trimmed().toInt(&ok, 0);
    if (!ok) return false;
    out.append(v);
  }
  return true;
}
}  // namespace

// ROLL,PITCH,YAW,X,Y,Z (degrees, millimetres); false on a bad entry.
static bool ParseExtrinsic(const QString& text, tavik_sim::SimExtrinsic& out) {
  // Empty parts are kept, so "1,,3,4,5,6" still counts six entries and is then rejected by the
  // conversion of the empty one.
  const QStringList v = text.split(QLatin1Char(','));
  if (v.size() != 6) return false;
  bool ok[6];
  out.roll = v[0].toFloat(&ok[0]);
  out.pitch = v[1].toFloat(&ok[1]);
  out.yaw = v[2].toFloat(&ok[2]);
  out.x_mm = v[3].toInt(&ok[3]);
  out.y_mm = v[4].toInt(&ok[4]);
  out.z_mm = v[5].toInt(&ok[5]);
  // The flags are checked after all six conversions, so out may already hold some new values when
  // this returns false. The callers end the program in that case.
  for (bool b : ok)
    if (!b) return false;
  return true;
}

// --slot and --multi-head entries; false (with a message) on a bad entry.
static bool ParseSlots(const QStringList& single, const QStringList& multi, QVector<tavik_sim::SimHubSlot>& out) {
  for (const QString& s : single) {
    const QStringList g = s.split(QLatin1Char(':'));
    tavik_sim::SimHubSlot slot;
    // value() gives an empty string for a missing field, which converts to 0 and is caught by the
    // range check below. A bare "3:ABC" becomes slot 3, code ABC, model 1, sensor id 1.
    slot.slot = uint8_t(g.value(0).toInt());
    slot.code = g.value(1);
    slot.lidar_type = uint8_t(g.size() > 2 ? g[2].toInt() : 1);
    slot.sensor_id = uint8_t(g.size() > 3 ? g[3].toInt() : 1);
    // Slots run from 1 to 9 because the hub keeps one power bit per slot, and an empty code could
    // not be found again when a command names the sensor.
    if (slot.slot < 1 || slot.slot > 9 || slot.code.isEmpty() || slot.sensor_id < 1 || slot.sensor_id > 3) {
      std::fprintf(stderr, "tavik-sim: bad slot entry %s\n", qPrintable(s));
      return false;
    }
    out.append(slot);
  }
  for (const QString& s : multi) {
    const QStringList g = s.split(QLatin1Char(':'));
    const int slot = g.value(0).toInt();
    // Empty codes are dropped before counting, so "2:A,,B" is a sensor with two heads, with ids 1
    // and 2.
    const QStringList codes = g.value(1).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (slot < 1 || slot > 9 || codes.isEmpty() || codes.size() > 3) {
      std::fprintf(stderr, "tavik-sim: bad multi-head entry %s\n", qPrintable(s));
      return false;
    }
    // Multi-head entries follow all single ones whatever their order on the command line. The
    // position in this list matters: the hub adds it to its own index to number each attached
    // sensor.
    out += tavik_sim::MultiHeadSensor(uint8_t(slot), codes, uint8_t(g.size() > 2 ? g[2].toInt() : 1));
  }
  return true;
}

// Reads all options into configurations, starts the devices, runs the event loop until a signal or
// the time limit, then stops everything and prints the counts. Returns 2 for bad arguments, 1 when
// something cannot be started, and otherwise the result of the event loop.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("tavik-sim");
  QCommandLineParser p;
  p.setApplicationDescription(
      "Simulates SDK-protocol sensors and hubs: discovery broadcasts, handshake, heartbeats, every catalogue "
      "command and point streams. Prints what it sent on exit.");
  p.addHelpOption();
  p.addOptions({
      {"sensor", "Add an SDK sensor: ADDRESS[:CODE[:TYPE[:EXTRINSIC]]] (TYPE is the SDK device type, default 6; "
                 "EXTRINSIC is ROLL,PITCH,YAW,X,Y,Z in degrees and millimetres).", "entry"},
      {"three-head", "Add a three-head sensor whose heads stand on the network by themselves: "
                     "ADDRESS1,ADDRESS2,ADDRESS3[:CODE14[:EXTRINSIC]] (model code 1; head codes CODE14 followed by "
                     "1, 2 and 3).", "entry"},
      {"hub", "Add a hub: ADDRESS[:CODE].", "entry"},
      {"classic-sensor", "Add a classic-protocol sensor broadcasting on UDP port 50000: ADDRESS[:CODE[:TYPE]] "
                         "(TYPE is the classic device type, default 8).", "entry"},
      {"slot", "Attach a sensor to the last hub: SLOT:CODE[:MODEL[:SENSORID]].", "entry"},
      {"multi-head", "Attach a multi-head sensor to the hub: SLOT:CODE1,CODE2[,CODE3][:MODEL] (heads get sensor "
                     "ids 1, 2, 3 in one slot).", "entry"},
      {"children-after", "Replace the hub's attached sensors by the --later-slot / --later-multi-head set this "
                         "many ms after start.", "ms", "-1"},
      {"later-slot", "A sensor of the replacement set: SLOT:CODE[:MODEL[:SENSORID]].", "entry"},
      {"later-multi-head", "A multi-head sensor of the replacement set: SLOT:CODE1,CODE2[,CODE3][:MODEL].", "entry"},
      {"cmd-port", "Device command port (default 65000).", "port", "65000"},
      {"data-type", "Point data type 0..8 (default 2).", "n", "2"},
      {"points-per-s", "Points per second per sensor while sampling (default 100000).", "n", "100000"},
      {"packets-per-s", "Packets per second per sensor (overrides --points-per-s).", "n", "0"},
      {"max-packets", "Stop streaming after this many packets per device (0: no limit).", "n", "0"},
      {"broadcast", "Broadcast address (default 255.255.255.255).", "address", "255.255.255.255"},
      {"broadcast-interval", "Broadcast interval in ms (0: none; default 1000).", "ms", "1000"},
      {"heartbeat-silence-after", "Stop answering heartbeats this many ms after the handshake.", "ms", "-1"},
      {"refuse", "Answer command SET,ID with return code CODE (default 1); classic-style commands use SET "
                 "0x100|set.", "set,id[,code]"},
      {"late", "Answer command SET,ID after MS milliseconds (negative: never).", "set,id,ms"},
      {"malformed", "Wrap answers in noise and send stray malformed datagrams."},
      {"foreign", "Send forged copies of answers and points from a foreign sender: 1 another address, 2 the "
                  "device address with another port.", "mode", "0"},
      {"foreign-address", "Address of the foreign sender (default 192.0.2.49).", "address", "192.0.2.49"},
      {"exception-after", "Send an exception message this many ms after the handshake.", "ms", "-1"},
      {"update", "Devices take firmware: the enter commands on port 60000 switch sensors of model code 1 to 3 "
                 "and hubs to the classic protocol, and a reboot or restart silences a device for "
                 "--update-reboot-ms."},
      {"update-reboot-ms", "Silence after a reboot or restart (default 1500; negative: the device stays away).",
       "ms", "1500"},
      {"update-enter", "Return codes of successive upgrade requests (SDK 0x20, classic 7 and 0xC0), e.g. 2,2,0.",
       "codes"},
      {"update-progress", "Progress answers of the SDK upgrade (default 25,50,75,100; the last repeats).", "list"},
      {"update-chunk", "Chunk size the classic start answers announce (default 512).", "n", "512"},
      {"update-refuse", "Answer classic command ID with return code CODE (default 1).", "id[,code]"},
      {"update-silent", "Leave classic command ID unanswered.", "id"},
      {"update-version", "Version reported after a successful update, e.g. 3.8.0.1.", "a.b.c.d"},
      {"junk", "Send this many random datagrams a second, in turn, to the viewer's six ports (broadcast ports 55000 "
               "and 50000, reset port 54000, and each device's command, classic-style and point ports once its "
               "handshake named them); none is a frame or a packet.", "n", "0"},
      {"junk-to", "The viewer's address for --junk (default 192.0.2.1).", "address", "192.0.2.1"},
      {"junk-from", "Address the junk comes from (default 192.0.2.49).", "address", "192.0.2.49"},
      {"junk-from-devices", "Send every second round of junk from the devices' own addresses (another port)."},
      {"duration", "Exit after this many seconds (0: run until SIGINT/SIGTERM).", "s", "0"},
  });
  // Ends the process itself for --help and for unknown options, so the code below only sees
  // options from the list above.
  p.process(app);

  // Template for the SDK devices: each sensor, three-head set and hub starts as a copy and then
  // sets its own address, code, type and index. Options such as --refuse or --late therefore apply
  // to all of them. Classic sensors take only the command port from it.
  tavik_sim::SimSensorConfig base;
  base.cmd_port = quint16(p.value("cmd-port").toUInt());
  base.data_type = p.value("data-type").toInt();
  base.points_per_second = p.value("points-per-s").toDouble();
  base.packets_per_second = p.value("packets-per-s").toDouble();
  base.max_packets = p.value("max-packets").toULongLong();
  base.heartbeat_silence_after_ms = p.value("heartbeat-silence-after").toInt();
  base.malformed = p.isSet("malformed");
  base.foreign = p.value("foreign").toInt();
  base.foreign_address = QHostAddress(p.value("foreign-address"));
  base.exception_after_ms = p.value("exception-after").toInt();
  if (base.data_type < 0 || base.data_type > 8) {
    std::fprintf(stderr, "tavik-sim: data type must be 0..8\n");
    return 2;
  }
  // Scratch list shared by the option loops below; ParsePairInts clears it on entry, so nothing
  // carries over from one option to the next.
  QList<int> v;
  // The other --update-... options are read only inside this block and have no effect without
  // --update.
  if (p.isSet("update")) {
    base.update.classic_switch = true;
    const int down = p.value("update-reboot-ms").toInt();
    // A negative time is split into a flag and a zero delay: -1 gives reboot_down_ms 0 with
    // stays_away set, 1500 gives 1500 with it clear.
    base.update.reboot_down_ms = qMax(0, down);
    base.update.stays_away = down < 0;
    base.update.chunk_size = p.value("update-chunk").toInt();
    if (p.isSet("update-enter")) {
      // One list serves both upgrade paths, so the SDK request and the classic requests are given
      // the same sequence of codes.
      if (!ParsePairInts(p.value("update-enter"), v)) return 2;
      base.update.enter_codes = v;
      base.update.classic_enter_codes = v;
    }
    if (p.isSet("update-progress")) {
      if (!ParsePairInts(p.value("update-progress"), v)) return 2;
      base.update.progress = v;
    }
    for (const QString& r : p.values("update-refuse")) {
      if (!ParsePairInts(r, v)) return 2;
      // v[0] exists because a successful parse yields at least one value. "7" refuses command 7
      // with code 1, "7,3" with code 3.
      base.update.classic_refuse.insert(v[0], v.size() > 1 ? v[1] : 1);
    }
    for (const QString& r : p.values("update-silent")) base.update.classic_silent.insert(r.toInt(nullptr, 0));
    const QStringList ver = p.value("update-version").split(QLatin1Char('.'), Qt::SkipEmptyParts);
    // The version is taken over only when exactly four parts are given; otherwise version_after
    // keeps its default.
    for (int i = 0; i < 4 && ver.size() == 4; ++i) base.update.version_after[i] = uint8_t(ver[i].toInt());
    if (base.update.chunk_size < 1 || base.update.chunk_size > 1003) {
      std::fprintf(stderr, "tavik-sim: chunk size must be 1..1003\n");
      return 2;
    }
  }
  for (const QString& r : p.values("refuse")) {
    // The return code may be left out but set and id may not. "0x101,5" is stored under the pair
    // (257, 5) with code 1.
    if (!ParsePairInts(r, v) || v.size() < 2) {
      std::fprintf(stderr, "tavik-sim: bad --refuse %s\n", qPrintable(r));
      return 2;
    }
    base.refuse.insert(qMakePair(v[0], v[1]), v.size() > 2 ? v[2] : 1);
  }
  for (const QString& r : p.values("late")) {
    // Unlike --refuse, all three numbers are required. A negative time passes, since it stands for
    // no answer at all.
    if (!ParsePairInts(r, v) || v.size() != 3) {
      std::fprintf(stderr, "tavik-sim: bad --late %s\n", qPrintable(r));
      return 2;
    }
    base.delay_ms.insert(qMakePair(v[0], v[1]), v[2]);
  }

  tavik_sim::SimNetwork net;
  net.SetBroadcast(QHostAddress(p.value("broadcast")), p.value("broadcast-interval").toInt());
  // index gives each simulated sensor its own sensor_index across all kinds of SDK device. With
  // two --sensor entries and one --three-head, the sensors get 0 and 1, the three heads are given
  // 2 to 4, and a hub starts at 5. serial only feeds the default codes.
  uint32_t index = 0;
  int serial = 1;
  for (const QString& entry : p.values("sensor")) {
    const QStringList f = entry.split(QLatin1Char(':'));
    tavik_sim::SimSensorConfig c = base;
    c.address = QHostAddress(f.value(0));
    if (c.address.isNull()) {
      std::fprintf(stderr, "tavik-sim: bad sensor address %s\n", qPrintable(f.value(0)));
      return 2;
    }
    // An empty field counts as missing, so "ADDRESS::9" keeps the default code and sets type 9.
    // The first default code is 0TFDH7600100001. serial advances for every sensor, also for those
    // with a code of their own.
    c.code = f.size() > 1 && !f[1].isEmpty() ? f[1] : QStringLiteral("0TFDH76001%1").arg(serial, 5, 10, QLatin1Char('0'));
    c.device_type = int8_t(f.size() > 2 && !f[2].isEmpty() ? f[2].toInt() : 6);
    if (f.size() > 3 && !ParseExtrinsic(f[3], c.extrinsic)) {
      std::fprintf(stderr, "tavik-sim: bad sensor extrinsic %s\n", qPrintable(f[3]));
      return 2;
    }
    c.sensor_index = index++;
    ++serial;
    net.AddSensor(c);
  }
  for (const QString& entry : p.values("three-head")) {
    const QStringList f = entry.split(QLatin1Char(':'));
    QList<QHostAddress> addresses;
    for (const QString& a : f.value(0).split(QLatin1Char(','))) addresses.append(QHostAddress(a));
    tavik_sim::SimSensorConfig c = base;
    c.sensor_index = index;
    // Text that is no address becomes a null QHostAddress, so one search for the null value finds
    // a bad entry among the three.
    if (addresses.size() != 3 || addresses.contains(QHostAddress()) ||
        (f.size() > 2 && !ParseExtrinsic(f[2], c.extrinsic))) {
      std::fprintf(stderr, "tavik-sim: bad --three-head %s\n", qPrintable(entry));
      return 2;
    }
    // The default has 14 characters, leaving room for the head digit. serial is shared with
    // --sensor but advances here only when the default is used: after one --sensor the first set
    // gets 1TVDH760010002.
    const QString code14 = f.size() > 1 && !f[1].isEmpty() ? f[1] : QStringLiteral("1TVDH760010%1").arg(serial++, 3, 10, QLatin1Char('0'));
    for (const tavik_sim::SimSensorConfig& head : tavik_sim::ThreeHeadSensor(c, code14, addresses)) net.AddSensor(head);
    // Reserves an index for each of the three heads, so the next set or the hub does not reuse
    // one.
    index += 3;
  }
  const QStringList hubs = p.values("hub");
  // The parser returns the --slot values without their position relative to --hub, so with two
  // hubs there would be no telling which one a slot belongs to.
  if (hubs.size() > 1) {
    std::fprintf(stderr, "tavik-sim: one hub per process\n");
    return 2;
  }
  if (!hubs.isEmpty()) {
    const QStringList f = hubs[0].split(QLatin1Char(':'));
    tavik_sim::SimSensorConfig c = base;
    c.address = QHostAddress(f.value(0));
    c.code = f.size() > 1 && !f[1].isEmpty() ? f[1] : QStringLiteral("13UUG1R00400170");
    c.device_type = 0;
    // The hub comes last because its attached sensors count upwards from this index, and their
    // number may grow when the children are replaced.
    c.sensor_index = index;
    QVector<tavik_sim::SimHubSlot> hub_slots, later_slots;
    // The replacement set is parsed now too, so a typo in it ends the program at once and not in
    // the middle of a run.
    if (!ParseSlots(p.values("slot"), p.values("multi-head"), hub_slots) ||
        !ParseSlots(p.values("later-slot"), p.values("later-multi-head"), later_slots))
      return 2;
    tavik_sim::SimHub* hub = net.AddHub(c, hub_slots);
    // The default of -1 means no replacement, while 0 replaces the children as soon as the event
    // loop runs. An empty replacement set detaches all sensors.
    const int change_after = p.value("children-after").toInt();
    if (change_after >= 0) {
      // later_slots is captured by value because it goes out of scope long before the timer fires.
      // SetChildren takes the hub's own lock, so it may be called from here while the hub is
      // answering or streaming.
      QTimer::singleShot(change_after, &app, [hub, later_slots]() {
        hub->SetChildren(later_slots);
        std::printf("tavik-sim: hub children replaced (%d)\n", int(later_slots.size()));
        std::fflush(stdout);
      });
    }
  }
  // Classic sensors answer on the same command port and broadcast with the same interval and target.
  std::vector<std::unique_ptr<ClassicSensorSim>> classic;
  int classic_serial = 1;
  for (const QString& entry : p.values("classic-sensor")) {
    const QStringList f = entry.split(QLatin1Char(':'));
    const QHostAddress address(f.value(0));
    bool type_ok = true;
    const int type = f.size() > 2 ? f[2].toInt(&type_ok, 0) : 8;
    const QString code = f.size() > 1 && !f[1].isEmpty() ? f[1]
                                                          : QStringLiteral("0TFDC1000%1").arg(classic_serial, 6, 10, QLatin1Char('0'));
    // The type has to fit a signed byte, as it is handed on as qint8: 200 is refused where a cast
    // would have turned it into -56. The length limit counts Latin-1 bytes; the default codes,
    // such as 0TFDC1000000001, use all 15.
    if (address.protocol() != QAbstractSocket::IPv4Protocol || !type_ok || type < -128 || type > 127 ||
        code.toLatin1().size() > 15) {
      std::fprintf(stderr, "tavik-sim: bad --classic-sensor %s\n", qPrintable(entry));
      return 2;
    }
    ++classic_serial;
    auto sim = std::make_unique<ClassicSensorSim>(address, base.cmd_port);
    sim->setBroadcastCode(code.toLatin1());
    sim->setDeviceType(qint8(type));
    // The vector owns the sensors. It is declared after app and net, so the sensors are destroyed
    // before either of them.
    classic.push_back(std::move(sim));
  }
  if (net.Devices().isEmpty() && classic.empty()) {
    std::fprintf(stderr, "tavik-sim: nothing to simulate (use --sensor, --three-head, --hub or --classic-sensor)\n");
    return 2;
  }
  tavik_sim::SimJunkConfig junk;
  junk.per_second = p.value("junk").toDouble();
  junk.to = QHostAddress(p.value("junk-to"));
  junk.from = QHostAddress(p.value("junk-from"));
  junk.from_devices = p.isSet("junk-from-devices");
  // The addresses matter only when junk is requested, so a bad one is ignored while the rate is 0.
  if (junk.per_second > 0 && (junk.to.isNull() || junk.from.isNull())) {
    std::fprintf(stderr, "tavik-sim: bad --junk-to or --junk-from address\n");
    return 2;
  }
  net.SetJunk(junk);
  // With classic sensors alone the network is never started.
  if (!net.Devices().isEmpty() && !net.Start()) return 1;
  const int broadcast_ms = p.value("broadcast-interval").toInt();
  for (const auto& sim : classic) {
    if (!sim->start()) {
      std::fprintf(stderr, "tavik-sim: cannot bind classic sensor %s:%u\n", qPrintable(sim->address().toString()),
                   unsigned(sim->commandPort()));
      // The network is already running at this point, so it is stopped before leaving early.
      net.Stop();
      return 1;
    }
    // Broadcasting begins only after a successful start. With interval 0 the sensor stays silent
    // but still answers commands.
    if (broadcast_ms > 0) sim->startBroadcasting(broadcast_ms, QHostAddress(p.value("broadcast")));
  }

  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signal_pipe) != 0) return 1;
  QSocketNotifier notifier(g_signal_pipe[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
  // Until here the default action applies, and an interrupt ends the process without any
  // statistics.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  const double duration = p.value("duration").toDouble();
  // Fractions are allowed: 0.5 becomes 500 ms. At 0 no timer is set and only a signal ends the
  // run.
  if (duration > 0) QTimer::singleShot(int(duration * 1000), &app, &QCoreApplication::quit);
  // Printed once everything is started and the handlers are in place. Output to a pipe is buffered
  // in blocks, so without the flush a script waiting for this line would not see it.
  std::printf("tavik-sim: %d device(s) running\n", int(net.Devices().size() + int(classic.size())));
  std::fflush(stdout);
  const int rc = app.exec();
  // Stopping comes before the printing, so the statistics are taken after the devices have
  // finished.
  for (const auto& sim : classic) sim->stop();
  net.Stop();
  std::printf("%s", qPrintable(net.StatsText()));
  if (const tavik_sim::SimJunkSender* j = net.Junk()) {
    // The six counters are read by position, so their order has to match the labels in the format
    // string.
    const auto sent = j->SentPerPort();
    std::printf("junk: %llu datagram(s) sent: 55000 %llu, 50000 %llu, 54000 %llu, command %llu, classic-style %llu, "
                "point %llu\n",
                (unsigned long long)j->Sent(), (unsigned long long)sent[0], (unsigned long long)sent[1],
                (unsigned long long)sent[2], (unsigned long long)sent[3], (unsigned long long)sent[4],
                (unsigned long long)sent[5]);
  }
  for (const auto& sim : classic)
    std::printf("classic sensor %s: %d frame(s) received, %d heartbeat(s)\n", qPrintable(sim->address().toString()),
                int(sim->received().size()), sim->count(0x23));
  std::fflush(stdout);
  return rc;
}
