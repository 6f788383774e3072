#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <memory>

#include "files/convert/point_loader.h"
#include "files/playback/zub_player.h"
#include "files/point_budget.h"
#include "playback/playback_fixture.h"
#include "support/prompts/scripted_prompts.h"
#include "support/wait_until.h"
#include "ui/progress_dialogs.h"

namespace {
// A recording cut to `bytes`, opened and indexed under its progress dialog as the play toolbar does it.
struct IndexedRecording {
  ZubPlayer player;
  std::unique_ptr<InitTvkFileDialog> dialog;
  std::unique_ptr<QSignalSpy> percent;  // the player's indexing reports

  // False when the file is not taken for a recording or does not open.
  bool Start(const QString& path, const QByteArray& bytes) {
    if (!pbfix::WriteFile(path, bytes) || player.CheckFileType(path) != 1 || !player.OpenFile(path)) return false;
    dialog.reset(new InitTvkFileDialog(&player));
    dialog->show();
    percent.reset(new QSignalSpy(&player, &ZubPlayer::MsgInitFilePercent));
    player.InitFileDetail();
    return true;
  }
  // The last report; 0 before any.
  int LastPercent() const { return percent->isEmpty() ? 0 : percent->last().at(0).toInt(); }
};
}  // namespace

class TestProgressDialogs : public QObject {
  Q_OBJECT
 private:
  static bool TryClose(QDialog& dialog) {
    dialog.show();
    return dialog.close();
  }

 private slots:
  void recording_reports_data() {
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("bar");
    QTest::addColumn<bool>("closable");
    QTest::addColumn<bool>("visible");
    QTest::newRow("progress") << 40 << "Reading rec.tvk..." << 40 << false << true;
    QTest::newRow("100 still running") << 100 << "Reading rec.tvk..." << 100 << false << true;
    QTest::newRow("failure") << -1 << "Reading tvk file failed! This file may have been corrupted." << 0 << true
                             << true;
    QTest::newRow("done hides") << 101 << "" << 24 << false << false;
  }
  void recording_reports() {
    QFETCH(int, percent);
    QFETCH(QString, text);
    QFETCH(int, bar);
    QFETCH(bool, closable);
    QFETCH(bool, visible);
    ZubPlayer player;
    InitTvkFileDialog dialog(&player);
    QCOMPARE(dialog.ProgressBar()->value(), 24);
    dialog.show();
    emit player.MsgInitFilePercent(percent);
    QCOMPARE(dialog.isVisible(), visible);
    if (!visible) return;
    QVERIFY(dialog.Label()->text().startsWith(text.left(8)));
    QCOMPARE(dialog.ProgressBar()->value(), bar);
    QCOMPARE(!dialog.IsCloseRefused(), closable);
    // Escape never closes it, not even after a failure.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.close(), closable);
  }

  // A recording that cannot be indexed: the reader's reason follows on a second line, as a sentence.
  void failed_recording_tells_why() {
    QTemporaryDir dir;
    const QVector<fixture::Device> devices{{"3GGDJ1234500101", "", 0, 9, 0, 0, 0, 0, 0, 0, 0},
                                           {"3GGDJ1234500102", "", 1, 9, 0, 0, 0, 0, 0, 0, 0}};
    const QByteArray good = pbfix::Ver11Recording(devices, 1, [](int k) { return pbfix::Package(0, 2, k); });
    IndexedRecording r;
    QVERIFY(r.Start(dir.filePath("cut.tvk"), good.left(29 + 59 + 30)));
    TVK_WAIT_VERIFY(r.LastPercent() < 0);
    QCOMPARE(r.dialog->Label()->text(), QString("Reading tvk file failed! This file may have been corrupted.\n"
                                             "The file ends inside device record 2."));
  }

  // A damaged recording opens: the window says which frame is damaged and how many play, and can be closed.
  void damaged_recording_says_so() {
    QTemporaryDir dir;
    const QVector<fixture::Device> devices{{"3GGDJ1234500101", "", 0, 9, 0, 0, 0, 0, 0, 0, 0}};
    const QByteArray good = pbfix::Ver11Recording(devices, 3, [](int k) { return pbfix::Package(0, 2, k); });
    IndexedRecording r;
    QVERIFY(r.Start(dir.filePath("cut.tvk"), good.left(good.size() - 10)));
    TVK_WAIT_VERIFY(r.LastPercent() == 101);
    QVERIFY(r.dialog->isVisible());
    QCOMPARE(r.dialog->Label()->text(),
             QString("Frame 3 is damaged (it runs past the end of the file); 2 frames can be played."));
    QVERIFY(!r.dialog->IsCloseRefused());
    QVERIFY(r.dialog->close());
  }

  // A point file beyond the display point limit is refused with the limit's text, told in a message box.
  void point_file_beyond_the_point_limit() {
    QTemporaryDir dir;
    const QString path = dir.filePath("three.csv");
    QByteArray csv = "header\n";
    for (int i = 0; i < 3; ++i) csv += "0,0,0,0,0x0,0,2,0,1.0,2.0,3.0,10,0,1000,2000,3000,0,0,0\n";
    QVERIFY(pbfix::WriteFile(path, csv));
    point_budget::SetLimit(2);
    PointLoader loader(nullptr, false);
    LoadPointFileDialog dialog(&loader);
    ScriptedPrompts prompts;
    QCOMPARE(loader.LoadFile(path, PointLoader::kLoadCsv), 1);
    TVK_WAIT_COMPARE(prompts.Boxes().size(), 1);
    QCOMPARE(loader.Status(), int(PointLoader::kStatusTooManyPoints));
    QCOMPARE(dialog.Label()->text(), point_budget::FileRefusal(2));
    QCOMPARE(prompts.Texts().first(), point_budget::FileRefusal(2));  // told in a message box
    point_budget::SetLimit(0);
  }

  // exec() returns when the recording is indexed (101).
  void recording_done_ends_exec() {
    ZubPlayer player;
    InitTvkFileDialog dialog(&player);
    QTimer::singleShot(10, &player, [&] {
      emit player.MsgInitFilePercent(50);
      emit player.MsgInitFilePercent(101);
    });
    dialog.exec();
    QVERIFY(!dialog.isVisible());
  }

  void point_file_reports_data() {
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("bar");
    QTest::addColumn<bool>("closable");
    QTest::newRow("progress") << 30 << "Loading " << 30 << false;
    // Status 0 with a failure report: the label stays as it was.
    QTest::newRow("failure, status 0") << -1 << "" << 0 << true;
    QTest::newRow("above 100") << 101 << "Loading file failed! This file may have been corrupted." << 0 << true;
  }
  void point_file_reports() {
    QFETCH(int, percent);
    QFETCH(QString, text);
    QFETCH(int, bar);
    QFETCH(bool, closable);
    PointLoader loader(nullptr, false);
    LoadPointFileDialog dialog(&loader);
    ScriptedPrompts prompts;
    QCOMPARE(dialog.ProgressBar()->value(), 0);
    emit loader.MsgLoadPercent(percent);
    // A failure with a known reason is told in a message box once the progress window has closed.
    QCOMPARE(prompts.Texts(), percent > 100 ? QStringList{dialog.Label()->text()} : QStringList{});
    if (text.isEmpty())
      QVERIFY(dialog.Label()->text().isEmpty());
    else
      QVERIFY(dialog.Label()->text().startsWith(text));
    QCOMPARE(dialog.ProgressBar()->value(), bar);
    QCOMPARE(TryClose(dialog), closable);
  }

  // A finished load closes the dialog through reject(): exec() returns Rejected for success too.
  void point_file_done_rejects() {
    PointLoader loader(nullptr, false);
    LoadPointFileDialog dialog(&loader);
    ScriptedPrompts prompts;
    QTimer::singleShot(10, &loader, [&] { emit loader.MsgLoadPercent(100); });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QCOMPARE(dialog.ProgressBar()->value(), 100);
    // Nothing was loaded: the user is told the file holds no points.
    QCOMPARE(prompts.Boxes().size(), 1);
    const QString told = prompts.Boxes().first().title + prompts.Boxes().first().text;
    QVERIFY(told.startsWith("Notice!") && told.endsWith("holds no points."));
  }

  // A real failed load (missing file): status 3 picks the text.
  void point_file_open_failure_text() {
    QTemporaryDir dir;
    PointLoader loader(nullptr, false);
    LoadPointFileDialog dialog(&loader);
    ScriptedPrompts prompts;
    QCOMPARE(loader.LoadFile(dir.filePath("missing.csv"), PointLoader::kLoadCsv), 1);
    TVK_WAIT_COMPARE(dialog.Label()->text(), QString("Cannot open file, loading file failed!"));
    QCOMPARE(prompts.Texts(), QStringList{"Cannot open file, loading file failed!"});
    QCOMPARE(loader.Status(), int(PointLoader::kStatusOpenFailed));
    QVERIFY(!dialog.IsCloseRefused());
  }

  // A file whose lines are no points: the message box names the expected format.
  void point_file_bad_content_names_the_format() {
    QTemporaryDir dir;
    QFile f(dir.filePath("bad.csv"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("header\n1,2,3\n");
    f.close();
    PointLoader loader(nullptr, false);
    LoadPointFileDialog dialog(&loader);
    ScriptedPrompts prompts;
    QCOMPARE(loader.LoadFile(f.fileName(), PointLoader::kLoadCsv), 1);
    TVK_WAIT_COMPARE(prompts.Boxes().size(), 1);
    const ScriptedPrompts::Asked box = prompts.Boxes().first();
    const QString told = QString::number(box.icon) + box.title + box.text;
    QVERIFY(told.startsWith(QString::number(QMessageBox::Critical) + "Error!Invalid file format"));
    QVERIFY(told.contains("19 comma-separated fields"));
  }

  // No terminal report: the dialog lets itself be closed after a bounded silence, and at once when the
  // worker goes away.
  void silence_allows_closing() {
    ZubPlayer player;
    InitTvkFileDialog dialog(&player);
    dialog.SetSilenceTimeoutMs(100);
    dialog.show();
    emit player.MsgInitFilePercent(10);
    QVERIFY(dialog.IsCloseRefused());
    QVERIFY(!dialog.close());
    TVK_WAIT_VERIFY(!dialog.IsCloseRefused());
    QVERIFY(dialog.close());
  }

  void reports_keep_the_dialog_waiting() {
    ZubPlayer player;
    InitTvkFileDialog dialog(&player);
    dialog.SetSilenceTimeoutMs(2000);
    for (int p = 1; p <= 6; ++p) {
      test_support::QuietWindow(100);  // no close allowed while the reports come
      emit player.MsgInitFilePercent(p);
      QVERIFY(dialog.IsCloseRefused());
    }
  }

  void worker_gone_allows_closing() {
    auto* loader = new PointLoader(nullptr, false);
    LoadPointFileDialog dialog(loader);
    emit loader->MsgLoadPercent(5);
    QVERIFY(dialog.IsCloseRefused());
    delete loader;
    QVERIFY(!dialog.IsCloseRefused());
    QVERIFY(TryClose(dialog));
  }
};

QTEST_MAIN(TestProgressDialogs)
#include "test_progress_dialogs.moc"
