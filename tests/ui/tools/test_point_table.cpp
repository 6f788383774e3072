// The point table: the model's cells, headers and sort (NaN last, unsigned and signed fields), and the
// window's column groups, area-pick refusals, statistics fields and export names.
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <cstring>
#include <limits>

#include "compute/analyze_pcl_module.h"
#include "files/tvk/pcl_saver.h"
#include "support/modal_watcher.h"
#include "support/prompts/scripted_prompts.h"
#include "support/wait_until.h"
#include "ui/spreedsheet_model.h"
#include "ui/viewer_spreed_sheet_window.h"

// Lets a point travel in a QVariant, which addColumn and QFETCH rely on. It must stand at global
// scope and before the first use; QVector columns of points work through it too.
Q_DECLARE_METATYPE(PclPointDetail)

namespace {
using M = SpreedsheetItemModel;

// Wraps plain points in the form SetPickedData takes. Row and index checks work on the records
// alone; the cloud is left empty.
std::shared_ptr<const AnalyzeDataSet> DataSet(const QVector<PclPointDetail>& points) {
  auto set = std::make_shared<AnalyzeDataSet>();
  set->records = std::make_shared<QVector<PclPointDetail>>(points);
  // An empty cloud rather than a null pointer, so that code reaching for it finds an object.
  set->points = std::make_shared<DisplayCloud>();
  return set;
}

// Fills the timestamp byte by byte in the order given. A list shorter than eight leaves the
// remaining bytes as the point was built, and bytes past the eighth are ignored.
PclPointDetail WithTimestamp(int type, const QVector<uint8_t>& bytes) {
  PclPointDetail p;
  p.timestamp_type = uint8_t(type);
  for (int i = 0; i < 8 && i < bytes.size(); ++i) p.timestamp[i] = bytes[i];
  return p;
}

// The point indices in row order.
QVector<int> Order(const M& model) {
  QVector<int> out;
  for (int i : model.RowOrder()) out << i;
  return out;
}

// Points that differ in one field only.
template <typename T>
QVector<PclPointDetail> PointsWith(T PclPointDetail::*field, const QVector<T>& values) {
  // The field is a pointer to member, so one helper serves fields of different types. T is deduced
  // from both arguments, and the vector's element type must therefore match the field's type
  // exactly.
  QVector<PclPointDetail> v;
  for (const T& x : values) {
    // A fresh point each time, so no value carries over from the previous one.
    PclPointDetail p;
    p.*field = x;
    v << p;
  }
  return v;
}
}  // namespace

// The first tests drive the model alone with data from DataSet. The window tests put
// ViewerSpreedSheetWindow around it and take the AnalyzePclModule instance that main() sets up, so
// this class cannot run without that setup.
class TestPointTable : public QObject {
  Q_OBJECT
 private slots:
  void cell_texts_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<PclPointDetail>("point");
    QTest::addColumn<QString>("text");
    PclPointDetail p;
    // 26 is 1a in hexadecimal, padded with zeros to eight digits.
    p.status_code = 26;
    QTest::newRow("error code 26") << int(M::kErrCode) << p << "0x0000001a";
    QTest::newRow("error code 0") << int(M::kErrCode) << PclPointDetail() << "0x00000000";
    // The first four bytes are printed one by one. The last number is put together with the low
    // byte first: 0xF4 + 0x01 * 256 = 244 + 256 = 500.
    QTest::newRow("timestamp type 3") << int(M::kTimestamp) << WithTimestamp(3, {20, 5, 17, 9, 0xF4, 0x01, 0, 0})
                                      << "20-5-17-9-500";
    // The same eight bytes are used in the next row. Type 4 reads them as a signed 64-bit number,
    // hence -1, and type 0 as an unsigned one, hence 2^64 - 1.
    QTest::newRow("timestamp type 4, all ones") << int(M::kTimestamp) << WithTimestamp(4, QVector<uint8_t>(8, 0xFF))
                                                << "-1";
    QTest::newRow("timestamp type 0, all ones") << int(M::kTimestamp)
                                                << WithTimestamp(0, QVector<uint8_t>(8, 0xFF))
                                                << "18446744073709551615";
    PclPointDetail q;
    q.raw_x = -5;
    // Above 2147483647, the largest signed 32-bit value, so a conversion through int would show a
    // negative number.
    q.depth = 4000000000u;
    q.index = 7;
    q.reflectivity = 255;
    QTest::newRow("ori x signed") << int(M::kOriX) << q << "-5";
    QTest::newRow("ori r unsigned") << int(M::kOriR) << q << "4000000000";
    QTest::newRow("index") << int(M::kIdx) << q << "7";
    QTest::newRow("reflectivity") << int(M::kReflectivity) << q << "255";
    // A kind without a header still gives a cell, with the text "NAN", instead of reading past a
    // table.
    QTest::newRow("kind past the last") << 21 << q << "NAN";
  }
  void cell_texts() {
    QFETCH(int, kind);
    QFETCH(PclPointDetail, point);
    QFETCH(QString, text);
    M model(nullptr);
    // A single column, so cell (0, 0) is the field under test whatever its kind.
    model.SetHeaders({M::SupportedHeader(kind)});
    model.SetPickedData(DataSet({point}));
    QCOMPARE(model.data(model.index(0, 0)).toString(), text);
  }

  void headers_rows_and_ranges() {
    M model(nullptr);
    QCOMPARE(model.rowCount(), 0);  // before the first pick
    model.SetHeaders({M::kIdx, M::kX});
    // Only a.x is set. The repeated b shows that equal points each keep a row of their own.
    PclPointDetail a, b;
    a.x = 1.5f;
    model.SetPickedData(DataSet({a, b, b}));
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.columnCount(), 2);
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QString("Idx"));
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QString("X"));
    // Two columns exist, so section 2 is the first one past the end. It answers with text and not
    // with an invalid variant.
    QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QString("NAN"));
    // Rows are numbered from zero: the third row is 2.
    QCOMPARE(model.headerData(2, Qt::Vertical).toInt(), 2);
    QCOMPARE(model.data(model.index(0, 1)).toFloat(), 1.5f);
    // Column 5 and row 9 are both outside the 3 by 2 table and get the same text as a bad header
    // section.
    QCOMPARE(model.data(model.index(0, 5)).toString(), QString("NAN"));
    QCOMPARE(model.data(model.index(9, 0)).toString(), QString("NAN"));
    // An edit role gets nothing and the flags lack ItemIsEditable, so the table is read-only.
    QVERIFY(!model.data(model.index(0, 0), Qt::EditRole).isValid());
    QCOMPARE(model.flags(model.index(0, 0)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    // Clear() drops the headers along with the data. SetHeaders has to be called again before a
    // new pick can show columns.
    model.Clear();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 0);
  }

  // "expected" lists the original positions of the points in the order the rows show them.
  void sort_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("order");
    QTest::addColumn<QVector<PclPointDetail>>("points");
    QTest::addColumn<QVector<int>>("expected");
    // The explicit vector types turn the braced lists into the field's own type, as PointsWith
    // needs.
    auto ori_x = [](QVector<int32_t> values) { return PointsWith(&PclPointDetail::raw_x, values); };
    auto xs = [](QVector<float> values) { return PointsWith(&PclPointDetail::x, values); };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // -5, 0, 3 are at positions 1, 2, 0. Compared as unsigned, -5 would become 4294967291 and land
    // last.
    QTest::newRow("OriX ascending, signed") << int(M::kOriX) << int(Qt::AscendingOrder) << ori_x({3, -5, 0})
                                            << QVector<int>{1, 2, 0};
    QVector<PclPointDetail> depth(3);
    depth[0].depth = 4000000000u;
    depth[1].depth = 1;
    depth[2].depth = 70000;
    // The values run 1, 70000, 4000000000. Compared as signed 32-bit numbers, the last would be
    // -294967296 and come first.
    QTest::newRow("OriR ascending, unsigned") << int(M::kOriR) << int(Qt::AscendingOrder) << depth
                                              << QVector<int>{1, 2, 0};
    QVector<PclPointDetail> refl(3);
    refl[0].reflectivity = 10;
    refl[1].reflectivity = 255;
    refl[2].reflectivity = 128;
    // The values run 255, 128, 10. Read as signed bytes, 255 would be -1 and 128 would be -128,
    // and 10 would lead.
    QTest::newRow("Reflectivity descending") << int(M::kReflectivity) << int(Qt::DescendingOrder) << refl
                                             << QVector<int>{1, 2, 0};
    // The numbers come first (-1, 0.5, 2), then the two NaNs at 0 and 2, which keep their pick
    // order.
    QTest::newRow("X ascending, NaN last") << int(M::kX) << int(Qt::AscendingOrder)
                                           << xs({nan, 2.f, nan, -1.f, 0.5f}) << QVector<int>{3, 4, 1, 0, 2};
    // Not the mirror image of the ascending result: the numbers turn round, but the NaNs stay at
    // the end and in the same order.
    QTest::newRow("X descending, NaN last") << int(M::kX) << int(Qt::DescendingOrder)
                                            << xs({nan, 2.f, nan, -1.f, 0.5f}) << QVector<int>{1, 4, 3, 0, 2};
    // A sort on this column leaves the pick order as it is.
    QTest::newRow("Tag not sortable") << int(M::kTag) << int(Qt::AscendingOrder) << refl << QVector<int>{0, 1, 2};
  }
  void sort() {
    QFETCH(int, kind);
    QFETCH(int, order);
    QFETCH(QVector<PclPointDetail>, points);
    QFETCH(QVector<int>, expected);
    M model(nullptr);
    // The field under test is the second column, so sort(1) only works if the model translates the
    // column number into the kind shown there.
    model.SetHeaders({M::kIdx, M::SupportedHeader(kind)});
    model.SetPickedData(DataSet(points));
    model.sort(1, Qt::SortOrder(order));
    QCOMPARE(Order(model), expected);
    // The vertical header numbers rows in display order whatever the sort.
    QCOMPARE(model.headerData(0, Qt::Vertical).toInt(), 0);
  }

  // Many NaNs among numbers: the comparator must stay a strict weak ordering (irreflexive, NaN after every
  // number), which the sort relies on.
  void nan_sort_is_a_strict_weak_ordering() {
    // Every third point is NaN, 67 of 200. The other values lie between 0 and 100 and some repeat,
    // for instance 74 at positions 2 and 103, so ties among numbers are covered too.
    QVector<PclPointDetail> points(200);
    for (int i = 0; i < points.size(); ++i)
      points[i].y = (i % 3 == 0) ? std::numeric_limits<float>::quiet_NaN() : float((i * 37) % 101);
    auto shared = std::make_shared<const QVector<PclPointDetail>>(points);
    for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
      // Compares two points by their positions in the shared vector, not by value.
      SortHelper less(M::kY, shared, order);
      for (int a = 0; a < points.size(); ++a) {
        QVERIFY(!less(a, a));
        // Goes through all 40000 ordered pairs for each direction: no two points may each come
        // before the other, which would leave the sort without a consistent answer.
        for (int b = 0; b < points.size(); ++b) QVERIFY(!(less(a, b) && less(b, a)));
      }
      M model(nullptr);
      model.SetHeaders({M::kY});
      model.SetPickedData(DataSet(points));
      model.sort(0, order);
      bool seen_nan = false;
      // Starts beyond every value in the data, so the first number passes in either direction.
      float last = order == Qt::AscendingOrder ? -1e30f : 1e30f;
      for (int i : model.RowOrder()) {
        const float y = points[i].y;
        if (std::isnan(y)) {
          seen_nan = true;
          continue;
        }
        // NaNs may only form the tail. Any number after the first of them is a failure.
        QVERIFY2(!seen_nan, "a number after a NaN");
        // Equal neighbours are allowed, since the data contains repeats.
        QVERIFY(order == Qt::AscendingOrder ? y >= last : y <= last);
        last = y;
      }
    }
  }

  void sort_on_unsortable_kinds_sends_no_reset_data() {
    QTest::addColumn<int>("kind");
    // The header name serves as the row name, so a failure shows which column it was.
    for (int k : {int(M::kDeviceIdx), int(M::kVer), int(M::kRsvd), int(M::kTag)})
      QTest::newRow(qPrintable(M::HeaderName(k))) << k;
  }
  void sort_on_unsortable_kinds_sends_no_reset() {
    QFETCH(int, kind);
    M model(nullptr);
    model.SetHeaders({M::SupportedHeader(kind)});
    model.SetPickedData(DataSet(QVector<PclPointDetail>(3)));
    // Attached after the data is set, so that only a reset sent by sort() itself is counted.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.sort(0, Qt::DescendingOrder);
    QCOMPARE(reset.count(), 0);
  }

  // ---- window ----

  void window_columns_and_widths() {
    ViewerSpreedSheetWindow w({}, nullptr, AnalyzePclModule::Instance());
    QCOMPARE(w.Model()->columnCount(), 0);  // until a column action or a pick
    // Two triggers leave the group switched on as before, but they make the window hand its column
    // list to the model, which has had none so far.
    w.ColumnAction(ViewerSpreedSheetWindow::kGroupPointIndex)->trigger();  // off
    w.ColumnAction(ViewerSpreedSheetWindow::kGroupPointIndex)->trigger();  // on again
    QStringList names;
    for (int c = 0; c < w.Model()->columnCount(); ++c) names << w.Model()->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(names, QStringList({"Idx", "Reflectivity", "Tag", "X", "Y", "Z"}));
    // One action governs three columns, so the six listed above drop to three.
    w.ColumnAction(ViewerSpreedSheetWindow::kGroupPos)->trigger();  // "Pos" off: X, Y, Z go together
    QCOMPARE(w.Model()->columnCount(), 3);
    QCOMPARE(w.ColumnAction(ViewerSpreedSheetWindow::kGroupPos)->text(), QString("Pos"));
    QCOMPARE(w.ColumnAction(ViewerSpreedSheetWindow::kGroupOriSpherical)->text(), QString("Ori r_theta_phi"));
    // Width rule: d + 16 above 44 pixels of text, else 60.
    const QFontMetrics fm(w.TableView()->font());
    // The expected widths are computed from the table's font and not written as numbers, because
    // text measures differ between machines.
    for (const QString& h : {QString("X"), QString("Reflectivity"), QString("TimestampType")}) {
      const QRect r = fm.boundingRect(h);
      // right() - left() is one less than the width, since QRect counts its right edge as part of
      // the rectangle. Text 45 pixels wide gives d = 44 and so still a column of 60; one pixel
      // more gives 45 + 16 = 61.
      const int d = r.right() - r.left();
      QCOMPARE(w.ColumnWidthFor(h), d > 44 ? d + 16 : 60);
    }
    QCOMPARE(w.StatisticCombo()->count(), 9);
    QCOMPARE(w.StatisticCombo()->itemText(6), QString("Ori Radius(0.001m)"));
    // Each lookup goes by the number stored with the item, not by its place in the list: here 17
    // at position 6.
    QCOMPARE(w.StatisticCombo()->itemData(6, Qt::UserRole + 1).toInt(), 17);
  }

  // The mode decides which of the three flags count. Rows that expect no warning often have other
  // flags set, to prove that those are ignored in that mode.
  void area_pick_guards_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("sampling");
    QTest::addColumn<bool>("calibrating");
    QTest::addColumn<bool>("playing");
    QTest::addColumn<QString>("warning");  // empty: picking starts
    // With both flags set, the sampling warning is the one shown: it is tested first.
    QTest::newRow("live sampling") << 1 << true << true << false << "Please stop sample first!";
    QTest::newRow("live calibrating") << 1 << false << true << false << "Please stop extrinsic calibrating first!";
    QTest::newRow("live idle") << 1 << false << false << false << "";
    QTest::newRow("playback running") << 2 << false << false << true << "Please stop play first!";
    // Playback looks only at whether it is running; sampling and calibrating do not hinder it.
    QTest::newRow("playback paused") << 2 << true << true << false << "";
    QTest::newRow("csv file") << 3 << true << true << true << "";
    QTest::newRow("nothing loaded") << 0 << true << true << true << "";
  }
  void area_pick_guards() {
    QFETCH(int, mode);
    QFETCH(bool, sampling);
    QFETCH(bool, calibrating);
    QFETCH(bool, playing);
    QFETCH(QString, warning);
    ViewerSpreedSheetWindow w({}, nullptr, AnalyzePclModule::Instance());
    // The window asks for its surroundings through these functions, so fixed answers replace a
    // running viewer. They are set before the click because the guard asks at that moment.
    w.GetState().play_mode = [mode] { return mode; };
    w.GetState().is_sampling = [sampling] { return sampling; };
    w.GetState().is_calibrating = [calibrating] { return calibrating; };
    w.GetState().is_playing = [playing] { return playing; };
    QSignalSpy cursor(&w, &ViewerSpreedSheetWindow::MsgChangeVtkCursorMode);
    ModalWatcher watcher;
    // The click checks the button before the guard decides, so a refusal has to uncheck it again.
    w.AreaPickButton()->click();
    if (warning.isEmpty()) {
      QVERIFY(w.AreaPickButton()->isChecked());
      QCOMPARE(cursor.count(), 1);
      // 1 enters picking and 0 leaves it.
      QCOMPARE(cursor.at(0).at(0).toInt(), 1);
      QVERIFY(watcher.seen.isEmpty());
      // Unchecking leaves picking.
      w.AreaPickButton()->click();
      QCOMPARE(cursor.last().at(0).toInt(), 0);
    } else {
      QVERIFY(!w.AreaPickButton()->isChecked());
      // Putting the button back after a refusal must not send a "leave" message either.
      QCOMPARE(cursor.count(), 0);
      QCOMPARE(watcher.seen.size(), 1);
      QCOMPARE(watcher.seen[0].title, QString("Warning"));
      QCOMPARE(watcher.seen[0].text, warning);
    }
  }

  void clear_data_leaves_picking_and_keeps_statistics() {
    ViewerSpreedSheetWindow w({}, nullptr, AnalyzePclModule::Instance());
    // Mode 0 has no guards, so the click below starts picking right away.
    w.GetState().play_mode = [] { return 0; };
    QSignalSpy cursor(&w, &ViewerSpreedSheetWindow::MsgChangeVtkCursorMode);
    QSignalSpy cleared(&w, &ViewerSpreedSheetWindow::DataClear);
    w.AreaPickButton()->click();
    QVERIFY(w.AreaPickButton()->isChecked());
    PclPointDetail a, b;
    a.x = 1;
    b.x = 3;
    // Goes straight into the model, past the picking and the analysis, so the statistics fields
    // have nothing to show yet.
    w.Model()->SetPickedData(DataSet({a, b}));
    w.StatisticCombo()->setCurrentIndex(1);
    QVERIFY(w.MeanEdit()->text().isEmpty());  // nothing analysed yet
    // Back to the first item, whose figures are checked next. They follow x, the only field set on
    // these points.
    w.StatisticCombo()->setCurrentIndex(0);
    // The analysis hands its map back: the fields show the chosen item.
    w.SetStatistics(analyze_pcl::ComputeStatistics({a, b}));
    QCOMPARE(w.MeanEdit()->text(), QString("2"));
    QCOMPARE(w.MaxEdit()->text(), QString("3"));
    QCOMPARE(w.MinEdit()->text(), QString("1"));
    // The deviation divides by the number of points: ((1 - 2)^2 + (3 - 2)^2) / 2 = 1, and its root
    // is 1. Dividing by one less would give about 1.41.
    QCOMPARE(w.StdEdit()->text(), QString("1"));
    w.ClearData();
    QVERIFY(!w.AreaPickButton()->isChecked());
    QCOMPARE(cursor.last().at(0).toInt(), 0);
    QCOMPARE(cleared.count(), 1);
    QVERIFY(w.MeanEdit()->text().isEmpty());
    QCOMPARE(w.Model()->rowCount(), 0);
    QCOMPARE(w.Model()->columnCount(), 0);
    // The stored map stays: choosing another item shows its values again.
    w.StatisticCombo()->setCurrentIndex(3);
    // "0" is a computed mean of a field left at its default in both points. A dropped map would
    // leave the text empty.
    QCOMPARE(w.MeanEdit()->text(), QString("0"));
  }

  // "written" is the file name that must appear on disk for the name the user gave.
  void save_names_and_results_data() {
    QTest::addColumn<bool>("las");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("written");
    QTest::newRow("csv appended") << false << "scan" << "scan.csv";
    QTest::newRow("csv kept") << false << "scan.csv" << "scan.csv";
    // The ending is compared with regard to case, so ".CSV" does not count and ".csv" is added
    // after it.
    QTest::newRow("csv capital") << false << "points.CSV" << "points.CSV.csv";
    QTest::newRow("las appended") << true << "scan" << "scan.las";
  }
  void save_names_and_results() {
    QFETCH(bool, las);
    QFETCH(QString, answer);
    QFETCH(QString, written);
    QTemporaryDir dir;
    // Declared before the window, which is given a pointer to it, and so destroyed after the
    // window.
    PclSaver saver;
    ViewerSpreedSheetWindow w({}, nullptr, AnalyzePclModule::Instance());
    w.SetSaver(&saver);
    ScriptedPrompts prompts;
    // The prompt captures this by reference; changing it later sends the last save to another
    // folder.
    QString chosen = dir.filePath(answer);
    prompts.choose = [&](const ScriptedPrompts::Asked& asked) {
      // The checks sit in a lambda without a result because the outer one returns a string, which
      // QCOMPARE's plain return would not allow.
      [&] {
        QCOMPARE(asked.title, QString("Save File"));
        QVERIFY(asked.dir.isEmpty());
        QCOMPARE(asked.filter, las ? QString("*.las") : QString("*.csv"));
      }();
      return chosen;
    };
    // No pick yet: nothing to save.
    las ? w.SaveLasAction()->trigger() : w.SaveCsvAction()->trigger();
    // The boxes add up over the test: this refusal is the first, the successful save the second
    // and the failed save the third. The later waits count on those totals.
    QCOMPARE(prompts.Texts(), QStringList({"No data to save!"}));
    QCOMPARE(prompts.Boxes()[0].title, QString("Error!"));
    QVERIFY(!QFile::exists(dir.filePath(written)));
    QVector<PclPointDetail> points(3);
    // x runs 3, 2, 1 in pick order, so the ascending sort below shows the rows reversed and the
    // two orders can be told apart in the file.
    for (int i = 0; i < 3; ++i) points[i].x = float(3 - i);
    w.Model()->SetHeaders({M::kX});
    w.Model()->SetPickedData(DataSet(points));
    w.Model()->sort(0, Qt::AscendingOrder);
    las ? w.SaveLasAction()->trigger() : w.SaveCsvAction()->trigger();
    // The file is written on the saver's export thread: the box comes when it is done.
    TVK_WAIT_COMPARE(prompts.Boxes().size(), 2);
    QCOMPARE(prompts.Texts().last(), QString("Save data successfully!"));
    QCOMPARE(prompts.Boxes().last().title, QString("Notice!"));
    QVERIFY(QFile::exists(dir.filePath(written)));
    if (!las) {
      // Rows in pick order, not in the table's sort order.
      QFile f(dir.filePath(written));
      QVERIFY(f.open(QIODevice::ReadOnly));
      const QList<QByteArray> lines = f.readAll().split('\n');
      // A heading line and three points make at least four lines; a final line break adds an empty
      // one.
      QVERIFY(lines.size() >= 4);
      for (int i = 0; i < 3; ++i) QCOMPARE(lines[i + 1].split(',').value(8).toFloat(), float(3 - i));
    }
    // A folder that cannot take the file.
    chosen = QStringLiteral("/nonexistent-folder/points");
    las ? w.SaveLasAction()->trigger() : w.SaveCsvAction()->trigger();
    TVK_WAIT_COMPARE(prompts.Boxes().size(), 3);
    // The box says so, with the system's reason.
    QCOMPARE(prompts.Texts().last(), (las ? QString("Failed to save data!") : QString("Open file failed!")) +
                                         "\nCannot open /nonexistent-folder/points." + (las ? "las" : "csv") +
                                         ": No such file or directory.");
  }
};

// Written out instead of using QTEST_MAIN because the analysis module has to be initialised after
// the application object exists and before the first window asks for its instance.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The macro above declares the type at compile time. Registering it at run time is what queued
  // signal connections need in order to carry it.
  qRegisterMetaType<PclPointDetail>();
  AnalyzePclModule::Initialize();
  TestPointTable test;
  const int rc = QTest::qExec(&test, argc, argv);
  // Runs after all tests, when the windows, which are locals of the test functions, no longer
  // exist. The result is kept in rc so that the exit code still reports failures.
  AnalyzePclModule::Destroy();
  return rc;
}

#include "test_point_table.moc"
