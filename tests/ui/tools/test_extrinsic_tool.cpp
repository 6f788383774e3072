// The extrinsic-parameter tool: number rules, the XML file text and its failures, cell edits, dials, the
// history (kept to one set of rows), clear, apply, the device fill and the calibration-start refusals.
#include <QAction>
#include <QDial>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QTest>

#include "base/config_manager.h"
#include "support/modal_watcher.h"
#include "support/prompts/scripted_prompts.h"
#include "ui/external_param_tool_window.h"
#include "ui/extrinsic_param_file.h"

// Drives the extrinsic-parameter window and the file functions behind it with no device attached:
// windows are built on null pointers, and device reads, writes and counts are lambdas put into
// GetServices(). A typical test loads three rows from a file, selects cells, types or turns a
// dial, then compares cell texts and the history size. Whatever answers or records dialogs
// (ScriptedPrompts, ModalWatcher) is set up before the action that raises them. All tests share
// one temporary folder, so files written by one are still there for the next, while each test
// builds its own window.
Q_DECLARE_METATYPE(LidarExternalParam)

namespace {
using ParamMap = QMap<QString, LidarExternalParam>;

// The argument order is the array order that FromValues expects: roll, pitch, yaw, then x, y, z.
// Swapping two arguments still compiles, so keep calls in this order.
LidarExternalParam P(float roll, float pitch, float yaw, float x, float y, float z) {
  const float values[extrinsic_file::kValueCount] = {roll, pitch, yaw, x, y, z};
  return extrinsic_file::FromValues(values);
}

// Compares exactly, without a tolerance. That fits values whose written text reads back to the
// same float; 1/3, written with six digits, does not, and is checked against its rounded literal
// instead.
bool Same(const LidarExternalParam& a, const LidarExternalParam& b) {
  return a.roll == b.roll && a.pitch == b.pitch && a.yaw == b.yaw && a.x == b.x && a.y == b.y && a.z == b.z;
}

// A "Device" element: the six attributes (or `attributes`) and the code.
const QByteArray kAttrs = "roll=\"1\" pitch=\"0\" yaw=\"0\" x=\"0\" y=\"0\" z=\"0\"";
// Joins the parts as they are, with no escaping, so a test can pass incomplete or malformed
// attributes and get just that text in the file.
QByteArray Dev(const QByteArray& code, const QByteArray& attributes = kAttrs) {
  return "<Device " + attributes + ">" + code + "</Device>";
}

// Opening for writing truncates, so a name used again gets the new content alone. The file is
// closed when `f` goes out of scope on return, so the caller can read the complete content at
// once. A file that cannot be opened gives an empty path.
QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content) {
  const QString path = dir.filePath(name);
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return QString();
  f.write(content);
  return path;
}

// A tool with three rows loaded from a file (codes in ascending order).
const char* const kThreeRows =
    "<?xml version=\"1.0\"?><Tavik>"
    "<Device roll=\"10\" pitch=\"0\" yaw=\"-3.5\" x=\"1.2\" y=\"0\" z=\"0\">3GGDJ1000100001</Device>"
    "<Device roll=\"0\" pitch=\"0\" yaw=\"0\" x=\"0\" y=\"0\" z=\"0\">3GGDJ1000100002</Device>"
    "<Device roll=\"0\" pitch=\"0\" yaw=\"0\" x=\"0\" y=\"0\" z=\"0\">9XXXX0000000009</Device>"
    "</Tavik>";

QString Cell(ExternalParamWindow& w, int row, int col) {
  QTableWidgetItem* item = w.Table()->item(row, col);
  return item ? item->text() : QString("<none>");
}

// Starts from an empty selection, then selects the cells one by one, so the window sees each step.
// The cells must hold items. The window may select more than was asked: see
// selection_links_heads_of_one_sensor.
void Select(ExternalParamWindow& w, QList<QPair<int, int>> cells) {
  w.Table()->clearSelection();
  for (const auto& c : cells) w.Table()->item(c.first, c.second)->setSelected(true);
}

// Types `text` into a cell as the delegate would.
void Type(ExternalParamWindow& w, int row, int col, const QString& text) { w.Table()->item(row, col)->setText(text); }
}  // namespace

// Table layout the tests rely on: the device code is the row header, column 0 holds a check box,
// and columns 1 to 6 hold roll, pitch, yaw, x, y and z. Load stands outside the private slots, so
// Qt Test does not run it as a test.
class TestExtrinsicTool : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;

  // Fills the tool from a file with kThreeRows; the history then holds that state alone.
  void Load(ExternalParamWindow& w) {
    // A failed comparison in here returns from Load only; the calling test is marked as failed but
    // runs on with whatever the table holds.
    const QString path = WriteFile(dir_, "three.xml", kThreeRows);
    QCOMPARE(w.LoadExtrinsicParamFile(path), 1);
    QCOMPARE(w.Table()->rowCount(), 3);
  }

 private slots:
  // The check accepts text that is still being typed: nothing yet, a lone sign, a point with no
  // decimals after it. A point needs a digit before it, a sign may stand only in front, and
  // exponents are refused. How the unfinished forms are read is covered in edit_rules.
  void is_digital_str_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("empty") << "" << true;
    QTest::newRow("plus") << "+" << true;
    QTest::newRow("minus") << "-" << true;
    QTest::newRow("digit") << "7" << true;
    QTest::newRow("trailing point") << "1." << true;
    QTest::newRow("signed decimal") << "-12.25" << true;
    QTest::newRow("leading point") << ".5" << false;
    QTest::newRow("exponent") << "1e3" << false;
    QTest::newRow("two points") << "1.2.3" << false;
    QTest::newRow("inner minus") << "1-2" << false;
    QTest::newRow("space") << "1 2" << false;
    QTest::newRow("letters") << "abc" << false;
  }
  void is_digital_str() {
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QCOMPARE(ExternalParamWindow::IsDigitalStr(text), accepted);
  }

  // `decimals` is an upper limit: the value is rounded to it, then trailing zeros and a bare point
  // go, so 3.0 gives "3" and -0.204 gives "-0.2". A negative value that rounds to zero loses its
  // sign: -0.001 gives "0", not "-0".
  void float_to_string_data() {
    QTest::addColumn<float>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("text");
    QTest::newRow("2.5") << 2.5f << 2 << "2.5";
    QTest::newRow("3.0") << 3.0f << 2 << "3";
    QTest::newRow("-0.204") << -0.204f << 2 << "-0.2";
    QTest::newRow("1.2, 3 decimals") << 1.2f << 3 << "1.2";
    QTest::newRow("tiny negative") << -0.001f << 2 << "0";
  }
  void float_to_string() {
    QFETCH(float, value);
    QFETCH(int, decimals);
    QFETCH(QString, text);
    QCOMPARE(ExternalParamWindow::FloatToString(value, decimals), text);
  }

  // ---- the file ----

  void file_text_is_exact() {
    // The higher code is inserted first, yet the expected text begins with the lower one: QMap
    // iterates in key order, so the file is sorted by code however the map was filled.
    ParamMap params;
    // These values cover both notations of the six-digit general format: 0.0001 is still written
    // plainly, while 0.00001 becomes "1e-05". The reader has to take both.
    params.insert("0TFDH7600100222", P(0.1f, -12.5f, 0, 0.0001f, 0.00001f, 2));
    params.insert("0TFDH7600100101", P(1.0f / 3, 0, 90, -1.5f, 0, 0));
    const QByteArray expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Tavik>\n"
        "    <Device roll=\"0.333333\" pitch=\"0\" yaw=\"90\" x=\"-1.5\" y=\"0\" z=\"0\">0TFDH7600100101</Device>\n"
        "    <Device roll=\"0.1\" pitch=\"-12.5\" yaw=\"0\" x=\"0.0001\" y=\"1e-05\" z=\"2\">0TFDH7600100222</Device>\n"
        "</Tavik>\n";
    QCOMPARE(extrinsic_file::Document(params), expected);
    const QString path = dir_.filePath("exact.xml");
    QCOMPARE(extrinsic_file::Save(path, params), 1);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), expected);
    // Read back: the same single-precision values (0.0001 and 1e-05 included).
    ParamMap back;
    QCOMPARE(extrinsic_file::Load(path, back), 1);
    QCOMPARE(back.keys(), params.keys());
    QVERIFY(Same(back["0TFDH7600100222"], params["0TFDH7600100222"]));
    // 1/3 was written as 0.333333, so the value read back is that rounded number and no longer
    // equals the one in `params`.
    QCOMPARE(back["0TFDH7600100101"].roll, 0.333333f);
  }

  // Each row must be refused as a whole. Several contain a good device "A" ahead of the damage, so
  // a reader that filled its output as it went would leave "A" behind and fail the check that the
  // output is empty.
  void file_failures_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty file") << "empty.xml" << QByteArray();
    QTest::newRow("blank file") << "blank.xml" << QByteArray("  \n");
    QTest::newRow("not xml") << "text.xml" << QByteArray("roll=1 pitch=2");
    QTest::newRow("broken xml") << "broken.xml" << "<Tavik>" + Dev("A") + "<Device";
    QTest::newRow("no end") << "noend.xml" << QByteArray("<Tavik>");
    QTest::newRow("root Device") << "root.xml" << Dev("A");
    const QByteArray no_z = "roll=\"1\" pitch=\"0\" yaw=\"0\" x=\"0\" y=\"0\"";
    QTest::newRow("missing z") << "noz.xml" << "<Tavik>" + Dev("A") + Dev("B", no_z) + "</Tavik>";
    // kAttrs is copied first because replace() changes the array it is called on, and kAttrs is
    // shared by all rows.
    const QByteArray word = QByteArray(kAttrs).replace("roll=\"1\"", "roll=\"one\"");
    QTest::newRow("not a number") << "nan.xml" << "<Tavik>" + Dev("A", word) + "</Tavik>";
    // "inf" is text that Qt's number conversion accepts, so this row needs a finiteness check
    // beyond the conversion's own success flag.
    const QByteArray inf = QByteArray(kAttrs).replace("roll=\"1\"", "roll=\"inf\"");
    QTest::newRow("infinite") << "inf.xml" << "<Tavik>" + Dev("A", inf) + "</Tavik>";
    // The content is valid here; the file name alone causes the refusal.
    QTest::newRow("no .xml in the name") << "params.txt" << "<Tavik>" + Dev("A") + "</Tavik>";
  }
  // Checks every bad file twice: first through Load, for the result, the reason and the empty
  // output, then through the window's own load action, which has to leave the earlier table alone.
  void file_failures() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    const QString path = WriteFile(dir_, name, content);
    ParamMap out;
    QString error;
    QCOMPARE(extrinsic_file::Load(path, out, &error), -1);
    QVERIFY(!error.isEmpty());
    QVERIFY(out.isEmpty());
    // In the tool: the load is refused with its message and the table stays as it was.
    ExternalParamWindow w(nullptr, nullptr, {});
    Load(w);
    const int history = w.HistorySize();
    // Created after the good load, so the count below covers the refused load only.
    QSignalSpy changed(&w, &ExternalParamWindow::MsgTableExtrinsicChanged);
    ScriptedPrompts prompts;
    prompts.open_file = path;
    // The handler is called directly, not through its toolbar action, so it runs whether or not
    // that action is enabled.
    w.action_load_from_file_triggered_handle();
    QCOMPARE(prompts.Texts(), QStringList({"Faild to load extrinsic parameters, please try again!"}));
    QCOMPARE(prompts.Boxes()[0].title, QString("Error"));
    QCOMPARE(w.Table()->rowCount(), 3);
    QCOMPARE(Cell(w, 0, 1), QString("10"));
    QCOMPARE(w.HistorySize(), history);
    QCOMPARE(changed.count(), 0);
  }

  // The file lists B, A, B. The table must show two rows sorted by code, A with z 3 and B with
  // roll 5. The file also shows what the reader tolerates: a comment before the root, no XML
  // declaration, attributes in another order and an attribute it does not know.
  void file_load_order_and_repeats() {
    const QString path = WriteFile(
        dir_, "desc.xml",
        "<!-- c --><Tavik><Device roll=\"1\" pitch=\"0\" yaw=\"0\" x=\"0\" y=\"0\" z=\"0\" extra=\"x\">B</Device>"
        "<Device z=\"3\" y=\"0\" x=\"0\" yaw=\"0\" pitch=\"0\" roll=\"2\">A</Device>"
        "<Device roll=\"5\" pitch=\"0\" yaw=\"0\" x=\"0\" y=\"0\" z=\"0\">B</Device></Tavik>");
    ExternalParamWindow w(nullptr, nullptr, {});
    QCOMPARE(w.LoadExtrinsicParamFile(path), 1);
    QCOMPARE(w.Table()->rowCount(), 2);
    QCOMPARE(w.Table()->verticalHeaderItem(0)->text(), QString("A"));
    QCOMPARE(Cell(w, 0, 6), QString("3"));
    QCOMPARE(Cell(w, 1, 1), QString("5"));  // a code met again replaces the earlier entry
    QVERIFY(w.Table()->item(0, 0)->flags() & Qt::ItemIsSelectable);
    QCOMPARE(w.Table()->item(0, 0)->checkState(), Qt::Unchecked);
    // An empty "Tavik" root is a valid file of no devices.
    QCOMPARE(w.LoadExtrinsicParamFile(WriteFile(dir_, "none.xml", "<Tavik/>")), 1);
    QCOMPARE(w.Table()->rowCount(), 0);
  }

  void save_names_and_failures() {
    // The extra parentheses make this an object; without them the line would declare a function.
    // It is declared before the window, which holds a pointer to it, and so is destroyed after it.
    ConfigManager config((QString()));
    ExternalParamWindow w(nullptr, &config, {});
    Load(w);
    QString answer;
    ScriptedPrompts prompts;
    // `answer` is captured by reference, so assigning it before each save decides the name which
    // that save gets.
    prompts.choose = [&](const ScriptedPrompts::Asked& asked) {
      // On failure QCOMPARE executes a plain `return;`, which does not compile in a lambda that
      // returns a QString. The inner lambda returns nothing and gives the macro a place to return
      // from.
      [&] {
        QCOMPARE(asked.title, QString("Save"));
        QCOMPARE(asked.filter, QString("*.xml"));
      }();
      return answer;
    };
    answer = dir_.filePath("noext");
    w.action_save_as_triggered_handle();
    QVERIFY(QFile::exists(dir_.filePath("noext.xml")));
    // The suffix check is case-sensitive: "caps.XML" does not count as ending in ".xml", so the
    // suffix is added and the file becomes "caps.XML.xml".
    answer = dir_.filePath("caps.XML");
    w.action_save_as_triggered_handle();
    QVERIFY(QFile::exists(dir_.filePath("caps.XML.xml")));
    QCOMPARE(prompts.Texts(),
             QStringList({"Save extrinsic parameters successfully!", "Save extrinsic parameters successfully!"}));
    QVariant stored;
    QCOMPARE(config.GetPathConfig("external_save_path", stored), 1);
    QCOMPARE(stored.toString(), QFileInfo(dir_.path()).absoluteFilePath());
    // A name the file cannot take (a folder of that name): failure, nothing stored.
    QVERIFY(QDir(dir_.path()).mkpath("taken.xml"));
    answer = dir_.filePath("taken.xml");
    // The failing save aims at the same folder as the successful ones, so a wrongly stored path
    // would look just like the old one. This marker value makes such a write visible.
    config.SetPathConfig("external_save_path", "unchanged");
    w.action_save_as_triggered_handle();
    QCOMPARE(prompts.Texts().last(), QString("Faild to save extrinsic parameters, please try again!"));
    QCOMPARE(prompts.Boxes().last().title, QString("Error"));
    QVERIFY(config.GetPathConfig("external_save_path", stored) == 1 && stored.toString() == "unchanged");
    // The folder must survive: a failed save may not remove or replace what already has that name.
    QVERIFY(QFileInfo(dir_.filePath("taken.xml")).isDir());
    // An unwritable place fails too.
    answer = QStringLiteral("/nonexistent-folder/params.xml");
    w.action_save_as_triggered_handle();
    QCOMPARE(prompts.Texts().last(), QString("Faild to save extrinsic parameters, please try again!"));
  }

  // ---- editing ----

  void edit_rules() {
    ExternalParamWindow w(nullptr, nullptr, {});
    Load(w);
    const int base = w.HistorySize();
    // Rejected texts: the cell alone gets its value back, no history entry.
    for (const char* bad : {".5", "1e3", "1.2.3", "1-2"}) {
      // The cell is selected anew for each text, so every round starts from the same selection,
      // whatever the previous rejection did to it.
      Select(w, {{0, 1}});
      Type(w, 0, 1, bad);
      QCOMPARE(Cell(w, 0, 1), QString("10"));
    }
    QCOMPARE(w.HistorySize(), base);
    // "1." reads as 1, a lone "+" or an empty text as 0.
    Select(w, {{1, 1}});
    Type(w, 1, 1, "1.");
    QCOMPARE(Cell(w, 1, 1), QString("1"));
    Type(w, 1, 1, "+");
    QCOMPARE(Cell(w, 1, 1), QString("0"));
    // Both accepted edits count, one entry each, the second although its text was only a sign.
    QCOMPARE(w.HistorySize(), base + 2);
    // One edit into three selected X cells writes all three, one entry, dials armed with the edit texts.
    QSignalSpy changed(&w, &ExternalParamWindow::MsgTableExtrinsicChanged);
    Select(w, {{0, 4}, {1, 4}, {2, 4}});
    Type(w, 1, 4, "0.25");
    for (int r = 0; r < 3; ++r) QCOMPARE(Cell(w, r, 4), QString("0.25"));
    QCOMPARE(w.HistorySize(), base + 3);
    QCOMPARE(changed.count(), 1);
    // An edit writes "range:" and "step value:", while a selection writes "Range:" and "Step:"
    // (see selection_arms_dials). The label text therefore shows which of the two set the dials
    // last.
    QCOMPARE(w.CoarseRangeLabel()->text(), QString("range:-5m~5m"));
    QCOMPARE(w.FineStepLabel()->text(), QString("step value: 0.001m"));
    // Cells of two columns selected: the typed text stays, nothing else changes, no entry.
    Select(w, {{0, 1}, {0, 4}});
    Type(w, 0, 1, "7");
    QCOMPARE(Cell(w, 0, 1), QString("7"));
    QCOMPARE(Cell(w, 0, 4), QString("0.25"));
    QCOMPARE(w.HistorySize(), base + 3);
  }

  // Covers both units. For angles the coarse dial runs from -180 to 180 in steps of 1°, and the
  // fine one gives 100 steps of 0.01°, so 1° each way. For lengths 100 coarse steps of 0.05 m make
  // 5 m, and 100 fine steps of 0.001 m make 0.1 m. The dials are off when the selection spans an
  // angle and a length column, lies in the check box column or is empty.
  void selection_arms_dials() {
    ExternalParamWindow w(nullptr, nullptr, {});
    Load(w);
    Select(w, {{0, 2}});
    QVERIFY(w.CoarseDial()->isEnabled());
    QCOMPARE(w.CoarseDial()->minimum(), -180);
    QCOMPARE(w.CoarseDial()->maximum(), 180);
    QCOMPARE(w.FineDial()->minimum(), -100);
    QCOMPARE(w.CoarseRangeLabel()->text(), QString::fromUtf8("Range:-180°~180°"));
    QCOMPARE(w.CoarseStepLabel()->text(), QString::fromUtf8("Step: 1°"));
    QCOMPARE(w.FineRangeLabel()->text(), QString::fromUtf8("Range:-1°~1°"));
    QCOMPARE(w.FineStepLabel()->text(), QString::fromUtf8("Step: 0.01°"));
    Select(w, {{0, 5}});
    QCOMPARE(w.CoarseDial()->minimum(), -100);
    QCOMPARE(w.CoarseRangeLabel()->text(), QString("Range:-5m~5m"));
    QCOMPARE(w.CoarseStepLabel()->text(), QString("Step: 0.05m"));
    QCOMPARE(w.FineRangeLabel()->text(), QString("Range:-0.1m~0.1m"));
    Select(w, {{0, 2}, {0, 5}});
    QVERIFY(!w.CoarseDial()->isEnabled());
    Select(w, {{0, 0}});
    QVERIFY(!w.FineDial()->isEnabled());
    w.Table()->clearSelection();
    QVERIFY(!w.CoarseDial()->isEnabled());
  }

  // Both dials add to the value the cell had when it was selected. Roll: 10 + 5 × 1 - 20 × 0.01 =
  // 14.8. X: 1.2 + 3 × 0.05 + 7 × 0.001 = 1.357. Yaw: -3.5 - 2 + 55 × 0.01 = -4.95.
  void dials_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("coarse");
    QTest::addColumn<int>("fine");
    QTest::addColumn<QString>("text");
    QTest::newRow("roll 10 +5 -20") << 0 << 1 << 5 << -20 << "14.8";
    QTest::newRow("x 1.2 +3 +7") << 0 << 4 << 3 << 7 << "1.357";
    QTest::newRow("yaw -3.5 -2 +55") << 0 << 3 << -2 << 55 << "-4.95";
  }
  void dials() {
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, coarse);
    QFETCH(int, fine);
    QFETCH(QString, text);
    ExternalParamWindow w(nullptr, nullptr, {});
    Load(w);
    Select(w, {{row, column}});
    const int base = w.HistorySize();
    w.CoarseDial()->setValue(coarse);
    w.FineDial()->setValue(fine);
    QCOMPARE(Cell(w, row, column), text);
    QCOMPARE(w.HistorySize(), base + 2);  // one entry per value change
  }

  void dial_after_clear_and_notches() {
    ExternalParamWindow w(nullptr, nullptr, {});
    Load(w);
    w.action_clear_params_triggered_handle();
    for (int r = 0; r < 3; ++r)
      for (int c = 1; c <= 6; ++c) QCOMPARE(Cell(w, r, c), QString("0"));
    Select(w, {{0, 1}});
    const int base = w.HistorySize();
    w.CoarseDial()->setValue(1);
    // The turn starts from the cleared 0. A result of 11 would mean that the dial still worked
    // from the loaded roll of 10.
    QCOMPARE(Cell(w, 0, 1), QString("1"));
    w.CoarseDial()->setValue(2);
    w.CoarseDial()->setValue(3);
    QCOMPARE(w.HistorySize(), base + 3);
  }

  void selection_links_heads_of_one_sensor() {
    ExternalParamWindow w(nullptr, nullptr, {});
    Load(w);
    // Only one cell is selected here; the window itself extends the selection to the same column
    // of the linked row.
    Select(w, {{0, 2}});
    // Rows 0 and 1 share their first 14 characters; row 2 does not.
    QVERIFY(w.Table()->item(1, 2)->isSelected());
    QVERIFY(!w.Table()->item(2, 2)->isSelected());
  }

  void history_capacity_undo_redo() {
    ExternalParamWindow w(nullptr, nullptr, {});
    Load(w);
    Select(w, {{2, 6}});
    // The dial alternates between 1 and 2 because setValue() with the current value emits nothing.
    // Each of the 60 turns thus adds an entry; with the loaded state that makes 61, more than the
    // history holds, so the oldest ones drop out.
    for (int i = 1; i <= 60; ++i) w.CoarseDial()->setValue(i % 2 ? 1 : 2);
    QCOMPARE(w.HistorySize(), ExternalParamWindow::kHistoryCapacity);
    QCOMPARE(w.HistoryPosition(), 49);
    for (int i = 0; i < 49; ++i) w.action_revoke_triggered_handle();
    QCOMPARE(w.HistoryPosition(), 0);
    const QString oldest = Cell(w, 2, 6);
    // Undo at the oldest entry changes neither the position nor the cell.
    w.action_revoke_triggered_handle();
    QCOMPARE(w.HistoryPosition(), 0);
    QCOMPARE(Cell(w, 2, 6), oldest);
    w.action_redo_triggered_handle();
    QCOMPARE(w.HistoryPosition(), 1);
    // An edit after undo drops what redo could have reached.
    Select(w, {{2, 5}});
    Type(w, 2, 5, "4");
    // The redo above left the position at 1, so entries 0 and 1 stay, the edit becomes entry 2,
    // and everything that followed is gone. The redo below then has nowhere to go.
    QCOMPARE(w.HistorySize(), 3);
    w.action_redo_triggered_handle();
    QCOMPARE(w.HistoryPosition(), 2);
    QCOMPARE(Cell(w, 2, 5), QString("4"));
  }

  // Undo never writes one sensor's values onto another: a new set of rows starts a new history.
  void history_starts_over_with_new_rows() {
    ExternalParamWindow w(nullptr, nullptr, {});
    Load(w);
    Select(w, {{0, 1}});
    w.CoarseDial()->setValue(20);  // roll of the first sensor: 30
    QCOMPARE(Cell(w, 0, 1), QString("30"));
    const QString other = WriteFile(
        dir_, "other.xml",
        "<Tavik><Device roll=\"-7\" pitch=\"0\" yaw=\"0\" x=\"0\" y=\"0\" z=\"0\">0AAAA0000000001</Device></Tavik>");
    QCOMPARE(w.LoadExtrinsicParamFile(other), 1);
    QCOMPARE(w.HistorySize(), 1);
    // More undos than there are entries. If the history reached back past the second load, this
    // cell would show 30 or 10, the roll of another sensor.
    for (int i = 0; i < 5; ++i) w.action_revoke_triggered_handle();
    QCOMPARE(Cell(w, 0, 1), QString("-7"));
    // Reading the devices starts over too.
    w.GetServices().read_devices = [](ParamMap& m) {
      // The service fills the map and reports success with 1. The value has more digits than the
      // table's two decimals, which lets the checks below tell the two text forms apart.
      m.insert("0TFDH7600100101", P(1.0f / 3, 0, 0, 0, 0, 0));
      return 1;
    };
    w.action_read_from_device_triggered_handle();
    QCOMPARE(w.HistorySize(), 1);
    QCOMPARE(Cell(w, 0, 1), QString("0.333333"));  // general form from the devices
    // Undo cannot go before the filled state; it shows that state in the table's own form.
    w.action_revoke_triggered_handle();
    QCOMPARE(w.HistoryPosition(), 0);
    QCOMPARE(Cell(w, 0, 1), QString("0.33"));
    Select(w, {{0, 1}});
    w.CoarseDial()->setValue(1);
    QCOMPARE(Cell(w, 0, 1), QString("1.33"));  // two decimals after a dial turn
  }

  void read_failure_keeps_table() {
    ExternalParamWindow w(nullptr, nullptr, {});
    Load(w);
    // The failure is reported without touching the map, and the window must not take the empty map
    // for a new set of rows.
    w.GetServices().read_devices = [](ParamMap&) { return -1; };
    ModalWatcher watcher;
    w.action_read_from_device_triggered_handle();
    QCOMPARE(watcher.Texts(), QStringList({"Faild to read extrinsic parameters, please try again!"}));
    QCOMPARE(w.Table()->rowCount(), 3);
  }

  // In the "no" row `result` plays no part, since the write service must not be called at all.
  void apply_data() {
    QTest::addColumn<bool>("answer_yes");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("no") << false << 1 << QStringList({"Do you want to write these parameters to device?"});
    QTest::newRow("write fails") << true << -1
                                 << QStringList({"Do you want to write these parameters to device?",
                                                 "Faild to write extrinsic parameters, please try again!"});
    QTest::newRow("written") << true << 1
                             << QStringList({"Do you want to write these parameters to device?",
                                             "Write extrinsic parameters successfully!"});
  }
  void apply() {
    QFETCH(bool, answer_yes);
    QFETCH(int, result);
    QFETCH(QStringList, texts);
    ExternalParamWindow w(nullptr, nullptr, {});
    Load(w);
    int writes = 0;
    ParamMap written;
    w.GetServices().write_devices = [&](const ParamMap& m) {
      ++writes;
      // Keeps a copy of the map, so it can be examined after the call has returned.
      written = m;
      return result;
    };
    Select(w, {{0, 1}});
    w.CoarseDial()->setValue(4);
    const int history = w.HistorySize();
    ModalWatcher watcher;
    // Answers the first box, the question, through its standard button, so the check does not
    // depend on the button's caption. Any later box is the outcome message.
    watcher.OnNext([answer_yes](QWidget* box) {
      qobject_cast<QMessageBox*>(box)->button(answer_yes ? QMessageBox::Yes : QMessageBox::No)->click();
      return false;
    });
    // Enabled by hand because click() does nothing on a disabled button, and this test is about
    // what follows the click.
    w.ApplyButton()->setEnabled(true);
    w.ApplyButton()->click();
    QCOMPARE(watcher.Texts(), texts);
    QCOMPARE(watcher.seen[0].title, QString("Notice"));
    QCOMPARE(writes, answer_yes ? 1 : 0);
    QCOMPARE(w.HistorySize(), history);
    if (answer_yes) {
      // All three rows are written, not just the edited one. The roll sent is the loaded 10 plus
      // the dial's 4.
      QCOMPARE(written.size(), 3);
      QCOMPARE(written["3GGDJ1000100001"].roll, 14.0f);
    }
    // Success sets both dials to 0 and keeps the cells.
    QCOMPARE(w.CoarseDial()->value(), answer_yes && result > 0 ? 0 : 4);
    QCOMPARE(Cell(w, 0, 1), QString("14"));
  }

  // The rows also fix the order of the checks. No row has points to calibrate, so a missing device
  // and running sampling must each be reported ahead of the missing points.
  void calibration_start_refusals_data() {
    QTest::addColumn<int>("devices");
    QTest::addColumn<bool>("sampling");
    QTest::addColumn<QString>("text");
    QTest::newRow("no device") << 0 << false << "No device connected!";
    QTest::newRow("sampling") << 1 << true << "Please stop sampling before parameter calibration!";
    QTest::newRow("no points") << 1 << false << "No sampled points to calibrate!";
  }
  void calibration_start_refusals() {
    QFETCH(int, devices);
    QFETCH(bool, sampling);
    QFETCH(QString, text);
    ExternalParamWindow w(nullptr, nullptr, {});
    // With no compute module there is nothing to calibrate, which is what the last row needs once
    // the device and sampling checks have passed.
    w.SetComputeModule(nullptr);
    w.GetServices().device_count = [devices] { return devices; };
    w.GetServices().is_sampling = [sampling] { return sampling; };
    QSignalSpy state(&w, &ExternalParamWindow::MsgCaliStateChanged);
    ModalWatcher watcher;
    w.CaliAction()->trigger();
    QCOMPARE(watcher.Texts(), QStringList({text}));
    QCOMPARE(watcher.seen[0].title, QString("Error!"));
    QVERIFY(!w.IsCalibrating());
    // A refused start must look as if it never happened: no state signal, no rows, and the
    // calibration action still enabled for another try.
    QCOMPARE(state.count(), 0);
    QCOMPARE(w.Table()->rowCount(), 0);
    QVERIFY(!w.ApplyButton()->isEnabled());
    QVERIFY(!w.LoadAction()->isEnabled());
    QVERIFY(w.CaliAction()->isEnabled());
  }

  void form() {
    ExternalParamWindow w(nullptr, nullptr, {});
    QCOMPARE(w.sizeHint(), QSize(450, 300));
    QStringList tips;
    // actions() returns the separators as well; they are skipped so that the list compares just
    // the real buttons, in toolbar order.
    for (QAction* a : w.ToolBar()->actions())
      if (!a->isSeparator()) tips << a->toolTip();
    QCOMPARE(tips, QStringList({"Start/Stop Calibration", "Read From Device", "Load From File", "Save Parameter As",
                                "Clear Params", "Revoke", "Redo"}));
    QCOMPARE(w.ReadAction()->text(), QString("read_from_device"));
    QVERIFY(w.HelpLabel()->text().startsWith("Note: In Tavik Viewer, the following roll"));
    QVERIFY(!w.ToolBar()->isMovable());
    QCOMPARE(w.ApplyButton()->text(), QString("Apply"));
  }
};

// Creates a QApplication, which the widgets in these tests need, and runs each private slot, once
// per row where a matching _data slot exists.
QTEST_MAIN(TestExtrinsicTool)
#include "test_extrinsic_tool.moc"
