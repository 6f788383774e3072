// The reset dialog without a network: answers fed to its acknowledgement slot (lengths checked before any
// field is read), the rows it makes, the default addresses and the requests its buttons send.
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "support/wait_until.h"
#include "ui/reset_device_dialog.h"
#include "reset_dialog_rows.h"

namespace {
// Lays out one reply as the dialog receives it: a zero, the id, the result, the code padded with
// zeros to 16 bytes, then the model at offset 19. With a model it has 20 bytes; without one (the
// default -1) it has 19, the form fed below for reset answers.
QByteArray Answer(uint8_t id, int ret, const QByteArray& code, int model = -1) {
  QByteArray a;
  a.append(char(0));
  a.append(char(id));
  a.append(char(ret));
  // The cut to 16 keeps the padding length from going below zero. "Z7" gets 14 zeros; a
  // 16-character code gets none and so has no terminator.
  QByteArray field = code.left(16);
  field.append(QByteArray(16 - field.size(), '\0'));
  a.append(field);
  if (model >= 0) a.append(char(model));
  return a;
}

// Calls the acknowledgement slot directly, taking the command id from the data itself, or 0 when
// there is no second byte. The default length -2 stands for the real size, which leaves -1 free to
// be passed on as a length.
void Feed(ResetDeviceDialog& d, const QByteArray& data, int len = -2, uchar set = 0) {
  d.MsgSdkAckHandle(set, uchar(data.size() > 1 ? uint8_t(data[1]) : 0), data, len == -2 ? data.size() : len);
}

// Counts searches and records reset codes instead of sending anything. The functions given to the
// dialog hold this object's address, so it must stay in place while the dialog's buttons are used.
struct Requests {
  int searches = 0;
  QStringList resets;
  void Attach(ResetDeviceDialog& d) {
    d.request_broadcast_code = [this] {
      ++searches;
      return 1;
    };
    d.reset_device = [this](const QString& code) {
      resets << code;
      return 1;
    };
  }
};
}  // namespace

class TestResetDialog : public QObject {
  Q_OBJECT
 private slots:
  void default_address_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("model");
    QTest::addColumn<QString>("address");
    QTest::newRow("hub") << "13UUG1R00400170" << 0 << "192.168.1.3";
    // For model 1 the fifteenth character decides: 1, 2 and 3 give .11, .81 and .151, while a 7,
    // or a code too short to have that character, gives an empty string.
    QTest::newRow("model 1, fifteenth 1") << "0TFDH7600100101" << 1 << "192.168.1.11";
    QTest::newRow("model 1, fifteenth 2") << "0TFDH7600100102" << 1 << "192.168.1.81";
    QTest::newRow("model 1, fifteenth 3") << "0TFDH7600100103" << 1 << "192.168.1.151";
    QTest::newRow("model 1, fifteenth 7") << "0TFDH7600100107" << 1 << "";
    QTest::newRow("model 1, short code") << "0TFDH76001" << 1 << "";
    // The expected value fits 100 plus the 13th and 14th characters read as a number: "45" gives
    // 145. So the 14-character code below yields the same address and the 7-character one yields
    // none.
    QTest::newRow("belto") << "0TFDH7600100456" << 6 << "192.168.1.145";
    QTest::newRow("belto, 14 characters") << "0TFDH760010045" << 6 << "192.168.1.145";
    QTest::newRow("belto, short code") << "0TFDH76" << 6 << "";
  }
  void default_address() {
    QFETCH(QString, code);
    QFETCH(int, model);
    QFETCH(QString, address);
    QCOMPARE(ResetDeviceDialog::DefaultAddress(code, model), address);
  }

  void answers_data() {
    QTest::addColumn<QList<QByteArray>>("answers");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("none") << QList<QByteArray>{} << QStringList{};
    QTest::newRow("two answers, one device")
        << QList<QByteArray>{Answer(0xE0, 0, "0TFDH7600100101", 6), Answer(0xE0, 0, "0TFDH7600100101", 6)}
        << QStringList{"0TFDH7600100101  BELTO"};
    QTest::newRow("model 5 gets no row") << QList<QByteArray>{Answer(0xE0, 0, "5FENN0000000001", 5)} << QStringList{};
    // Z7 is fed first and expected last, so rows follow the code and not the order of arrival.
    QTest::newRow("code order, every label")
        << QList<QByteArray>{Answer(0xE0, 0, "Z7", 7), Answer(0xE0, 0, "A0", 0), Answer(0xE0, 0, "B1", 1),
                             Answer(0xE0, 0, "C2", 2), Answer(0xE0, 0, "D3", 3)}
        << QStringList{"A0  HUB", "B1  VESK", "C2  DRAVO", "D3  ESSAL", "Z7  MYRT"};
    QTest::newRow("refused answer") << QList<QByteArray>{Answer(0xE0, 1, "0TFDH7600100101", 6)} << QStringList{};
    QTest::newRow("answer without model byte")
        << QList<QByteArray>{Answer(0xE0, 0, "0TFDH7600100101")} << QStringList{};
    // The size is passed because the data begins with a zero byte, where the constructor would
    // otherwise stop.
    QTest::newRow("three bytes") << QList<QByteArray>{QByteArray("\x00\xE0\x00", 3)} << QStringList{};
    QTest::newRow("two bytes") << QList<QByteArray>{QByteArray("\x00\xE0", 2)} << QStringList{};
    // The code fills its field and the model byte follows directly, so reading up to a zero would
    // pull the model into the text.
    QTest::newRow("sixteen-character code")
        << QList<QByteArray>{Answer(0xE0, 0, "ABCDEFGHIJKLMNOP", 6)} << QStringList{"ABCDEFGHIJKLMNOP  BELTO"};
  }
  void answers() {
    QFETCH(QList<QByteArray>, answers);
    QFETCH(QStringList, rows);
    ResetDeviceDialog d(ResetDeviceDialog::kNoClient, nullptr);
    Requests requests;
    requests.Attach(d);
    d.SearchButton()->click();
    QCOMPARE(requests.searches, 1);
    QVERIFY(d.ProbeTimer()->isActive());
    QVERIFY(d.ProbeTimer()->isSingleShot());
    QCOMPARE(d.ProbeTimer()->interval(), 1000);
    // No event loop runs while the answers go in, so the one-second timer cannot fire between
    // them.
    for (const QByteArray& a : answers) Feed(d, a);
    QCOMPARE(d.UnresetList()->count(), 0);  // the list fills at the time-out
    // Runs the time-out slot at once, by name. The compiler does not check that string, so
    // renaming the slot means changing it here too.
    QMetaObject::invokeMethod(&d, "ProbeTimeoutHandle");
    QCOMPARE(ResetDialogRows(d.UnresetList()), rows);
    QCOMPARE(d.ResetList()->count(), 0);
  }

  // Lengths and sets that must not reach any field.
  void ignored_answers() {
    ResetDeviceDialog d(ResetDeviceDialog::kNoClient, nullptr);
    const QByteArray good = Answer(0xE0, 0, "0TFDH7600100101", 6);
    Feed(d, good, -1);                   // no answer in time
    Feed(d, good, good.size(), 1);       // another command set
    // Twenty bytes with a stated length of 60 still count as a device, since each field is
    // present.
    Feed(d, good, good.size() + 40);     // a length beyond the bytes that arrived
    // The model byte is cut off here, and the stated length of 40 must not stand in for it.
    Feed(d, good.left(19), 40);
    Feed(d, QByteArray(), 25);
    QCOMPARE(d.FoundDevices().size(), 1);  // only the one whose bytes are all there (the third)
    QMetaObject::invokeMethod(&d, "ProbeTimeoutHandle");
    QCOMPARE(d.UnresetList()->count(), 1);
    // 3 + 15 = 18 bytes hold the whole code text and lack just its padding zero, so length is the
    // sole ground for refusal. The device is in the left list, where a wrong move would show.
    Feed(d, Answer(0xE1, 0, "0TFDH7600100101").left(18));  // reset answer one byte short
    QCOMPARE(d.UnresetList()->count(), 1);
    QCOMPARE(d.ResetList()->count(), 0);
  }

  void reset_flow() {
    ResetDeviceDialog d(ResetDeviceDialog::kNoClient, nullptr);
    Requests requests;
    requests.Attach(d);
    d.SearchButton()->click();
    Feed(d, Answer(0xE0, 0, "13UUG1R00400170", 0));
    Feed(d, Answer(0xE0, 0, "0TFDH7600100102", 1));
    Feed(d, Answer(0xE0, 0, "3GGDJ1000100001", 3));
    QMetaObject::invokeMethod(&d, "ProbeTimeoutHandle");
    QCOMPARE(d.Candidates().size(), 3);
    // Ticked in the reverse of code order, so the request order checked below cannot come from the
    // clicks.
    d.Candidates().value("3GGDJ1000100001")->setChecked(true);
    d.Candidates().value("13UUG1R00400170")->setChecked(true);
    d.ResetButton()->click();
    QCOMPARE(requests.resets, QStringList({"13UUG1R00400170", "3GGDJ1000100001"}));  // ticked, in code order
    // Answers move the devices in the order they arrive; a refused one stays.
    Feed(d, Answer(0xE1, 0, "3GGDJ1000100001"));
    Feed(d, Answer(0xE1, 2, "13UUG1R00400170"));
    QCOMPARE(ResetDialogRows(d.ResetList()), QStringList({"3GGDJ1000100001  ESSAL 192.168.1.100"}));
    QCOMPARE(ResetDialogRows(d.UnresetList()), QStringList({"0TFDH7600100102  VESK", "13UUG1R00400170  HUB"}));
    QVERIFY(d.Candidates().value("13UUG1R00400170")->isChecked());
    // The earlier refusal does not settle the matter: a later success for the same code still
    // moves the device, with no new request in between.
    Feed(d, Answer(0xE1, 0, "13UUG1R00400170"));
    QCOMPARE(ResetDialogRows(d.ResetList()).last(), QString("13UUG1R00400170  HUB 192.168.1.3"));
    // An answer for a code that is no longer a candidate changes nothing.
    Feed(d, Answer(0xE1, 0, "13UUG1R00400170"));
    Feed(d, Answer(0xE1, 0, "0UNKNOWN0000000"));
    QCOMPARE(d.ResetList()->count(), 2);
    QCOMPARE(d.UnresetList()->count(), 1);
    // A second search empties both lists.
    d.SearchButton()->click();
    QCOMPARE(d.ResetList()->count(), 0);
    QCOMPARE(d.UnresetList()->count(), 0);
    QVERIFY(d.Candidates().isEmpty());
    // A model-1 device whose code tells no address keeps a trailing blank.
    Feed(d, Answer(0xE0, 0, "0TFDH7600100107", 1));
    QMetaObject::invokeMethod(&d, "ProbeTimeoutHandle");
    d.Candidates().first()->setChecked(true);
    d.ResetButton()->click();
    Feed(d, Answer(0xE1, 0, "0TFDH7600100107"));
    // The fifteenth character is 7, so the address is empty and the blank that separates it from
    // the label is left at the end.
    QCOMPARE(ResetDialogRows(d.ResetList()), QStringList({"0TFDH7600100107  VESK "}));
  }

  void search_without_answers_shows_nothing_after_a_second() {
    ResetDeviceDialog d(ResetDeviceDialog::kNoClient, nullptr);
    d.SearchButton()->click();
    // The real timer has to run out here, whereas the other tests call its slot themselves.
    TVK_WAIT_VERIFY(!d.ProbeTimer()->isActive());
    QCOMPARE(d.UnresetList()->count(), 0);
    QCOMPARE(d.ResetList()->count(), 0);
    QVERIFY(d.HelpLabel()->text().startsWith("Note: Before resetting Tavik device"));
    QVERIFY(!d.HasClient());
  }
};

QTEST_MAIN(TestResetDialog)
#include "test_reset_dialog.moc"
