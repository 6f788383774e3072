// The options, grid and about dialogs: texts, the keys they store, the values they take from the
// configuration (and the ones they refuse), and their warnings.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "base/config_manager.h"
#include "support/modal_watcher.h"
#include "support/prompts/scripted_prompts.h"
#include "ui/about_dialog.h"
#include "ui/back_grid_property_dialog.h"
#include "ui/options_dialog.h"
#include "ui/viewer_title.h"

namespace {
// A configuration read from a file written by hand in a fresh root folder.
struct ConfigFile {
  // Declared before config, so it is destroyed after it: the folder outlives the manager that
  // reads from it, and is then deleted with its contents.
  QTemporaryDir root;
  std::unique_ptr<ConfigManager> config;
  // Keys are QSettings paths such as "path/record_file_path". The dialogs under test are handed
  // ConfigManager::Instance() while the results are read back through config, so the tests count
  // on both reaching the same manager. Build a ConfigFile before the dialog that is to use it.
  explicit ConfigFile(const QMap<QString, QVariant>& values = {}) {
    QDir(root.path()).mkpath("data/config");
    {
      // The block limits the life of this object. QSettings writes its pending values at the
      // latest when it is destroyed, so the file is complete before the manager below reads it.
      QSettings ini(root.filePath("data/config/Config.ini"), QSettings::IniFormat);
      // The part before the slash becomes the section: "grid/rec_size" is written as rec_size
      // under [grid].
      for (auto it = values.constBegin(); it != values.constEnd(); ++it) ini.setValue(it.key(), it.value());
    }
    config.reset(new ConfigManager(root.path()));
  }
  // Gives an invalid QVariant when the key is not stored, so that callers can tell a missing key
  // (isValid() is false) from a stored 0, which is a legal value for grid_type and for the
  // colours.
  QVariant Grid(const char* key) const {
    QVariant v;
    return config->GetGridConfig(QString::fromLatin1(key), v) == 1 ? v : QVariant();
  }
};

// The shown text of the seven lists in a fixed order, the same as the first seven entries of
// kGridKeys. Tests compare the whole list or pick by position: at(4) is the 200 to 500 step.
QStringList Choices(BackGridPropertyDialog& d) {
  QStringList out;
  for (QComboBox* c : {d.GridTypeCombo(), d.MaxRadiusCombo(), d.Step100Combo(), d.Step100200Combo(),
                       d.Step200500Combo(), d.GridRangeCombo(), d.GridSizeCombo()})
    out << c->currentText();
  return out;
}

// The order matters: the expected numbers in grid_defaults_and_stored_keys are matched to these
// keys by index, the seven choices first and the three colour parts after them.
const char* const kGridKeys[10] = {"grid_type", "circle_max_radius", "circle_grid_division_cnt_100",
                                   "circle_grid_division_cnt_100_200", "circle_grid_division_cnt_200_500",
                                   "rec_range", "rec_size", "grid_r", "grid_g", "grid_b"};
}  // namespace

// Every test builds its own dialog, and those that need settings their own configuration, so
// stored keys do not leak from one to the next. What they do share is the working folder, work_. A
// slot ending in _data supplies the rows for the slot of the same name without the ending.
class TestOptionDialogs : public QObject {
  Q_OBJECT
 private slots:
  // Qt Test calls this once before the other slots. If the check fails, none of them runs.
  void initTestCase() {
    // The default record folder is made under the working folder.
    QVERIFY(work_.isValid());
    QDir::setCurrent(work_.path());
  }

  // ---- options ----

  void options_first_start() {
    ConfigFile file;
    OptionsDialog d(ConfigManager::Instance(), {}, nullptr, nullptr);
    const QString folder = work_.path() + "/data/record files";
    QCOMPARE(d.RecordFilePath(), folder);
    // Constructing the dialog is enough to create the folder; no button has been pressed.
    QVERIFY(QFileInfo(folder).isDir());
    QCOMPARE(d.RecordPathEdit()->text(), folder);
    QVERIFY(d.RecordPathEdit()->isReadOnly());
    QVariant v;
    QCOMPARE(file.config->GetPathConfig("record_file_path", v), -1);  // the default is not stored
    QVector<QColor> colors;
    file.config->GetLidarIdColors(colors);
    QCOMPARE(colors, OptionsDialog::DefaultLidarIdColors());  // all nine, to be written at close
    QCOMPARE(d.PageList()->count(), 3);
    QCOMPARE(d.PageList()->item(1)->text(), QString("Color Coding"));
    // Emits the list's own signal directly, which runs the connected page switch without a
    // simulated mouse click. The page index follows the row, here 2.
    d.PageList()->itemClicked(d.PageList()->item(2));
    QCOMPARE(d.Pages()->currentIndex(), 2);
    QVERIFY(d.NoiseFilterCheckBox()->isChecked());
    // The filter is on and the tag is still 0, the same value that both levels at "invalid" give
    // in options_noise_filter_data.
    QCOMPARE(d.CurrentFilterTag().value, uint8_t(0));
    QCOMPARE(d.NoiseFilterHelp()->text(),
             QString("Help:\r\nFilter atmospheric particles, including dust, rain, fog and snow.(strong/weak/invalid)"
                     "\r\nFilter miscalculated points in complex scenes.(strong/medium/weak/invalid)"));
    // The text is compared character by character. The start sheet has spaces after the colons,
    // while the one set after a colour is picked has none (see options_color_button), so the two
    // expectations cannot be merged.
    QCOMPARE(d.ColorButton(8)->styleSheet(),
             QString("QPushButton#pushButton_lidarid_color_8{border: 0px; background-color: rgb(74,134,232)}"));
  }

  // A user who cannot write the install records under their home by default, made at start and not stored;
  // the working folder gets nothing.
  void options_system_wide_record_folder() {
    QTemporaryDir install;
    QTemporaryDir home;
    // A regular file stands where a folder would be needed, so nothing can be created beneath it.
    // This holds for every user, whereas permission bits would not stop a superuser from writing.
    QFile plain(install.path() + "/plain");
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString root = plain.fileName() + "/root";  // can be written by no one
    // This manager is passed to the dialog directly instead of through Instance(), because it has
    // to be built from the chosen place and not from a root folder alone.
    ConfigManager config(ChooseConfigPlace(root, InstallConfigWritable(root), home.path() + "/config", home.path()));
    // work_ is shared and options_first_start leaves data/record files in it. Without the removal,
    // the later check that nothing was made there would fail on the leftovers.
    QVERIFY(QDir(work_.path() + "/data").removeRecursively());  // an earlier start's default
    OptionsDialog d(&config, {}, nullptr, nullptr);
    const QString folder = home.path() + "/tavik-viewer/record files";
    QCOMPARE(d.RecordFilePath(), folder);
    QVERIFY(QFileInfo(folder).isDir());
    QCOMPARE(d.RecordPathEdit()->text(), folder);
    QVERIFY(!QFileInfo::exists(work_.path() + "/data"));
    QVariant v;
    QCOMPARE(config.GetPathConfig("record_file_path", v), -1);
  }

  // "taken" is how many leading entries survive; the positions after them must show the default
  // colours.
  void options_configured_colors_data() {
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<int>("taken");
    QTest::newRow("three") << QStringList({"#010203", "#040506", "#070809"}) << 3;
    // Reading stops at the first entry that is not accepted. The third colour is well formed, but
    // it comes after the bad one and is dropped too, so only one is taken.
    QTest::newRow("malformed second") << QStringList({"#010203", "red", "#070809"}) << 1;
    // There are nine places, so the tenth and eleventh entries are ignored.
    QTest::newRow("eleven") << QStringList({"#000001", "#000002", "#000003", "#000004", "#000005", "#000006",
                                            "#000007", "#000008", "#000009", "#00000a", "#00000b"})
                            << 9;
  }
  void options_configured_colors() {
    QFETCH(QStringList, stored);
    QFETCH(int, taken);
    QMap<QString, QVariant> values;
    // Numbering starts at priority_0, so the list position is also the number in the key.
    for (int i = 0; i < stored.size(); ++i) values.insert(QString("lidar_id_color/priority_%1").arg(i), stored[i]);
    ConfigFile file(values);
    OptionsDialog d(ConfigManager::Instance(), {}, nullptr, nullptr);
    const QVector<QColor> defaults = OptionsDialog::DefaultLidarIdColors();
    QCOMPARE(d.LidarIdColors().size(), 9);
    for (int i = 0; i < 9; ++i)
      QCOMPARE(d.LidarIdColors()[i], i < taken ? QColor(stored[i]) : defaults[i]);
    QVector<QColor> kept;
    // The configuration is brought into line with the dialog: after a malformed or short list it
    // holds the full nine colours, defaults included.
    file.config->GetLidarIdColors(kept);
    QCOMPARE(kept, d.LidarIdColors());
  }

  void options_color_button() {
    ConfigFile file;
    OptionsDialog d(ConfigManager::Instance(), {}, nullptr, nullptr);
    // A default-constructed QColor is invalid, which is how a cancelled colour dialog answers.
    QColor answer;
    // Replaces the modal colour dialog. The answer is captured by reference, so the test can
    // change it between clicks without setting the hook again.
    d.get_color = [&](const QColor&) { return answer; };
    d.ColorButton(4)->click();  // cancelled
    QCOMPARE(d.LidarIdColors()[4], OptionsDialog::DefaultLidarIdColors()[4]);
    answer = QColor(1, 2, 3);
    d.ColorButton(4)->click();
    QCOMPARE(d.LidarIdColors()[4], answer);
    QCOMPARE(d.ColorButton(4)->styleSheet(),
             QString("QPushButton#pushButton_lidarid_color_4{border:0px; background-color:rgb(1,2,3)}"));
    // Read back while the dialog is still open: a picked colour reaches the configuration at once.
    // value(4) gives an invalid colour for a list that is too short, so the comparison fails
    // instead of stopping the program.
    QVector<QColor> kept;
    file.config->GetLidarIdColors(kept);
    QCOMPARE(kept.value(4), answer);
  }

  void options_record_folder() {
    ConfigFile file;
    OptionsDialog d(ConfigManager::Instance(), {}, nullptr, nullptr);
    QString answer;
    ScriptedPrompts prompts;
    prompts.choose = [&](const ScriptedPrompts::Asked& asked) {
      // QCOMPARE leaves the enclosing function with a plain return, which does not compile in a
      // lambda that returns a QString. The inner lambda returns nothing and takes the checks; if
      // one fails, the failure is recorded and the answer is still given.
      [&] {
        QCOMPARE(asked.kind, ScriptedPrompts::Kind::kDirectory);
        QCOMPARE(asked.title, QString("Choose record file path"));
        QCOMPARE(asked.dir, d.RecordFilePath());
      }();
      return answer;
    };
    const QString before = d.RecordFilePath();
    d.ChangeRecordPathButton()->click();  // cancelled
    QCOMPARE(d.RecordFilePath(), before);
    QVariant v;
    // Cancelling must not store the default folder by accident: the key is still missing.
    QCOMPARE(file.config->GetPathConfig("record_file_path", v), -1);
    answer = file.root.path();
    d.ChangeRecordPathButton()->click();
    QCOMPARE(d.RecordPathEdit()->text(), answer);
    QCOMPARE(file.config->GetPathConfig("record_file_path", v), 1);
    QCOMPARE(v.toString(), answer);
    // Called directly, as a message from elsewhere would do. The new path replaces the chosen one
    // both in the dialog and in the configuration, and it is taken although this test does not
    // create such a folder.
    d.MsgChangeRecordFilePathHandle("/elsewhere");
    QCOMPARE(d.RecordFilePath(), QString("/elsewhere"));
    QCOMPARE(file.config->GetPathConfig("record_file_path", v), 1);
    QCOMPARE(v.toString(), QString("/elsewhere"));
  }

  // A configured folder that no longer exists is used as it stands, not created.
  void options_missing_record_folder() {
    const QString gone = work_.path() + "/gone";
    ConfigFile file({{"path/record_file_path", gone}});
    OptionsDialog d(ConfigManager::Instance(), {}, nullptr, nullptr);
    QCOMPARE(d.RecordFilePath(), gone);
    QVERIFY(!QFileInfo::exists(gone));
  }

  // An empty warning marks a row that must be accepted. The two "equal" and "reversed" rows show
  // that min has to be strictly below max: 200 against 200 is refused just as 10 against -10 is.
  void options_rescale_data() {
    QTest::addColumn<bool>("distance");
    QTest::addColumn<QString>("min");
    QTest::addColumn<QString>("max");
    QTest::addColumn<QString>("warning");
    QTest::newRow("distance equal") << true << "200" << "200" << "Min value should be smaller than max value!";
    QTest::newRow("distance empty max") << true << "0" << "" << "Please input max and min values first!";
    QTest::newRow("distance ok") << true << "5.5" << "120" << "";
    QTest::newRow("height reversed") << false << "10" << "-10" << "Min value should be smaller than max value!";
    QTest::newRow("height ok") << false << "-20.25" << "30" << "";
  }
  void options_rescale() {
    QFETCH(bool, distance);
    QFETCH(QString, min);
    QFETCH(QString, max);
    QFETCH(QString, warning);
    ConfigFile file;
    OptionsDialog d(ConfigManager::Instance(), {}, nullptr, nullptr);
    QSignalSpy range(&d, &OptionsDialog::MsgColorBarRangeChanged);
    // Has to exist before the click, since a warning box appears while click() is still running.
    ModalWatcher watcher;
    (distance ? d.DistanceMinEdit() : d.HeightMinEdit())->setText(min);
    (distance ? d.DistanceMaxEdit() : d.HeightMaxEdit())->setText(max);
    (distance ? d.RescaleDistanceButton() : d.RescaleHeightButton())->click();
    if (warning.isEmpty()) {
      QVERIFY(watcher.seen.isEmpty());
      QCOMPARE(range.count(), 1);
      // The first argument tells which scale changed, 0 for distance and 1 for height; the other
      // two are min and max.
      QCOMPARE(range[0][0].toInt(), distance ? 0 : 1);
      QCOMPARE(range[0][1].toFloat(), min.toFloat());
      QCOMPARE(range[0][2].toFloat(), max.toFloat());
    } else {
      QCOMPARE(watcher.Texts(), QStringList({warning}));
      QCOMPARE(watcher.seen[0].title, QString("Warning"));
      // A refused range is not announced, so the listeners keep the previous scale.
      QCOMPARE(range.count(), 0);
    }
  }

  // The rows sit close to the limits: 999.99 passes and 1000 does not, a distance may not be
  // negative, and a third decimal is refused. For height, -99.5 passes and -100 does not.
  void options_range_validators_data() {
    QTest::addColumn<bool>("distance");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("acceptable");
    QTest::newRow("999.99") << true << "999.99" << true;
    QTest::newRow("1000") << true << "1000" << false;
    QTest::newRow("negative distance") << true << "-1" << false;
    QTest::newRow("three decimals") << true << "1.234" << false;
    QTest::newRow("-99.5") << false << "-99.5" << true;
    QTest::newRow("-100") << false << "-100" << false;
  }
  void options_range_validators() {
    QFETCH(bool, distance);
    QFETCH(QString, text);
    QFETCH(bool, acceptable);
    ConfigFile file;
    OptionsDialog d(ConfigManager::Instance(), {}, nullptr, nullptr);
    QLineEdit* e = distance ? d.DistanceMinEdit() : d.HeightMinEdit();
    // validate() takes both arguments by non-const reference and may change them, so it needs
    // variables and a copy of the text.
    int pos = 0;
    QString t = text;
    // Intermediate and Invalid are both counted as not acceptable.
    QCOMPARE(e->validator()->validate(t, pos) == QValidator::Acceptable, acceptable);
  }

  // The two numbers are list positions, and the tag is atmospheric * 4 + fake: strong (2) with
  // weak (1) gives 2 * 4 + 1 = 9, strong with strong (3) gives 11. The fake level stays below 4,
  // so the two never overlap.
  void options_noise_filter_data() {
    QTest::addColumn<int>("atmospheric");
    QTest::addColumn<int>("fake");
    QTest::addColumn<int>("tag");
    QTest::newRow("invalid invalid") << 0 << 0 << 0;
    QTest::newRow("weak invalid") << 1 << 0 << 4;
    QTest::newRow("strong invalid") << 2 << 0 << 8;
    QTest::newRow("invalid medium") << 0 << 2 << 2;
    QTest::newRow("strong weak") << 2 << 1 << 9;
    QTest::newRow("strong strong") << 2 << 3 << 11;
  }
  void options_noise_filter() {
    QFETCH(int, atmospheric);
    QFETCH(int, fake);
    QFETCH(int, tag);
    ConfigFile file;
    OptionsDialog d(ConfigManager::Instance(), {}, nullptr, nullptr);
    d.AtmosphericCombo()->setCurrentIndex(atmospheric);
    d.FakePointCombo()->setCurrentIndex(fake);
    QCOMPARE(int(d.CurrentFilterTag().value), tag);
    // The static function and the dialog's own state must agree on the same pair of positions.
    QCOMPARE(int(OptionsDialog::FilterTag(atmospheric, fake).value), tag);
    // The box starts checked, so the first click switches the filter off.
    d.NoiseFilterCheckBox()->click();  // off: tag 0, combos disabled
    QCOMPARE(int(d.CurrentFilterTag().value), 0);
    QVERIFY(!d.AtmosphericCombo()->isEnabled());
    QVERIFY(!d.FakePointCombo()->isEnabled());
    d.NoiseFilterCheckBox()->click();  // on again: the combos' tag
    QCOMPARE(int(d.CurrentFilterTag().value), tag);
    QVERIFY(d.AtmosphericCombo()->isEnabled());
  }

  // ---- grid ----

  void grid_defaults_and_stored_keys() {
    ConfigFile file;
    BackGridPropertyDialog d(ConfigManager::Instance());
    QCOMPARE(Choices(d), QStringList({"Circle", "300m", "10m", "50m", "100m", QString::fromUtf8("±300m"),
                                      QString::fromUtf8("10m×10m")}));
    QCOMPARE(d.RedEdit()->text(), QString("77"));
    QCOMPARE(d.BlueEdit()->text(), QString("77"));
    // The dialog is not shown in this test, so isVisible() would be false for both groups.
    // isHidden() still tells the two apart.
    QVERIFY(!d.CircleGroup()->isHidden());
    QVERIFY(d.RectangleGroup()->isHidden());
    // Opening the dialog stores none of its defaults.
    for (const char* key : kGridKeys) QVERIFY(!file.Grid(key).isValid());
    QSignalSpy update(&d, &BackGridPropertyDialog::MsgUpdateVtkWidget);
    d.ApplyButton()->click();
    QCOMPARE(update.count(), 1);
    // Steps are stored as a number of divisions, not in metres: 50m within the 100 to 200 ring is
    // 100 / 50 = 2, and 100m within the 200 to 500 ring is 300 / 100 = 3. Radius, range and size
    // are stored in metres.
    const int expected[10] = {0, 300, 10, 2, 3, 300, 10, 77, 77, 77};
    for (int i = 0; i < 10; ++i) QCOMPARE(file.Grid(kGridKeys[i]).toInt(), expected[i]);
  }

  void grid_choices_reach_the_keys() {
    ConfigFile file;
    BackGridPropertyDialog d(ConfigManager::Instance());
    d.GridTypeCombo()->setCurrentIndex(1);  // Rectangle
    QVERIFY(d.CircleGroup()->isHidden());
    QVERIFY(!d.RectangleGroup()->isHidden());
    d.Step200500Combo()->setCurrentIndex(2);  // 25m
    d.GridSizeCombo()->setCurrentIndex(2);    // 50m x 50m
    QVERIFY(!file.Grid("circle_grid_division_cnt_200_500").isValid());  // nothing before Apply
    d.CancelButton()->click();
    QVERIFY(d.isHidden());
    QCOMPARE(Choices(d).at(4), QString("25m"));  // kept for the next showing
    // Apply still works after Cancel and stores the edited choices. The 25m step becomes 300 / 25
    // = 12.
    d.ApplyButton()->click();
    QCOMPARE(file.Grid("grid_type").toInt(), 1);
    QCOMPARE(file.Grid("circle_grid_division_cnt_200_500").toInt(), 12);
    QCOMPARE(file.Grid("rec_size").toInt(), 50);
    QColor answer(10, 20, 30);
    // The picker is opened with the dialog's current colour, still the default grey. The inner
    // lambda is there for QCOMPARE's plain return, as in options_record_folder.
    d.get_color = [&](const QColor& initial) {
      [&] { QCOMPARE(initial, QColor(77, 77, 77)); }();
      return answer;
    };
    d.ColorButton()->click();
    QCOMPARE(d.GreenEdit()->text(), QString("20"));
    QCOMPARE(file.Grid("grid_g").toInt(), 77);  // only Apply stores
    d.ApplyButton()->click();
    QCOMPARE(file.Grid("grid_g").toInt(), 20);
  }

  // Only the lists' values (and colours 0..255) are taken from the file; anything else keeps its default,
  // so a hand-edited file cannot stop the start with a box nor reach the scene.
  void grid_configuration_values_data() {
    // Values are given as text, the way a hand-edited file holds them. "used" is the number that
    // Apply then stores.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("used");
    QTest::newRow("grid_type 1") << "grid_type" << "1" << 1;
    QTest::newRow("grid_type 7") << "grid_type" << "7" << 0;
    QTest::newRow("rec_size 15") << "rec_size" << "15" << 10;
    QTest::newRow("rec_size 20") << "rec_size" << "20" << 20;
    QTest::newRow("radius text") << "circle_max_radius" << "far" << 300;
    QTest::newRow("division 12") << "circle_grid_division_cnt_200_500" << "12" << 12;
    // 7 matches no entry of the step list, so the default of 3 divisions (100m) stays, while the
    // 12 above is a listed value (25m).
    QTest::newRow("division 7") << "circle_grid_division_cnt_200_500" << "7" << 3;
    QTest::newRow("red 300") << "grid_r" << "300" << 77;
    QTest::newRow("red -1") << "grid_r" << "-1" << 77;
    // The lower limit counts as a real colour value and must not be mistaken for a missing one,
    // which would give 77.
    QTest::newRow("red 0") << "grid_r" << "0" << 0;
  }
  void grid_configuration_values() {
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(int, used);
    ConfigFile file({{"grid/" + key, stored}});
    BackGridPropertyDialog d(ConfigManager::Instance());
    ModalWatcher watcher;
    // Apply writes back what the dialog took at start, which makes it readable through the key: a
    // stored rec_size of 15 comes back as 10.
    d.ApplyButton()->click();
    QVERIFY2(watcher.seen.isEmpty(), qPrintable(watcher.Texts().join("|")));
    // The temporary byte array lives until the end of the full expression, so the pointer is valid
    // throughout the call.
    QCOMPARE(file.Grid(key.toLatin1().constData()).toInt(), used);
    if (key == "grid_type" && used == 1) {
      QCOMPARE(d.GridTypeCombo()->currentText(), QString("Rectangle"));
      QVERIFY(d.CircleGroup()->isHidden());
    }
  }

  void grid_invalid_colour_text_is_refused() {
    ConfigFile file;
    BackGridPropertyDialog d(ConfigManager::Instance());
    // setText() does not consult the validator, so a value that could not be entered by typing
    // gets as far as Apply's own check.
    d.RedEdit()->setText("300");
    ModalWatcher watcher;
    QSignalSpy update(&d, &BackGridPropertyDialog::MsgUpdateVtkWidget);
    d.ApplyButton()->click();
    QCOMPARE(watcher.Texts(), QStringList({"Invalid RGB value!"}));
    QCOMPARE(watcher.seen[0].title, QString("Error!"));
    QCOMPARE(update.count(), 0);
    QVERIFY(!file.Grid("grid_r").isValid());
    // The validator guards the field as well: 256 is the first value past the colour range.
    int pos = 0;
    QString t = "256";
    QVERIFY(d.RedEdit()->validator()->validate(t, pos) != QValidator::Acceptable);
  }

  // ---- about ----

  void about() {
    AboutDialog d;
    QCOMPARE(d.ProductLabel()->text(), QString::fromLatin1(kViewerTitle));
    QVERIFY(d.WebsiteLabel()->text().startsWith("<a href=\"https://"));
    QCOMPARE(d.WebsiteLabel()->textFormat(), Qt::RichText);
    // Plain text shows the contact line literally, while the website label needs rich text for its
    // link to work.
    QCOMPARE(d.SupportLabel()->textFormat(), Qt::PlainText);
    QVERIFY(d.SupportLabel()->text().contains('@'));
    QCOMPARE(d.minimumSize(), QSize(500, 280));
    d.show();
    d.OkButton()->click();
    QVERIFY(d.isHidden());
    // OK only hides the dialog. The same object can be shown again, so it must not be deleted on
    // close.
    d.show();
    QVERIFY(d.isVisible());
  }

 private:
  // Becomes the working folder of the whole process in initTestCase and is removed along with the
  // test object. Tests that look for something missing in it must allow for what earlier ones
  // left.
  QTemporaryDir work_;
};

// Supplies main() with a QApplication, which the dialogs need. The moc include that follows is
// required because a Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestOptionDialogs)
#include "test_option_dialogs.moc"
