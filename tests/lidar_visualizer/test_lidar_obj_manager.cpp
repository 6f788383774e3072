// The sensor-model registry against fake live sensors (proxies) and a real player with recordings written
// from the format: model rule, Trimmo heads, extrinsic relay, hidden sensors, parameter updates, playback.
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "lidar_visualizer/lidar_obj_initer.h"
#include "lidar_visualizer/lidar_obj_manager.h"
#include "model_sources.h"

using pipeline_fakes::Fake;
using Info = LidarObjManager::LidarObjInfo;

Q_DECLARE_METATYPE(LidarObjManager::LidarObjType)

namespace {

// The three head codes differ only in their last character and share the first 14,
// "1TVDH760010010". kTrimmo is those 14 characters followed by X, the name under which the
// registry keeps the one model of all three heads.
const QString kHead1 = QStringLiteral("1TVDH7600100101");
const QString kHead2 = QStringLiteral("1TVDH7600100102");
const QString kHead3 = QStringLiteral("1TVDH7600100103");
const QString kTrimmo = QStringLiteral("1TVDH760010010X");

// Makes six different values from one number, so that a swapped or dropped field shows up in
// Same(). Param(10), for example, is {10, 11, 12, 1, 2, 3}.
LidarExternalParam Param(float v) { return LidarExternalParam{v, v + 1, v + 2, v / 10, v / 10 + 1, v / 10 + 2}; }

// Exact float equality is enough here because the tests expect the parameters back exactly as they
// were handed in; a conversion that rounds on the way could break the comparison.
bool Same(const LidarExternalParam& a, const LidarExternalParam& b) {
  return a.roll == b.roll && a.pitch == b.pitch && a.yaw == b.yaw && a.x == b.x && a.y == b.y && a.z == b.z;
}

}  // namespace

// One registry serves all the tests, fed by the fake sensors and the player that sources_ owns. A
// live test sets the sensors, relays extrinsics and then reads the registry through Infos(). Since
// the registry is not rebuilt between tests, init() has to empty it, and a test that sets
// model_files_ has to clear it again.
class TestLidarObjManager : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void init();
  void cleanupTestCase();
  void modelRule_data();
  void modelRule();
  void trimmoHeadsShareOneModel();
  void modelsNeedTheExtrinsicRelay();
  void hiddenSensorsHaveNoModel();
  void unmodelledSensorsAreLeftOut();
  void parameterUpdates();
  void sharedPrefixOfOtherModels();
  void playbackRebuild();
  void importersByType();

 private:
  void SetProxies(const QMap<QString, uint32_t>& codes) { sources_->SetProxies(codes); }
  void Relay(const QMap<QString, LidarExternalParam>& params) { sources_->Relay(params); }
  QMap<QString, Info> Infos();

  QTemporaryDir dir_;
  // Owns the proxy manager and the player. proxies_ and player_ are borrowed from it and dangle
  // once it is reset.
  std::unique_ptr<model_test::ModelSources> sources_;
  LidarProxyManager* proxies_ = nullptr;
  ZubPlayer* player_ = nullptr;
  std::unique_ptr<LidarObjManager> registry_;
  LidarObjIniter* model_files_ = nullptr;  // where the registry finds the model files
};

void TestLidarObjManager::initTestCase() {
  QVERIFY(dir_.isValid());
  sources_.reset(new model_test::ModelSources);
  proxies_ = sources_->proxies.get();
  player_ = sources_->player.get();
  // The registry connects to the proxy manager and the player that exist when it is built.
  registry_.reset(new LidarObjManager([this] { return model_files_; }));
  QCOMPARE(LidarObjManager::Instance(), registry_.get());
  LidarObjManager second;  // a second registry stays unregistered
  QCOMPARE(LidarObjManager::Instance(), registry_.get());
  QVERIFY(Infos().isEmpty());
}

// Qt Test calls this before each test function and each data row. With no sensors the registry
// drops its models and its code map, so entries of an earlier test or row cannot leak into the
// next one.
void TestLidarObjManager::init() { SetProxies({}); }

void TestLidarObjManager::cleanupTestCase() {
  // The registry goes first because it is connected to the proxy manager and the player, which
  // sources_ takes down with it.
  registry_.reset();
  sources_.reset();
}

// Returns a fresh snapshot. The stale entry put in beforehand makes each key, size or emptiness
// check on the result also a check that GetObjInfos clears the map it is given.
QMap<QString, Info> TestLidarObjManager::Infos() {
  QMap<QString, Info> infos;
  infos.insert(QStringLiteral("stale"), Info{});  // replaced, not merged
  registry_->GetObjInfos(infos);
  return infos;
}

// Type 0 stands for a sensor without a model, and its expected name is empty. Model codes and
// types are numbered differently: model code 2 gives type 3, and 6 gives type 5.
void TestLidarObjManager::modelRule_data() {
  QTest::addColumn<QString>("code");
  QTest::addColumn<int>("model_code");
  QTest::addColumn<int>("type");
  QTest::addColumn<QString>("name");
  QTest::newRow("Trimmo head") << kHead2 << 1 << 2 << kTrimmo;
  // A code shorter than 14 characters is used whole, so "1TV" becomes "1TVX".
  QTest::newRow("short Trimmo code") << QStringLiteral("1TV") << 1 << 2 << QStringLiteral("1TVX");
  QTest::newRow("Corra") << QStringLiteral("0TFDH7600100101") << 1 << 1 << QStringLiteral("0TFDH7600100101");
  // The prefix test is case-sensitive: with "1tv" the sensor gets type 1 and keeps its own code as
  // the name.
  QTest::newRow("lower-case prefix") << QStringLiteral("1tvDH7600100101") << 1 << 1 << QStringLiteral("1tvDH7600100101");
  // The prefix counts only together with model code 1. The same code with model code 2 stays an
  // ordinary model under its full name.
  QTest::newRow("Dravo with the prefix") << kHead1 << 2 << 3 << kHead1;
  QTest::newRow("Essal") << QStringLiteral("3WEDH7600100101") << 3 << 4 << QStringLiteral("3WEDH7600100101");
  QTest::newRow("Belto") << QStringLiteral("0TFDH7600100222") << 6 << 5 << QStringLiteral("0TFDH7600100222");
  QTest::newRow("Myrt") << QStringLiteral("47MDH7600100101") << 7 << 6 << QStringLiteral("47MDH7600100101");
  QTest::newRow("hub") << QStringLiteral("13UUG1R00400170") << 0 << 0 << QString();
  QTest::newRow("second-generation hub") << QStringLiteral("13UUG1R00400171") << 4 << 0 << QString();
  QTest::newRow("Fennet") << QStringLiteral("15FDH7600100101") << 5 << 0 << QString();
  QTest::newRow("above 7") << QStringLiteral("15FDH7600100102") << 8 << 0 << QString();
}

void TestLidarObjManager::modelRule() {
  QFETCH(QString, code);
  QFETCH(int, model_code);
  QFETCH(int, type);
  QFETCH(QString, name);
  // Left without a value on purpose of the check below: ModelOf has to write the type even when it
  // returns false, since the rows without a model compare it with 0.
  LidarObjManager::LidarObjType t;
  QString n;
  QCOMPARE(LidarObjManager::ModelOf(code, model_code, t, n), type != 0);
  QCOMPARE(int(t), type);
  QCOMPARE(n, name);
  // The same through a live sensor.
  SetProxies({{code, uint32_t(model_code)}});
  // Without this relay the rows that have a model would find none, because a new sensor gets its
  // model only after a relay.
  Relay({{code, Param(3)}});
  const QMap<QString, Info> infos = Infos();
  QCOMPARE(infos.size(), type != 0 ? 1 : 0);
  if (type != 0) {
    QCOMPARE(int(infos.value(name).type), type);
    QVERIFY(Same(infos.value(name).param, Param(3)));
  }
}

void TestLidarObjManager::trimmoHeadsShareOneModel() {
  // The heads are written out of order, but the map sorts them by code, so kHead1 comes first and
  // its Param(10) becomes the parameters of the shared model.
  SetProxies({{kHead3, 1}, {kHead1, 1}, {kHead2, 1}});
  Relay({{kHead1, Param(10)}, {kHead2, Param(20)}, {kHead3, Param(30)}});
  const QMap<QString, Info> infos = Infos();
  QCOMPARE(infos.keys(), QStringList{kTrimmo});
  QCOMPARE(int(infos.value(kTrimmo).type), int(LidarObjManager::kLidarObjTrimmo));
  QVERIFY(Same(infos.value(kTrimmo).param, Param(10)));  // the first head in code order
  // The code map leads from the first 14 characters of a code to the model name, which gives three
  // heads a single entry. The extra parentheses keep the commas inside the braces from splitting
  // the macro's arguments.
  QCOMPARE(registry_->CodeMap(), (QMap<QString, QString>{{kHead1.left(14), kTrimmo}}));
}

void TestLidarObjManager::modelsNeedTheExtrinsicRelay() {
  // Created after init() has run, so the signal from emptying the sensors is not counted. The
  // counts below add up: 1 for the new sensor, then 2 more from the relay, which makes 3.
  QSignalSpy changed(registry_.get(), &LidarObjManager::MsgObjChanged);
  SetProxies({{QStringLiteral("0TFDH7600100101"), 6}});
  QCOMPARE(changed.count(), 1);
  QVERIFY(Infos().isEmpty());  // built after the last relay: no model yet
  Relay({{QStringLiteral("0TFDH7600100101"), Param(1)}});
  QCOMPARE(changed.count(), 3);  // the relay rebuilds (once) and refreshes (twice)
  QCOMPARE(Infos().keys(), QStringList{QStringLiteral("0TFDH7600100101")});

  // A sensor that joins later waits for the next relay; the one that had it keeps its model.
  SetProxies({{QStringLiteral("0TFDH7600100101"), 6}, {QStringLiteral("0TFDH7600100102"), 6}});
  QCOMPARE(Infos().keys(), QStringList{QStringLiteral("0TFDH7600100101")});
  // This relay names only the new sensor. The first one keeps its model although its code is
  // missing here.
  Relay({{QStringLiteral("0TFDH7600100102"), Param(2)}});
  QCOMPARE(Infos().size(), 2);
  QVERIFY(Same(Infos().value(QStringLiteral("0TFDH7600100102")).param, Param(2)));

  // An empty source still announces.
  changed.clear();
  SetProxies({});
  QCOMPARE(changed.count(), 1);
  QVERIFY(Infos().isEmpty());
  QVERIFY(registry_->CodeMap().isEmpty());
}

void TestLidarObjManager::hiddenSensorsHaveNoModel() {
  const QString a = QStringLiteral("0TFDH7600100101"), b = QStringLiteral("3WEDH7600100101");
  SetProxies({{a, 6}, {b, 3}});
  Relay({{a, Param(1)}, {b, Param(2)}});
  QCOMPARE(Infos().size(), 2);
  // Setting the flag sends no signal. The registry notices it at the next rebuild, which the
  // signal on the next line starts.
  Fake(*proxies_, a)->points_enabled_ = false;  // hidden in the device panel, then announced
  emit proxies_->MsgLidarProxyChanged();
  QCOMPARE(Infos().keys(), QStringList{b});
  Fake(*proxies_, a)->points_enabled_ = true;
  emit proxies_->MsgLidarProxyChanged();
  // The model returns without another relay, so hiding a sensor does not cost it the extrinsics it
  // already had.
  QCOMPARE(Infos().keys(), (QStringList{a, b}));
  // The extrinsic refresh does not consult the flags, but needs an entry to update.
  Fake(*proxies_, a)->points_enabled_ = false;
  Relay({{a, Param(5)}, {b, Param(6)}});
  // The relay's rebuild drops the hidden sensor, and the refresh then finds no entry for it. A
  // refresh changes existing entries and does not create any.
  QCOMPARE(Infos().keys(), QStringList{b});
  QVERIFY(Same(Infos().value(b).param, Param(6)));
}

void TestLidarObjManager::unmodelledSensorsAreLeftOut() {
  SetProxies({{QStringLiteral("13UUG1R00400170"), 0}, {QStringLiteral("13UUG1R00400171"), 4},
              {QStringLiteral("15FDH7600100101"), 5}, {QStringLiteral("0TFDH7600100101"), 7}});
  // The relay is empty, yet the sensor with model code 7 has its model afterwards. Model codes 0,
  // 4 and 5 leave neither a model nor a code-map entry.
  Relay({});
  QCOMPARE(Infos().keys(), QStringList{QStringLiteral("0TFDH7600100101")});
  QCOMPARE(registry_->CodeMap().size(), 1);
}

void TestLidarObjManager::parameterUpdates() {
  const QString belto = QStringLiteral("0TFDH7600100222");
  SetProxies({{kHead1, 1}, {kHead2, 1}, {kHead3, 1}, {belto, 6}});
  Relay({{kHead1, Param(1)}, {kHead2, Param(2)}, {kHead3, Param(3)}, {belto, Param(4)}});
  QSignalSpy changed(registry_.get(), &LidarObjManager::MsgObjChanged);

  // Codes of no model change nothing and still announce once.
  const QMap<QString, Info> before = Infos();
  registry_->UpdateObjExternalParam({{QStringLiteral("9ZZZZ7600100101"), Param(50)}});
  QCOMPARE(changed.count(), 1);
  QCOMPARE(Infos().keys(), before.keys());
  QVERIFY(Same(Infos().value(belto).param, Param(4)));
  QVERIFY(Same(Infos().value(kTrimmo).param, Param(1)));

  // All three heads: the greatest code wins; the type stays.
  registry_->UpdateObjExternalParam({{kHead3, Param(33)}, {kHead1, Param(11)}, {kHead2, Param(22)}, {belto, Param(44)}});
  QCOMPARE(changed.count(), 2);
  QVERIFY(Same(Infos().value(kTrimmo).param, Param(33)));
  QCOMPARE(int(Infos().value(kTrimmo).type), int(LidarObjManager::kLidarObjTrimmo));
  QVERIFY(Same(Infos().value(belto).param, Param(44)));

  // A head's code alone reaches the shared model too; the next rebuild takes the proxies' values again.
  registry_->UpdateObjExternalParam({{kHead2, Param(7)}});
  QVERIFY(Same(Infos().value(kTrimmo).param, Param(7)));
  // UpdateObjExternalParam changes the registry's entries but not the proxies, so this rebuild
  // brings back Param(1) of the first head.
  emit proxies_->MsgLidarProxyChanged();
  QVERIFY(Same(Infos().value(kTrimmo).param, Param(1)));
}

void TestLidarObjManager::sharedPrefixOfOtherModels() {
  // Two Belto sensors whose codes share their first 14 characters: two models, one code-map entry.
  const QString a = QStringLiteral("0TFDH760010010A"), b = QStringLiteral("0TFDH760010010B");
  SetProxies({{a, 6}, {b, 6}});
  Relay({{a, Param(1)}, {b, Param(2)}});
  QCOMPARE(Infos().keys(), (QStringList{a, b}));
  QVERIFY(Same(Infos().value(b).param, Param(2)));
  // The first sensor in code order takes the entry for the shared prefix. Updates look up their
  // model by that prefix, which is why the one for b below arrives at a.
  QCOMPARE(registry_->CodeMap(), (QMap<QString, QString>{{a.left(14), a}}));
  registry_->UpdateObjExternalParam({{b, Param(9)}});
  QVERIFY(Same(Infos().value(a).param, Param(9)));
  QVERIFY(Same(Infos().value(b).param, Param(2)));
}

void TestLidarObjManager::playbackRebuild() {
  // Live entries first; the playback rebuild replaces them.
  SetProxies({{QStringLiteral("0TFDH7600100101"), 6}});
  Relay({{QStringLiteral("0TFDH7600100101"), Param(1)}});
  QCOMPARE(Infos().size(), 1);

  // In each device the third value is its position in the list, the fourth its model code, and the
  // last six are roll, pitch, yaw, x, y and z.
  pbfix::Device head1{"1TVDH7600100101", "", 0, 1, 1, 1, 2, 3, 0.5f, 0.25f, 1.5f};
  pbfix::Device head2{"1TVDH7600100102", "", 1, 1, 1, 9, 9, 9, 9, 9, 9};
  pbfix::Device essal{"3WEDH7600100101", "", 2, 3, 0, -5, 0, 90, -1, 2, 0.75f};
  pbfix::Device hub{"13UUG1R00400170", "", 3, 0, 1, 0, 0, 0, 0, 0, 0};
  pbfix::Device belto{"0TFDH760010022", "", 4, 6, 1, 0, 0, 0, 3, 0, 1};
  QByteArray bytes = model_test::Recording({head1, head2, essal, hub, belto});
  // The device records start at byte 29 and take 59 bytes each, so the record at position 4 starts
  // at 29 + 236 = 265. Its code has 14 characters; bytes 279 and 280 extend it to 16, which fills
  // the field and leaves no terminator to stop at.
  bytes[29 + 4 * 59 + 14] = 'Q';  // the last device's code field: 16 characters, no zero byte
  bytes[29 + 4 * 59 + 15] = 'R';
  QSignalSpy changed(registry_.get(), &LidarObjManager::MsgObjChanged);
  QVERIFY(sources_->Load(dir_.filePath(QStringLiteral("models.tvk")), bytes));
  QCOMPARE(changed.count(), 1);
  QMap<QString, Info> infos = Infos();
  const QString belto16 = QStringLiteral("0TFDH760010022QR");
  // Five devices give three models: the two heads share one and the hub has none. The keys come
  // out in code order.
  QCOMPARE(infos.keys(), (QStringList{belto16, kTrimmo, QStringLiteral("3WEDH7600100101")}));
  QVERIFY(Same(infos.value(kTrimmo).param, (LidarExternalParam{1, 2, 3, 0.5f, 0.25f, 1.5f})));
  QVERIFY(Same(infos.value(QStringLiteral("3WEDH7600100101")).param, (LidarExternalParam{-5, 0, 90, -1, 2, 0.75f})));
  QCOMPARE(int(infos.value(belto16).type), int(LidarObjManager::kLidarObjBelto));

  // A device hidden in the recording-device tree leaves; shown again, it comes back.
  player_->SetLidarPclVisible(0, false);
  // The shared model stays as long as one head is visible. With device 0 hidden, the second head
  // is the first one left and supplies its nines.
  QVERIFY(Same(Infos().value(kTrimmo).param, (LidarExternalParam{9, 9, 9, 9, 9, 9})));
  player_->SetLidarPclVisible(2, false);
  QVERIFY(!Infos().contains(QStringLiteral("3WEDH7600100101")));
  player_->SetLidarPclVisible(2, true);
  player_->SetLidarPclVisible(0, true);
  QCOMPARE(Infos().size(), 3);
  // One signal from loading and one from each of the four visibility calls.
  QCOMPARE(changed.count(), 5);

  // A live rebuild replaces the playback entries again.
  emit proxies_->MsgLidarProxyChanged();
  // The live sensor from the start of the test is still there with its relayed extrinsics, so no
  // new relay is needed.
  QCOMPARE(Infos().keys(), QStringList{QStringLiteral("0TFDH7600100101")});
}

void TestLidarObjManager::importersByType() {
  // model_files_ is still null here, and the registry asks for it at each call, so no type has an
  // importer yet.
  for (int t = 0; t <= 7; ++t) QVERIFY(registry_->GetLidarObjImporter(LidarObjManager::LidarObjType(t)) == nullptr);
  LidarObjIniter initer;
  model_files_ = &initer;
  QVERIFY(registry_->GetLidarObjImporter(LidarObjManager::kLidarObjNone) == nullptr);
  QVERIFY(registry_->GetLidarObjImporter(LidarObjManager::LidarObjType(7)) == nullptr);
  QVERIFY(registry_->GetLidarObjImporter(LidarObjManager::LidarObjType(-1)) == nullptr);
  // Type 0 means no model, so the importers are numbered one lower than the types: type 5 uses
  // importer 4.
  for (int t = 1; t <= 6; ++t)
    QCOMPARE(registry_->GetLidarObjImporter(LidarObjManager::LidarObjType(t)), initer.GetImporter(t - 1));
  // The importer set is a local object, so the registry must not find its address after this
  // function ends.
  model_files_ = nullptr;
}

QTEST_MAIN(TestLidarObjManager)
#include "test_lidar_obj_manager.moc"
