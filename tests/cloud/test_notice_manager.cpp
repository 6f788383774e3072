// The notice filter: disabled keys from the configuration, first arrival wins, updates after every fetch
// outcome, and the copy handed to the notification centre.
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include "base/config_manager.h"
#include "cloud/cloud_control_service_manager.h"
#include "cloud/notice_manager.h"

class TestNoticeManager : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir root_;
  std::unique_ptr<ConfigManager> config_;
  std::unique_ptr<CloudControlServiceManager> cloud_;  // without a service: it never fetches

 private slots:
  void initTestCase() {
    QDir().mkpath(root_.path() + "/data/config");
    {
      QSettings ini(root_.path() + "/data/config/Config.ini", QSettings::IniFormat);
      ini.setValue("disabled_notice/off", 1);
      ini.setValue("disabled_notice/Mixed", 0);  // the value is not looked at
    }
    config_.reset(new ConfigManager(root_.path()));
    cloud_.reset(new CloudControlServiceManager(CloudControlSettings()));
  }

  void disabledKeysComeFromTheConfiguration() {
    NoticeManager filter;
    QVERIFY(filter.DisabledKeys().isEmpty());
    filter.Init();
    QCOMPARE(filter.DisabledKeys(), QStringList({"Mixed", "off"}));
  }

  void addNotice_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("visible");
    QTest::newRow("plain") << "a" << true;
    QTest::newRow("disabled") << "off" << false;
    QTest::newRow("disabled, value 0") << "Mixed" << false;
    QTest::newRow("differs only in case") << "OFF" << true;
    QTest::newRow("other case of a key") << "mixed" << true;
  }
  void addNotice() {
    QFETCH(QString, key);
    QFETCH(bool, visible);
    NoticeManager filter;
    filter.Init();
    QSignalSpy updated(&filter, &NoticeManager::MsgUpdateNotice);
    QJsonObject first{{"title", "first"}};
    filter.AddNotice(key, first);
    QCOMPARE(updated.count(), 1);
    QVERIFY(filter.AllNotices().contains(key));
    NoticeMap shown;
    filter.GetVisibleNotices(shown);
    QCOMPARE(shown.contains(key), visible);
    // The same key again, other content: nothing changes, nothing is signalled.
    QJsonObject second{{"title", "second"}};
    filter.AddNotice(key, second);
    QCOMPARE(updated.count(), 1);
    QCOMPARE(filter.AllNotices().value(key).value("title").toString(), QStringLiteral("first"));
  }

  void emptyGroupShowsEverything() {
    NoticeManager filter;  // Init not called: no disabled key
    QJsonObject n;
    filter.AddNotice("off", n);
    NoticeMap shown{{"left over", {}}, {"zz", {}}};
    filter.GetVisibleNotices(shown);
    QCOMPARE(shown.keys(), QStringList({"off"}));
  }

  void everyFetchOutcomeBringsAnUpdate() {
    // Host not found or an unusable answer: the copied map is empty, the update still follows.
    NoticeManager filter;
    QSignalSpy updated(&filter, &NoticeManager::MsgUpdateNotice);
    emit cloud_->MsgInitAnnouncementFinished(kWebCommHostNotFound, kAnnouncementRead);
    emit cloud_->MsgInitAnnouncementFinished(kWebCommAnswered, kAnnouncementUnusable);
    QCOMPARE(updated.count(), 2);
    QVERIFY(filter.AllNotices().isEmpty());
  }
};

QTEST_GUILESS_MAIN(TestNoticeManager)
#include "test_notice_manager.moc"
