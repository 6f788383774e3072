// The play toolbar against the device registry: live sampling start and stop, the registry's stop request
// before a removal (which also ends a running recording with its naming), and the last device gone.
#include <QAction>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "app/viewer_core.h"
#include "base/self_adapt_buffer.h"
#include "compute/compute_pcl_module.h"
#include "device/device_manager.h"
#include "files/tvk/pcl_saver.h"
#include "support/prompts/scripted_prompts.h"
#include "support/wait_until.h"
#include "ui/pcl_play_toolbar.h"

class TestPlayToolbarLive : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (qgetenv("TVK_NETNS_INSIDE") != "1") QSKIP("needs the private network namespace (netns-run)");
  }

  void stopRequestEndsSamplingAndRecording() {
    ViewerCore core{ViewerCore::Bare{}};
    QTemporaryDir dir;
    PclSaver saver;
    saver.SetTvkSaveFilePath(dir.path());
    ComputePclModule compute(nullptr, &saver);
    DeviceManager registry;
    core.saver_ = &saver;
    core.compute_module_ = &compute;
    core.device_manager_ = &registry;
    PclPlayToolbar bar({&core, &core, &registry, &compute, nullptr, &saver});
    QStringList messages;
    int sample_results = 0;
    ScriptedPrompts prompts;
    prompts.answer = [&messages](const ScriptedPrompts::Asked& asked) {
      messages << asked.text;
      return QMessageBox::Yes;
    };
    prompts.save_file = dir.filePath("before removal.tvk");
    bar.GetDialogs().sample_result = [&sample_results](const QList<QString>&) { ++sample_results; };

    core.SetPclPlayMode(ViewerCore::kPlayLive);
    bar.SetPlayStatus(true);  // an empty registry starts without refusal
    QVERIFY(bar.IsPlaying());
    QVERIFY(registry.IsSample());
    QCOMPARE(sample_results, 0);
    bar.RecordAction()->trigger();
    TVK_WAIT_VERIFY(bar.IsRecording());  // once the recorder has created the file
    {
      QByteArray package(40, '\x01');
      package[0] = 0;
      SelfAdaptBuffer buffer;
      buffer.InputData(reinterpret_cast<const uint8_t*>(package.constData()), uint64_t(package.size()));
      saver.ClearLastFrame();
      saver.AddCurrentFrameData(&buffer);
      saver.SaveTvkFrame();
    }

    emit registry.MsgNeedStopSampling();
    QVERIFY(!bar.IsPlaying());
    QVERIFY(!registry.IsSample());
    TVK_WAIT_VERIFY(!bar.IsRecording());  // once the recorder has finished and named it
    QVERIFY(messages.isEmpty());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"before removal.tvk"});

    // A second request while stopped does nothing.
    emit registry.MsgNeedStopSampling();
    QVERIFY(!bar.IsPlaying());

    QVERIFY(bar.PlayAction()->isEnabled());
    emit registry.MsgDeviceChanged();  // no device left
    QVERIFY(!bar.PlayAction()->isEnabled());
    QVERIFY(!bar.RecordAction()->isEnabled());
    core.Shutdown();
  }
};

QTEST_MAIN(TestPlayToolbarLive)
#include "test_play_toolbar_live_netns.moc"
