// The reset dialog with its own SDK client against simulated sensors inside the private network namespace,
// which has no default route (so no multicast route either): the channel is opened on the adapter selected
// in the main window, Search lists the simulated sensors and a reset reaches the ticked one only; a channel
// that cannot be opened is said in the dialog with the system's reason, and the next search on a usable
// adapter opens it.
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <memory>

#include "app/viewer_core.h"
#include "protocol/sdk/sdk_commands.h"
#include "sim_network.h"
#include "sim_sdk_sensor.h"
#include "support/netns/netns_fixture.h"
#include "support/netns/sim_rig.h"
#include "support/wait_until.h"
#include "ui/reset_device_dialog.h"
#include "reset_dialog_rows.h"

namespace {
const QString kBelto = QStringLiteral("0TFDH7600100456");
const QString kMyrt = QStringLiteral("1MYRT7600100101");

// Search as the user does it: the click, then the list the probe's end shows.
QStringList Search(ResetDeviceDialog& d) {
  QTest::mouseClick(d.SearchButton(), Qt::LeftButton);
  if (!d.ProbeTimer()->isActive()) return {QStringLiteral("the probe did not start")};
  if (!test_support::WaitUntil([&] { return !d.ProbeTimer()->isActive(); }, 3000))
    return {QStringLiteral("the probe did not end")};
  return ResetDialogRows(d.UnresetList());
}
}  // namespace

class TestResetDialogNetns : public QObject {
  Q_OBJECT

  std::unique_ptr<ViewerCore> core_;
  std::unique_ptr<tavik_sim::SimRunner> sim_;
  tavik_sim::SimSdkSensor* belto_ = nullptr;
  tavik_sim::SimSdkSensor* myrt_ = nullptr;

 private slots:
  void initTestCase() {
    TVK_REQUIRE_NETNS();
    core_.reset(new ViewerCore(ViewerCore::Bare{}));
    sim_ = test_support::MakeSim();
    belto_ = sim_->Network()->AddSensor(test_support::SimSensor(10, kBelto, 6));
    myrt_ = sim_->Network()->AddSensor(test_support::SimSensor(11, kMyrt, 7));
    QVERIFY(sim_->Start());
    QVERIFY2(test_support::WaitUntil([&] { return sim_->Network()->ResetChannelOpen(); }, 3000),
             "the simulator's reset channel did not open");
  }
  void cleanupTestCase() {
    if (sim_) sim_->Stop();
    if (core_) core_->adapter_manager_ = nullptr;
  }

  void searchAndResetOnTheSelectedAdapter() {
    test_support::FixedAdapters adapters;  // tvk0, 192.0.2.1
    core_->adapter_manager_ = &adapters;
    ResetDeviceDialog d(ResetDeviceDialog::kOwnClient,
                        [this] { return ResetDeviceDialog::SelectedAdapterIp(core_->adapter_manager_); });
    d.show();
    QVERIFY2(d.ChannelLabel()->isHidden(), qPrintable(d.ChannelLabel()->text()));
    QCOMPARE(Search(d), QStringList({kBelto + "  BELTO", kMyrt + "  MYRT"}));
    const int belto_resets = belto_->ReceivedFor(sdk_cmd::kResetDevice).size();
    d.Candidates().value(kMyrt)->setChecked(true);
    QTest::mouseClick(d.ResetButton(), Qt::LeftButton);
    TVK_WAIT_COMPARE(d.ResetList()->count(), 1);
    QCOMPARE(ResetDialogRows(d.ResetList()), QStringList({kMyrt + "  MYRT 192.168.1.110"}));
    QCOMPARE(ResetDialogRows(d.UnresetList()), QStringList({kBelto + "  BELTO"}));
    // The request reached the chosen sensor with its code and the reset kind 1; the other one heard only that
    // request on the shared group (and did not answer it: its row stays on the left).
    const auto requests = myrt_->ReceivedFor(sdk_cmd::kResetDevice);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].channel, int(tavik_sim::SimReceived::kReset));
    QCOMPARE(requests[0].data, tavik_sim::CodeField(kMyrt) + QByteArray(1, '\x01'));
    for (const auto& r : belto_->ReceivedFor(sdk_cmd::kResetDevice).mid(belto_resets))
      QCOMPARE(r.data.left(16), tavik_sim::CodeField(kMyrt));
    d.hide();
    core_->adapter_manager_ = nullptr;
  }

  // An adapter address that no interface holds: the channel cannot send from it, and the system's reason is
  // shown in the dialog; after the user selects the sensor network's adapter, the next search moves the channel there.
  void channelThatCannotOpenIsSaidInTheWindow() {
    test_support::FixedAdapters gone(QStringLiteral("192.0.2.200"));
    core_->adapter_manager_ = &gone;
    ResetDeviceDialog d(ResetDeviceDialog::kOwnClient,
                        [this] { return ResetDeviceDialog::SelectedAdapterIp(core_->adapter_manager_); });
    d.show();
    QVERIFY(d.ChannelLabel()->isVisible());
    const QString said = d.ChannelLabel()->text();
    QVERIFY2(said.contains("192.0.2.200") && said.contains(QString::fromLocal8Bit(strerror(EADDRNOTAVAIL))),
             qPrintable(said));
    QVERIFY2(!said.contains("Unknown error"), qPrintable(said));
    QCOMPARE(d.ChannelLabel()->textFormat(), Qt::PlainText);
    QCOMPARE(Search(d), QStringList());
    QVERIFY(d.ChannelLabel()->isVisible());
    test_support::FixedAdapters adapters;
    core_->adapter_manager_ = &adapters;
    QCOMPARE(Search(d), QStringList({kBelto + "  BELTO", kMyrt + "  MYRT"}));
    QVERIFY(d.ChannelLabel()->isHidden());
    d.hide();
    core_->adapter_manager_ = nullptr;
  }

  // No adapter known (the system's choice): in a network without a default route the join fails, and the
  // dialog says so instead of "Unknown error".
  void noMulticastRouteWithoutAnAdapter() {
    core_->adapter_manager_ = nullptr;
    ResetDeviceDialog d(ResetDeviceDialog::kOwnClient,
                        [this] { return ResetDeviceDialog::SelectedAdapterIp(core_->adapter_manager_); });
    d.show();
    QVERIFY(d.ChannelLabel()->isVisible());
    const QString said = d.ChannelLabel()->text();
    QVERIFY2(said.contains("224.0.2.30") && said.contains(QString::fromLocal8Bit(strerror(ENODEV))), qPrintable(said));
  }
};

QTEST_MAIN(TestResetDialogNetns)
#include "test_reset_dialog_netns.moc"
