/*
 * Builds the options window and turns each edit into calls on the point sources, the recorder and
 * the configuration. Construction has a fixed order: the record folder is settled first, then the
 * widgets that show it are built and the colours loaded, and last the colours are stored and
 * handed out. Colour and range edits share one path: change the display settings of the sources,
 * then recompute for the play mode in force. Choosing a record folder is the one asynchronous
 * path, where the recorder's answer and a timer compete to open the chooser and a flag blocks
 * further clicks until it closes.
 */
#include "options_dialog.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegExpValidator>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariant>
#include <memory>

#include "base/config_manager.h"
#include "base/play_mode_state.h"
#include "base/prompts/user_prompts.h"
#include "compute/compute_pcl_module.h"
#include "files/convert/point_loader.h"
#include "files/playback/zub_player.h"
#include "files/tvk/pcl_saver.h"

namespace {
// Allows 0 to 999.99 without leading zeros and with at most two decimals: "12.5" passes, "012" and
// "1.234" do not. The second alternative lets an empty field through, which is why ReadRange tests
// for emptiness itself.
const char* const kDistancePattern = "^([0]|[1-9][0-9]{0,2})(?:\\.\\d{1,2})?$|(^\\t?$)";
// Like the distance pattern, but with an optional minus and at most two digits before the point:
// "-10" and "99.99" pass, "100" does not.
const char* const kHeightPattern = "^(-?[0]|-?[1-9][0-9]{0,1})(?:\\.\\d{1,2})?$|(^\\t?$)";

// How long "Change" waits for the recorder to find the record folder's disk answering before its chooser starts
// elsewhere.
constexpr int kOptionsRecordFolderAnswerMs = 500;

// Formats a colour for rgb(...) in a style sheet, for example "255,153,0"; alpha is dropped.
QString od_rgb(const QColor& c) { return QStringLiteral("%1,%2,%3").arg(c.red()).arg(c.green()).arg(c.blue()); }
}  // namespace

// The dialog has no Qt parent, so its creator must delete it. The pointers are kept as they are
// and must outlive the dialog.
OptionsDialog::OptionsDialog(ConfigManager* config, const PointSources& sources, PclSaver* saver,
                             const PlayModeState* play_mode)
    : QDialog(nullptr), config_(config), sources_(sources), saver_(saver), play_mode_(play_mode) {
  get_color = [](const QColor& initial) { return QColorDialog::getColor(initial, nullptr, QString()); };
  // Must run before UiInit, which copies record_file_path_ into the path field.
  Constructor();
  UiInit();
  // UiInit has filled lidar_id_colors_ by now. The full list of nine goes back to the
  // configuration, including the defaults used for entries it did not have.
  if (config_) config_->SetLidarIdColors(lidar_id_colors_);
  ApplyLidarIdColors();
}

void OptionsDialog::ApplyLidarIdColors() {
  // The lambda below refers to this local, so it may only be called while ChangeDisplaySettings is
  // running; keeping it for later would need a capture by value.
  const QVector<QColor> colors = lidar_id_colors_;
  sources_.ChangeDisplaySettings([&colors](DisplaySettingsHolder& s) { s.SetLidarIdColors(colors); });
}

// Asked anew at each use instead of being cached, so that a recompute follows the mode in force at
// that moment.
int OptionsDialog::PlayMode() const { return PlayModeState::ModeOf(play_mode_); }

OptionsDialog::~OptionsDialog() = default;

// Needs at least kLidarIdColorCount entries, because InitColors reads it with at() for each id
// that has no configured colour.
QVector<QColor> OptionsDialog::DefaultLidarIdColors() {
  return {QColor(255, 0, 0),   QColor(255, 255, 0),   QColor(0, 255, 0),
          QColor(0, 255, 255), QColor(255, 0, 255),   QColor(255, 153, 0),
          QColor(255, 255, 255), QColor(208, 224, 227), QColor(74, 134, 232)};
}

// Packs both combo indexes into one byte: fake points in bits 0-1, atmospheric noise in bits 2-3.
// Atmospheric "strong" (2) with fake points "medium" (2) gives (2 << 2) | 2 = 10. The order of the
// combo entries is therefore part of the encoding, and reordering them changes the filter.
TagDetail OptionsDialog::FilterTag(int atmospheric_index, int fake_point_index) {
  return TagDetail(uint8_t(((atmospheric_index << 2) & 0x0F) | (fake_point_index & 3)));
}

void OptionsDialog::Constructor() {
  QVariant value;
  // Only a result of 1 with a non-empty value counts as a stored folder; an entry stored as an
  // empty string takes the fallback too.
  if (config_ && config_->GetPathConfig(QStringLiteral("record_file_path"), value) == 1 &&
      !value.toString().isEmpty()) {
    record_file_path_ = value.toString();
  } else {
    // A system-wide install records under the user's home; a portable one under the working folder.
    record_file_path_ = config_ ? config_->DefaultRecordFolder() : QString();
    if (record_file_path_.isEmpty()) record_file_path_ = QDir::currentPath() + QStringLiteral("/data/record files");
    // Creates missing parent folders as well. Only the fallback folder is created here, a
    // configured one is taken as it is, and the fallback is not written to the configuration at
    // this point.
    QDir().mkpath(record_file_path_);
  }
  // Done at construction, so the recorder has its folder even if the user never opens the options.
  if (saver_) saver_->SetTvkSaveFilePath(record_file_path_);
}

void OptionsDialog::UiInit() {
  setObjectName(QStringLiteral("options_dialog"));
  resize(1049, 552);
  QFont f = font();
  f.setFamily(QStringLiteral("Microsoft YaHei"));
  setFont(f);
  setWindowTitle(QStringLiteral("Dialog"));
  auto* outer = new QVBoxLayout(this);
  outer->setObjectName(QStringLiteral("verticalLayout_7"));
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("central_widget"));
  outer->addWidget(central);
  auto* row = new QHBoxLayout(central);
  list_ = new QListWidget(central);
  list_->setObjectName(QStringLiteral("listWidget"));
  list_->setFixedWidth(250);
  // Row numbers double as page indexes of stack_, so the pages below must be added in this same
  // order.
  for (const char* page : {"Path", "Color Coding", "Advanced"}) list_->addItem(QString::fromLatin1(page));
  stack_ = new QStackedWidget(central);
  stack_->setObjectName(QStringLiteral("stackedWidget"));
  row->addWidget(list_);
  row->addWidget(stack_);

  // Page 0: record folder.
  auto* page0 = new QWidget(stack_);
  page0->setObjectName(QStringLiteral("page"));
  auto* page0_layout = new QVBoxLayout(page0);
  auto* path_row = new QHBoxLayout();
  auto* path_label = new QLabel(QStringLiteral("Record File Path:"), page0);
  path_label->setObjectName(QStringLiteral("label"));
  edit_record_path_ = new QLineEdit(page0);
  edit_record_path_->setObjectName(QStringLiteral("lineEdit_record_file_path"));
  button_change_path_ = new QPushButton(QStringLiteral("Change"), page0);
  button_change_path_->setObjectName(QStringLiteral("pushButton_change_record_file_path"));
  path_row->addWidget(path_label);
  path_row->addWidget(edit_record_path_);
  path_row->addWidget(button_change_path_);
  page0_layout->addLayout(path_row);
  page0_layout->addStretch();
  stack_->addWidget(page0);

  // Page 1: colour ranges and sensor-id colours.
  auto* page1 = new QWidget(stack_);
  page1->setObjectName(QStringLiteral("page_2"));
  auto* page1_layout = new QVBoxLayout(page1);
  // Builds one Min/Max group. `labels` holds pairs of object name and text, so label(2) reads
  // entries 4 and 5 and six entries are needed. The last three parameters are references through
  // which the caller's member pointers are set.
  auto range_group = [&](const char* name, const char* title, const char* labels[4], const char* min_name,
                         const char* min_text, const char* max_name, const char* max_text, const char* button_name,
                         QLineEdit*& min_edit, QLineEdit*& max_edit, QPushButton*& button) {
    auto* group = new QGroupBox(QString::fromLatin1(title), page1);
    group->setObjectName(QString::fromLatin1(name));
    auto* l = new QHBoxLayout(group);
    auto label = [&](int i) {
      auto* lab = new QLabel(QString::fromLatin1(labels[2 * i + 1]), group);
      lab->setObjectName(QString::fromLatin1(labels[2 * i]));
      l->addWidget(lab);
    };
    label(0);
    label(1);
    min_edit = new QLineEdit(QString::fromLatin1(min_text), group);
    min_edit->setObjectName(QString::fromLatin1(min_name));
    l->addWidget(min_edit);
    label(2);
    max_edit = new QLineEdit(QString::fromLatin1(max_text), group);
    max_edit->setObjectName(QString::fromLatin1(max_name));
    l->addWidget(max_edit);
    button = new QPushButton(QStringLiteral("Rescale"), group);
    button->setObjectName(QString::fromLatin1(button_name));
    l->addWidget(button);
    page1_layout->addWidget(group);
  };
  const char* distance_labels[6] = {"label_2", "Range:     ", "label_3", "Min(m)", "label_4", "Max(m)"};
  // The start values only fill the fields. No range is sent to the sources until Rescale is
  // clicked.
  range_group("groupBox", "Distance Color Settings", distance_labels, "lineEdit_distance_color_min", "0",
              "lineEdit_distance_color_max", "200", "pushButton_rescale_distance_color_range", edit_distance_min_,
              edit_distance_max_, button_rescale_distance_);
  const char* height_labels[6] = {"label_5", "Range:     ", "label_6", "Min(m)", "label_7", "Max(m)"};
  range_group("groupBox_2", "Elevation Color Settings", height_labels, "lineEdit_height_color_min", "-10",
              "lineEdit_height_color_max", "15", "pushButton_rescale_height_color_range", edit_height_min_,
              edit_height_max_, button_rescale_height_);
  auto* colors = new QGroupBox(QStringLiteral("LiDAR ID Color Settings"), page1);
  colors->setObjectName(QStringLiteral("groupBox_3"));
  auto* colors_row = new QHBoxLayout(colors);
  auto* header_column = new QVBoxLayout();
  auto* priority = new QLabel(QStringLiteral("Priority     "), colors);
  priority->setObjectName(QStringLiteral("label_8"));
  auto* color_label = new QLabel(QStringLiteral("Color   "), colors);
  color_label->setObjectName(QStringLiteral("label_9"));
  color_label->setFixedHeight(30);
  header_column->addWidget(priority);
  header_column->addWidget(color_label);
  colors_row->addLayout(header_column);
  for (int i = 0; i < kLidarIdColorCount; ++i) {
    auto* column = new QVBoxLayout();
    column->addWidget(new QLabel(QString::number(i), colors));
    auto* button = new QPushButton(colors);
    // The style sheets set in InitColors and LidarIdColorClicked select the button by this name;
    // if the strings differ, the button does not show its colour.
    button->setObjectName(QStringLiteral("pushButton_lidarid_color_%1").arg(i));
    button->setFixedWidth(40);
    button->setMinimumHeight(30);
    column->addWidget(button);
    colors_row->addLayout(column);
    color_buttons_.append(button);
    // The index is captured by value, so each button keeps its own sensor id after the loop has
    // moved on.
    connect(button, &QPushButton::clicked, this, [this, i] { LidarIdColorClicked(i); });
  }
  page1_layout->addWidget(colors);
  page1_layout->addStretch();
  stack_->addWidget(page1);

  // Page 2: noise filter.
  auto* page2 = new QWidget(stack_);
  page2->setObjectName(QStringLiteral("page_3"));
  auto* page2_layout = new QVBoxLayout(page2);
  auto* filter = new QGroupBox(QStringLiteral("Noise Filter(Based on Tag)"), page2);
  filter->setObjectName(QStringLiteral("groupBox_noise_filter"));
  auto* filter_layout = new QVBoxLayout(filter);
  check_noise_filter_ = new QCheckBox(QStringLiteral("Enable"), filter);
  check_noise_filter_->setObjectName(QStringLiteral("checkBox_enable_noise_filter"));
  filter_layout->addWidget(check_noise_filter_);
  auto combo_row = [&](const char* label_name, const char* label_text, const char* combo_name,
                       const QStringList& items) {
    auto* r = new QHBoxLayout();
    auto* label = new QLabel(QString::fromLatin1(label_text), filter);
    label->setObjectName(QString::fromLatin1(label_name));
    auto* combo = new QComboBox(filter);
    combo->setObjectName(QString::fromLatin1(combo_name));
    combo->addItems(items);
    r->addWidget(label);
    r->addWidget(combo);
    filter_layout->addLayout(r);
    return combo;
  };
  // The index is the filter strength passed to FilterTag. This list has no "medium", so "strong"
  // is 2 here but 3 for fake points.
  combo_atmospheric_ = combo_row("label_point_type_filter", "Atmospheric Cluster Noise", "comboBox_point_type_filter",
                                 {QStringLiteral("invalid"), QStringLiteral("weak"), QStringLiteral("strong")});
  combo_fake_point_ = combo_row("label_poitn_pos_filter", "Fake Points", "comboBox_point_pos_filter",
                                {QStringLiteral("invalid"), QStringLiteral("weak"), QStringLiteral("medium"),
                                 QStringLiteral("strong")});
  label_noise_help_ = new QLabel(filter);
  label_noise_help_->setObjectName(QStringLiteral("label_noise_filter_help"));
  label_noise_help_->setWordWrap(true);
  filter_layout->addWidget(label_noise_help_);
  page2_layout->addWidget(filter);
  page2_layout->addStretch();
  stack_->addWidget(page2);

  // Typing is blocked so that the folder changes only through SetRecordFolder, which keeps the
  // field, the recorder and the configuration in step.
  edit_record_path_->setReadOnly(true);
  edit_record_path_->setText(record_file_path_);
  connect(list_, &QListWidget::itemClicked, this, &OptionsDialog::ListwidgetItmeClickedHandle);
  // Page and row are both set by hand, because setCurrentRow does not emit itemClicked, the signal
  // that switches pages.
  stack_->setCurrentIndex(0);
  list_->setCurrentRow(0);
  const QRegExp distance(QString::fromLatin1(kDistancePattern));
  const QRegExp height(QString::fromLatin1(kHeightPattern));
  // Each validator is a child of its field and is deleted with it. Validators restrict typing
  // only; text set from code is not checked.
  edit_distance_min_->setValidator(new QRegExpValidator(distance, edit_distance_min_));
  edit_distance_max_->setValidator(new QRegExpValidator(distance, edit_distance_max_));
  edit_height_min_->setValidator(new QRegExpValidator(height, edit_height_min_));
  edit_height_max_->setValidator(new QRegExpValidator(height, edit_height_max_));
  // Connected only after both combos exist and are filled. Adding the first item moves the index
  // from -1 to 0, and a slot called then would read the other combo while its pointer was still
  // null.
  connect(combo_atmospheric_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &OptionsDialog::comboBox_point_type_filter_currentIndexChanged);
  connect(combo_fake_point_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &OptionsDialog::comboBox_point_pos_filter_currentIndexChanged);
  combo_atmospheric_->setEnabled(true);
  combo_fake_point_->setEnabled(true);
  // setChecked does not emit clicked, the signal that the filter slot listens to, so no tag is
  // sent at start-up. The first one goes out when the user changes a combo or the box.
  check_noise_filter_->setChecked(true);
  label_noise_help_->setText(
      QStringLiteral("Help:\r\nFilter atmospheric particles, including dust, rain, fog and snow.(strong/weak/invalid)"
                     "\r\nFilter miscalculated points in complex scenes.(strong/medium/weak/invalid)"));
  // Needs the colour buttons of page 1, which it styles by index.
  InitColors();

  // These connections are what make the on_... slots run. Adding a connectSlotsByName call would
  // connect them a second time, and each click would then be handled twice.
  connect(button_change_path_, &QPushButton::clicked, this,
          &OptionsDialog::on_pushButton_change_record_file_path_clicked);
  connect(button_rescale_distance_, &QPushButton::clicked, this,
          &OptionsDialog::on_pushButton_rescale_distance_color_range_clicked);
  connect(button_rescale_height_, &QPushButton::clicked, this,
          &OptionsDialog::on_pushButton_rescale_height_color_range_clicked);
  connect(check_noise_filter_, &QCheckBox::clicked, this, &OptionsDialog::on_checkBox_enable_noise_filter_clicked);
}

// Lays the configured colours over the defaults by index: with four stored, ids 0 to 3 use those
// and ids 4 to 8 the defaults, while entries past the ninth are ignored. It leaves exactly nine
// colours, which the indexing in LidarIdColorClicked relies on.
void OptionsDialog::InitColors() {
  const QVector<QColor> defaults = DefaultLidarIdColors();
  QVector<QColor> configured;
  if (config_) config_->GetLidarIdColors(configured);
  lidar_id_colors_.clear();
  for (int i = 0; i < kLidarIdColorCount; ++i) {
    const QColor c = i < configured.size() ? configured.at(i) : defaults.at(i);
    lidar_id_colors_.append(c);
    color_buttons_[i]->setStyleSheet(
        QStringLiteral("QPushButton#pushButton_lidarid_color_%1{border: 0px; background-color: rgb(%2)}")
            .arg(i)
            .arg(od_rgb(c)));
  }
}

void OptionsDialog::ListwidgetItmeClickedHandle(QListWidgetItem* item) {
  const int row = list_->row(item);
  // QListWidget::row gives -1 for an item that is not in the list. The upper bound must grow when
  // a page is added.
  if (row >= 0 && row <= 2) stack_->setCurrentIndex(row);
}

void OptionsDialog::LidarIdColorClicked(int index) {
  const QColor chosen = get_color(lidar_id_colors_.at(index));
  // Returning here leaves the button, the list and the configuration as they were.
  if (!chosen.isValid()) return;
  color_buttons_[index]->setStyleSheet(
      QStringLiteral("QPushButton#pushButton_lidarid_color_%1{border:0px; background-color:rgb(%2)}")
          .arg(index)
          .arg(od_rgb(chosen)));
  // Updated before the calls below, because they hand over the whole list, not just the changed
  // entry.
  lidar_id_colors_[index] = chosen;
  ApplyLidarIdColors();
  if (config_) config_->SetLidarIdColors(lidar_id_colors_);
  // Comes last so that the sources already hold the new colours when they recompute.
  sources_.Recompute(PlayMode());
}

void OptionsDialog::Warn(const QString& text) {
  UserPrompts::Current()->Warning(this, QStringLiteral("Warning"), text);
}

// Equal values are refused as well: -10 and 15 pass, 10 and 10 bring the warning. `min` and `max`
// are written before they are compared, so after a false return callers must not use them.
bool OptionsDialog::ReadRange(QLineEdit* min_edit, QLineEdit* max_edit, float& min, float& max) {
  if (min_edit->text().isEmpty() || max_edit->text().isEmpty()) {
    Warn(QStringLiteral("Please input max and min values first!"));
    return false;
  }
  // toFloat expects a dot as decimal separator whatever the system locale, as the validators do,
  // and gives 0 for text it cannot parse.
  min = min_edit->text().toFloat();
  max = max_edit->text().toFloat();
  if (min >= max) {
    Warn(QStringLiteral("Min value should be smaller than max value!"));
    return false;
  }
  return true;
}

void OptionsDialog::on_pushButton_rescale_distance_color_range_clicked() {
  float min = 0, max = 0;
  if (!ReadRange(edit_distance_min_, edit_distance_max_, min, max)) return;
  sources_.ChangeDisplaySettings([=](DisplaySettingsHolder& s) { s.SetDepthRange(min, max); });
  sources_.Recompute(PlayMode());
  // Sent only after a usable pair has been applied, so listeners get the same limits as the
  // sources.
  emit MsgColorBarRangeChanged(int(ColorBarRange::kDistance), min, max);
}

// Works like the distance handler, but sets the height range and reports kElevation. Negative
// limits are possible here because the height pattern allows a minus.
void OptionsDialog::on_pushButton_rescale_height_color_range_clicked() {
  float min = 0, max = 0;
  if (!ReadRange(edit_height_min_, edit_height_max_, min, max)) return;
  sources_.ChangeDisplaySettings([=](DisplaySettingsHolder& s) { s.SetHeightRange(min, max); });
  sources_.Recompute(PlayMode());
  emit MsgColorBarRangeChanged(int(ColorBarRange::kElevation), min, max);
}

// Common end of the three filter handlers. The tag is remembered and handed to the sources in any
// mode; only the recompute depends on the mode.
void OptionsDialog::ApplyFilterTag(TagDetail tag) {
  filter_tag_ = tag;
  // Point files are not filtered by tag: only the live pipeline and the player read the filter.
  sources_.ChangeDisplaySettings([tag](DisplaySettingsHolder& s) { s.SetFilterTag(tag); });
  const int mode = PlayMode();
  if (mode == PlayModeState::kPlayLive || mode == PlayModeState::kPlayRecording) sources_.Recompute(mode);
}

void OptionsDialog::on_checkBox_enable_noise_filter_clicked() {
  const bool on = check_noise_filter_->isChecked();
  combo_atmospheric_->setEnabled(on);
  combo_fake_point_->setEnabled(on);
  // Unticking sends a default tag but leaves the combo choices alone, so ticking the box again
  // brings back the same filter.
  ApplyFilterTag(on ? FilterTag(combo_atmospheric_->currentIndex(), combo_fake_point_->currentIndex()) : TagDetail());
}

void OptionsDialog::comboBox_point_type_filter_currentIndexChanged(int) {
  // Both combos are read because the tag carries both strengths; the index passed to the slot
  // covers just one. The combos are disabled while the filter is off, but setting an index from
  // code would still apply a tag.
  ApplyFilterTag(FilterTag(combo_atmospheric_->currentIndex(), combo_fake_point_->currentIndex()));
}

void OptionsDialog::comboBox_point_pos_filter_currentIndexChanged(int) {
  ApplyFilterTag(FilterTag(combo_atmospheric_->currentIndex(), combo_fake_point_->currentIndex()));
}

// Every folder change after construction passes through here. The folder is neither checked nor
// created.
void OptionsDialog::SetRecordFolder(const QString& folder) {
  record_file_path_ = folder;
  edit_record_path_->setText(folder);
  if (saver_) saver_->SetTvkSaveFilePath(folder);
  if (config_)
    config_->SetPathConfig(QStringLiteral("record_file_path"), folder);
}

void OptionsDialog::MsgChangeRecordFilePathHandle(QString file_path) { SetRecordFolder(file_path); }

void OptionsDialog::on_pushButton_change_record_file_path_clicked() {
  // The flag stays set from the click until the chooser closes, so clicks made during the wait or
  // while the chooser is open do nothing. Each path below must therefore end in
  // ChooseRecordFolder, which clears it; otherwise the button would stay dead.
  if (choosing_record_folder_) return;
  choosing_record_folder_ = true;
  if (!saver_) {
    ChooseRecordFolder(record_file_path_);
    return;
  }
  // A folder chooser reads the folder it shows on this thread: it starts at the record folder only when the
  // recorder finds that folder's disk answering (the recorder reaches the disk anyway, and a disk that stalls
  // holds its requests up). Otherwise, after a moment, it starts at the home folder.
  auto opened = std::make_shared<bool>(false);
  // The recorder's answer may come after the dialog is destroyed, so the callback checks this
  // pointer instead of using `this`.
  QPointer<OptionsDialog> self(this);
  auto open = [self, opened](const QString& start) {
    if (!self || *opened) return;
    *opened = true;
    self->ChooseRecordFolder(start);
  };
  const QString folder = record_file_path_;
  // Any answer, true or false, counts as the disk responding. The folder is copied beforehand, so
  // the chooser starts at the one that was checked even if record_file_path_ changes meanwhile.
  if (!saver_->RequestFolderCheck(folder, [open, folder](bool) { open(folder); })) {
    // A request that was not accepted brings no answer, so the chooser opens at once instead of
    // waiting for the timer.
    open(QDir::homePath());
    return;
  }
  // With `this` as context, the timer call is dropped if the dialog is destroyed first.
  QTimer::singleShot(kOptionsRecordFolderAnswerMs, this, [open] { open(QDir::homePath()); });
}

void OptionsDialog::ChooseRecordFolder(const QString& start) {
  const QString folder =
      UserPrompts::Current()->ExistingDirectory(nullptr, QStringLiteral("Choose record file path"), start);
  // Cleared before the test for an empty answer, so that "Change" works again after a cancelled
  // chooser too.
  choosing_record_folder_ = false;
  if (folder.isEmpty()) return;
  SetRecordFolder(folder);
}
