// The file converter window: choices of type, source and target, the start guard, progress and result
// display, and a real conversion driven from the window.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTest>
#include <cstring>

#include "app/viewer_core.h"
#include "convert_fixture.h"
#include "ui/file_converter_dialog.h"
#include "files/convert/file_converter_manager.h"
#include "support/prompts/scripted_prompts.h"
#include "support/wait_until.h"

namespace {
// The dialog with a scripted user: what its file choosers return and what its boxes told.
class ScriptedDialog : public FileConverterDialog {
 public:
  // The script a test sets before it clicks. An answer left empty plays the user who cancels the
  // file chooser. last_filter is written when a save chooser opens, so it stays empty until then.
  QString open_answer, save_answer, last_filter;
  QStringList messages;

  // The base class is constructed before prompts_, so the script takes effect once the
  // FileConverterDialog constructor has finished. The lambdas read the answers through this at the
  // time of the prompt, so a test may change them between clicks.
  explicit ScriptedDialog(FileConverterManager* manager) : FileConverterDialog(manager) {
    prompts_.choose = [this](const ScriptedPrompts::Asked& asked) {
      if (asked.kind == ScriptedPrompts::Kind::kOpenFile) return open_answer;
      last_filter = asked.filter;
      return save_answer;
    };
    // A box is kept as "title|text", for example "Error!|Invalid file!", so one string list checks
    // the wording, the number and the order of the boxes.
    prompts_.answer = [this](const ScriptedPrompts::Asked& asked) {
      messages << asked.title + "|" + asked.text;
      return QMessageBox::Ok;
    };
  }

 private:
  ScriptedPrompts prompts_;
};

// True only if all four controls are enabled. A false result does not tell which one is off, so
// tests that expect disabled controls query them one by one.
bool ControlsEnabled(ScriptedDialog& d) {
  auto* ui = d.ui();
  return ui->comboBox_convert_type->isEnabled() && ui->toolButton_source_file->isEnabled() &&
         ui->toolButton_dst_file->isEnabled() && ui->pushButton_convert->isEnabled();
}
}  // namespace

// The core and the manager live for the whole run, while each test builds its own dialog. Text,
// choices and disabled controls therefore do not carry over from one data row to the next.
class TestConverterDialog : public QObject {
  Q_OBJECT
 private:
  ViewerCore* core_ = nullptr;
  FileConverterManager* manager_ = nullptr;
  QTemporaryDir dir_;

 private slots:
  void initTestCase() {
    core_ = new ViewerCore(ViewerCore::Bare{});
    manager_ = new FileConverterManager;
    core_->RegisterModule("Tvk to las tool", manager_);
  }
  // Registering the manager leaves its ownership here: the test deletes both objects itself, the
  // manager first.
  void cleanupTestCase() {
    delete manager_;
    delete core_;
  }

  void initialState() {
    ScriptedDialog d(manager_);
    auto* ui = d.ui();
    QCOMPARE(d.windowTitle(), QString("File Converter"));
    QCOMPARE(ui->comboBox_convert_type->count(), 2);
    QCOMPARE(ui->comboBox_convert_type->itemText(0), QString("Tvk to Las"));
    QCOMPARE(ui->comboBox_convert_type->itemText(1), QString("Tvk to Csv"));
    QCOMPARE(ui->comboBox_convert_type->currentIndex(), 0);
    QCOMPARE(ui->label_convert_status->text(), QString("Ready..."));
    QCOMPARE(ui->progressBar->value(), 0);
    QCOMPARE(ui->label_info->text(), d.LasNotes());
    QVERIFY(d.LasNotes().startsWith("Note:\r\n1. This tool converts all the points in the .tvk file into a .las file.\r\n"));
    QVERIFY(d.LasNotes().endsWith("5. The .las file is in version 1.2 which uses point cloud data in Format 2."));
    QVERIFY(d.CsvNotes().contains("into a .csv file.\r\n2. Please make sure"));
    // isHidden() asks for the explicit hidden flag. The dialog is not shown in this test, so
    // isVisible() would be false for every child and prove nothing.
    QVERIFY(ui->checkBox_help->isHidden());
    QVERIFY(d.HasConverter());
    QVERIFY(ControlsEnabled(d));
  }

  // The check looks for ".tvk" in lower case anywhere in the path: "/data/a.TVK" is refused with a
  // box, "/data/x.tvk.bak" is taken. A cancelled chooser leaves the field empty without a message.
  void chooseSource_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("upper-case extension") << "/data/a.TVK" << "" << QStringList{"Error!|Invalid file!"};
    QTest::newRow(".tvk inside the path") << "/data/x.tvk.bak" << "/data/x.tvk.bak" << QStringList();
    QTest::newRow("cancelled") << "" << "" << QStringList();
  }
  void chooseSource() {
    QFETCH(QString, answer);
    QFETCH(QString, source);
    QFETCH(QStringList, messages);
    ScriptedDialog d(manager_);
    d.open_answer = answer;
    QTest::mouseClick(d.ui()->toolButton_source_file, Qt::LeftButton);
    QCOMPARE(d.ui()->lineEdit_source_file->text(), source);
    QCOMPARE(d.messages, messages);
  }

  // The extension is added unless the name already ends in exactly that text, case included:
  // "out.LAS" becomes "out.LAS.las", while "/t/out.las" stays as it is.
  void chooseTarget_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("filter");
    QTest::newRow("las, other case") << 0 << "out.LAS" << "out.LAS.las" << "*.las";
    QTest::newRow("las") << 0 << "/t/out.las" << "/t/out.las" << "*.las";
    QTest::newRow("csv without extension") << 1 << "/t/out" << "/t/out.csv" << "*.csv";
  }
  void chooseTarget() {
    QFETCH(int, type);
    QFETCH(QString, answer);
    QFETCH(QString, target);
    QFETCH(QString, filter);
    ScriptedDialog d(manager_);
    d.save_answer = answer;
    // The type is chosen before the target because a change of type empties the target field. It
    // also decides the filter and the extension.
    d.ui()->comboBox_convert_type->setCurrentIndex(type);
    QTest::mouseClick(d.ui()->toolButton_dst_file, Qt::LeftButton);
    // Without a source the click ends in the warning, and the scripted answer does not reach the
    // target field although it is ready.
    QCOMPARE(d.messages, QStringList{"Warning!|Please select source file first!"});
    QVERIFY(d.ui()->lineEdit_dst_file->text().isEmpty());
    // Setting the text directly is enough to pass the guard, which looks at the field and not at
    // how it was filled.
    d.ui()->lineEdit_source_file->setText("/data/a.tvk");
    QTest::mouseClick(d.ui()->toolButton_dst_file, Qt::LeftButton);
    QCOMPARE(d.ui()->lineEdit_dst_file->text(), target);
    QCOMPARE(d.last_filter, filter);
  }

  // A target named for the old type must not survive the switch, or CSV text could go into a .las
  // file. The source is still filled in afterwards, so the refused start shows that one empty
  // field is enough to stop it.
  void switchingTypeEmptiesTarget() {
    ScriptedDialog d(manager_);
    d.ui()->lineEdit_source_file->setText("/data/a.tvk");
    d.ui()->lineEdit_dst_file->setText("/data/a.las");
    d.ui()->comboBox_convert_type->setCurrentIndex(1);
    QCOMPARE(d.ui()->label_info->text(), d.CsvNotes());
    QVERIFY(d.ui()->lineEdit_dst_file->text().isEmpty());
    QTest::mouseClick(d.ui()->pushButton_convert, Qt::LeftButton);
    QCOMPARE(d.messages, QStringList{"Warning!|Please select source file and target file first!"});
    QVERIFY(ControlsEnabled(d));
  }

  // Values from 1 to 99 are shown as they come. The values 0, 100 and -1 put the bar back to 0 and
  // clear the status, because the final text comes from the separate result handler.
  void progress_data() {
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("bar");
    QTest::addColumn<QString>("status");
    QTest::newRow("0") << 0 << 0 << "";
    QTest::newRow("1") << 1 << 1 << "Converting,please wait...";
    QTest::newRow("99") << 99 << 99 << "Converting,please wait...";
    QTest::newRow("100") << 100 << 0 << "";
    QTest::newRow("-1") << -1 << 0 << "";
  }
  void progress() {
    QFETCH(int, percent);
    QFETCH(int, bar);
    QFETCH(QString, status);
    ScriptedDialog d(manager_);
    // Starting at 42 makes the expected 0 a real reset and not the value a new bar has anyway.
    d.ui()->progressBar->setValue(42);
    // The slot is called by name through the meta-object, so its access level does not matter.
    // invokeMethod returns false if the name or the argument type no longer fits, and QVERIFY
    // reports that.
    QVERIFY(QMetaObject::invokeMethod(&d, "MsgConvertPercentHandle", Q_ARG(int, percent)));
    QCOMPARE(d.ui()->progressBar->value(), bar);
    QCOMPARE(d.ui()->label_convert_status->text(), status);
  }

  // The texts are compared letter for letter with what the window shows. A code outside 0 to 6
  // changes neither status nor bar, hence "Ready..." and 42 in the last row.
  void results_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("bar");
    QTest::newRow("0") << 0 << "Conversion succeed!" << 100;
    QTest::newRow("1") << 1 << "Failed to open source file!" << 0;
    QTest::newRow("2") << 2 << "Filed to open target file!" << 0;
    QTest::newRow("3") << 3 << "Invalid source file!" << 0;
    QTest::newRow("4") << 4 << "Source File may be destroyed!" << 0;
    QTest::newRow("5") << 5 << "Too many points to convert, conveting is finished!" << 0;
    QTest::newRow("6") << 6 << "Conversion is stopped!" << 0;
    QTest::newRow("unknown") << 9 << "Ready..." << 42;
  }
  void results() {
    QFETCH(int, code);
    QFETCH(QString, status);
    QFETCH(int, bar);
    ScriptedDialog d(manager_);
    d.ui()->progressBar->setValue(42);
    // Two controls are switched off first, so that the final check proves the handler enables them
    // again, for an unknown code too.
    d.ui()->comboBox_convert_type->setEnabled(false);
    d.ui()->pushButton_convert->setEnabled(false);
    QVERIFY(QMetaObject::invokeMethod(&d, "MsgConvertErrorHandle", Q_ARG(int, code)));
    QCOMPARE(d.ui()->label_convert_status->text(), status);
    QCOMPARE(d.ui()->progressBar->value(), bar);
    QVERIFY(ControlsEnabled(d));
  }

  // A real conversion from the window: Start and the choices are disabled until the result arrives.
  void convertFromWindow() {
    QVector<cfix::Expect> expect;
    const QString src = dir_.filePath("w.tvk");
    QVERIFY(cfix::WriteFile(src, cfix::OnePackageFrames(5, 4, &expect)));
    ScriptedDialog d(manager_);
    d.open_answer = src;
    d.save_answer = dir_.filePath("w");
    QTest::mouseClick(d.ui()->toolButton_source_file, Qt::LeftButton);
    QTest::mouseClick(d.ui()->toolButton_dst_file, Qt::LeftButton);
    QCOMPARE(d.ui()->lineEdit_dst_file->text(), dir_.filePath("w.las"));
    // The spy must exist before the click, or a result that comes early would be missed and the
    // wait below would fail.
    QSignalSpy done(manager_, &FileConverterManager::MsgConvertError);
    QTest::mouseClick(d.ui()->pushButton_convert, Qt::LeftButton);
    // Checked one by one and before the wait, since the arriving result enables the controls
    // again.
    QVERIFY(!d.ui()->pushButton_convert->isEnabled());
    QVERIFY(!d.ui()->comboBox_convert_type->isEnabled());
    QVERIFY(!d.ui()->toolButton_source_file->isEnabled());
    QVERIFY(!d.ui()->toolButton_dst_file->isEnabled());
    TVK_WAIT_COMPARE(done.size(), 1);
    QCOMPARE(d.ui()->label_convert_status->text(), QString("Conversion succeed!"));
    QCOMPARE(d.ui()->progressBar->value(), 100);
    QVERIFY(ControlsEnabled(d));
    // A LAS 1.2 header takes 227 bytes and a Format 2 record 26, so 10 points would give 487
    // bytes. The exact size shows that no point is lost or written twice.
    QCOMPARE(cfix::ReadFile(dir_.filePath("w.las")).size(), 227 + 26 * expect.size());
  }

  // A damaged recording converted from the window: the status names the damaged frame and says how many
  // frames were converted.
  void damagedSourceFromWindow() {
    QVector<cfix::Expect> expect, later;
    cfix::Header h;
    h.data_type = 2;
    QVector<QByteArray> frames;
    // The points of frames 1 and 3 go to expect, those of the middle one to later. The size check
    // at the end therefore counts just the frames that should survive.
    for (int i = 0; i < 3; ++i) frames << cfix::Ver11Package(0, h, i, {}, i != 1 ? &expect : &later);
    QByteArray rec = cfix::Ver11File(QVector<cfix::Ver11Device>(1), frames);
    // The sum is 1475, where frame 2 begins. The same number must appear in the message as the
    // offset the header should have named.
    const int second = 29 + 59 + (24 + 1363);
    std::memset(rec.data() + second, 0, 8);  // frame 2's header names offset 0 as its own
    const QString src = dir_.filePath("damaged.tvk");
    QVERIFY(cfix::WriteFile(src, rec));
    ScriptedDialog d(manager_);
    d.open_answer = src;
    d.save_answer = dir_.filePath("damaged");
    QTest::mouseClick(d.ui()->toolButton_source_file, Qt::LeftButton);
    QTest::mouseClick(d.ui()->toolButton_dst_file, Qt::LeftButton);
    QSignalSpy done(manager_, &FileConverterManager::MsgConvertError);
    QTest::mouseClick(d.ui()->pushButton_convert, Qt::LeftButton);
    TVK_WAIT_COMPARE(done.size(), 1);
    // The detail follows the plain text of code 4 on a new line. Frames are counted from 1 here,
    // so index 1 of the loop is "Frame 2".
    QCOMPARE(d.ui()->label_convert_status->text(),
             QString("Source File may be destroyed!\n%1: Frame 2 is damaged (its header names offset 0 as its own, "
                     "not %2). 2 of 3 frames were converted; 1 was damaged.")
                 .arg(src)
                 .arg(second));
    QVERIFY(ControlsEnabled(d));
    // An error result still leaves a target file with the points of the two undamaged frames.
    QCOMPARE(cfix::ReadFile(dir_.filePath("damaged.las")).size(), 227 + 26 * expect.size());
  }

  void missingConverter() {
    ScriptedDialog d(nullptr);
    QVERIFY(!d.HasConverter());
    QCOMPARE(d.ui()->label_convert_status->text(), QString("File converter is not available!"));
    QVERIFY(!d.ui()->pushButton_convert->isEnabled());
    // Code 0 enables the controls in a dialog that has a converter. Without one, Start must stay
    // disabled even after a result arrives.
    QVERIFY(QMetaObject::invokeMethod(&d, "MsgConvertErrorHandle", Q_ARG(int, 0)));
    QVERIFY(!d.ui()->pushButton_convert->isEnabled());
  }
};

QTEST_MAIN(TestConverterDialog)
#include "test_converter_dialog.moc"
