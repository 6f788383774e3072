// The firmware update window's rules, with simulated devices in the private network namespace: the rows of
// each mode, the file pickers' checks, the start checks and messages, and what each row shows for each
// result of an update.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "device/device_hub.h"
#include "firmware/update_firmware_list_item_widget.h"
#include "firmware/update_firmware_window.h"
#include "support/prompts/scripted_prompts.h"
#include "ui_update_firmware_window.h"
#include "update_rig.h"

using update_rig::Rig;

namespace {
const QString kBelto = QStringLiteral("3BELTO000000010");
const QString kFennet = QStringLiteral("5FENNET00000011");
const QString kCorra = QStringLiteral("0TFDH7600100113");
const QString kHub = QStringLiteral("13UUG1R00400170");

struct WindowCase {
  Rig rig;
  std::unique_ptr<UpdateFirmwareWindow> window;
  QStringList messages;  // "title: text"
  QStringList captions;
  QString answer;  // what the next file dialog returns
  ScriptedPrompts prompts;

  ~WindowCase() { window.reset(); }
  // A Belto, a Fennet and a Corra, connected, and the window built.
  bool StartThreeSensors() {
    rig.AddSensor(10, kBelto, 6);
    rig.AddSensor(11, kFennet, 5);
    rig.AddSensor(13, kCorra, 1);
    if (!rig.StartWith({kBelto, kFennet, kCorra})) return false;
    Build();
    return true;
  }
  void Build() {
    window.reset(new UpdateFirmwareWindow(rig.devices.get(), rig.module.get()));
    prompts.choose = [this](const ScriptedPrompts::Asked& asked) {
      captions << asked.title;
      return answer;
    };
    prompts.answer = [this](const ScriptedPrompts::Asked& asked) {
      messages << asked.title + ": " + asked.text;
      return QMessageBox::Yes;
    };
    window->RefreshDevice();
    window->UpdateDeviceInfo();
  }
  QStringList Codes() const {
    QStringList c;
    for (UpdateFirmwareListItem* r : window->Rows()) c << r->Code();
    return c;
  }
  UpdateFirmwareListItem* Row(const QString& code) const {
    for (UpdateFirmwareListItem* r : window->Rows())
      if (r->Code() == code) return r;
    return nullptr;
  }
  Ui_update_firmware_window* F() { return window->Form(); }
};

tavik_sim::SimUpdateScript Plain() { return update_rig::Updatable(); }
}  // namespace

class TestFirmwareWindowNetns : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (qgetenv("TVK_NETNS_INSIDE") != "1") QSKIP("needs the private network namespace (netns-run)");
  }

  // Directly connected sensors are listed under "Upgrade LiDAR", sorted by code, each "Ready......", ticked
  // and at 0; "Upgrade Hub" lists none of them.
  void rowsOfSensors() {
    WindowCase c;
    QVERIFY(c.StartThreeSensors());
    QCOMPARE(c.Codes(), (QStringList{kCorra, kBelto, kFennet}));
    QCOMPARE(c.Row(kCorra)->Form()->label_type->text(), QString("Corra"));
    QCOMPARE(c.Row(kBelto)->Form()->label_type->text(), QString("Belto"));
    QCOMPARE(c.Row(kFennet)->Form()->label_type->text(), QString("Fennet"));
    for (UpdateFirmwareListItem* r : c.window->Rows()) {
      QCOMPARE(r->Form()->label_sn_code->text(), r->Code());
      QCOMPARE(r->Form()->label_update_status->text(), QString("Ready......"));
      QCOMPARE(r->Form()->progressBar_update_percent->value(), 0);
      QVERIFY(r->IsUpdateChecked());
    }
    // Select All unticks every row; switching the mode rebuilds the list; new rows come ticked.
    c.F()->checkBox_select_all->click();
    QVERIFY(!c.Row(kBelto)->IsUpdateChecked());
    c.F()->comboBox_update_mode->setCurrentIndex(1);
    QVERIFY(c.Codes().isEmpty());
    c.F()->comboBox_update_mode->setCurrentIndex(0);
    QCOMPARE(c.Codes().size(), 3);
    QVERIFY(c.Row(kBelto)->IsUpdateChecked());
    QVERIFY(c.F()->checkBox_select_all->isChecked());
  }

  // Select All follows the rows: unticked as soon as one row is, ticked again once every row is; the rows keep
  // the ticks the user gave them.
  void selectAllFollowsRows() {
    WindowCase c;
    QVERIFY(c.StartThreeSensors());
    QCheckBox* all = c.F()->checkBox_select_all;
    QVERIFY(all->isChecked());
    c.Row(kBelto)->Form()->checkBox_is_update->click();
    QVERIFY(!all->isChecked());
    QVERIFY(c.Row(kCorra)->IsUpdateChecked());
    QVERIFY(c.Row(kFennet)->IsUpdateChecked());
    c.Row(kBelto)->Form()->checkBox_is_update->click();
    QVERIFY(all->isChecked());
    all->click();  // untick all
    QVERIFY(!all->isChecked());
    for (UpdateFirmwareListItem* r : c.window->Rows()) QVERIFY(!r->IsUpdateChecked());
    c.Row(kCorra)->Form()->checkBox_is_update->click();
    c.Row(kBelto)->Form()->checkBox_is_update->click();
    QVERIFY(!all->isChecked());
    c.Row(kFennet)->Form()->checkBox_is_update->click();
    QVERIFY(all->isChecked());
    // A rebuild that drops the only unticked row leaves every row ticked.
    c.Row(kFennet)->Form()->checkBox_is_update->click();
    QVERIFY(!all->isChecked());
    DeviceManager::ErrorCode e = DeviceManager::kErrorNone;
    QCOMPARE(c.rig.devices->RemoveDevice(kFennet, e), 1);  // MsgDeviceChanged rebuilds the list
    QCOMPARE(c.Codes(), (QStringList{kCorra, kBelto}));
    QVERIFY(all->isChecked());
  }

  // The file fields take no typing; each says that its "..." button chooses the file.
  void fileFieldsSayHowToChoose() {
    UpdateFirmwareWindow window(nullptr, nullptr);
    Ui_update_firmware_window* f = window.Form();
    const QList<QPair<QLineEdit*, QPushButton*>> rows = {
        {f->lineEdit_vf_firmware_path, f->pushButton_brown_vf_firmware_path},
        {f->lineEdit_vt_firmware_path, f->pushButton_brown_vt_firmware_path},
        {f->lineEdit_bf_firmware_path, f->pushButton_brown_bf_firmware_path},
        {f->lineEdit_belto_fw_path, f->pushButton_brown_belto_fw_path},
        {f->lineEdit_beltopro_fw_path, f->pushButton_brown_beltopro_fw_path},
        {f->lineEdit_hub_firmware_path, f->pushButton_brown_hub_firmware_path}};
    for (const auto& row : rows) {
      QVERIFY(row.first->isReadOnly());
      QCOMPARE(row.second->text(), QString("..."));
      QCOMPARE(row.first->placeholderText(), QString("Press \"...\" to choose the firmware file"));
      QVERIFY(row.first->toolTip().contains("\"...\""));
    }
  }

  // A hub's attached sensors are listed under "Upgrade LiDAR" (model from their proxies), the hub under
  // "Upgrade Hub".
  void rowsOfHub() {
    WindowCase c;
    QVector<tavik_sim::SimHubSlot> children(3);
    const QString codes[3] = {"1PQDH0000000002", "3ESAL0000000003", "1PQDH0000000001"};
    for (int i = 0; i < 3; ++i) {
      children[i].slot = uint8_t(i + 1);
      children[i].code = codes[i];
      children[i].lidar_type = codes[i].startsWith('3') ? 3 : 1;
    }
    c.rig.AddHub(12, kHub, children);
    QVERIFY(c.rig.Start(update_rig::FastTiming(), true));
    QVERIFY(c.rig.Connect(kHub));
    TVK_WAIT_VERIFY(c.rig.devices->GetHubPtr(kHub)->ChildCodes().size() == 3);
    TVK_WAIT_VERIFY(c.rig.proxies->GetLidarProxy(codes[1]) != nullptr);
    c.Build();
    QCOMPARE(c.Codes(), (QStringList{codes[2], codes[0], codes[1]}));
    QCOMPARE(c.Row(codes[1])->Form()->label_type->text(), QString("Essal"));
    QCOMPARE(c.Row(codes[0])->Form()->label_type->text(), QString("Corra"));
    QCOMPARE(c.Row(codes[0])->Form()->label_current_firmware_version->text(), QString("03.07.0302"));
    c.F()->comboBox_update_mode->setCurrentIndex(1);
    QCOMPARE(c.Codes(), QStringList{kHub});
    QCOMPARE(c.Row(kHub)->Form()->label_type->text(), QString("Hub"));
  }

  // Each picker checks its file for its model: accepted files show in the line edit and reach the module;
  // refused ones bring "Invalid firmware!" and change nothing; a cancelled dialog changes nothing.
  void pickers_data() {
    QTest::addColumn<QString>("picker");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("model");
    QTest::addColumn<QString>("file");  // classic:MODEL:VERSION, sdk:MODEL:VERSION, or empty (cancel)
    QTest::addColumn<bool>("accepted");
    QTest::newRow("Corra, VESK file") << "vf_firmware_path" << "CORRA Firmware File" << 1 << "classic:1:03.07.0012" << true;
    QTest::newRow("Essal picker, VESK file") << "vt_firmware_path" << "ESSAL Firmware File" << 3 << "classic:1:03.07.0012" << false;
    QTest::newRow("Dravo") << "bf_firmware_path" << "DRAVO Firmware File" << 2 << "classic:2:07.01.0001" << true;
    QTest::newRow("Hub") << "hub_firmware_path" << "HUB Firmware File" << 0 << "classic:0:08.03.0012" << true;
    QTest::newRow("Hub, major 07") << "hub_firmware_path" << "HUB Firmware File" << 0 << "classic:0:07.03.0012" << false;
    QTest::newRow("Belto") << "belto_fw_path" << "Belto Firmware File" << 6 << "sdk:6:10.03.0012" << true;
    QTest::newRow("Belto picker, Myrt file") << "belto_fw_path" << "Belto Firmware File" << 6 << "sdk:7:11.03.0012" << false;
    QTest::newRow("Myrt") << "beltopro_fw_path" << "MYRT Firmware File" << 7 << "sdk:7:11.03.0012" << true;
    QTest::newRow("Corra, SDK file") << "vf_firmware_path" << "CORRA Firmware File" << 1 << "sdk:6:10.03.0012" << false;
    QTest::newRow("cancelled") << "vf_firmware_path" << "CORRA Firmware File" << 1 << "" << false;
  }
  void pickers() {
    QFETCH(QString, picker);
    QFETCH(QString, caption);
    QFETCH(int, model);
    QFETCH(QString, file);
    QFETCH(bool, accepted);
    WindowCase c;
    QVERIFY(c.rig.Start());
    c.Build();
    auto* edit = c.window->findChild<QLineEdit*>("lineEdit_" + picker);
    auto* button = c.window->findChild<QPushButton*>("pushButton_brown_" + picker);
    QVERIFY(edit && button);
    edit->setText("previous");
    if (!file.isEmpty()) {
      const QStringList f = file.split(':');
      const QStringList v = f[2].split('.');
      const fwgen::Version ver{uint8_t(v[0].toInt()), uint8_t(v[1].toInt()), uint8_t(v[2].left(2).toInt()),
                               uint8_t(v[2].mid(2).toInt())};
      c.answer = f[0] == "classic" ? c.rig.Classic(f[1].toInt(), ver, 64) : c.rig.Sdk(f[1].toInt(), ver, 64);
    }
    button->click();
    QCOMPARE(c.captions, QStringList{caption});
    QCOMPARE(edit->text(), accepted ? c.answer : QString("previous"));
    QCOMPARE(c.rig.module->FirmwareFile(LidarType(model)), accepted ? c.answer : QString());
    const bool refused = !accepted && !file.isEmpty();
    QCOMPARE(c.messages, refused ? QStringList{"Error!: Invalid firmware!"} : QStringList());
  }

  // Start checks each ticked row, in list order, for a file of its model; a model that cannot be updated
  // here fails whatever is chosen; nothing ticked is a warning. Nothing starts after any of them.
  void startChecks() {
    WindowCase c;
    QVERIFY(c.StartThreeSensors());
    c.F()->lineEdit_belto_fw_path->setText("b.bin");
    c.F()->pushButton_start_update->click();
    QCOMPARE(c.messages.takeFirst(),
             QString("Error!: A Corra(%1) has been detected, but no corresponding firmware is selected!").arg(kCorra));
    c.F()->lineEdit_vf_firmware_path->setText("c.bin");
    c.F()->pushButton_start_update->click();
    QCOMPARE(c.messages.takeFirst(), QString("Error!: Abnormal devices have been detected!"));
    c.F()->checkBox_select_all->click();  // untick all
    c.F()->pushButton_start_update->click();
    QCOMPARE(c.messages.takeFirst(), QString("Warning!: No chosen device to upgrade!"));
    QVERIFY(!c.rig.module->IsPolling());
    QVERIFY(c.F()->pushButton_start_update->isEnabled());
    for (UpdateFirmwareListItem* r : c.window->Rows()) QVERIFY(!r->IsPolling());
    // The Download button opens only an https page that the configuration names.
    QList<QUrl> opened;
    c.window->GetDialogs().open_url = [&opened](const QUrl& u) {
      opened << u;
      return true;
    };
    c.F()->pushButton_download_firmware->click();
    QVERIFY(opened.isEmpty());
    QCOMPARE(c.messages.size(), 1);
    c.window->SetDownloadUrl(QUrl("https://firmware.example/download"));
    c.F()->pushButton_download_firmware->click();
    QCOMPARE(opened, QList<QUrl>{QUrl("https://firmware.example/download")});
  }

  // One start, four sensors, four outcomes: each row shows its result once and the window is idle again.
  void rowsShowEachResult() {
    WindowCase c;
    const QString codes[4] = {"3BELTO000000020", "3BELTO000000021", "3BELTO000000022", "3BELTO000000023"};
    tavik_sim::SimUpdateScript ok = Plain();
    tavik_sim::SimUpdateScript refused = Plain();
    refused.enter_codes = {1};
    tavik_sim::SimUpdateScript away = Plain();
    away.stays_away = true;
    tavik_sim::SimUpdateScript failed_away = Plain();
    failed_away.stays_away = true;
    failed_away.progress = {120};
    const tavik_sim::SimUpdateScript scripts[4] = {ok, refused, away, failed_away};
    for (int i = 0; i < 4; ++i) c.rig.AddSensor(20 + i, codes[i], 6, scripts[i]);
    UpdateTiming t = update_rig::FastTiming();
    t.looks = 20;
    QVERIFY(c.rig.Start(t));
    for (const QString& code : codes) QVERIFY(c.rig.Connect(code));
    c.Build();
    c.answer = c.rig.Sdk(6, fwgen::Version{10, 3, 0, 12}, 100);
    c.F()->pushButton_brown_belto_fw_path->click();
    QList<std::shared_ptr<QSignalSpy>> spies;
    for (const QString& code : codes)
      spies << std::make_shared<QSignalSpy>(c.Row(code), &UpdateFirmwareListItem::MsgUpdateFinished);
    c.F()->pushButton_start_update->click();
    QVERIFY(!c.F()->pushButton_start_update->isEnabled());
    QVERIFY(!c.F()->comboBox_update_mode->isEnabled());
    QCOMPARE(c.window->UnfinishedCount(), 4);
    QVERIFY(c.rig.WaitWhileUpdating(QStringLiteral("every row finished"), [&] { return c.window->UnfinishedCount() == 0; },
                                    {codes[0], codes[1], codes[2], codes[3]}));
    QVERIFY(c.F()->pushButton_start_update->isEnabled());
    QVERIFY(c.F()->comboBox_update_mode->isEnabled());
    const QString texts[4] = {"Upgrading succeed.", "Upgrading failed, please try again.",
                              "Upgrading succeed, but failed to reconnect.",
                              "Upgrading failed, please reconnect and try again."};
    const int bars[4] = {100, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
      UpdateFirmwareListItem* r = c.Row(codes[i]);
      QCOMPARE(r->Form()->label_update_status->text(), texts[i]);
      QCOMPARE(r->Form()->progressBar_update_percent->value(), bars[i]);
      QVERIFY(!r->IsPolling());
      QCOMPARE(spies[i]->count(), 1);
    }
    // A later refresh keeps the rows of devices still connected, with their results.
    c.window->RefreshDevice();
    QCOMPARE(c.Row(codes[0])->Form()->label_update_status->text(), texts[0]);
  }

  // A device that leaves the list while its row follows its update: the row goes and the window does not
  // wait for it.
  void rowOfDroppedDevice() {
    WindowCase c;
    c.rig.AddStuckSensor(10, kBelto);
    QVERIFY(c.rig.StartWith({kBelto}, Rig::StuckTiming()));
    c.Build();
    c.answer = c.rig.Sdk(6, fwgen::Version{10, 3, 0, 12}, 100);
    c.F()->pushButton_brown_belto_fw_path->click();
    c.F()->pushButton_start_update->click();
    QCOMPARE(c.window->UnfinishedCount(), 1);
    DeviceBase* d = c.rig.devices->GetDevicePtr(kBelto);
    TVK_WAIT_VERIFY(d->state_ == kDeviceStatusHeartbeatLost);
    DeviceManager::ErrorCode e = DeviceManager::kErrorNone;
    QCOMPARE(c.rig.devices->RemoveDevice(kBelto, e), 1);  // MsgDeviceChanged rebuilds the list
    QVERIFY(c.Codes().isEmpty());
    QCOMPARE(c.window->UnfinishedCount(), 0);
    QVERIFY(c.F()->pushButton_start_update->isEnabled());
  }
};

QTEST_MAIN(TestFirmwareWindowNetns)
#include "test_firmware_window_netns.moc"
