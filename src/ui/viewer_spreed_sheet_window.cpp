/*
 * Runs the point table from pick to export, with the window as the link between the 3D view, the
 * analysis and the saver. A checked Area Selection button emits a request for the pick cursor;
 * when the analysis reports the pick finished, the window returns the cursor to the arrow,
 * rebuilds the columns, fills the model and asks for statistics, which arrive through a callback.
 * The column groups, their flags and their menu actions share one index, and the statistics list
 * shares its index with the statistic enum, so these orders must change together. Export hands a
 * snapshot of the model's points to the saver and reports in a box when the callback comes. Both
 * callbacks hold a guarded pointer, because they may run after the window is gone.
 */
#include "viewer_spreed_sheet_window.h"

#include <QAction>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QTableView>
#include <QVBoxLayout>

#include "base/play_mode_state.h"
#include "base/prompts/user_prompts.h"
#include "base/status_sink.h"
#include "window_log.h"
#include "compute/compute_pcl_module.h"
#include "device/device_manager.h"
#include "files/playback/zub_player.h"
#include "files/tvk/pcl_saver.h"
#include "actions/save_points_actions.h"

namespace {
const char* const kSheetWindowStyle =
    "QMainWindow{background-color:rgb(214,219,233);border-top:0px; border-bottom:0px; border-left:1px solid "
    "rgb(142,155,188); border-right:1px solid rgb(142,155,188)}";
const char* const kSheetComboStyle =
    "QComboBox{border: 1px solid gray; border-radius:1px; padding: 1px 2px 1px 2px; min-width: 4em;  "
    "font-family:Microsoft YaHei}QComboBox::drop-down{subcontrol-origin:padding; subcontrol-position: top right; "
    "width: 20px; border-left-width: 0px; border-top-right-radius: 1px; border-bottom-right-radius: 1px}"
    "QComboBox::down-arrow{image:url(:/ORQ View Resource/combobox-down-arrow2.png)}";

// One entry of the Header menu and the columns it switches. One entry can stand for several
// columns, in the order of `kinds`: "Pos" turns X, Y and Z on or off together.
struct ColumnGroupInfo {
  const char* text;
  QVector<SpreedsheetItemModel::SupportedHeader> kinds;
};
const ColumnGroupInfo* column_groups() {
  using M = SpreedsheetItemModel;
  // Row order must match the ColumnGroup enum, because the same index also selects column_flags_
  // and column_actions_: row 11 is "Pos" and kGroupPos is 11. The array is built on the first call
  // and lives until the program ends, so callers may keep the pointer.
  static const ColumnGroupInfo groups[ViewerSpreedSheetWindow::kGroupCount] = {
      {"Point Index", {M::kIdx}},
      {"Version", {M::kVer}},
      {"Slot Id", {M::kSlotID}},
      {"Lidar Index", {M::kLidarIdx}},
      {"Rsvd", {M::kRsvd}},
      {"Error code", {M::kErrCode}},
      {"Timestamp Type", {M::kTimestampType}},
      {"Data Type", {M::kDataType}},
      {"Timestamp", {M::kTimestamp}},
      {"Reflectivity", {M::kReflectivity}},
      {"Tag", {M::kTag}},
      {"Pos", {M::kX, M::kY, M::kZ}},
      {"Ori XYZ", {M::kOriX, M::kOriY, M::kOriZ}},
      {"Ori r_theta_phi", {M::kOriR, M::kOriTheta, M::kOriPhi}},
  };
  return groups;
}

// Statistics items: text and the column kind of the same quantity.
const struct {
  const char* text;
  int kind;
} kStatisticItems[analyze_pcl::kStatisticItemCount] = {
    {"X(m)", 9},          {"Y(m)", 10},         {"Z(m)", 11},
    {"Ori X(0.001m)", 14}, {"Ori Y(0.001m)", 15}, {"Ori Z(0.001m)", 16},
    {"Ori Radius(0.001m)", 17}, {"Ori Theta(0.01deg)", 18}, {"Ori Phi(0.01deg)", 19},
};

// Changes only the family of a copy, so size and weight stay those of the font passed in. The name
// is read as UTF-8 because one caller passes a family name in Chinese characters.
QFont vss_font(QFont f, const char* family) {
  f.setFamily(QString::fromUtf8(family));
  return f;
}
}  // namespace

// Wraps the sources in functions, so each question is answered at the moment of the click and not
// when the window is made. The guarded pointers turn null when their object is deleted, and the
// answer then becomes "no".
ViewerSpreedSheetWindow::State ViewerSpreedSheetWindow::StateOf(const PlayModeState* play_mode, DeviceManager* devices,
                                                                ComputePclModule* compute, ZubPlayer* player) {
  const QPointer<DeviceManager> held_devices(devices);
  const QPointer<ComputePclModule> held_compute(compute);
  const QPointer<ZubPlayer> held_player(player);
  State state;
  // The play mode is captured as a plain pointer, unlike the other three, so a non-null one must
  // stay valid as long as this question can be asked.
  state.play_mode = [play_mode] { return PlayModeState::ModeOf(play_mode); };
  state.is_sampling = [held_devices] { return held_devices && held_devices->IsSample(); };
  state.is_calibrating = [held_compute] { return held_compute && held_compute->IsCalibrating(); };
  state.is_playing = [held_player] { return held_player && held_player->IsPlay(); };
  return state;
}

// Made without a parent, so its creator owns it until it is placed in another widget. UiInit comes
// last because it hands analyze_ to the model.
ViewerSpreedSheetWindow::ViewerSpreedSheetWindow(State state, PclSaver* saver, AnalyzePclModule* analyze,
                                                 StatusSink* status)
    : QMainWindow(nullptr), state_(std::move(state)), saver_(saver), analyze_(analyze), status_(status) {
  if (analyze_)
    connect(analyze_, &AnalyzePclModule::PickFinished, this, &ViewerSpreedSheetWindow::MsgAreaPickFinishedHandle);
  UiInit();
}

ViewerSpreedSheetWindow::~ViewerSpreedSheetWindow() = default;

void ViewerSpreedSheetWindow::UiInit() {
  setObjectName(QStringLiteral("viewer_spreed_sheet_window"));
  setWindowTitle(QStringLiteral("MainWindow"));
  resize(361, 643);
  setMinimumWidth(300);
  setFont(vss_font(font(), "Microsoft YaHei"));
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("centralwidget"));
  auto* layout = new QVBoxLayout(central);
  layout->setSpacing(9);
  layout->setContentsMargins(1, 3, 1, 0);

  auto* buttons = new QHBoxLayout();
  const QFont button_font = vss_font(font(), "微软雅黑");
  // Texts and object names pass through fromLatin1, so they must stay plain Latin; a text with
  // other characters needs fromUtf8, as the label with σ below does.
  auto make_button = [&](const char* name, const char* text, int min_width) {
    auto* b = new QPushButton(QString::fromLatin1(text), central);
    b->setObjectName(QString::fromLatin1(name));
    b->setMinimumWidth(min_width);
    b->setFont(button_font);
    return b;
  };
  button_area_pick_ = make_button("pushButton_area_pick", "Area Selection", 100);
  button_save_as_ = make_button("pushButton_save_as", "Save As", 60);
  button_header_ = make_button("pushButton_header_enable", "Header", 60);
  button_clear_ = make_button("pushButton_clear_data", "Clear", 60);
  buttons->addWidget(button_area_pick_, 1);
  buttons->addWidget(button_save_as_, 1);
  buttons->addWidget(button_header_, 1);
  buttons->addStretch(1);
  buttons->addWidget(button_clear_, 1);
  layout->addLayout(buttons);

  auto* statistic = new QWidget(central);
  statistic->setObjectName(QStringLiteral("widget_statistic"));
  auto* stat_layout = new QVBoxLayout(statistic);
  stat_layout->setContentsMargins(9, 3, 9, 3);
  auto* row1 = new QHBoxLayout();
  auto* select_label = new QLabel(QStringLiteral("Select params for statistics"), statistic);
  select_label->setFont(vss_font(font(), "Microsoft YaHei UI"));
  combo_statistic_ = new QComboBox(statistic);
  combo_statistic_->setObjectName(QStringLiteral("comboBox_statistic_item"));
  row1->addWidget(select_label);
  row1->addWidget(combo_statistic_);
  stat_layout->addLayout(row1);
  auto make_field = [&](QHBoxLayout* row, const QString& label, const char* name) {
    auto* l = new QLabel(label, statistic);
    l->setMinimumWidth(70);
    auto* e = new QLineEdit(statistic);
    e->setObjectName(QString::fromLatin1(name));
    e->setReadOnly(true);
    row->addWidget(l);
    row->addWidget(e);
    return e;
  };
  auto* row2 = new QHBoxLayout();
  edit_mean_ = make_field(row2, QStringLiteral("Mean"), "lineEdit_mean");
  edit_std_ = make_field(row2, QString::fromUtf8("Std(1σ)"), "lineEdit_std");
  stat_layout->addLayout(row2);
  auto* row3 = new QHBoxLayout();
  edit_max_ = make_field(row3, QStringLiteral("Max"), "lineEdit_max");
  edit_min_ = make_field(row3, QStringLiteral("Min"), "lineEdit_min");
  stat_layout->addLayout(row3);
  layout->addWidget(statistic);

  auto* table_host = new QWidget(central);
  table_host->setObjectName(QStringLiteral("widget_table"));
  table_host->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  layout->addWidget(table_host);
  setCentralWidget(central);
  setStyleSheet(QString::fromLatin1(kSheetWindowStyle));

  // Menus and actions.
  menu_columns_ = new QMenu(this);
  menu_save_ = new QMenu(this);
  const ColumnGroupInfo* groups = column_groups();
  for (int g = 0; g < kGroupCount; ++g) {
    auto* action = new QAction(QString::fromLatin1(groups[g].text), this);
    action->setCheckable(true);
    action->setChecked(column_flags_[g]);
    // Appended in group order, which is what lets ColumnAction(group) and the handlers below find
    // an action by its group number.
    column_actions_.append(action);
    menu_columns_->addAction(action);
  }
  action_save_las_ = new QAction(QStringLiteral(".las File"), this);
  action_save_csv_ = new QAction(QStringLiteral(".csv File"), this);
  menu_save_->addAction(action_save_las_);
  menu_save_->addAction(action_save_csv_);
  // A push button with a menu opens it when pressed, so neither this button nor Save As needs code
  // of its own to show one.
  button_header_->setMenu(menu_columns_);
  button_save_as_->setMenu(menu_save_);

  // The table.
  auto* table_layout = new QVBoxLayout(table_host);
  table_layout->setContentsMargins(0, 0, 0, 0);
  table_view_ = new QTableView(table_host);
  table_view_->setObjectName(QStringLiteral("tableView"));
  // The window is the model's parent because setModel does not take ownership.
  model_ = new SpreedsheetItemModel(analyze_, this);
  table_view_->setModel(model_);
  table_view_->horizontalHeader()->setVisible(true);
  table_view_->verticalHeader()->setVisible(true);
  table_view_->setStyleSheet(QStringLiteral("QTableView{border: 0px}"));
  table_view_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  table_view_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  table_view_->horizontalHeader()->setDefaultSectionSize(60);
  // Enabling sorting sorts at once by whatever the header's indicator holds; the call after it
  // fixes the start as column 0, ascending.
  table_view_->setSortingEnabled(true);
  table_view_->sortByColumn(0, Qt::AscendingOrder);
  table_layout->addWidget(table_view_);
  connect(table_view_->horizontalHeader(), &QHeaderView::sectionClicked, this,
          &ViewerSpreedSheetWindow::OnTableViewHeaderClicked);

  button_area_pick_->setCheckable(true);
  button_area_pick_->setChecked(false);

  combo_statistic_->setStyleSheet(QString::fromLatin1(kSheetComboStyle));
  combo_statistic_->clear();
  // Each item carries the column kind of its quantity under the user role plus one.
  for (const auto& item : kStatisticItems) {
    // The item's position is later cast to analyze_pcl::StatisticItem, so the items must be added
    // in the order of that enum.
    combo_statistic_->addItem(QString::fromLatin1(item.text));
    combo_statistic_->setItemData(combo_statistic_->count() - 1, QVariant(item.kind), Qt::UserRole + 1);
  }
  // Connected after the list is filled, because adding the first item already moves the index from
  // -1 to 0 and would call the slot.
  connect(combo_statistic_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &ViewerSpreedSheetWindow::OnComoboxStatisticItemIndexChanged);

  for (int g = 0; g < kGroupCount; ++g) {
    // triggered comes from the user's choice, after the check mark has changed, so isChecked() is
    // the new state. A setChecked() from code does not emit it and would leave the flag and the
    // columns as they were.
    connect(column_actions_[g], &QAction::triggered, this, [this, g] {
      column_flags_[g] = column_actions_[g]->isChecked();
      UpdateHeader();
    });
  }
  connect(action_save_las_, &QAction::triggered, this, &ViewerSpreedSheetWindow::ActionSaveasLasHandle);
  connect(action_save_csv_, &QAction::triggered, this, &ViewerSpreedSheetWindow::ActionSaveasCsvHandle);
  // These slots have names that QMetaObject::connectSlotsByName would match to the buttons. They
  // are connected by hand here; calling that function as well would run each slot twice per click.
  connect(button_area_pick_, &QPushButton::clicked, this, &ViewerSpreedSheetWindow::on_pushButton_area_pick_clicked);
  connect(button_clear_, &QPushButton::clicked, this, &ViewerSpreedSheetWindow::on_pushButton_clear_data_clicked);
  connect(button_header_, &QPushButton::clicked, this, &ViewerSpreedSheetWindow::on_pushButton_header_enable_clicked);
}

// QRect::right() is left + width - 1, so d is one less than the text's width. A text 80 pixels
// wide gives d = 79 and a column of 95; one 45 wide gives d = 44 and the minimum of 60. The two
// branches meet without a jump, since d = 45 gives 61.
int ViewerSpreedSheetWindow::ColumnWidthFor(const QString& header_text) const {
  const QRect r = QFontMetrics(table_view_->font()).boundingRect(header_text);
  const int d = r.right() - r.left();
  return d > 44 ? d + 16 : 60;
}

// Joins the kinds of the checked groups in group order. With the default flags, groups 0, 9, 10
// and 11 are on, which gives 1 + 1 + 1 + 3 = 6 columns. Widths are set by position, so they must
// follow SetHeaders, which decides the kind at each position.
void ViewerSpreedSheetWindow::UpdateHeader() {
  QVector<SpreedsheetItemModel::SupportedHeader> kinds;
  const ColumnGroupInfo* groups = column_groups();
  for (int g = 0; g < kGroupCount; ++g)
    if (column_flags_[g]) kinds += groups[g].kinds;
  model_->SetHeaders(kinds);
  for (int c = 0; c < kinds.size(); ++c)
    table_view_->setColumnWidth(c, ColumnWidthFor(SpreedsheetItemModel::HeaderName(kinds[c])));
}

void ViewerSpreedSheetWindow::ShowBox(int icon, const QString& title, const QString& text) {
  UserPrompts::Current()->Message(this, QMessageBox::Icon(icon), title, text, QMessageBox::Ok);
}

// setChecked does not emit clicked, so the pick slot is not entered again. No cursor request is
// needed either, as the refusal comes before the pick cursor is asked for. The button is released
// before the box opens.
void ViewerSpreedSheetWindow::RefusePick(const QString& text) {
  button_area_pick_->setChecked(false);
  ShowBox(QMessageBox::Warning, QStringLiteral("Warning"), text);
}

// A checkable button changes state before it emits clicked, so isChecked() is what the user has
// just asked for: unchecked means leave picking.
void ViewerSpreedSheetWindow::on_pushButton_area_pick_clicked() {
  if (!button_area_pick_->isChecked()) {
    emit MsgChangeVtkCursorMode(int(CursorMode::kArrow));
    return;
  }
  const int mode = state_.play_mode ? state_.play_mode() : int(PlayModeState::kPlayNothing);
  // Only the questions that fit the mode are asked: sampling and calibration when live, playing
  // for a recording. In other modes picking starts at once.
  if (mode == PlayModeState::kPlayLive) {
    if (state_.is_sampling && state_.is_sampling()) {
      RefusePick(QStringLiteral("Please stop sample first!"));
      return;
    }
    if (state_.is_calibrating && state_.is_calibrating()) {
      RefusePick(QStringLiteral("Please stop extrinsic calibrating first!"));
      return;
    }
  } else if (mode == PlayModeState::kPlayRecording) {
    if (state_.is_playing && state_.is_playing()) {
      RefusePick(QStringLiteral("Please stop play first!"));
      return;
    }
  }
  // The button stays checked from here until the pick finishes, the user clicks it again or
  // ClearData is called.
  emit MsgChangeVtkCursorMode(int(CursorMode::kAreaPick));
}

// Leaves the pick button and the cursor alone. DataClear goes out last, so a directly connected
// receiver finds the model already cleared.
void ViewerSpreedSheetWindow::on_pushButton_clear_data_clicked() {
  for (QLineEdit* e : {edit_max_, edit_mean_, edit_min_, edit_std_}) e->clear();
  model_->Clear();
  emit DataClear();
}

// Unchecking from code emits no clicked, so the request for the arrow cursor has to be sent here
// by hand.
void ViewerSpreedSheetWindow::ClearData() {
  if (button_area_pick_->isChecked()) {
    button_area_pick_->setChecked(false);
    emit MsgChangeVtkCursorMode(int(CursorMode::kArrow));
  }
  on_pushButton_clear_data_clicked();
}

// Ends picking whatever the outcome, a refused pick included. The columns are rebuilt from the
// flags before the model takes the picked points.
void ViewerSpreedSheetWindow::MsgAreaPickFinishedHandle() {
  button_area_pick_->setChecked(false);
  emit MsgChangeVtkCursorMode(int(CursorMode::kArrow));
  UpdateHeader();
  model_->UpdatePickedData();
  // The slot is public and can be called without an analysis service; the table is then refreshed
  // but no statistics are requested.
  if (!analyze_) return;
  // A pick refused because its points were still changing (playing, sampling) says so.
  const std::shared_ptr<const AnalyzeDataSet> data = analyze_->GetPickedData();
  if (data && data->outcome == AnalyzeDataSet::Outcome::kRefused && !data->reason.isEmpty())
    StatusSink::Show(status_, 2, QStringLiteral("  ") + data->reason);
  QPointer<ViewerSpreedSheetWindow> self(this);
  analyze_->AnalyzePoints(model_->Points(), [self](const analyze_pcl::StatisticMap& map) {
    if (self) self->SetStatistics(map);
  });
}

// The current index is replayed through the combo's slot, so the user's chosen quantity stays and
// only its numbers change. Passing Statistics() back in is allowed and just refreshes the fields.
void ViewerSpreedSheetWindow::SetStatistics(const analyze_pcl::StatisticMap& map) {
  if (&map != &statistics_) statistics_ = map;
  OnComoboxStatisticItemIndexChanged(combo_statistic_->currentIndex());
}

// Before the first analysis there is nothing to show and the fields stay as they are. The range
// check also catches -1, which a combo box reports when no item is chosen. Values get six
// significant digits: 12.3456789 is shown as 12.3457.
void ViewerSpreedSheetWindow::OnComoboxStatisticItemIndexChanged(int index) {
  if (statistics_.isEmpty()) return;
  if (index < 0 || index >= analyze_pcl::kStatisticItemCount) {
    qCWarning(lcUi, "statistic type error!");
    return;
  }
  const analyze_pcl::StatisticResult r = statistics_.value(analyze_pcl::StatisticItem(index));
  edit_mean_->setText(QString::number(r.mean, 'g', 6));
  edit_std_->setText(QString::number(r.standard_deviation, 'g', 6));
  edit_max_->setText(QString::number(r.maximum, 'g', 6));
  edit_min_->setText(QString::number(r.minimum, 'g', 6));
}

void ViewerSpreedSheetWindow::ActionSaveasCsvHandle() { SaveAs(ExportFormat::kCsv); }
void ViewerSpreedSheetWindow::ActionSaveasLasHandle() { SaveAs(ExportFormat::kLas); }

void ViewerSpreedSheetWindow::SaveAs(ExportFormat format) {
  // One export at a time: the saver writes one file while the window goes on.
  if (saver_ && saver_->IsExporting()) {
    ShowBox(QMessageBox::Warning, QStringLiteral("Warning"), ExportRunningText(saver_->ExportPath()));
    return;
  }
  QString name = UserPrompts::Current()->SaveFileName(this, QStringLiteral("Save File"), QString(),
                                                      QString::fromLatin1(ExportFormatInfoOf(format).filter));
  // An empty name means the dialog was cancelled, so it ends without a box.
  if (name.isEmpty()) return;
  name = WithExportSuffix(name, format);
  // Taken after the dialog has closed, so the file gets the points the table holds then, not those
  // it held when the menu was used.
  const std::shared_ptr<const QVector<PclPointDetail>> points = model_->Points();
  if (!points || points->isEmpty()) {
    ShowBox(QMessageBox::Critical, QStringLiteral("Error!"), QStringLiteral("No data to save!"));
    return;
  }
  if (saver_ && saver_->IsExporting()) {  // one started from the main window while the dialog was open
    ShowBox(QMessageBox::Warning, QStringLiteral("Warning"), ExportRunningText(saver_->ExportPath()));
    return;
  }
  // The picked points as they are now are written on the saver's export thread; the result comes when the
  // disk is done.
  QPointer<ViewerSpreedSheetWindow> self(this);
  // With no saver, or when the request is not accepted, Saved is called directly with a default
  // outcome, so the user still gets a box.
  if (!saver_ || !saver_->RequestExport(format, name, *points, [self, format](PclSaver::ExportOutcome outcome) {
        if (self) self->Saved(format, outcome);
      })) {
    Saved(format, PclSaver::ExportOutcome());
  }
}

// A negative result means failure. For example, a LAS export whose open failed still says "Failed
// to save data!", while the same failure for CSV says "Open file failed!"; any text from the saver
// follows on a new line.
void ViewerSpreedSheetWindow::Saved(ExportFormat format, const PclSaver::ExportOutcome& outcome) {
  if (outcome.result < 0) {
    // "Open file failed!" only when the open failed (CSV); a failed write is "Failed to save data!". The
    // saver's text adds the system's reason and what became of the file.
    const bool open_failed = !saver_ || outcome.open_failed;
    QString text = format == ExportFormat::kCsv && open_failed ? QStringLiteral("Open file failed!")
                                                               : QStringLiteral("Failed to save data!");
    if (!outcome.error.isEmpty()) text += '\n' + outcome.error;
    ShowBox(QMessageBox::Critical, QStringLiteral("Error!"), text);
    return;
  }
  ShowBox(QMessageBox::Information, QStringLiteral("Notice!"), QStringLiteral("Save data successfully!"));
}
