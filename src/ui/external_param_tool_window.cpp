/*
 * Runs the extrinsic calibration window: a table with one row per sensor code, two dials that
 * shift the selected cells, and a history for undo and redo. Control starts at the calibration
 * action, which fills the table and enables the other controls. Dial turns and edits write cells
 * under a suspension counter and then commit: the table is copied to the history, sent to the
 * models and announced by a signal. current_params_ holds the values to which the dials add their
 * offset. The devices receive the table's values through Apply.
 */
#include "external_param_tool_window.h"

#include <QAction>
#include <QDial>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>
#include <QVariant>

#include "base/config_manager.h"
#include "window_log.h"
#include "base/prompts/user_prompts.h"
#include "compute/compute_pcl_module.h"
#include "device/device_manager.h"
#include "ui/extrinsic_param_file.h"
#include "lidar_visualizer/lidar_obj_manager.h"
#include "path_config.h"

namespace {
const char* const kIconPrefix = ":/ORQ View Resource/";
const char* const kToolWindowStyle =
    "QMainWindow{border-top:0px;border-bottom:0px; border-left:1px solid rgb(142,155,188); border-right:1px solid "
    "rgb(142,155,188)}";
const char* const kToolBarStyle =
    "QToolBar{ border:0px; background-color:rgba(214,219,233,255); border-left:1px solid "
    "rgb(142,155,188);border-right:1px solid rgb(142,155,188)}QToolBar::separator{width:1px; "
    "background:rgb(142,155,188);margin-top:2px; margin-bottom:2px; spacing: 1px}";
const char* const kRotationNote =
    "Note: In Tavik Viewer, the following roll (rotate about X axis), pitch (rotate about Y axis) and yaw (rotate "
    "about Z axis) are used in the following sequence to generate a rotation matrix: x-y-z (extrinsic rotation).";
// The index is the table column: 0 holds the check box, 1 to 3 the angles, 4 to 6 the positions.
// The helpers below and the loops over columns 1 to 6 depend on this order.
const char* const kColumnHeaders[7] = {"Group", "Roll", "Pitch", "Yaw", "X", "Y", "Z"};

// The dials of one column kind: ranges, steps and the texts of the four labels.
struct DialKind {
  // QDial counts in whole numbers, so the ranges are in dial units and the steps convert them. For
  // a position, coarse 40 and fine -5 give 40 * 0.05 - 5 * 0.001 = 1.995 m.
  int coarse_min, coarse_max;
  double coarse_step;
  int fine_min, fine_max;
  double fine_step;
  const char* selection_texts[4];
  const char* edit_texts[4];
};
const DialKind kAngleDials = {-180, 180, 1.0, -100, 100, 0.01,
                              {"Range:-180°~180°", "Step: 1°", "Range:-1°~1°", "Step: 0.01°"},
                              {"range:-180°~180°", "step value: 1°", "range:-1°~1°", "step value: 0.01°"}};
const DialKind kPositionDials = {-100, 100, 0.05, -100, 100, 0.001,
                                 {"Range:-5m~5m", "Step: 0.05m", "Range:-0.1m~0.1m", "Step: 0.001m"},
                                 {"range:-5m~5m", "step value: 0.05m", "range:-0.1m~0.1m", "step value: 0.001m"}};

const DialKind& ept_dial_kind(int column) { return column <= 3 ? kAngleDials : kPositionDials; }
// The decimals match the fine steps, 0.01 for angles and 0.001 for positions, so that one fine
// step is not rounded away when the value becomes text.
int ept_decimals(int column) { return column >= 1 && column <= 3 ? 2 : 3; }

// The value of a parameter column (1..6).
float ept_field(const LidarExternalParam& p, int column) {
  float v[extrinsic_file::kValueCount];
  extrinsic_file::ToValues(p, v);
  // Column 1 maps to the first value and column 6 to the last; a column outside that range gives 0
  // instead of reading past the array.
  return column >= 1 && column <= 6 ? v[column - 1] : 0.0f;
}

QIcon ept_icon(const char* name) { return QIcon(QString::fromLatin1(kIconPrefix) + QString::fromLatin1(name)); }

// Counts a suspension for the life of the object.
class Suspend {
 public:
  // A counter rather than a flag lets suspensions nest: the inner one ends without lifting the
  // outer one. The destructor also releases it on an early return. Copying is deleted because a
  // copy would decrement the counter a second time.
  explicit Suspend(int& counter) : counter_(counter) { ++counter_; }
  ~Suspend() { --counter_; }
  Suspend(const Suspend&) = delete;
  Suspend& operator=(const Suspend&) = delete;

 private:
  int& counter_;
};

}  // namespace

void NoFocusDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem copy(option);
  // Clearing the focus state on a copy stops the focus rectangle from being drawn, while the
  // selection state stays as it was.
  copy.state &= ~QStyle::State_HasFocus;
  QStyledItemDelegate::paint(painter, copy, index);
}

ExternalParamWindow::ExternalParamWindow(ComputePclModule* compute, ConfigManager* config, Services services)
    : QMainWindow(nullptr), compute_(compute), config_(config), services_(std::move(services)) {
  Contructor();
  UiInit();
}

ExternalParamWindow::~ExternalParamWindow() = default;

ExternalParamWindow::Services ExternalParamWindow::ServicesOf(DeviceManager* devices, LidarObjManager* models) {
  // The callbacks hold QPointers, which become null when the object is deleted, so they may
  // outlive the managers. They then report no devices, no sampling and -1 for reads and writes,
  // and a model update does nothing.
  const QPointer<DeviceManager> registry(devices);
  Services services;
  services.device_count = [registry] { return registry ? registry->DeviceCount() : 0; };
  services.is_sampling = [registry] { return registry && registry->IsSample(); };
  services.read_devices = [registry](QMap<QString, LidarExternalParam>& map) {
    return registry ? registry->GetExtrinsicParams(map) : -1;
  };
  services.write_devices = [registry](const QMap<QString, LidarExternalParam>& map) {
    return registry ? registry->SetExtrinsicParams(map) : -1;
  };
  const QPointer<LidarObjManager> held_models(models);
  services.update_models = [held_models](const QMap<QString, LidarExternalParam>& map) {
    if (held_models) held_models->UpdateObjExternalParam(map);
  };
  return services;
}

void ExternalParamWindow::Contructor() {}

void ExternalParamWindow::UiInit() {
  setObjectName(QStringLiteral("external_param_tool_window"));
  setWindowTitle(QStringLiteral("MainWindow"));
  resize(384, 719);

  auto make_action = [this](const char* name, const char* tooltip, const char* icon) {
    // mid(6) drops the leading "action" from the object name, so "actionload" gets the text
    // "load".
    auto* a = new QAction(ept_icon(icon), QString::fromLatin1(name).mid(6), this);
    a->setObjectName(QString::fromLatin1(name));
    a->setToolTip(QString::fromLatin1(tooltip));
    return a;
  };
  action_cali_ = make_action("actioncali_control", "Start/Stop Calibration", "ic_cali_off.png");
  action_clear_ = make_action("actionclear_extrinsic", "Clear Params", "ic_clear_extrinsic.png");
  action_revoke_ = make_action("actionextrinsic_revoke", "Revoke", "ic_extrinsic_back.png");
  action_redo_ = make_action("actionextrinsic_redo", "Redo", "ic_extrinsic_forward.png");
  action_load_ = make_action("actionload", "Load From File", "ic_cali_load.png");
  action_read_ = make_action("actionread_from_device", "Read From Device", "ic_cali_read_from_lidar.png");
  action_save_ = make_action("actionsave", "Save Parameter As", "ic_cali_save.png");

  toolbar_ = new QToolBar(QStringLiteral("toolBar"), this);
  toolbar_->setObjectName(QStringLiteral("toolBar"));
  toolbar_->setMovable(false);
  toolbar_->setAllowedAreas(Qt::TopToolBarArea);
  addToolBar(Qt::TopToolBarArea, toolbar_);
  toolbar_->addAction(action_cali_);
  toolbar_->addAction(action_read_);
  toolbar_->addAction(action_load_);
  toolbar_->addAction(action_save_);
  toolbar_->addSeparator();
  toolbar_->addAction(action_clear_);
  toolbar_->addAction(action_revoke_);
  toolbar_->addAction(action_redo_);

  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("centralwidget"));
  auto* layout = new QVBoxLayout(central);
  layout->setSpacing(3);
  layout->setContentsMargins(1, 0, 1, 3);
  label_help_ = new QLabel(central);
  label_help_->setObjectName(QStringLiteral("label_help"));
  label_help_->setMinimumHeight(25);
  QFont help_font = label_help_->font();
  help_font.setFamily(QString::fromUtf8("微软雅黑"));
  label_help_->setFont(help_font);
  label_help_->setWordWrap(true);
  layout->addWidget(label_help_);

  table_ = new QTableWidget(central);
  table_->setObjectName(QStringLiteral("tableWidget"));
  layout->addWidget(table_);

  auto* dial_area = new QWidget(central);
  dial_area->setObjectName(QStringLiteral("widget_dial"));
  auto* dial_layout = new QHBoxLayout(dial_area);
  // The dial and the labels are taken by reference so that the lambda fills the window's member
  // pointers. Later code reaches the widgets through those members, not by their object names.
  auto make_column = [&](const char* dial_name, const char* range_name, const char* step_name, QDial*& dial,
                         QLabel*& range, QLabel*& step) {
    auto* column = new QVBoxLayout();
    dial = new QDial(dial_area);
    dial->setObjectName(QString::fromLatin1(dial_name));
    dial->setWrapping(false);
    dial->setNotchesVisible(true);
    column->addWidget(dial);
    for (QLabel** label : {&range, &step}) {
      *label = new QLabel(dial_area);
      (*label)->setMinimumHeight(20);
      QFont f = (*label)->font();
      f.setFamily(QStringLiteral("Microsoft YaHei"));
      (*label)->setFont(f);
      (*label)->setAlignment(Qt::AlignCenter);
      column->addWidget(*label);
    }
    range->setObjectName(QString::fromLatin1(range_name));
    step->setObjectName(QString::fromLatin1(step_name));
    dial_layout->addLayout(column);
  };
  make_column("dial_coarse", "label_coarse_info_range", "label_coarse_info_step", dial_coarse_, label_coarse_range_,
              label_coarse_step_);
  make_column("dial_fine", "label_fine_info_range", "label_fine_info_step", dial_fine_, label_fine_range_,
              label_fine_step_);
  layout->addWidget(dial_area);

  button_apply_ = new QPushButton(QStringLiteral("Apply"), central);
  button_apply_->setObjectName(QStringLiteral("pushButton_apply"));
  button_apply_->setMinimumHeight(30);
  layout->addWidget(button_apply_);
  setCentralWidget(central);

  label_help_->setText(QString::fromLatin1(kRotationNote));
  toolbar_->setIconSize(QSize(24, 24));
  setStyleSheet(QString::fromLatin1(kToolWindowStyle));
  toolbar_->setStyleSheet(QString::fromLatin1(kToolBarStyle));
  table_->setStyleSheet(QStringLiteral("QTableView{border: 0px}"));

  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);

  // The calibration action is not among these controls. It stays usable, since it is the way into
  // the mode that enables the rest.
  SetControlsEnabled(false);

  // The window is built by hand and does not call connectSlotsByName, so handlers with on_ names
  // need their explicit connections too.
  connect(action_cali_, &QAction::triggered, this, &ExternalParamWindow::action_cali_control_triggered_handle);
  connect(action_clear_, &QAction::triggered, this, &ExternalParamWindow::action_clear_params_triggered_handle);
  connect(action_revoke_, &QAction::triggered, this, &ExternalParamWindow::action_revoke_triggered_handle);
  connect(action_redo_, &QAction::triggered, this, &ExternalParamWindow::action_redo_triggered_handle);
  connect(action_read_, &QAction::triggered, this, &ExternalParamWindow::action_read_from_device_triggered_handle);
  connect(action_load_, &QAction::triggered, this, &ExternalParamWindow::action_load_from_file_triggered_handle);
  connect(action_save_, &QAction::triggered, this, &ExternalParamWindow::action_save_as_triggered_handle);
  connect(dial_coarse_, &QDial::valueChanged, this, &ExternalParamWindow::dial_coarse_valueChanged);
  connect(dial_fine_, &QDial::valueChanged, this, &ExternalParamWindow::dial_fine_valueChanged);
  connect(table_, &QTableWidget::itemChanged, this, &ExternalParamWindow::tablewidget_item_changed);
  // The dials follow the selection before the selection is linked across rows.
  connect(table_, &QTableWidget::itemSelectionChanged, this, &ExternalParamWindow::on_tableWidget_itemSelectionChanged);
  // Qt calls slots in the order of connection. Selecting linked cells inside this slot emits the
  // signal again, so the dial handler also runs for those changes, while this slot returns at once
  // under its own suspension.
  connect(table_, &QTableWidget::itemSelectionChanged, this, &ExternalParamWindow::tablewidget_item_selection_changed);
  connect(button_apply_, &QPushButton::clicked, this, &ExternalParamWindow::on_pushButton_apply_clicked);

  // setItemDelegate does not take ownership; the table as parent deletes the delegate.
  delegate_ = new NoFocusDelegate(table_);
  table_->setItemDelegate(delegate_);
}

void ExternalParamWindow::SetControlsEnabled(bool enabled) {
  dial_coarse_->setEnabled(enabled);
  dial_fine_->setEnabled(enabled);
  button_apply_->setEnabled(enabled);
  for (QAction* a : {action_clear_, action_revoke_, action_redo_, action_read_, action_load_, action_save_})
    a->setEnabled(enabled);
}

// ---- numbers ----

bool ExternalParamWindow::IsDigitalStr(const QString& text) {
  // Accepts an optional sign, digits and at most one point that is not the first character. "-1.5"
  // and "-.5" pass, ".5" and "1e3" do not, and an empty text passes. A character outside Latin-1
  // becomes a question mark here and is therefore refused.
  const QByteArray s = text.toLatin1();
  if (s.isEmpty()) return true;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const char first = s.at(0);
  if (first != '+' && first != '-' && !digit(first)) return false;
  int points = 0;
  for (int i = 1; i < s.size(); ++i) {
    const char c = s.at(i);
    if (c == '.') {
      if (++points > 1) return false;
    } else if (!digit(c)) {
      return false;
    }
  }
  return true;
}

QString ExternalParamWindow::FloatToString(float value, int decimals) {
  QString text = QString::number(double(value), 'f', decimals);
  // Trailing zeros are cut only behind a decimal point, so with two decimals 1.5 gives "1.5" and
  // 10 gives "10", while a whole number printed without a point keeps its zeros.
  if (text.contains(QLatin1Char('.'))) {
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  }
  // Rounding can leave a signed zero: -0.004 with two decimals becomes "-0.00", then "-0", and is
  // shown as "0".
  if (text == QLatin1String("-0")) text = QStringLiteral("0");
  return text;
}

// ---- table ----

LidarExternalParam ExternalParamWindow::RowParam(int row) const {
  // The values are read back from the cell texts, so they carry the rounding of the display. A
  // missing cell or a text that does not parse counts as 0, which leaves no element of the array
  // unset.
  float v[extrinsic_file::kValueCount];
  for (int c = 1; c <= 6; ++c) {
    const QTableWidgetItem* item = table_->item(row, c);
    bool ok = false;
    const float f = item ? item->text().toFloat(&ok) : 0.0f;
    v[c - 1] = ok ? f : 0.0f;
  }
  return extrinsic_file::FromValues(v);
}

void ExternalParamWindow::GetTableExtrinsicParams(QMap<QString, LidarExternalParam>& map) const {
  map.clear();
  for (int r = 0; r < table_->rowCount(); ++r) {
    const QTableWidgetItem* header = table_->verticalHeaderItem(r);
    // Rows are filled from the keys of a map, so their header codes differ; with equal codes the
    // later row would replace the earlier one.
    map.insert(header ? header->text() : QString(), RowParam(r));
  }
}

ExternalParamWindow::Snapshot ExternalParamWindow::TableSnapshot() const {
  Snapshot s;
  for (int r = 0; r < table_->rowCount(); ++r) {
    const QTableWidgetItem* header = table_->verticalHeaderItem(r);
    // The code is stored beside the values so that a restore can match rows by sensor instead of
    // by position.
    s.append(qMakePair(header ? header->text() : QString(), RowParam(r)));
  }
  return s;
}

void ExternalParamWindow::WriteRow(int row, const LidarExternalParam& p) {
  // setItem deletes the item it replaces, so item pointers for these cells must not be kept across
  // this call. It also raises itemChanged, which is why callers suspend the edit handler first.
  for (int c = 1; c <= 6; ++c)
    table_->setItem(row, c, new QTableWidgetItem(FloatToString(ept_field(p, c), ept_decimals(c))));
}

void ExternalParamWindow::UpdateCurrentParam() {
  // Makes the table's present values the base for the dials. Where a handler also resets the
  // dials, it does so without moving a cell, because the offset is already part of the text read
  // here.
  current_params_.clear();
  for (int r = 0; r < table_->rowCount(); ++r) current_params_.append(RowParam(r));
}

void ExternalParamWindow::EmptyTable() {
  Suspend suspend(item_change_suspended_);
  table_->clear();
  table_->setRowCount(0);
  table_->setColumnCount(0);
}

void ExternalParamWindow::FillTable(const QMap<QString, LidarExternalParam>& map, Fill fill) {
  {
    Suspend suspend(item_change_suspended_);
    if (fill == Fill::kDevices) {
      table_->clearContents();
      table_->setRowCount(0);
    }
    // The map's values come in key order, the same order in which the rows are filled, so index r
    // belongs to row r. They are taken before formatting and keep digits that the cells round off.
    current_params_ = map.values().toVector();
    table_->setRowCount(map.size());
    table_->setColumnCount(7);
    table_->setVerticalHeaderLabels(map.keys());
    QStringList headers;
    for (const char* h : kColumnHeaders) headers << QString::fromLatin1(h);
    table_->setHorizontalHeaderLabels(headers);
    int row = 0;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it, ++row) {
      auto* group = new QTableWidgetItem();
      Qt::ItemFlags flags = Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
      // During calibration the check box cell cannot be selected, so a click on it does not put
      // column 0 into the selection; the click handler does the grouping instead.
      if (fill != Fill::kCalibration) flags |= Qt::ItemIsSelectable;
      group->setFlags(flags);
      group->setCheckState(Qt::Unchecked);
      table_->setItem(row, 0, group);
      if (fill == Fill::kDevices) {
        // Values from devices are shown with six significant digits rather than fixed decimals: an
        // angle of 12.34567 appears as 12.3457 here and as 12.35 through WriteRow.
        for (int c = 1; c <= 6; ++c)
          table_->setItem(row, c, new QTableWidgetItem(QString::number(double(ept_field(it.value(), c)), 'g', 6)));
      } else {
        WriteRow(row, it.value());
      }
    }
  }
  // The history belongs to the rows it was taken from: a new set of rows starts a new one, whose first state
  // is the filled table (the fills that commit record it with their commit).
  history_.clear();
  history_position_ = 0;
  if (fill == Fill::kCalibration) history_.append(TableSnapshot());
}

// Commits the table as a new history state. States after the current position are dropped first,
// so a change made after an undo ends the redo path: with five states and position 2, states 3 and
// 4 go and the new one takes index 3.
void ExternalParamWindow::UpdateParamAndRecompute() {
  while (history_.size() > history_position_ + 1) history_.removeLast();
  const Snapshot snapshot = TableSnapshot();
  while (history_.size() >= kHistoryCapacity) history_.removeFirst();
  // The oldest states were removed before this append, so the history does not grow past
  // kHistoryCapacity, and the position then points at the newest state.
  history_.append(snapshot);
  history_position_ = history_.size() - 1;
  QMap<QString, LidarExternalParam> map;
  GetTableExtrinsicParams(map);
  if (services_.update_models) services_.update_models(map);
  emit MsgTableExtrinsicChanged();
}

void ExternalParamWindow::RestoreHistoryEntry() {
  // The position must be a valid index, so both callers return early on an empty history. No new
  // state is recorded here, which keeps the later states available for redo.
  const Snapshot& snapshot = history_.at(history_position_);
  {
    Suspend suspend(item_change_suspended_);
    // Rows take the values their own code had in that state.
    for (int r = 0; r < table_->rowCount(); ++r) {
      const QTableWidgetItem* header = table_->verticalHeaderItem(r);
      const QString code = header ? header->text() : QString();
      for (const auto& entry : snapshot) {
        if (entry.first == code) {
          // A row whose code does not occur in the snapshot keeps its present values.
          WriteRow(r, entry.second);
          break;
        }
      }
    }
  }
  UpdateCurrentParam();
  emit MsgTableExtrinsicChanged();
}

void ExternalParamWindow::action_revoke_triggered_handle() {
  if (history_.isEmpty()) return;
  // The position stops at 0, the first recorded state; another undo there writes the same state
  // again.
  history_position_ = qMax(0, history_position_ - 1);
  RestoreHistoryEntry();
}

void ExternalParamWindow::action_redo_triggered_handle() {
  if (history_.isEmpty()) return;
  // The position stops at the newest state, just as undo stops at the oldest.
  history_position_ = qMin(history_.size() - 1, history_position_ + 1);
  RestoreHistoryEntry();
}

void ExternalParamWindow::ResetDeviceExternal() {
  {
    // The zeros go into the rows without regard to the selection. Suspending the handler turns the
    // cell changes into one commit at the end, so a single undo brings the former values back.
    Suspend suspend(item_change_suspended_);
    for (int r = 0; r < table_->rowCount(); ++r)
      for (int c = 1; c <= 6; ++c) table_->setItem(r, c, new QTableWidgetItem(QStringLiteral("0")));
  }
  SetDialValues(0, 0);
  UpdateCurrentParam();
  UpdateParamAndRecompute();
}

void ExternalParamWindow::action_clear_params_triggered_handle() { ResetDeviceExternal(); }

// ---- dials ----

void ExternalParamWindow::SetDialValues(int coarse, int fine) {
  // setValue emits valueChanged when the value differs, and DialTurned would then rewrite the
  // selected cells; the suspension makes this a change of dial position alone.
  Suspend suspend(dial_suspended_);
  dial_coarse_->setValue(coarse);
  dial_fine_->setValue(fine);
}

void ExternalParamWindow::ArmDials(int column, DialTexts texts) {
  const DialKind& kind = ept_dial_kind(column);
  {
    // Changing the range can clamp the old position and so emit valueChanged as well, which is why
    // the suspension covers setRange and not just the reset to 0. Both kinds of range contain 0,
    // the position that adds nothing.
    Suspend suspend(dial_suspended_);
    dial_coarse_->setRange(kind.coarse_min, kind.coarse_max);
    dial_fine_->setRange(kind.fine_min, kind.fine_max);
    for (QDial* d : {dial_coarse_, dial_fine_}) {
      d->setSingleStep(1);
      d->setPageStep(1);
      d->setValue(0);
    }
  }
  const char* const* t = texts == DialTexts::kSelection ? kind.selection_texts : kind.edit_texts;
  label_coarse_range_->setText(QString::fromUtf8(t[0]));
  label_coarse_step_->setText(QString::fromUtf8(t[1]));
  label_fine_range_->setText(QString::fromUtf8(t[2]));
  label_fine_step_->setText(QString::fromUtf8(t[3]));
}

void ExternalParamWindow::dial_coarse_valueChanged(int) {
  if (dial_suspended_ == 0) DialTurned();
}

void ExternalParamWindow::dial_fine_valueChanged(int) {
  if (dial_suspended_ == 0) DialTurned();
}

void ExternalParamWindow::DialTurned() {
  const QList<QTableWidgetItem*> selected = table_->selectedItems();
  if (selected.isEmpty()) return;
  {
    // Without this, setText would enter the edit handler, which resets the dials to 0 in the
    // middle of a turn.
    Suspend suspend(item_change_suspended_);
    for (QTableWidgetItem* item : selected) {
      const int c = item->column();
      const int r = item->row();
      if (c < 1 || c > 6) continue;
      const DialKind& kind = ept_dial_kind(c);
      // The offset is added to the stored base and not to the cell's text, so repeated signals do
      // not add up. With a base roll of 10, coarse 5 and fine 20 give 10 + 5 + 0.2 = 15.2, and
      // turning both back to 0 gives 10 again. Selected rows keep their own bases and move by the
      // same amount.
      const double base = r < current_params_.size() ? double(ept_field(current_params_.at(r), c)) : 0.0;
      const double value = base + dial_coarse_->value() * kind.coarse_step + dial_fine_->value() * kind.fine_step;
      item->setText(FloatToString(float(value), ept_decimals(c)));
    }
  }
  // A dial signal that reaches this point commits, so one turn through several positions can leave
  // several undo states.
  UpdateParamAndRecompute();
}

// ---- editing and selection ----

void ExternalParamWindow::tablewidget_item_changed(QTableWidgetItem* item) {
  // Writes made by the window itself arrive here too and are filtered by the counter; column 0
  // holds the check box and no number.
  if (item_change_suspended_ > 0 || !item || item->column() == 0) return;
  const QString text = item->text();
  if (!IsDigitalStr(text)) {
    const int c = item->column();
    const float value = item->row() < current_params_.size() ? ept_field(current_params_.at(item->row()), c) : 0.0f;
    // The replacement text would raise itemChanged again, so it is written under suspension.
    // Nothing is committed for a refused entry.
    Suspend suspend(item_change_suspended_);
    item->setText(FloatToString(value, ept_decimals(c)));
    return;
  }
  const QList<QTableWidgetItem*> selected = table_->selectedItems();
  if (selected.isEmpty()) return;
  const int column = selected.first()->column();
  // The typed value spreads over the selection only when it lies in a single column, since an
  // angle must not be copied into a position.
  for (const QTableWidgetItem* s : selected)
    if (s->column() != column) return;
  const float value = text.toFloat();
  {
    Suspend suspend(item_change_suspended_);
    for (QTableWidgetItem* s : selected)
      if (s->column() != 0) s->setText(FloatToString(value, column >= 1 && column <= 3 ? 2 : 3));
  }
  // The dials return to 0 before the base is reread; otherwise the next turn would add the old
  // offset to the new values.
  if (column >= 1 && column <= 6) ArmDials(column, DialTexts::kEdit);
  UpdateCurrentParam();
  UpdateParamAndRecompute();
}

void ExternalParamWindow::on_tableWidget_itemSelectionChanged() {
  const QList<QTableWidgetItem*> selected = table_->selectedItems();
  if (selected.isEmpty()) {
    dial_coarse_->setEnabled(false);
    dial_fine_->setEnabled(false);
    return;
  }
  const int column = selected.first()->column();
  // The dials are usable only if the selection stays within one parameter column, because their
  // range and step depend on the column.
  bool one_column = column != 0;
  for (const QTableWidgetItem* s : selected)
    if (s->column() != column) one_column = false;
  dial_coarse_->setEnabled(one_column);
  dial_fine_->setEnabled(one_column);
  if (column >= 1 && column <= 6) ArmDials(column, DialTexts::kSelection);
  // Runs after ArmDials has zeroed the dials, so the offset of an earlier turn, already visible in
  // the cells, becomes part of the new base.
  UpdateCurrentParam();
}

void ExternalParamWindow::tablewidget_item_selection_changed() {
  // The setSelected calls below emit the selection signal again; without this guard the linking
  // would call itself.
  if (selection_link_suspended_ > 0) return;
  const QList<QTableWidgetItem*> selected = table_->selectedItems();
  if (selected.isEmpty()) return;
  auto code_of = [this](int row) {
    const QTableWidgetItem* header = table_->verticalHeaderItem(row);
    return header ? header->text() : QString();
  };
  bool group_flag = false;
  const int first_column = selected.first()->column();
  bool single_column = first_column != 0;
  for (const QTableWidgetItem* s : selected) {
    // One selected row from a checked group is enough to bring in the whole group.
    if (group_list_.contains(code_of(s->row()))) group_flag = true;
    if (s->column() != first_column) single_column = false;
  }
  QStringList chosen;
  {
    Suspend suspend(selection_link_suspended_);
    // Heads of one sensor share the first 14 characters of their codes.
    for (const QTableWidgetItem* s : selected) {
      // Selecting a cell of one head selects the same column for its siblings. A code shorter than
      // 14 characters is used whole, and contains accepts the prefix at other positions in a code
      // too.
      const QString prefix = code_of(s->row()).left(14);
      for (int r = 0; r < table_->rowCount(); ++r)
        if (code_of(r).contains(prefix))
          if (QTableWidgetItem* item = table_->item(r, s->column())) item->setSelected(true);
    }
    for (const QTableWidgetItem* s : selected) {
      // For the columns of the original selection, rows in checked groups are selected if
      // group_flag is set and deselected if not, so a group is taken as a whole or left out.
      for (int r = 0; r < table_->rowCount(); ++r)
        if (group_list_.contains(code_of(r)))
          if (QTableWidgetItem* item = table_->item(r, s->column())) item->setSelected(group_flag);
    }
    for (const QTableWidgetItem* s : table_->selectedItems()) {
      const QString code = code_of(s->row());
      // Several cells of one row would give the same code, so it is added once.
      if (!chosen.contains(code)) chosen << code;
    }
  }
  // single_column describes the selection before linking, but linking adds cells only in columns
  // already selected, so it still holds. The chosen codes are set before the cloud is generated.
  if (single_column && compute_) {
    compute_->SetCaliColorCodingChosenList(chosen, true);
    compute_->GenerateCaliPcl();
  }
}

void ExternalParamWindow::tablewidget_cell_clicked(int row, int col) {
  if (col != 0) return;
  QTableWidgetItem* clicked = table_->item(row, 0);
  const QTableWidgetItem* header = table_->verticalHeaderItem(row);
  if (!clicked || !header) return;
  const QString prefix = header->text().left(14);
  // Qt reports the click after the box has been toggled, so this is the new state. A click beside
  // the box leaves the state alone, and the membership tests below then find nothing to change.
  const bool checked = clicked->checkState() == Qt::Checked;
  {
    Suspend suspend(item_change_suspended_);
    // The box state is carried over to the rows that share the prefix, and group_list_ changes
    // together with the boxes so that the selection linking sees the same groups as the user.
    for (int r = 0; r < table_->rowCount(); ++r) {
      const QTableWidgetItem* h = table_->verticalHeaderItem(r);
      const QString code = h ? h->text() : QString();
      if (!code.contains(prefix)) continue;
      QTableWidgetItem* box = table_->item(r, 0);
      if (checked && !group_list_.contains(code)) {
        if (box) box->setCheckState(Qt::Checked);
        group_list_.append(code);
      } else if (!checked && group_list_.contains(code)) {
        if (box) box->setCheckState(Qt::Unchecked);
        group_list_.removeAll(code);
      }
    }
  }
  Suspend suspend(selection_link_suspended_);
  // If something was selected, the dial handler still receives this change, finds the selection
  // empty and disables the dials.
  table_->clearSelection();
}

// ---- apply ----

void ExternalParamWindow::on_pushButton_apply_clicked() {
  if (ShowBox(QMessageBox::Question, QStringLiteral("Notice"),
              QStringLiteral("Do you want to write these parameters to device?"),
              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    return;
  QMap<QString, LidarExternalParam> map;
  GetTableExtrinsicParams(map);
  // A missing callback counts as a failed write. After a failure the table, the dials and the
  // parameters in compute_ stay as they are, so Apply can be pressed again.
  const int result = services_.write_devices ? services_.write_devices(map) : -1;
  if (result < 0) {
    ShowBox(QMessageBox::Critical, QStringLiteral("Error"),
            QStringLiteral("Faild to write extrinsic parameters, please try again!"), QMessageBox::Yes);
    return;
  }
  ShowBox(QMessageBox::Information, QStringLiteral("Notice"),
          QStringLiteral("Write extrinsic parameters successfully!"),
          QMessageBox::Yes);
  // The compute module takes the values after the write has succeeded. FinishDeviceCali later
  // reads its parameters from there, so applied values remain when calibration ends.
  if (compute_)
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) compute_->SetExtrinsicParam(it.key(), it.value());
  // The cells do not change here: the values just written become the new base, with the dials back
  // at 0.
  SetDialValues(0, 0);
  UpdateCurrentParam();
}

// ---- calibration mode ----

int ExternalParamWindow::InitDeviceCali() {
  // The table is emptied before the checks, so a refused start leaves no old rows behind.
  EmptyTable();
  current_params_.clear();
  if (!services_.device_count || services_.device_count() == 0) {
    ShowBox(QMessageBox::Warning, QStringLiteral("Error!"), QStringLiteral("No device connected!"), QMessageBox::Yes);
    return -1;
  }
  if (services_.is_sampling && services_.is_sampling()) {
    ShowBox(QMessageBox::Warning, QStringLiteral("Error!"),
            QStringLiteral("Please stop sampling before parameter calibration!"), QMessageBox::Yes);
    return -1;
  }
  QVector<PclPointDetail> records;
  if (compute_) compute_->GetLastWindowData(records);
  // This test also covers a null compute_, which leaves the records empty; the code below may
  // therefore use the pointer without asking again.
  if (records.isEmpty()) {
    ShowBox(QMessageBox::Warning, QStringLiteral("Error!"), QStringLiteral("No sampled points to calibrate!"),
            QMessageBox::Yes);
    return -1;
  }
  QStringList codes;
  compute_->GetVisibleLidarList(codes);
  QMap<QString, LidarExternalParam> map;
  for (const QString& code : codes) {
    LidarExternalParam p;
    // A code without a positive result is left out, so it gets no row in the table.
    if (compute_->GetExtrinsicParam(code, p) > 0) map.insert(code, p);
  }
  FillTable(map, Fill::kCalibration);
  // The connection is not removed when calibration ends. Dropping the old one here keeps a second
  // session from running the click handler twice; before the first session there is nothing to
  // drop.
  disconnect(cell_clicked_);
  cell_clicked_ = connect(table_, &QTableWidget::cellClicked, this, &ExternalParamWindow::tablewidget_cell_clicked);
  compute_->SetCaliState(true);
  emit MsgCaliStateChanged(true);
  return 1;
}

int ExternalParamWindow::FinishDeviceCali() {
  // Group membership lasts for one calibration session; the boxes themselves vanish when the
  // caller empties the table.
  group_list_.clear();
  QMap<QString, LidarExternalParam> live;
  if (compute_) {
    compute_->SetCaliState(false);
    compute_->GetExtrinsicParams(live);
  }
  // The models receive the parameters held by compute_, not those in the table, so edits that were
  // not applied do not carry over. Without compute_ the map is empty.
  if (services_.update_models) services_.update_models(live);
  emit MsgCaliStateChanged(false);
  return 1;
}

void ExternalParamWindow::action_cali_control_triggered_handle() {
  if (calibrating_) {
    // FinishDeviceCali runs while the rows still exist; the table is emptied afterwards.
    FinishDeviceCali();
    SetControlsEnabled(false);
    EmptyTable();
    action_cali_->setIcon(ept_icon("ic_cali_off.png"));
    calibrating_ = false;
    return;
  }
  // On failure the method has already shown its message, and the flag, the icon and the disabled
  // controls stay as they were.
  if (InitDeviceCali() < 0) return;
  SetControlsEnabled(true);
  calibrating_ = true;
  action_cali_->setIcon(ept_icon("ic_cali_on.png"));
}

void ExternalParamWindow::FinishCalibration() {
  // Goes through the toggle so that icon, controls and table follow; the test keeps a call outside
  // calibration from starting it.
  if (calibrating_) action_cali_control_triggered_handle();
}

// ---- devices and files ----

void ExternalParamWindow::action_read_from_device_triggered_handle() {
  QMap<QString, LidarExternalParam> map;
  // The values are read into a local map, so a failure leaves the table and its history alone.
  if (!services_.read_devices || services_.read_devices(map) < 0) {
    ShowBox(QMessageBox::Critical, QStringLiteral("Error"),
            QStringLiteral("Faild to read extrinsic parameters, please try again!"), QMessageBox::Yes);
    return;
  }
  FillTable(map, Fill::kDevices);
  // FillTable has just cleared the history, so this commit records the filled table as its first
  // state and also passes the values to the models.
  UpdateParamAndRecompute();
}

int ExternalParamWindow::LoadExtrinsicParamFile(QString path) {
  QMap<QString, LidarExternalParam> map;
  QString error;
  // The file is loaded in full before the table is touched, so a failed load changes no row. The
  // detailed reason goes to the log, while the caller shows a general message.
  if (extrinsic_file::Load(path, map, &error) < 0) {
    qCWarning(lcUi, "extrinsic file %s not loaded: %s", qPrintable(path), qPrintable(error));
    return -1;
  }
  FillTable(map, Fill::kFile);
  UpdateParamAndRecompute();
  return 1;
}

int ExternalParamWindow::SaveExtrinsicParamToFile(QString path, QMap<QString, LidarExternalParam> params) {
  QString error;
  if (extrinsic_file::Save(path, params, &error) < 0) {
    qCWarning(lcUi, "extrinsic file %s not saved: %s", qPrintable(path), qPrintable(error));
    return -1;
  }
  return 1;
}

void ExternalParamWindow::action_load_from_file_triggered_handle() {
  const QString path = UserPrompts::Current()->OpenFileName(
      this, QStringLiteral("Load"), PathConfigValue(config_, "external_load_path"), QStringLiteral("*.xml"));
  // An empty path means that the dialog was cancelled, which is not reported as an error.
  if (path.isEmpty()) return;
  if (LoadExtrinsicParamFile(path) < 0) {
    ShowBox(QMessageBox::Critical, QStringLiteral("Error"),
            QStringLiteral("Faild to load extrinsic parameters, please try again!"), QMessageBox::Yes);
    return;
  }
  // The folder is remembered after a successful load, so a failed attempt does not change where
  // the next dialog starts.
  StorePathConfigFolder(config_, "external_load_path", path);
  ShowBox(QMessageBox::Information, QStringLiteral("Notice"), QStringLiteral("Load extrinsic parameters successfully!"),
          QMessageBox::Yes);
}

void ExternalParamWindow::action_save_as_triggered_handle() {
  QString path = UserPrompts::Current()->SaveFileName(
      this, QStringLiteral("Save"), PathConfigValue(config_, "external_save_path"), QStringLiteral("*.xml"));
  if (path.isEmpty()) return;
  // The ending is compared with case: "out" becomes "out.xml", "out.xml" stays, and "out.XML"
  // becomes "out.XML.xml".
  if (!path.endsWith(QStringLiteral(".xml"), Qt::CaseSensitive)) path += QStringLiteral(".xml");
  QMap<QString, LidarExternalParam> map;
  // The file gets what the table shows at this moment, including changes that have not been
  // applied to the devices.
  GetTableExtrinsicParams(map);
  if (SaveExtrinsicParamToFile(path, map) < 0) {
    ShowBox(QMessageBox::Critical, QStringLiteral("Error"),
            QStringLiteral("Faild to save extrinsic parameters, please try again!"), QMessageBox::Yes);
    return;
  }
  StorePathConfigFolder(config_, "external_save_path", path);
  ShowBox(QMessageBox::Information, QStringLiteral("Notice"), QStringLiteral("Save extrinsic parameters successfully!"),
          QMessageBox::Yes);
}

int ExternalParamWindow::ShowBox(int icon, const QString& title, const QString& text, int buttons) {
  // Returns the button that was chosen. Where No is offered it becomes the default, so pressing
  // Enter at the Apply question does not start the write.
  return UserPrompts::Current()->Message(this, QMessageBox::Icon(icon), title, text,
                                         QMessageBox::StandardButtons(buttons),
                                         (buttons & QMessageBox::No) ? QMessageBox::No : QMessageBox::NoButton);
}
