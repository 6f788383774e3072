/*
 * Checks RecordingFromCommandLine against a table of command lines. The rows expect a line to be
 * taken when its single argument contains ".tvk" in lower case, wherever in the path that stands.
 * Each row is turned into a C-style argv, and both the result and the path are compared.
 */
#include <QTest>
#include <vector>

#include "app/command_line.h"

class TestCommandLine : public QObject {
  Q_OBJECT
 private slots:
  void rule_data() {
    QTest::addColumn<QStringList>("args");  // without the program name
    QTest::addColumn<bool>("taken");
    QTest::newRow("recording") << QStringList{"/home/u/a.tvk"} << true;
    QTest::newRow("relative recording") << QStringList{"a.tvk"} << true;
    QTest::newRow("capital extension") << QStringList{"/home/u/A.TVK"} << false;
    QTest::newRow("csv") << QStringList{"/home/u/a.csv"} << false;
    QTest::newRow("two recordings") << QStringList{"a.tvk", "b.tvk"} << false;
    QTest::newRow("recording plus option") << QStringList{"a.tvk", "-x"} << false;
    QTest::newRow("none") << QStringList{} << false;
    QTest::newRow("empty argument") << QStringList{""} << false;
    QTest::newRow(".tvk in a folder name") << QStringList{"/data/x.tvk/notes.txt"} << true;
    QTest::newRow(".tvk inside the name") << QStringList{"run.tvk.bak"} << true;
    QTest::newRow("blank in path") << QStringList{"/home/u/my rec.tvk"} << true;
  }
  void rule() {
    QFETCH(QStringList, args);
    QFETCH(bool, taken);
    // Owns the bytes argv points into, so it has to outlive the call below.
    std::vector<QByteArray> storage{QByteArray("tavik-viewer")};
    for (const QString& a : args) storage.push_back(a.toLocal8Bit());
    std::vector<const char*> argv;
    for (const QByteArray& b : storage) argv.push_back(b.constData());
    // Ends argv as main's does; the count passed leaves it out, so one argument gives 2.
    argv.push_back(nullptr);
    QString path = "unchanged";
    QCOMPARE(RecordingFromCommandLine(int(storage.size()), argv.data(), path), taken);
    // A refused line leaves path untouched; args.at(0) is evaluated only for taken rows, so the
    // empty list is not indexed.
    QCOMPARE(path, taken ? args.at(0) : QString("unchanged"));
  }
};

QTEST_APPLESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
