// The firmware service's answers as the client reads them: sign-in, version list, addresses, release
// descriptions, the names that become paths, the download's file name and the checks of a downloaded file.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "firmware/service/firmware_service_answers.h"
#include "firmware/service/firmware_service_settings.h"

using firmware_service::ModuleRecord;

namespace {
// The module text is pasted in unescaped, so a row can also hand over broken or misplaced markup.
// The default device id is the one releaseDescription() and moduleFields() ask for; another id
// makes the whole description foreign to them.
QByteArray Description(const QByteArray& modules, const QByteArray& device_id = "qm4082") {
  return "<?xml version=\"1.0\"?><orq><device id=\"" + device_id + "\"><firmware><release>" + modules +
         "</release></firmware></device></orq>";
}
// Keeps the order of the records, so a single comparison shows both which modules survived parsing
// and in what sequence.
QStringList Names(const QList<ModuleRecord>& modules) {
  QStringList out;
  for (const ModuleRecord& m : modules) out << m.file_name;
  return out;
}
}  // namespace

// Qt Test runs each private slot as a test. Where a slot has a partner ending in _data, that
// partner runs first and fills a table, and the test then runs once per row, with QFETCH reading
// the columns by name. A column's name and type must therefore agree in both slots.
class TestFirmwareServiceAnswers : public QObject {
  Q_OBJECT
 private slots:
  // The rows fix the rule for a name that may become a path component: 1 to 128 characters, with
  // letters, digits, dot, dash and underscore accepted, but not dots alone.
  void safeNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("safe");
    QTest::newRow("version") << "08.02.0014" << true;
    QTest::newRow("file") << "TAVIK_HUB_FW_08.02.0014.bin" << true;
    QTest::newRow("dash") << "hub-fw_1" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dotdot") << ".." << false;
    // Four dots do not mean a parent directory, yet they are refused too, so the rule covers more
    // than the two special names above.
    QTest::newRow("dots") << "...." << false;
    QTest::newRow("parent path") << "../../etc" << false;
    QTest::newRow("absolute") << "/tmp/x" << false;
    QTest::newRow("inner slash") << "08.02/x" << false;
    QTest::newRow("backslash") << "..\\x" << false;
    QTest::newRow("space") << "08 02" << false;
    // The explicit length 3 is needed: without it the conversion would stop at the NUL and the row
    // would test the plain name "a".
    QTest::newRow("nul") << QString::fromLatin1("a\0b", 3) << false;
    QTest::newRow("non-latin") << QString::fromUtf8("v\xc3\xa9") << false;
    // This row and the next stand on both sides of the length limit: 129 characters fail, 128
    // pass.
    QTest::newRow("too long") << QString(129, QLatin1Char('a')) << false;
    QTest::newRow("longest") << QString(128, QLatin1Char('a')) << true;
  }
  void safeNames() {
    QFETCH(QString, name);
    QFETCH(bool, safe);
    QCOMPARE(firmware_service::IsSafeName(name), safe);
  }

  // The token column is what the caller's variable holds after the call. Refused rows expect
  // "old", the value signIn() puts there beforehand, which shows that a failed parse leaves the
  // token alone.
  void signIn_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("token");
    QTest::newRow("ok") << QByteArray("{\"status_msg\":\"ok\",\"token\":\"t-1\"}") << true << "t-1";
    // A token is present here, but it must not be taken over while the status is anything but
    // "ok".
    QTest::newRow("refused") << QByteArray("{\"status_msg\":\"wrong password\",\"token\":\"t-1\"}") << false << "old";
    QTest::newRow("no token") << QByteArray("{\"status_msg\":\"ok\"}") << false << "old";
    QTest::newRow("no status") << QByteArray("{\"token\":\"t-1\"}") << false << "old";
    QTest::newRow("status not a string") << QByteArray("{\"status_msg\":1,\"token\":\"t-1\"}") << false << "old";
    QTest::newRow("array") << QByteArray("[{\"status_msg\":\"ok\",\"token\":\"t-1\"}]") << false << "old";
    QTest::newRow("not json") << QByteArray("<html>") << false << "old";
    QTest::newRow("empty") << QByteArray() << false << "old";
  }
  void signIn() {
    QFETCH(QByteArray, answer);
    QFETCH(bool, ok);
    QFETCH(QString, token);
    QString t = QStringLiteral("old");
    QCOMPARE(firmware_service::ParseSignIn(answer, t), ok);
    QCOMPARE(t, token);
  }

  void versionList_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("versions");
    // The answer lists 08 before 03 and the result is ascending. With zero-padded fields like
    // these, text order and numeric order agree.
    QTest::newRow("later first") << QByteArray("[{\"product_version\":\"08.02.0014\"},{\"product_version\":\"03.07.0012\"}]")
                                 << QStringList{"03.07.0012", "08.02.0014"};
    // An object without the key, a number and a bare string are passed over one by one; they do
    // not spoil the good element after them.
    QTest::newRow("elements without the key")
        << QByteArray("[{\"other\":\"x\"},7,\"08.01\",{\"product_version\":\"04.01.0001\"}]") << QStringList{"04.01.0001"};
    // A version goes into the download's file name, so unsafe ones are dropped here already. The
    // number 5 is dropped as well and not turned into text.
    QTest::newRow("escaping versions left out")
        << QByteArray("[{\"product_version\":\"../../x\"},{\"product_version\":\"..\"},{\"product_version\":\"/abs\"},"
                      "{\"product_version\":\"06.01.0002\"},{\"product_version\":5}]")
        << QStringList{"06.01.0002"};
    // A wrong top level and malformed JSON both give an empty list, the same result as a service
    // with no versions.
    QTest::newRow("object") << QByteArray("{\"product_version\":\"08.01\"}") << QStringList{};
    QTest::newRow("garbage") << QByteArray("[{") << QStringList{};
  }
  void versionList() {
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, versions);
    QCOMPARE(QStringList(firmware_service::ParseVersionList(answer)), versions);
  }

  void address_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("ok");
    QTest::newRow("https") << QByteArray("{\"url\":\"https://files.example/a/b.xml\"}") << true;
    QTest::newRow("plain http") << QByteArray("{\"url\":\"http://files.example/a.xml\"}") << false;
    QTest::newRow("file") << QByteArray("{\"url\":\"file:///etc/passwd\"}") << false;
    QTest::newRow("relative") << QByteArray("{\"url\":\"/a.xml\"}") << false;
    // The scheme is right, but the third slash leaves the host empty, so there would be nothing to
    // connect to.
    QTest::newRow("no host") << QByteArray("{\"url\":\"https:///a.xml\"}") << false;
    QTest::newRow("missing") << QByteArray("{\"link\":\"https://files.example/a\"}") << false;
    QTest::newRow("not json") << QByteArray("https://files.example/a") << false;
  }
  void address() {
    QFETCH(QByteArray, answer);
    QFETCH(bool, ok);
    // A marker value: on refusal the caller's address must come back unchanged.
    QString url = QStringLiteral("kept");
    QCOMPARE(firmware_service::ParseAddress(answer, url), ok);
    if (!ok) QCOMPARE(url, QStringLiteral("kept"));
  }

  void releaseDescription_data() {
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QStringList>("files");
    const QByteArray a = "<module id=\"1\" version=\"08.02.0014\" size=\"10\" md5=\"aa\">a.bin</module>";
    // The size is no number and the digest is empty, yet the module is still listed: the
    // attributes have to be present, not meaningful.
    const QByteArray b = "<module id=\"2\" version=\"08.02.0014\" size=\"x\" md5=\"\">b.bin</module>";
    QTest::newRow("two modules") << Description(a + b) << QStringList{"a.bin", "b.bin"};
    QTest::newRow("other device") << Description(a, "qm9999") << QStringList{};
    QTest::newRow("device without id")
        << QByteArray("<orq><device><firmware><release>" + a + "</release></firmware></device></orq>")
        << QStringList{};
    // Here the md5 attribute is absent, unlike the empty one in b. That drops this module alone,
    // and reading goes on with the next.
    QTest::newRow("module without md5 skipped")
        << Description("<module id=\"0\" version=\"1\" size=\"1\">skipped.bin</module>" + a + b)
        << QStringList{"a.bin", "b.bin"};
    QTest::newRow("only the first release")
        << QByteArray("<orq><device id=\"qm4082\"><firmware><release>" + a + "</release><release>" + b +
                      "</release></firmware></device></orq>")
        << QStringList{"a.bin"};
    QTest::newRow("escaping file name skipped")
        << Description("<module id=\"9\" version=\"1\" size=\"1\" md5=\"x\">../../evil.bin</module>" + a)
        << QStringList{"a.bin"};
    // An unknown element between modules stops the reading, so b.bin is lost while a.bin, read
    // before it, is kept.
    QTest::newRow("element out of place ends") << Description(a + "<extra/>" + b) << QStringList{"a.bin"};
    QTest::newRow("other root") << QByteArray("<root>" + a + "</root>") << QStringList{};
    // None of the outer elements is closed, but modules read completely before the end of the data
    // still count.
    QTest::newRow("cut off after the modules")
        << QByteArray("<orq><device id=\"qm4082\"><firmware><release>" + a + b) << QStringList{"a.bin", "b.bin"};
    QTest::newRow("broken after first") << Description(a + "<module id=\"3\"") << QStringList{"a.bin"};
    // A nested element stands where the file name's text should be, so the module yields no
    // record.
    QTest::newRow("child inside module") << Description("<module id=\"1\" version=\"1\" size=\"1\" md5=\"m\"><x/></module>")
                                         << QStringList{};
    QTest::newRow("empty") << QByteArray() << QStringList{};
  }
  void releaseDescription() {
    QFETCH(QByteArray, xml);
    QFETCH(QStringList, files);
    QCOMPARE(Names(firmware_service::ParseReleaseDescription(xml, QStringLiteral("qm4082"))), files);
  }

  void moduleFields() {
    // The second module has empty attributes and the size "12a", which must give 0 and not the
    // leading 12.
    const QList<ModuleRecord> m = firmware_service::ParseReleaseDescription(
        Description("<module id=\"m1\" version=\"08.02.0014\" size=\"1234\" md5=\"ABCD\">f.bin</module>"
                    "<module id=\"\" version=\"\" size=\"12a\" md5=\"\">g.bin</module>"),
        QStringLiteral("qm4082"));
    // QCOMPARE leaves the test on failure, so the indexing below is not reached with fewer than
    // two records.
    QCOMPARE(m.size(), 2);
    QCOMPARE(m[0].id, QStringLiteral("m1"));
    QCOMPARE(m[0].version, QStringLiteral("08.02.0014"));
    QCOMPARE(m[0].size, qint64(1234));
    // The digest keeps the case it was written in; moduleChecks() shows that the comparison
    // accepts either case.
    QCOMPARE(m[0].md5, QStringLiteral("ABCD"));
    QVERIFY(m[0].download_url.isEmpty());
    QCOMPARE(m[1].size, qint64(0));  // not a number
    QVERIFY(m[1].id.isEmpty());
  }

  // The number before the first dot picks the word in the name: 3, 4, 6 and 8 have one. A version
  // without one, or one that would give an unsafe name, yields an empty string.
  void downloadFileName_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("name");
    QTest::newRow("3") << "03.07.0012" << "TAVIK_VESK_FW_03.07.0012.bin";
    // The version is copied as written, without padding to the longer form.
    QTest::newRow("4") << "4.1" << "TAVIK_DRAVO_FW_4.1.bin";
    QTest::newRow("6") << "06.00.0001" << "TAVIK_ESSAL_FW_06.00.0001.bin";
    QTest::newRow("8") << "08.02.0014" << "TAVIK_HUB_FW_08.02.0014.bin";
    QTest::newRow("5") << "05.01.0001" << "";
    QTest::newRow("no number") << "v8.1" << "";
    // The leading 08 is a known number, so it is the rest of the text that gets this version
    // refused.
    QTest::newRow("escaping") << "08.1/../../x" << "";
    // The version has 123 characters and would pass as a name by itself. With the 13 of
    // "TAVIK_HUB_FW_" and the 4 of ".bin" it reaches 140, over the limit of 128.
    QTest::newRow("name too long") << "08." + QString(120, QLatin1Char('1')) << "";
  }
  void downloadFileName() {
    QFETCH(QString, version);
    QFETCH(QString, name);
    QCOMPARE(firmware_service::DownloadFileName(version), name);
  }

  // Starts from a record that fits the body and then changes one thing at a time, so each refusal
  // has a single cause.
  void moduleChecks() {
    const QByteArray body = "firmware bytes";
    ModuleRecord m;
    m.size = body.size();
    m.md5 = QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex());
    QVERIFY(firmware_service::MatchesModule(body, m));
    m.md5 = m.md5.toUpper();
    QVERIFY(firmware_service::MatchesModule(body, m));
    QVERIFY(!firmware_service::MatchesModule(body + "x", m));  // size differs
    QByteArray flipped = body;
    // The body starts with a small f, so this changes one byte and keeps the length at 14; the
    // size check passes and the digest has to catch it.
    flipped[0] = 'F';
    QVERIFY(!firmware_service::MatchesModule(flipped, m));  // same size, other digest
    m.md5.clear();
    QVERIFY(!firmware_service::MatchesModule(body, m));  // nothing to check against
  }

  // Hosts and credentials come from the settings file; nothing is built in.
  void settingsFile() {
    QTemporaryDir root;
    const QString path = FirmwareServiceSettings::PathUnder(root.path());
    QCOMPARE(path, root.path() + "/data/config/firmware_service.ini");
    // Must run before the file is written below, as it covers loading from a path where nothing
    // exists.
    QVERIFY(!FirmwareServiceSettings::Load(path).HasService());  // no file: no service
    QVERIFY(FirmwareServiceSettings::PathUnder(QString()).isEmpty());
    // Opening a file for writing does not create its directories, so they have to exist first.
    QVERIFY(QDir().mkpath(root.path() + "/data/config"));
    QFile ini(path);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // The quotes around the password keep its outer blanks, which the comparison below expects to
    // find again.
    ini.write("[firmware_service]\nservice_host=fw.example:8443\nsign_in_host=signin.example\n"
              "account=bench@tavik.test\npassword=\" two words \"\napp_key=K3y\n"
              "ca_certificates=/etc/tavik/ca.pem\ntransfer_timeout_ms=2500\n");
    // Closing flushes the buffered text to disk; Load() opens the path separately and could
    // otherwise read an empty file.
    ini.close();
    FirmwareServiceSettings s = FirmwareServiceSettings::Load(path);
    QVERIFY(s.HasService());
    QCOMPARE(s.service_host, QStringLiteral("fw.example:8443"));
    QCOMPARE(s.sign_in_host, QStringLiteral("signin.example"));
    QCOMPARE(s.account, QStringLiteral("bench@tavik.test"));
    QCOMPARE(s.password, QStringLiteral(" two words "));
    QCOMPARE(s.app_key, QStringLiteral("K3y"));
    QCOMPARE(s.ca_certificates, QStringLiteral("/etc/tavik/ca.pem"));
    QCOMPARE(s.transfer_timeout_ms, 2500);
    // Hosts, account and password are still set, so a missing app key alone is enough to mean no
    // service.
    s.app_key.clear();
    QVERIFY(!s.HasService());
  }

  void signature() {
    // MD5 of "abc" in lower-case hexadecimal.
    QCOMPARE(firmware_service::Signature(QStringLiteral("abc")), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
  }
};

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFirmwareServiceAnswers)
#include "test_firmware_service_answers.moc"
