// The device panel with stand-in rows (no registry, no network): count line, the connect limits and their
// questions, bulk order, the playback interlock, the mode switch, sorting and the context menu.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QTest>
#include <memory>

#include "app/viewer_core.h"
#include "support/modal_watcher.h"
#include "ui/device/device_list_item_device_widget.h"
#include "ui/device/device_manager_window.h"
#include "ui/device/device_panel_services.h"

namespace {

// A row whose connect registers it with the panel's device count.
class FakeRow : public DeviceListItemDeviceWidget {
 public:
  // The row does not own the counter or the log. Both are members of the derived panel and are
  // gone before the base class deletes its child widgets, so a destructor here must not touch
  // them.
  FakeRow(const QString& id, int* registered, QStringList* log) : id_(id), registered_(registered), log_(log) {}
  // There is no check for an existing connection: a second call would count the row twice. The
  // panel has to skip connected rows itself, and the log shows whether it did.
  int ConnectDevice() override {
    *log_ << "connect " + id_;
    connected = true;
    ++*registered_;
    return 1;
  }
  int DisconnectDevice() override {
    *log_ << "disconnect " + id_;
    connected = false;
    --*registered_;
    return 1;
  }
  bool IsConnected() override { return connected; }
  bool IsWidgetLock() override { return locked; }
  int DeviceType() override { return 1; }
  QString DeviceId() override { return id_; }
  bool IsHeartBeatConnected() override { return connected; }
  bool connected = false;
  bool locked = false;

 private:
  QString id_;
  int* registered_;
  QStringList* log_;
};

// Replaces the registry's device count with a plain number that the rows and the tests both
// change, so a limit can be reached without devices.
class PanelUnderTest : public DeviceManagerWidget {
 public:
  explicit PanelUnderTest(DevicePanelServicesPtr services) : DeviceManagerWidget(std::move(services)) {}
  // May exceed the number of connected rows: tests raise it to stand for devices that have no row
  // in the tree.
  int registered = 0;
  QStringList log;

  QTreeWidget* Tree() { return findChild<QTreeWidget*>("treeWidget_device"); }
  QString CountLine() { return findChild<QLabel*>("label_lidar_count")->text(); }
  void Trigger(const char* action) { findChild<QAction*>(action)->trigger(); }
  // The item joins the tree before its widget is set, because a tree accepts an item widget just
  // for an item it holds. The tree then owns both. A row added as connected raises the counter
  // without a log entry, and the count line stays as it was until the panel refreshes it.
  FakeRow* Add(const QString& id, bool connected = false, int children = 0) {
    auto* item = new QTreeWidgetItem();
    Tree()->addTopLevelItem(item);
    auto* row = new FakeRow(id, &registered, &log);
    row->connected = connected;
    if (connected) ++registered;
    Tree()->setItemWidget(item, 0, row);
    for (int i = 0; i < children; ++i) item->addChild(new QTreeWidgetItem());
    return row;
  }
  QStringList Ids() {
    QStringList ids;
    for (int i = 0; i < RowCount(); ++i) ids << RowAt(i)->DeviceId();
    return ids;
  }

 protected:
  // The base constructor cannot reach this override, so the counter is not read before it is
  // initialised.
  int RegisteredDeviceCount() const override { return registered; }
};

}  // namespace

class TestDevicePanel : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this before each test function and each data row, so counters and rows do not
  // carry over. The core comes first because the services keep a raw pointer to it.
  void init() {
    core_.reset(new ViewerCore(ViewerCore::Bare{}));
    services_ = std::make_shared<DevicePanelServices>();
    services_->play_mode = core_.get();
    // Looks up the panel when called, not when stored. It must not run while the panel is being
    // constructed, since panel_ is still null then.
    services_->recompute_cur_pcl = [this]() {
      ++recomputes_;
      // A failure here leaves just the lambda; the test is marked as failed but runs on.
      QVERIFY(panel_->IsUpdateEnabled());  // the closing steps end with the recompute
    };
    recomputes_ = 0;
    panel_.reset(new PanelUnderTest(services_));
  }
  // Reverse order of init: the panel lets go of the shared services before the core they point to
  // is deleted.
  void cleanup() {
    panel_.reset();
    services_.reset();
    core_.reset();
  }

  void construction() {
    PanelUnderTest& p = *panel_;
    QCOMPARE(p.objectName(), QString("device_manager_window"));
    QCOMPARE(p.HubMode(), 0);
    QCOMPARE(p.DeviceLimit(), 27);
    QVERIFY(p.IsUpdateEnabled());
    QVERIFY(p.findChild<QRadioButton*>("radioButton_lidar")->isChecked());
    QCOMPARE(p.CountLine(), QString("Total: 0, Connected: 0, Disconnected: 0"));
    QCOMPARE(p.Tree()->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(p.ConnectContextAction()->text(), QString("Connect Device"));
    QCOMPARE(p.DisconnectContextAction()->text(), QString("Disconnect Device"));
    QStringList tips;
    // Separators become "|", so one comparison covers the order of the buttons and their grouping.
    for (QAction* a : p.findChild<QToolBar*>("toolBar")->actions())
      tips << (a->isSeparator() ? QString("|") : a->toolTip());
    QCOMPARE(tips, (QStringList{"Connect All", "Disconnect All", "|", "Pcl All Visible", "Pcl All Invisible",
                                "Sort All Devices"}));
  }

  void countLine() {
    PanelUnderTest& p = *panel_;
    p.Add("A", true);
    p.Add("B");
    p.Add("C", true);
    p.UpdateDeviceCount();
    QCOMPARE(p.CountLine(), QString("Total: 3, Connected: 2, Disconnected: 1"));
  }

  // Hub mode counts the child rows of connected hubs only.
  void countLineHubMode() {
    PanelUnderTest& p = *panel_;
    ModalWatcher boxes;
    QTest::mouseClick(p.findChild<QRadioButton*>("radioButton_hub"), Qt::LeftButton);
    QCOMPARE(p.HubMode(), 1);
    QCOMPARE(p.DeviceLimit(), 1);
    QCOMPARE(p.CountLine(), QString("Total: 0, Connected: 0, Disconnected: 0, Child: 0"));
    // Three of the five child rows belong to the connected hub, hence "Child: 3" below.
    p.Add("H1", true, 3);
    p.Add("H2", false, 2);
    p.UpdateDeviceCount();
    QCOMPARE(p.CountLine(), QString("Total: 2, Connected: 1, Disconnected: 1, Child: 3"));
    QVERIFY(boxes.seen.isEmpty());
  }

  void connectLimits_data() {
    QTest::addColumn<bool>("hub");
    QTest::addColumn<int>("already");  // devices registered by rows outside the tree
    QTest::addColumn<QStringList>("rows");  // "+X" connected, "X" unconnected
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("log");  // "?" marks a box
    // B is connected beforehand and is passed over, so it does not appear in the expected log.
    QTest::newRow("below the limit") << false << 0 << QStringList{"A", "+B", "C"} << int(QMessageBox::Yes)
                                     << QStringList{"connect A", "connect C"};
    // One Yes covers the rest of the run: the count goes 27, 28, 29 before A, B and C, yet the
    // question comes once.
    QTest::newRow("27 connected, yes") << false << 27 << QStringList{"A", "B", "C"} << int(QMessageBox::Yes)
                                       << QStringList{"?", "connect A", "connect B", "connect C"};
    QTest::newRow("27 connected, no") << false << 27 << QStringList{"A", "B", "C"} << int(QMessageBox::No)
                                      << QStringList{"?"};
    // The limit is tested before each row, not once at the start: 26 lets A through, A makes it
    // 27, and B needs the question.
    QTest::newRow("26 connected: question before the second")
        << false << 26 << QStringList{"A", "B"} << int(QMessageBox::Yes) << QStringList{"connect A", "?", "connect B"};
    // The hub limit is a refusal, not a question: H already fills the limit of 1, so G stays
    // unconnected although the prepared answer is Yes.
    QTest::newRow("hub connected") << true << 0 << QStringList{"+H", "G"} << int(QMessageBox::Yes) << QStringList{"?"};
  }
  void connectLimits() {
    QFETCH(bool, hub);
    QFETCH(int, already);
    QFETCH(QStringList, rows);
    QFETCH(int, answer);
    QFETCH(QStringList, log);
    PanelUnderTest& p = *panel_;
    ModalWatcher boxes{QMessageBox::StandardButton(answer)};
    // The mode is switched while the tree is empty. Later, the connected row would make the panel
    // refuse the switch, and an idle row would be removed by it.
    if (hub) QTest::mouseClick(p.findChild<QRadioButton*>("radioButton_hub"), Qt::LeftButton);
    for (const QString& r : rows) p.Add(r.mid(r.startsWith('+') ? 1 : 0), r.startsWith('+'));
    p.registered += already;
    p.log.clear();
    // The mark goes into the same log as the connects, so comparing one list also proves at which
    // point the box opened.
    boxes.WhileOpen([&p]() { p.log << "?"; });
    p.Trigger("actionConnectAll");
    QCOMPARE(p.log, log);
    // The closing steps run once per action, also when the answer was No or the hub limit stopped
    // it.
    QCOMPARE(recomputes_, 1);
    QVERIFY(p.IsUpdateEnabled());
    if (log.contains("?")) {
      QCOMPARE(boxes.seen.size(), 1);
      if (hub) {
        QCOMPARE(boxes.seen[0].title, QString("Error"));
        QCOMPARE(boxes.seen[0].text, QString("Cannot connect more than 1 hub!"));
        QCOMPARE(boxes.seen[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
      } else {
        QCOMPARE(boxes.seen[0].title, QString("Warning"));
        QCOMPARE(boxes.seen[0].text, QString("27 or more devices connected already, still want to connect?"));
        QCOMPARE(boxes.seen[0].buttons, QMessageBox::Yes | QMessageBox::No);
      }
    }
    // The count line was refreshed by the closing steps.
    int connected = 0;
    // Counted from the rows, because the counter includes devices without one: starting at 26, it
    // ends at 28 while the line must say 2. The comma in the pattern keeps 2 from matching 27.
    for (int i = 0; i < p.RowCount(); ++i) connected += p.RowAt(i)->IsConnected() ? 1 : 0;
    QVERIFY(p.CountLine().contains(QString("Connected: %1,").arg(connected)));
  }

  // A probe update that arrives while a question of Connect All is open changes no row.
  void probeUpdateHeldBackDuringAction() {
    PanelUnderTest& p = *panel_;
    p.Add("A");
    // Reaches the limit, so that Connect All opens its question before A.
    p.registered = 27;
    // No leaves A unconnected, so the later update is free to remove it; a connected row would
    // hide whether the update was applied.
    ModalWatcher boxes(QMessageBox::No);
    bool was_enabled = true;
    boxes.WhileOpen([&p, &was_enabled]() {
      was_enabled = p.IsUpdateEnabled();
      // Called by name on the same thread, the handler runs at once, while the question is still
      // open.
      QMetaObject::invokeMethod(&p, "MsgProbeUpdateHandle");  // no prober: an empty probe list
    });
    p.Trigger("actionConnectAll");
    QVERIFY(!was_enabled);
    QCOMPARE(p.Ids(), QStringList{"A"});
    QMetaObject::invokeMethod(&p, "MsgProbeUpdateHandle");  // now it applies
    QCOMPARE(p.RowCount(), 0);
  }

  // A mode click that arrives while Connect All waits in its question neither switches nor removes rows.
  void modeSwitchIgnoredDuringAction() {
    PanelUnderTest& p = *panel_;
    p.Add("A");
    p.Add("B");
    p.registered = 27;
    // Proves that the click reached the button; without it, a click lost behind the box would pass
    // as an ignored one.
    QSignalSpy clicks(p.findChild<QRadioButton*>("radioButton_hub"), &QRadioButton::clicked);
    ModalWatcher boxes{QMessageBox::Yes};
    boxes.WhileOpen([&p]() {
      // Takes away the usual reason for refusing a switch, which leaves the running action as what
      // holds it back.
      p.registered = 0;  // as if everything had been disconnected meanwhile
      QTest::mouseClick(p.findChild<QRadioButton*>("radioButton_hub"), Qt::LeftButton);
    });
    p.Trigger("actionConnectAll");
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(p.HubMode(), 0);
    QVERIFY(p.findChild<QRadioButton*>("radioButton_lidar")->isChecked());
    QCOMPARE(p.log, (QStringList{"connect A", "connect B"}));
    QCOMPARE(boxes.seen.size(), 1);
  }

  void disconnectAllFromTheLast() {
    PanelUnderTest& p = *panel_;
    p.Add("A", true);
    p.Add("B");
    p.Add("C", true);
    p.Trigger("actionDisconnectAll");
    // B was not connected and is skipped; the other two go from the bottom row up.
    QCOMPARE(p.log, (QStringList{"disconnect C", "disconnect A"}));
    QCOMPARE(p.CountLine(), QString("Total: 3, Connected: 0, Disconnected: 3"));
    QCOMPARE(recomputes_, 1);
  }

  void playbackInterlock_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("title");
    QTest::newRow("connect all") << "actionConnectAll" << "Warning!";
    QTest::newRow("disconnect all") << "actionDisconnectAll" << "Warning!";
    // This title has no exclamation mark, unlike the other three.
    QTest::newRow("connect selected") << "connect" << "Warning";
    QTest::newRow("disconnect selected") << "disconnect" << "Warning!";
  }
  void playbackInterlock() {
    QFETCH(QString, action);
    QFETCH(QString, title);
    PanelUnderTest& p = *panel_;
    core_->SetPclPlayMode(ViewerCore::kPlayRecording);
    services_->is_playing = []() { return true; };
    p.Add("A");
    p.Add("B", true);
    // Gives each context action a row it could act on, A to connect and B to disconnect, so an
    // empty log means a refusal and not a lack of work.
    p.Tree()->selectAll();
    ModalWatcher boxes;
    if (action == "connect")
      p.ConnectContextAction()->trigger();
    else if (action == "disconnect")
      p.DisconnectContextAction()->trigger();
    else
      p.Trigger(action.toLatin1().constData());
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].title, title);
    QCOMPARE(boxes.seen[0].text, QString("Please stop playback first!"));
    QVERIFY(p.log.isEmpty());
    // A refusal for playback skips the closing steps, whereas one for the connect limit still
    // recomputes once.
    QCOMPARE(recomputes_, 0);
  }

  void selectedRowsInSelectionOrder() {
    PanelUnderTest& p = *panel_;
    p.Add("A");
    p.Add("B");
    p.Add("C");
    // The third row is selected before the first, so tree order and selection order give different
    // logs.
    p.Tree()->topLevelItem(2)->setSelected(true);
    p.Tree()->topLevelItem(0)->setSelected(true);
    p.ConnectContextAction()->trigger();
    QCOMPARE(p.log, (QStringList{"connect C", "connect A"}));
    p.log.clear();
    // C stays connected but is no longer selected, so the disconnect must leave it alone.
    p.Tree()->topLevelItem(2)->setSelected(false);
    p.DisconnectContextAction()->trigger();
    QCOMPARE(p.log, QStringList{"disconnect A"});
  }

  void modeSwitchRefused() {
    PanelUnderTest& p = *panel_;
    p.Add("A", true);
    p.Add("B");
    ModalWatcher boxes;
    QTest::mouseClick(p.findChild<QRadioButton*>("radioButton_hub"), Qt::LeftButton);
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].title, QString("Warning!"));
    QCOMPARE(boxes.seen[0].text, QString("Please disconnect all devices first!"));
    // The click has already checked the hub button when the panel refuses, so the panel must set
    // the choice back.
    QVERIFY(p.findChild<QRadioButton*>("radioButton_lidar")->isChecked());
    QCOMPARE(p.HubMode(), 0);
    QCOMPARE(p.DeviceLimit(), 27);
    QCOMPARE(p.Ids(), (QStringList{"A", "B"}));
  }

  // A permitted switch removes every row that is neither connected nor locked.
  void modeSwitchRemovesIdleRows() {
    PanelUnderTest& p = *panel_;
    p.Add("A");
    // The lock alone keeps this idle row through the switch.
    p.Add("B")->locked = true;
    p.Add("C");
    ModalWatcher boxes;
    QTest::mouseClick(p.findChild<QRadioButton*>("radioButton_hub"), Qt::LeftButton);
    QCOMPARE(p.Ids(), QStringList{"B"});
    QCOMPARE(p.HubMode(), 1);
    QCOMPARE(p.CountLine(), QString("Total: 1, Connected: 0, Disconnected: 1, Child: 0"));
    QTest::mouseClick(p.findChild<QRadioButton*>("radioButton_hub"), Qt::LeftButton);  // same mode: nothing
    QCOMPARE(p.Ids(), QStringList{"B"});
    // B is registered nowhere, so the way back is allowed without a message, even with a row left
    // in the tree.
    QTest::mouseClick(p.findChild<QRadioButton*>("radioButton_lidar"), Qt::LeftButton);
    QCOMPARE(p.HubMode(), 0);
    QCOMPARE(p.DeviceLimit(), 27);
    QVERIFY(boxes.seen.isEmpty());
  }

  void sortKeepsRowsWithTheirItems() {
    PanelUnderTest& p = *panel_;
    p.Add("C");
    p.Add("A", false, 2);
    p.Add("B");
    p.Trigger("actionSortDevice");
    QCOMPARE(p.Ids(), (QStringList{"A", "B", "C"}));
    // A was added second with two child rows; finding them under the first item shows that the
    // children moved with their row.
    QCOMPARE(p.Tree()->topLevelItem(0)->childCount(), 2);
    // The row widget displays the device, so sorting must leave no key behind as item text.
    for (int i = 0; i < 3; ++i) QVERIFY(p.Tree()->topLevelItem(i)->text(0).isEmpty());
  }

  void contextMenu_data() {
    QTest::addColumn<QString>("selection");
    QTest::addColumn<bool>("menu");
    QTest::newRow("nothing selected") << "" << false;
    QTest::newRow("a child row selected") << "child" << false;
    QTest::newRow("top-level rows") << "rows" << true;
  }
  void contextMenu() {
    QFETCH(QString, selection);
    QFETCH(bool, menu);
    PanelUnderTest& p = *panel_;
    p.Add("A", false, 1);
    p.Add("B");
    if (selection == "child") {
      // B is selected as well, so this case shows that one child row in a mixed selection is
      // enough to suppress the menu.
      p.Tree()->topLevelItem(1)->setSelected(true);
      p.Tree()->topLevelItem(0)->child(0)->setSelected(true);
    } else if (selection == "rows") {
      // A is collapsed, so its child row is not part of this selection.
      p.Tree()->selectAll();
    }
    QStringList shown;
    // An open menu holds up the call below, so a timer running in the menu's event loop has to
    // read and close it. It must be started before the call. With no menu, the list stays empty.
    QTimer closer;
    closer.setInterval(5);
    connect(&closer, &QTimer::timeout, [&shown]() {
      if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        for (QAction* a : popup->actions()) shown << a->text();
        popup->close();
      }
    });
    closer.start();
    QMetaObject::invokeMethod(&p, "ShowDeviceManagerMenuHandle", Q_ARG(QPoint, QPoint(1, 1)));
    QCOMPARE(!shown.isEmpty(), menu);
    if (menu) QCOMPARE(shown, (QStringList{"Connect Device", "Disconnect Device"}));
  }

  void sizeHintFollowsTheScreen() {
    const QSize hint = panel_->sizeHint();
    QCOMPARE(hint.height(), 300);
    // The division comes first and drops the remainder: a width of 1920 gives 19 * 23 = 437, not
    // 441.
    QCOMPARE(hint.width(), QGuiApplication::primaryScreen()->availableGeometry().width() / 100 * 23);
  }

 private:
  // Declared in order of dependence, so destruction without cleanup would also remove the panel
  // first and the core last.
  std::unique_ptr<ViewerCore> core_;
  std::shared_ptr<DevicePanelServices> services_;  // shared by the panel and its rows
  std::unique_ptr<PanelUnderTest> panel_;
  int recomputes_ = 0;
};

QTEST_MAIN(TestDevicePanel)
#include "test_device_panel.moc"
