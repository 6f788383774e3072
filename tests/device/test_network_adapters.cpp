/*
 * Checks how the adapter manager chooses local adapters and addresses, using lists the test owns
 * instead of those of the machine. InjectedAdapters gives its base class two callbacks that read
 * the test's variables through pointers, so a test can edit a list, call RefreshAdapter and look
 * at the outcome. The adapter list feeds selection and the same-net check, while the address list
 * feeds FindLocalIP. The variables must outlive the manager that points to them.
 */
#include <QHostAddress>
#include <QTest>

#include "device/network_adapter_info_manager.h"

namespace {
uint32_t Ip(const char* text) { return QHostAddress(QString::fromLatin1(text)).toIPv4Address(); }

using Adapter = NetworkAdapterInfoManager::AdapterInfo;
using Local = NetworkAdapterInfoManager::LocalAddress;

// Adapter manager with injected adapter and address lists (which the test may change between refreshes).
class InjectedAdapters : public NetworkAdapterInfoManager {
 public:
  // The lambdas capture the pointers, not the lists, so every call sees the current contents.
  InjectedAdapters(QList<Adapter>* adapters, QVector<Local>* locals, bool* list_ok)
      : NetworkAdapterInfoManager([adapters] { return *adapters; },
                                  [locals, list_ok](QVector<Local>& out) {
                                    // The list is filled even when the result is false, which lets
                                    // a test prove that a failed call's addresses are not used.
                                    out = *locals;
                                    return *list_ok;
                                  }) {}
};

// The type is not set here, yet selection() expects 1 for a listed adapter.
Adapter MakeAdapter(const char* ip, const char* mask, const char* name) {
  Adapter a;
  a.ip = QString::fromLatin1(ip);
  a.net_mask = Ip(mask);
  a.name = QString::fromLatin1(name);
  return a;
}
}  // namespace

class TestNetworkAdapters : public QObject {
  Q_OBJECT
 private slots:
  void deviceInAdapter_data() {
    QTest::addColumn<QString>("adapter");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("inside");
    QTest::newRow("/24 inside") << "192.168.1.10" << "255.255.255.0" << "192.168.1.50" << true;
    // With mask .128 the adapter's .10 falls in block 0 and the device's .200 in block 128, so
    // they differ although the first three octets agree.
    QTest::newRow("/25 outside") << "192.168.1.10" << "255.255.255.128" << "192.168.1.200" << false;
    QTest::newRow("/25 inside") << "192.168.1.10" << "255.255.255.128" << "192.168.1.100" << true;
    QTest::newRow("other net") << "192.0.2.1" << "255.255.255.0" << "192.0.3.1" << false;
    QTest::newRow("/16") << "10.20.0.1" << "255.255.0.0" << "10.20.99.7" << true;
    // A zero mask clears both addresses to 0, so any device counts as inside.
    QTest::newRow("mask 0") << "10.0.0.1" << "0.0.0.0" << "172.16.1.1" << true;
  }
  void deviceInAdapter() {
    QFETCH(QString, adapter);
    QFETCH(QString, mask);
    QFETCH(QString, device);
    QFETCH(bool, inside);
    // The order is adapter, device, mask. All three are plain integers, so a swap would compile
    // unnoticed.
    QCOMPARE(NetworkAdapterInfoManager::IsDeviceIpInAdapter(QHostAddress(adapter).toIPv4Address(),
                                                            QHostAddress(device).toIPv4Address(),
                                                            QHostAddress(mask).toIPv4Address()),
             inside);
  }

  void findLocalIp_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("host");
    // first match in the system's order wins, whatever the adapter list says; loopback is included
    QTest::newRow("second address first") << "192.168.1.50" << true << "192.168.1.20";
    QTest::newRow("loopback") << "127.0.0.9" << true << "127.0.0.1";
    QTest::newRow("/8") << "10.9.8.7" << true << "10.0.0.5";
    QTest::newRow("none") << "172.16.0.1" << false << "";
  }
  void findLocalIp() {
    QFETCH(QString, device);
    QFETCH(bool, found);
    QFETCH(QString, host);
    // The adapter list knows only .10, but the first row expects .20, because that address comes
    // earlier in the address list.
    QList<Adapter> adapters{MakeAdapter("192.168.1.10", "255.255.255.0", "eth0")};
    QVector<Local> locals{{Ip("127.0.0.1"), Ip("255.0.0.0")},
                          {Ip("0.0.0.0"), 0},
                          {Ip("10.0.0.5"), Ip("255.0.0.0")},
                          {Ip("192.168.1.20"), Ip("255.255.255.0")},
                          {Ip("192.168.1.10"), Ip("255.255.255.0")}};
    bool ok = true;
    InjectedAdapters m(&adapters, &locals, &ok);
    uint32_t dev = QHostAddress(device).toIPv4Address();
    // A marker value: a failed search must leave the output as it was.
    uint32_t out = 0xDEADBEEF;
    QCOMPARE(m.FindLocalIP(dev, out), found);
    QCOMPARE(out, found ? QHostAddress(host).toIPv4Address() : 0xDEADBEEFu);
  }

  void findLocalIpListFails() {
    QList<Adapter> adapters;
    QVector<Local> locals{{Ip("192.168.1.20"), Ip("255.255.255.0")}};
    // The address would match the device, so only the failed list call can make the search fail.
    bool ok = false;
    InjectedAdapters m(&adapters, &locals, &ok);
    uint32_t dev = Ip("192.168.1.50"), out = 7;
    QVERIFY(!m.FindLocalIP(dev, out));
    QCOMPARE(out, 7u);
    // Now the call succeeds with an empty list, which must fail the same way.
    ok = true;
    locals.clear();
    QVERIFY(!m.FindLocalIP(dev, out));
  }

  // The steps build on each other: each one starts from the selection the previous one left
  // behind.
  void selection() {
    QList<Adapter> adapters{MakeAdapter("192.168.1.10", "255.255.255.0", "eth0"),
                            MakeAdapter("192.168.1.11", "255.255.255.0", "eth0"),
                            MakeAdapter("10.0.0.2", "255.0.0.0", "eth1")};
    QVector<Local> locals;
    bool ok = true;
    InjectedAdapters m(&adapters, &locals, &ok);
    QList<Adapter> list;
    m.GetAdapterList(list);
    // Two entries share the name eth0 and both are kept, one for each address.
    QCOMPARE(list.size(), 3);
    QCOMPARE(list.at(2).name, QString("eth1"));
    QCOMPARE(list.at(1).type, 1);

    Adapter cur;
    // Index 0 is selected before any call to SetEnableAdapterIndex.
    QCOMPARE(m.GetCurrentAdapterInfo(cur), 1);
    QCOMPARE(cur.ip, QString("192.168.1.10"));
    QCOMPARE(m.SetEnableAdapterIndex(2), 1);
    QCOMPARE(m.SetEnableAdapterIndex(3), -1);  // the adapter count
    QCOMPARE(m.SetEnableAdapterIndex(-1), -1);
    // The two rejected indexes leave the earlier choice, 2, in force.
    QCOMPARE(m.GetCurrentAdapterInfo(cur), 1);
    QCOMPARE(cur.ip, QString("10.0.0.2"));
    QCOMPARE(m.GetAdapterInfo(cur, 1), 1);
    QCOMPARE(cur.ip, QString("192.168.1.11"));
    QCOMPARE(m.GetAdapterInfo(cur, 3), -1);

    // a refresh selects the first adapter again, even though the selected one still exists
    m.SetHostIp("CODE1", Ip("192.168.1.10"));
    m.RefreshAdapter();
    QCOMPARE(m.EnableAdapterIndex(), 0);
    QCOMPARE(m.GetCurrentAdapterInfo(cur), 1);
    QCOMPARE(cur.ip, QString("192.168.1.10"));
    // The host address was stored before the refresh and survives it. As an int it is negative,
    // since 0xC0A8010A has the top bit set, so callers must test for exactly -1, not for a value
    // below 0.
    QCOMPARE(m.GetHostIp("CODE1"), int(Ip("192.168.1.10")));
    QCOMPARE(m.GetHostIp("CODE2"), -1);

    // no adapter up any more
    adapters.clear();
    m.RefreshAdapter();
    // Filled with its own values to show that a failed call does not write to it.
    Adapter untouched = MakeAdapter("1.2.3.4", "255.0.0.0", "x");
    QCOMPARE(m.GetCurrentAdapterInfo(untouched), -1);
    QCOMPARE(untouched.ip, QString("1.2.3.4"));
    // With no adapters even index 0 is out of range.
    QCOMPARE(m.SetEnableAdapterIndex(0), -1);
  }

  // The result is 0 when two adapters share a net and 1 when there is no such clash.
  void sameNet_data() {
    QTest::addColumn<QStringList>("entries");  // "ip/mask/name"
    QTest::addColumn<int>("result");
    QTest::newRow("two adapters one net") << QStringList{"192.168.1.10/255.255.255.0/eth0", "192.168.1.77/255.255.255.0/eth1"} << 0;
    // Masks must be equal for a clash, even though the /16 net of eth1 contains 192.168.1.10.
    QTest::newRow("different masks") << QStringList{"192.168.1.10/255.255.255.0/eth0", "192.168.1.77/255.255.0.0/eth1"} << 1;
    QTest::newRow("different nets") << QStringList{"192.168.1.10/255.255.255.0/eth0", "192.168.2.77/255.255.255.0/eth1"} << 1;
    // Same net, but both addresses belong to tvk0, so this is not a clash.
    QTest::newRow("one adapter two addresses") << QStringList{"192.0.2.1/255.255.255.0/tvk0", "192.0.2.10/255.255.255.0/tvk0"} << 1;
  }
  void sameNet() {
    QFETCH(QStringList, entries);
    QFETCH(int, result);
    QList<Adapter> adapters;
    for (const QString& e : entries) {
      const QStringList p = e.split('/');
      Adapter a;
      a.ip = p.at(0);
      a.net_mask = QHostAddress(p.at(1)).toIPv4Address();
      a.name = p.at(2);
      adapters.append(a);
    }
    QVector<Local> locals;
    bool ok = true;
    InjectedAdapters m(&adapters, &locals, &ok);
    QCOMPARE(m.IsAdapterIpInSameNet(), result);
  }
};

QTEST_GUILESS_MAIN(TestNetworkAdapters)
#include "test_network_adapters.moc"
