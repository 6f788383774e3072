// The recording-device tree: rows built from the recording's device records (hubs, groups of heads,
// sensors), their texts and order, the eye check boxes and the texts of the information label.
#include <QCheckBox>
#include <QLabel>
#include <QTreeWidget>
#include <QTest>
#include <cstring>

#include "app/viewer_core.h"
#include "ui/tvk_manager_window.h"

// Lets the record be stored in test data columns; a QList of it is then accepted as well. It has
// to stand outside the unnamed namespace and before the first column that uses the type.
Q_DECLARE_METATYPE(Tvk11DeviceInfo)

namespace {
// Builds one device record as a recording would hold it. An empty hub string means the sensor was
// connected without a hub; index and type are narrowed to one byte, so they must lie in 0 to 255.
Tvk11DeviceInfo Record(const char* serial, const char* hub, int index, int type) {
  Tvk11DeviceInfo r;
  // Fields not set below are then zero instead of stack leftovers, which keeps the rows the same
  // from run to run.
  std::memset(&r, 0, sizeof(r));
  // qstrncpy cuts a text that is too long and still ends it with a zero, so the field can be read
  // as a C string.
  qstrncpy(r.broadcast_code, serial, sizeof(r.broadcast_code));
  qstrncpy(r.hub_broadcast_code, hub, sizeof(r.hub_broadcast_code));
  r.device_index = uint8_t(index);
  r.device_type = uint8_t(type);
  return r;
}

// Stands in for the player: it supplies the records and notes what the window asks for. The
// functions from Access() hold this object's address, so each test declares the player before the
// window and it is destroyed after it.
struct FakePlayer {
  QList<Tvk11DeviceInfo> records;
  QList<QPair<int, bool>> visible_calls;
  bool playing = false;
  int recomputes = 0;
  std::shared_ptr<TvkPlayerAccess> Access() {
    auto a = std::make_shared<TvkPlayerAccess>();
    // Copies the list at the time of the call, so a repeated fill reads the current records.
    a->device_list = [this](QList<Tvk11DeviceInfo>& l) { l = records; };
    a->set_visible = [this](int i, bool v) { visible_calls << qMakePair(i, v); };
    // Read at each call, which lets a test switch to playing after the window exists.
    a->is_playing = [this] { return playing; };
    a->recompute = [this] { ++recomputes; };
    return a;
  }
};

// "text (type)" of every row, indented by depth.
QStringList Describe(TvkManagerWindow& w) {
  QStringList out;
  // A std::function, because the lambda calls itself and needs a name with a known type to
  // capture.
  std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
    // An item without a row widget is written as "<no row>", so it shows up as a text difference
    // and not as a crash.
    TvkDeviceItemWidget* row = w.RowOf(item);
    out << QString(depth * 2, ' ') + (row ? row->IdLabel()->text() + " (" + row->TypeLabel()->text() + ")"
                                          : QString("<no row>"));
    for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), depth + 1);
  };
  for (int i = 0; i < w.Tree()->topLevelItemCount(); ++i) walk(w.Tree()->topLevelItem(i), 0);
  return out;
}
}  // namespace

class TestTvkManager : public QObject {
  Q_OBJECT
 private slots:
  void tree_data() {
    QTest::addColumn<QList<Tvk11DeviceInfo>>("records");
    QTest::addColumn<QStringList>("rows");
    // Fed in the order 3, 1, 2. Serials that differ in the last character come under one group row
    // with X in that place, sorted by serial.
    QTest::newRow("three heads, no hub")
        << QList<Tvk11DeviceInfo>{Record("1HDDH3200100323", "", 2, 1), Record("1HDDH3200100321", "", 0, 1),
                                  Record("1HDDH3200100322", "", 1, 1)}
        << QStringList{"1HDDH320010032X (Vesk)", "  1HDDH3200100321 (Vesk)", "  1HDDH3200100322 (Vesk)",
                       "  1HDDH3200100323 (Vesk)"};
    // The hub's children are sorted together, groups included: the Belto serial starts with 0 and
    // so stands before the group, which starts with 1.
    QTest::newRow("hub, group, sensors")
        << QList<Tvk11DeviceInfo>{Record("1HDDH3200100321", "HUB0000000001", 0, 1),
                                  Record("1HDDH3200100322", "HUB0000000001", 1, 1),
                                  Record("0TFDH7600100101", "HUB0000000001", 2, 6)}
        << QStringList{"HUB0000000001 (Hub)", "  0TFDH7600100101 (Belto)", "  1HDDH320010032X (Vesk)",
                       "    1HDDH3200100321 (Vesk)", "    1HDDH3200100322 (Vesk)"};
    // Unrelated serials get no group and stand at the top level. Type 5 still gets a row, with an
    // empty type text.
    QTest::newRow("single sensors, types")
        << QList<Tvk11DeviceInfo>{Record("3GGDJ1000100001", "", 0, 3), Record("2AAAA1000100009", "", 1, 2),
                                  Record("7MYRT0000000001", "", 2, 7), Record("5FENN0000000001", "", 3, 5)}
        << QStringList{"2AAAA1000100009 (Dravo)", "3GGDJ1000100001 (Essal)", "5FENN0000000001 ()",
                       "7MYRT0000000001 (Myrt)"};
    QTest::newRow("empty serial gets a row")
        << QList<Tvk11DeviceInfo>{Record("", "", 0, 6)} << QStringList{" (Belto)"};
    // A later record with the same serial takes over the first row (its index and type) and makes no group.
    QTest::newRow("same serial twice")
        << QList<Tvk11DeviceInfo>{Record("0TFDH7600100101", "", 0, 6), Record("0TFDH7600100101", "", 4, 7)}
        << QStringList{"0TFDH7600100101 (Myrt)"};
  }
  void tree() {
    QFETCH(QList<Tvk11DeviceInfo>, records);
    QFETCH(QStringList, rows);
    FakePlayer player;
    player.records = records;
    TvkManagerWindow w(player.Access(), nullptr, nullptr, nullptr);
    QCOMPARE(w.InfoLabel()->text(), QString("No tvk file loaded!"));
    QMetaObject::invokeMethod(&w, "MsgTvkInitPercentHandle", Q_ARG(int, 50));
    QCOMPARE(w.Tree()->topLevelItemCount(), 0);  // not yet complete
    QMetaObject::invokeMethod(&w, "MsgTvkInitPercentHandle", Q_ARG(int, 101));
    QCOMPARE(Describe(w), rows);
    // The label counts records, not rows: the hub case has 3 records and 5 rows, the repeated
    // serial 2 records and 1 row.
    QCOMPARE(w.InfoLabel()->text(), QString("Lidar count: %1").arg(records.size()));
    // Filling again (a repeated report) leaves one set of rows.
    QMetaObject::invokeMethod(&w, "MsgTvkInitPercentHandle", Q_ARG(int, 101));
    QCOMPARE(Describe(w), rows);
    // Row widgets are children of the viewport, so ones left from the first fill would be found
    // here even with their items gone. No event loop runs in between, so a widget merely queued
    // for deletion would count too.
    QCOMPARE(w.Tree()->viewport()->findChildren<TvkDeviceItemWidget*>().size(), rows.size());
  }

  void duplicate_serial_row_keeps_the_later_index() {
    FakePlayer player;
    // The first record names a hub and the second does not; the later one wins, so the sensor ends
    // up at the top level.
    player.records = {Record("0TFDH7600100101", "HUB0000000001", 0, 6), Record("0TFDH7600100101", "", 4, 6)};
    TvkManagerWindow w(player.Access(), nullptr, nullptr, nullptr);
    w.UpdateTvkDevice();
    // The hub row no sensor needs any more is not kept.
    QCOMPARE(w.Tree()->viewport()->findChildren<TvkDeviceItemWidget*>().size(), 1);
    TvkDeviceItemWidget* sensor = w.RowOf(w.Tree()->topLevelItem(0));
    QVERIFY(sensor);
    QCOMPARE(sensor->LidarIndex(), 4);
    sensor->ShowCheckBox()->click();
    // The box starts checked, so one click hides the sensor, and the call must carry index 4 from
    // the later record, not 0.
    QCOMPARE(player.visible_calls, (QList<QPair<int, bool>>{{4, false}}));
  }

  void group_eye_hides_its_sensors() {
    FakePlayer player;
    // Indexes 3 and 5 differ from the positions 0 and 1 in the list, so a mix-up of the two would
    // show in the calls.
    player.records = {Record("1HDDH3200100321", "", 3, 1), Record("1HDDH3200100322", "", 5, 1)};
    TvkManagerWindow w(player.Access(), nullptr, nullptr, nullptr);
    w.UpdateTvkDevice();
    QTreeWidgetItem* group_item = w.Tree()->topLevelItem(0);
    TvkDeviceItemWidget* group = w.RowOf(group_item);
    QCOMPARE(group->Children().size(), 2);
    QVERIFY(group->ShowCheckBox()->isChecked());
    // Paused: each sensor hidden, boxes unchecked, one redraw.
    group->ShowCheckBox()->click();
    QCOMPARE(player.visible_calls, (QList<QPair<int, bool>>{{3, false}, {5, false}}));
    for (int i = 0; i < 2; ++i) QVERIFY(!w.RowOf(group_item->child(i))->ShowCheckBox()->isChecked());
    QCOMPARE(player.recomputes, 1);
    // Playing: no redraw.
    player.playing = true;
    group->ShowCheckBox()->click();
    // The second click shows both sensors again, which makes 2 + 2 calls, while the redraw count
    // stays at the one from the paused click.
    QCOMPARE(player.visible_calls.size(), 4);
    QCOMPARE(player.recomputes, 1);
  }

  void recording_locks_the_eyes() {
    FakePlayer player;
    player.records = {Record("0TFDH7600100101", "", 0, 6)};
    TvkManagerWindow w(player.Access(), nullptr, nullptr, nullptr);
    w.UpdateTvkDevice();
    TvkDeviceItemWidget* row = w.RowOf(w.Tree()->topLevelItem(0));
    QMetaObject::invokeMethod(row, "MsgRecordStatusChangedHandle", Q_ARG(bool, true));
    QVERIFY(!row->ShowCheckBox()->isEnabled());
    QMetaObject::invokeMethod(row, "MsgRecordStatusChangedHandle", Q_ARG(bool, false));
    QVERIFY(row->ShowCheckBox()->isEnabled());
  }

  void leaving_playback_empties_the_tree_data() {
    QTest::addColumn<int>("mode");
    for (int m : {0, 1, 3, 4}) QTest::newRow(qPrintable(QString("mode %1").arg(m))) << m;
  }
  void leaving_playback_empties_the_tree() {
    QFETCH(int, mode);
    FakePlayer player;
    player.records = {Record("0TFDH7600100101", "", 0, 6), Record("0TFDH7600100102", "", 1, 6)};
    ViewerCore core{ViewerCore::Bare{}};
    // The window learns of play mode changes through the core, which is declared first so that it
    // is still there when the window is destroyed.
    TvkManagerWindow w(player.Access(), nullptr, nullptr, &core);
    w.UpdateTvkDevice();
    QCOMPARE(w.InfoLabel()->text(), QString("Lidar count: 2"));
    core.SetPclPlayMode(CoreServices::kPlayRecording);
    // One top-level item for two records, because the serials differ just in the last character
    // and share a group. Entering playback must leave the tree filled.
    QCOMPARE(w.Tree()->topLevelItemCount(), 1);
    core.SetPclPlayMode(mode);
    QCOMPARE(w.Tree()->topLevelItemCount(), 0);
    // Two exclamation marks, while a newly made window shows the text with one; the comparison is
    // exact.
    QCOMPARE(w.InfoLabel()->text(), QString("No tvk file loaded!!"));
  }

  void form() {
    FakePlayer player;
    TvkManagerWindow w(player.Access(), nullptr, nullptr, nullptr);
    QCOMPARE(w.objectName(), QString("tvk_manager_window"));
    QVERIFY(w.Tree()->isHeaderHidden());
    QCOMPARE(w.sizeHint().height(), 300);
    // A row can be built by itself, without a tree or a manager window.
    TvkDeviceItemWidget row("X", kLidarTypeBelto, player.Access(), nullptr);
    QCOMPARE(row.ShowCheckBox()->width(), 30);
    QVERIFY(row.ShowCheckBox()->isChecked());
    QCOMPARE(row.TypeLabel()->text(), QString("Belto"));
  }
};

// Creates the application object that widgets need and runs the private slots. The .moc include
// after it is required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestTvkManager)
#include "test_tvk_manager.moc"
