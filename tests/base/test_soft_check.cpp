// The soft check: a failed one says why under its category at debug level and lets the call return its code.
#include <QLoggingCategory>
#include <QStringList>
#include <QTest>

#include "base/log_category.h"
#include "base/soft_check.h"

namespace {

// Runs a failing or passing check through a small function and compares the returned code, the
// number of times the condition ran and the captured debug text. Each data row sets the category's
// debug rule first, then makes the call, with a message handler filling a shared list that is
// emptied before every row.
TVK_LOGGING_CATEGORY(lcSoftCheckTest, "tvk.test.softcheck")

QStringList g_messages;

// Messages of other types or categories are dropped, not passed on to the previous handler.
void Capture(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtDebugMsg && QByteArray(context.category) == "tvk.test.softcheck") g_messages << text;
}

int OpenThing(const int* thing, int* evaluations) {
  // The comma expression counts each evaluation and yields the null test; its own parentheses keep
  // the macro from seeing an extra argument.
  if (TVK_FAIL_IF((++*evaluations, thing == nullptr), lcSoftCheckTest, "no thing to open")) return -1;
  return 0;
}

}  // namespace

class TestSoftCheck : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    g_messages.clear();
    previous_ = qInstallMessageHandler(Capture);
  }
  void cleanup() {
    qInstallMessageHandler(previous_);
    // Filter rules are process-wide, so one row's rule must not outlive it.
    QLoggingCategory::setFilterRules(QString());
  }

  void reports_the_reason_and_keeps_the_code_data() {
    QTest::addColumn<bool>("has_thing");
    QTest::addColumn<bool>("debug_on");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("said");
    QTest::newRow("failure, debug on") << false << true << -1 << true;
    // With debug off the call must still return -1, only silently.
    QTest::newRow("failure, debug off") << false << false << -1 << false;
    QTest::newRow("success") << true << true << 0 << false;
  }
  void reports_the_reason_and_keeps_the_code() {
    QFETCH(bool, has_thing);
    QFETCH(bool, debug_on);
    QFETCH(int, code);
    QFETCH(bool, said);
    QLoggingCategory::setFilterRules(QStringLiteral("tvk.test.softcheck.debug=%1").arg(debug_on ? "true" : "false"));
    const int thing = 1;
    int evaluations = 0;
    QCOMPARE(OpenThing(has_thing ? &thing : nullptr, &evaluations), code);
    QCOMPARE(evaluations, 1);  // the condition is evaluated once
    if (!said) {
      QVERIFY2(g_messages.isEmpty(), qPrintable(g_messages.join('\n')));
      return;
    }
    // QCOMPARE returns on a mismatch, so the index below never meets an empty list.
    QCOMPARE(g_messages.size(), 1);
    const QString& m = g_messages[0];
    QVERIFY2(m.startsWith("OpenThing: gave up: no thing to open"), qPrintable(m));
    QVERIFY2(m.contains("thing == nullptr"), qPrintable(m));
  }

 private:
  QtMessageHandler previous_ = nullptr;
};

QTEST_GUILESS_MAIN(TestSoftCheck)
#include "test_soft_check.moc"
