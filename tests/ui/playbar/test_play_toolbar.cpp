// The play toolbar: enabled controls per play mode, the frame-time and speed choices, the time display of an
// opened recording and seeking, and recording with its naming flow through a real recorder writing into a
// temporary folder.
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QSlider>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <cstring>
#include <memory>

#include "app/viewer_core.h"
#include "base/self_adapt_buffer.h"
#include "compute/compute_pcl_module.h"
#include "files/playback/play_tasker.h"
#include "files/playback/zub_player.h"
#include "files/tvk/pcl_saver.h"
#include "support/prompts/scripted_prompts.h"
#include "support/wait_until.h"
#include "ui/pcl_play_toolbar.h"

namespace {
const QString kEmptyName = "Filename is empty, the .tvk file will be named by current date and time!";
const QString kRenameFailed = "Cannot open rename file, the .tvk file will be named by current date and time!";
const QRegularExpression kDateTimeTvk("^\\d{4}-\\d{2}-\\d{2} \\d{2}-\\d{2}-\\d{2}(_\\d+)?\\.tvk$");

// One fake package: device-index byte 0 and a few bytes of packet.
void FeedFrame(PclSaver& saver, uint8_t seed) {
  QByteArray package(40, '\0');
  for (int i = 1; i < package.size(); ++i) package[i] = char((i * 7 + seed) & 0xFF);
  SelfAdaptBuffer buffer;
  buffer.InputData(reinterpret_cast<const uint8_t*>(package.constData()), uint64_t(package.size()));
  saver.ClearLastFrame();
  saver.AddCurrentFrameData(&buffer);
  saver.SaveTvkFrame();
}

QStringList Entries(const QString& folder) { return QDir(folder).entryList(QDir::Files, QDir::Name); }

// The managers the toolbar uses (no device registry: nothing here opens a socket) and answers for its dialogs.
struct Rig {
  ViewerCore core{ViewerCore::Bare{}};
  QTemporaryDir dir;
  PclSaver saver;
  ComputePclModule compute{nullptr, &saver};
  ZubPlayer player;
  std::unique_ptr<PclPlayToolbar> bar;

  QStringList messages;  // texts of the boxes shown, in order
  QMessageBox::StandardButton notice_answer = QMessageBox::Yes;
  QString folder_answer;
  QString save_answer;
  QStringList save_requests;  // "caption|path|filter"
  ScriptedPrompts prompts;

  Rig() {
    core.saver_ = &saver;
    core.compute_module_ = &compute;
    core.player_ = &player;
    saver.SetTvkSaveFilePath(dir.path());
    bar.reset(new PclPlayToolbar({&core, &core, nullptr, &compute, &player, &saver}));
    prompts.answer = [this](const ScriptedPrompts::Asked& asked) {
      messages << asked.text;
      return asked.title == "Notice!" ? notice_answer : QMessageBox::Yes;
    };
    prompts.choose = [this](const ScriptedPrompts::Asked& asked) {
      if (asked.kind == ScriptedPrompts::Kind::kDirectory) return folder_answer;
      save_requests << QString("%1|%2|%3").arg(asked.title, asked.dir, asked.filter);
      return asked.parent == bar.get() ? save_answer : QString("wrong parent");
    };
    // Nothing listens to MsgRecordFilePathChanged here (as in the window today): a chosen record folder
    // reaches the recorder through the toolbar itself.
  }
  ~Rig() {
    bar.reset();
    core.Shutdown();
  }

  // A version 1.1 recording of `frames` frames written by the recorder, named "<dir>/play.tvk".
  QString WriteRecording(int frames) {
    Tvk11DeviceInfo device;
    std::memset(&device, 0, sizeof(device));
    qstrncpy(device.broadcast_code, "3MYRT0000000001", sizeof(device.broadcast_code));
    device.device_type = 7;
    saver.SetDeviceIndexList({device});
    if (saver.InitTvkFile() != 1) return QString();
    for (int i = 0; i < frames; ++i) FeedFrame(saver, uint8_t(i));
    saver.FinishTvkSaving();
    const QString path = dir.filePath("play.tvk");
    return saver.RenameTvkFile(path) == 1 ? path : QString();
  }

  // Opens a recording as the main window does and waits for the end of its indexing.
  bool OpenRecording(const QString& path) {
    if (!player.OpenFile(path)) return false;
    QSignalSpy indexed(&player, &ZubPlayer::MsgInitFilePercent);
    core.SetPclPlayMode(ViewerCore::kPlayRecording);
    return test_support::WaitWhileProgressing(
        [&indexed] {
          for (const QList<QVariant>& r : indexed)
            if (r.value(0).toInt() > 100 || r.value(0).toInt() < 0) return true;
          return false;
        },
        [&indexed] { return quint64(indexed.size()); });
  }
};
}  // namespace

// Play modes in order; -1 stands for the player's report that indexing failed, -2 for the last device removed
// (not reachable without a registry here, so not used).
using ModeEvents = QList<int>;
Q_DECLARE_METATYPE(ModeEvents)

class TestPlayToolbar : public QObject {
  Q_OBJECT

 private slots:
  void statesPerPlayMode_data() {
    QTest::addColumn<ModeEvents>("events");
    QTest::addColumn<bool>("play_record");
    QTest::addColumn<bool>("seek");
    QTest::addColumn<bool>("frame_time");
    QTest::addColumn<bool>("speed");
    QTest::addColumn<bool>("slider");
    QTest::newRow("construction") << ModeEvents{} << false << false << false << false << false;
    QTest::newRow("live") << ModeEvents{1} << true << false << true << false << false;
    QTest::newRow("recording opened") << ModeEvents{2} << true << true << true << true << true;
    QTest::newRow("indexing failed") << ModeEvents{2, -1} << false << false << false << false << false;
    QTest::newRow("csv file") << ModeEvents{2, 3} << false << false << false << false << false;
    QTest::newRow("las file keeps live") << ModeEvents{1, 4} << true << false << true << false << false;
    QTest::newRow("nothing keeps playback") << ModeEvents{2, 0} << true << true << true << true << true;
    QTest::newRow("live after playback") << ModeEvents{2, 1} << true << false << true << false << false;
  }
  void statesPerPlayMode() {
    QFETCH(ModeEvents, events);
    QFETCH(bool, play_record);
    QFETCH(bool, seek);
    QFETCH(bool, frame_time);
    QFETCH(bool, speed);
    QFETCH(bool, slider);
    Rig rig;
    PclPlayToolbar& bar = *rig.bar;
    for (int e : events) {
      if (e == -1)
        bar.MsgInitZubFilePercentHandle(-1);
      else
        rig.core.SetPclPlayMode(e);
    }
    QCOMPARE(bar.PlayAction()->isEnabled(), play_record);
    QCOMPARE(bar.RecordAction()->isEnabled(), play_record);
    for (QAction* a : {bar.GotoStartAction(), bar.SeekBackAction(), bar.SeekForwardAction(), bar.GotoEndAction()})
      QCOMPARE(a->isEnabled(), seek);
    QCOMPARE(bar.FrameTimeCombo()->isEnabled(), frame_time);
    QCOMPARE(bar.SpeedCombo()->isEnabled(), speed);
    QCOMPARE(bar.FrameSlider()->isEnabled(), slider);
    QVERIFY(!bar.IsPlaying());
    QVERIFY(!bar.IsRecording());
  }

  void formAndActions() {
    Rig rig;
    PclPlayToolbar& bar = *rig.bar;
    QStringList texts;
    for (QAction* a : bar.actions())
      if (!a->text().isEmpty()) texts << a->text();
    QCOMPARE(texts, (QStringList{"Goto Start", "Seek Back", "Play", "Seek Forward", "Goto End", "Record"}));
    QCOMPARE(bar.PlayAction()->shortcut(), QKeySequence(Qt::Key_Space));
    QVERIFY(!bar.PlayAction()->icon().isNull());
    QCOMPARE(bar.TimeLabel()->text(), QString("00:00:00/00:00:00"));
    QCOMPARE(bar.FrameTimeCombo()->currentText(), QString("100ms"));
    QCOMPARE(bar.SpeedCombo()->currentText(), QString("1.0x"));
    QCOMPARE(bar.FrameTimeCombo()->count(), 5);
    QCOMPARE(bar.SpeedCombo()->count(), 4);
    QCOMPARE(bar.FrameWindow(), 2);
    QCOMPARE(bar.FrameTimeMs(), 100);
  }

  void frameTimeText_data() {
    QTest::addColumn<qint64>("frame");
    QTest::addColumn<QString>("text");
    QTest::newRow("start") << qint64(0) << "00:00:00";
    QTest::newRow("frame 1234") << qint64(1234) << "00:01:01";
    QTest::newRow("one hour") << qint64(72000) << "01:00:00";
    QTest::newRow("just below 100 h") << qint64(7199999) << "99:59:59";
    QTest::newRow("100 hours") << qint64(7200000) << "100:00:00";
  }
  void frameTimeText() {
    QFETCH(qint64, frame);
    QFETCH(QString, text);
    QCOMPARE(PclPlayToolbar::FrameTimeText(frame), text);
  }

  void frameTimeChoice_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("emitted");  // 0: nothing emitted
    QTest::addColumn<int>("frame_window");
    QTest::addColumn<int>("frame_time_ms");
    QTest::newRow("live") << 1 << 60 << 60 << 100;
    QTest::newRow("playback") << 2 << 60 << 60 << 3000;
    QTest::newRow("nothing open") << 0 << 0 << 2 << 100;
  }
  void frameTimeChoice() {
    QFETCH(int, mode);
    QFETCH(int, emitted);
    QFETCH(int, frame_window);
    QFETCH(int, frame_time_ms);
    Rig rig;
    PclPlayToolbar& bar = *rig.bar;
    rig.core.SetPclPlayMode(mode);
    QSignalSpy changed(&bar, &PclPlayToolbar::MsgFrameWindowSizeChanged);
    bar.FrameTimeCombo()->setCurrentIndex(4);
    QCOMPARE(bar.FrameTimeCombo()->currentText(), QString("3000ms"));
    QCOMPARE(changed.size(), emitted ? 1 : 0);
    if (emitted) QCOMPARE(changed.first().value(0).toInt(), emitted);
    QCOMPARE(bar.FrameWindow(), frame_window);
    QCOMPARE(bar.FrameTimeMs(), frame_time_ms);
    if (mode == 2) {
      QCOMPARE(bar.FrameSlider()->pageStep(), 60);
      QCOMPARE(bar.FrameSlider()->singleStep(), 60);
    }
    bar.SpeedCombo()->setCurrentIndex(3);
    QCOMPARE(bar.PlaySpeed(), 4.0f);
  }

  // An opened recording: slider range and time display follow the indexing, then seeking moves them.
  void openedRecordingTimeAndSeek() {
    Rig rig;
    PclPlayToolbar& bar = *rig.bar;
    const QString path = rig.WriteRecording(1300);
    QVERIFY(!path.isEmpty());
    QVERIFY(rig.OpenRecording(path));
    QCOMPARE(rig.player.GetTotalFrameCount(), 1300);
    QCOMPARE(bar.FrameSlider()->maximum(), 1300);
    QCOMPARE(bar.TimeLabel()->text(), QString("00:00:00/00:01:05"));

    bar.MsgFrameChangedHandle(1234);  // the player played frame 1234
    QCOMPARE(bar.FrameSlider()->value(), 1234);
    QCOMPARE(bar.TimeLabel()->text(), QString("00:01:01/00:01:05"));

    bar.GotoEndAction()->trigger();
    QCOMPARE(bar.FrameSlider()->value(), 1300 - 2);
    bar.SeekBackAction()->trigger();
    QCOMPARE(bar.FrameSlider()->value(), 1296);
    bar.GotoStartAction()->trigger();
    QCOMPARE(bar.FrameSlider()->value(), 0);
    bar.SeekBackAction()->trigger();
    QCOMPARE(bar.FrameSlider()->value(), 0);
    bar.SeekForwardAction()->trigger();
    QCOMPARE(bar.FrameSlider()->value(), 2);

    // Play, re-record, and the end of the recording stops both.
    bar.PlayAction()->trigger();
    QVERIFY(bar.IsPlaying());
    bar.RecordAction()->trigger();
    TVK_WAIT_VERIFY(bar.IsRecording());  // once the recorder has created the file
    rig.save_answer.clear();
    emit rig.player.MsgPlayFinished();
    QVERIFY(!bar.IsPlaying());
    TVK_WAIT_VERIFY(!bar.IsRecording());  // once the recorder has finished and named it
    rig.player.StopPlay();
  }

  // A recording the player cannot play at the chosen speed (each frame holds its thread for 30 ms, at 4.0x:
  // 12 ms a frame) shows the speed it plays at beside the speed list while it lasts: back at speed, or paused,
  // it shows none.
  void speedReachedShownWhilePlayingSlower() {
    Rig rig;
    PclPlayToolbar& bar = *rig.bar;
    const QString path = rig.WriteRecording(1300);
    QVERIFY(!path.isEmpty());
    QVERIFY(rig.OpenRecording(path));
    QLabel* reached = bar.SpeedReachedLabel();
    QVERIFY(reached->text().isEmpty());
    bar.SpeedCombo()->setCurrentIndex(3);
    QCOMPARE(bar.SpeedCombo()->currentText(), QString("4.0x"));
    PlayTasker* tasker = rig.player.Tasker();
    QVERIFY(tasker);
    const QMetaObject::Connection slow = connect(
        tasker, &PlayTasker::MsgFrameChanged, tasker, [] { QThread::msleep(30); }, Qt::DirectConnection);
    bar.PlayAction()->trigger();
    QVERIFY(bar.IsPlaying());
    QVERIFY(test_support::WaitWhileProgressing([&] { return !reached->text().isEmpty(); },
                                               [&] { return quint64(bar.FrameSlider()->value()); }));
    const QRegularExpression text("^plays at (\\d+\\.\\d\\d)x$");
    const QRegularExpressionMatch m = text.match(reached->text());
    QVERIFY2(m.hasMatch(), qPrintable(reached->text()));
    QVERIFY2(m.captured(1).toDouble() < 2.0, qPrintable(reached->text()));
    disconnect(slow);
    const bool back = test_support::WaitWhileProgressing([&] { return reached->text().isEmpty(); },
                                                         [&] { return quint64(bar.FrameSlider()->value()); });
    QVERIFY2(back, qPrintable("play back at speed still shows \"" + reached->text() + "\""));
    QVERIFY(bar.IsPlaying());
    bar.PlayAction()->trigger();
    QVERIFY(!bar.IsPlaying());
    TVK_WAIT_VERIFY(reached->text().isEmpty());
  }

  // Recording in live mode with frames from a fake producer, then the naming flow when it stops.
  void recordingNaming_data() {
    QTest::addColumn<int>("frames");
    QTest::addColumn<QString>("answer");  // relative to the record folder; empty: dialog cancelled
    QTest::addColumn<bool>("answer_exists");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("named");  // expected final name; "*" the date-time name
    QTest::newRow("empty answer keeps the date-time name") << 3 << "" << false << QStringList{kEmptyName} << "*";
    QTest::newRow("given name gets the extension") << 3 << "my take" << false << QStringList{} << "my take.tvk";
    QTest::newRow("given name with a dot gets the extension") << 3 << "take 2.1" << false << QStringList{}
                                                               << "take 2.1.tvk";
    QTest::newRow("given name with extension") << 2 << "run 7.tvk" << false << QStringList{} << "run 7.tvk";
    QTest::newRow("existing name falls back") << 3 << "taken.tvk" << true << QStringList{kRenameFailed} << "*";
    QTest::newRow("no frame: no name, no file") << 0 << "ignored" << false << QStringList{} << "";
  }
  void recordingNaming() {
    QFETCH(int, frames);
    QFETCH(QString, answer);
    QFETCH(bool, answer_exists);
    QFETCH(QStringList, messages);
    QFETCH(QString, named);
    Rig rig;
    PclPlayToolbar& bar = *rig.bar;
    rig.core.SetPclPlayMode(ViewerCore::kPlayLive);
    QVERIFY(bar.RecordAction()->isEnabled());
    if (answer_exists) {
      QFile taken(rig.dir.filePath(answer));
      QVERIFY(taken.open(QIODevice::WriteOnly));
      taken.write("keep");
    }
    rig.save_answer = answer.isEmpty() ? QString() : rig.dir.filePath(answer);

    bar.RecordAction()->trigger();
    TVK_WAIT_VERIFY(bar.IsRecording());
    const QString tmp = rig.saver.GetTvkFileName();
    QVERIFY(tmp.endsWith(".tmp"));
    for (int i = 0; i < frames; ++i) FeedFrame(rig.saver, uint8_t(i));
    bar.RecordAction()->trigger();

    TVK_WAIT_VERIFY(!bar.IsRecording() && !bar.IsRecordWaiting());
    QCOMPARE(rig.messages, messages);
    QStringList files = Entries(rig.dir.path());
    if (answer_exists) {
      QVERIFY(files.removeOne(answer));
      QFile taken(rig.dir.filePath(answer));
      QVERIFY(taken.open(QIODevice::ReadOnly));
      QCOMPARE(taken.readAll(), QByteArray("keep"));
    }
    if (named.isEmpty()) {
      QVERIFY(rig.save_requests.isEmpty());
      QVERIFY2(files.isEmpty(), qPrintable(files.join(",")));
      return;
    }
    // The dialog proposed the recording's own name with ".tvk" in place of ".tmp".
    QString proposal = tmp;
    proposal.chop(4);
    proposal += ".tvk";
    QCOMPARE(rig.save_requests, QStringList{QString("File Name|%1|*.tvk").arg(proposal)});
    QCOMPARE(files.size(), 1);
    if (named == "*") {
      QCOMPARE(rig.dir.filePath(files.first()), proposal);
      QVERIFY(kDateTimeTvk.match(files.first()).hasMatch());
    } else {
      QCOMPARE(files.first(), named);
    }
    QVERIFY(QFileInfo(rig.dir.filePath(files.first())).size() > 0);
  }

  // A record folder containing ".tmp" keeps its name in the proposal: only the file's ending changes.
  void folderNamedTmpStaysInProposal() {
    Rig rig;
    PclPlayToolbar& bar = *rig.bar;
    const QString folder = rig.dir.filePath("takes.tmp");
    QVERIFY(QDir().mkpath(folder));
    rig.saver.SetTvkSaveFilePath(folder);
    rig.core.SetPclPlayMode(ViewerCore::kPlayLive);
    bar.RecordAction()->trigger();
    TVK_WAIT_VERIFY(bar.IsRecording());
    FeedFrame(rig.saver, 1);
    bar.RecordAction()->trigger();
    TVK_WAIT_VERIFY(!bar.IsRecording());
    QCOMPARE(rig.messages, QStringList{kEmptyName});
    const QStringList files = Entries(folder);
    QCOMPARE(files.size(), 1);
    QVERIFY(kDateTimeTvk.match(files.first()).hasMatch());
  }

  void missingRecordFolder_data() {
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("folder");  // answer of the folder dialog, relative; empty: cancelled
    QTest::addColumn<bool>("records");
    QTest::newRow("No") << false << "" << false;
    QTest::newRow("Yes, cancelled") << true << "" << false;
    QTest::newRow("Yes, folder chosen") << true << "chosen" << true;
  }
  void missingRecordFolder() {
    QFETCH(bool, yes);
    QFETCH(QString, folder);
    QFETCH(bool, records);
    Rig rig;
    PclPlayToolbar& bar = *rig.bar;
    rig.saver.SetTvkSaveFilePath(rig.dir.filePath("missing"));
    rig.notice_answer = yes ? QMessageBox::Yes : QMessageBox::No;
    if (!folder.isEmpty()) {
      QVERIFY(QDir().mkpath(rig.dir.filePath(folder)));
      rig.folder_answer = rig.dir.filePath(folder);
    }
    QSignalSpy path_changed(&bar, &PclPlayToolbar::MsgRecordFilePathChanged);
    rig.core.SetPclPlayMode(ViewerCore::kPlayLive);
    bar.RecordAction()->trigger();
    // The notice comes with the recorder's answer; a chosen folder is tried again, answered later still.
    TVK_WAIT_VERIFY(!rig.messages.isEmpty() && !bar.IsRecordWaiting());
    QCOMPARE(rig.messages, QStringList{"Record file path does not exist! Please choose a path!"});
    QCOMPARE(bar.IsRecording(), records);
    QCOMPARE(path_changed.size(), records ? 1 : 0);
    if (records) {
      QCOMPARE(QFileInfo(rig.saver.GetTvkFileName()).absolutePath(), QFileInfo(rig.folder_answer).absoluteFilePath());
      bar.RecordAction()->trigger();  // no frame: the empty file goes away
      TVK_WAIT_VERIFY(!bar.IsRecording());
      QVERIFY(Entries(rig.folder_answer).isEmpty());
    }
  }

  // A failed write stops recording, tells why, and names what was written.
  void recordFailureStopsRecording() {
    Rig rig;
    PclPlayToolbar& bar = *rig.bar;
    rig.core.SetPclPlayMode(ViewerCore::kPlayLive);
    bar.RecordAction()->trigger();
    TVK_WAIT_VERIFY(bar.IsRecording());
    FeedFrame(rig.saver, 1);
    rig.save_answer = rig.dir.filePath("kept.tvk");
    emit rig.saver.MsgRecordFailed("writing failed: disk full");
    TVK_WAIT_VERIFY(!bar.IsRecording());
    QCOMPARE(rig.messages.size(), 1);
    QVERIFY(rig.messages.first().contains("writing failed: disk full"));
    QCOMPARE(Entries(rig.dir.path()), QStringList{"kept.tvk"});
  }

  void playWhileCalibratingIsRefused() {
    Rig rig;
    PclPlayToolbar& bar = *rig.bar;
    rig.core.SetPclPlayMode(ViewerCore::kPlayLive);
    bar.MsgCaliStateChangedHandle(true);
    bar.PlayAction()->trigger();
    QCOMPARE(rig.messages, QStringList{"Please stop calibrating first!"});
    QVERIFY(!bar.IsPlaying());
    bar.SetPlayStatus(true);
    QCOMPARE(rig.messages.size(), 2);
    QVERIFY(!bar.IsPlaying());
  }
};

QTEST_MAIN(TestPlayToolbar)
#include "test_play_toolbar.moc"
