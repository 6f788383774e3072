/*
 * Lets the user set the type, colour and dimensions of the background grid, and carries them
 * between the configuration, the widgets and the scene. One table, grid_lists(), drives the
 * reading of stored values and the making, filling and connecting of the combo boxes. Constructor
 * has to run before UiInit, because the widgets start from settings_. A list choice enters
 * settings_ at once, typed colours only on Apply, and on_pushButton_ok_clicked is the one place
 * that writes the configuration. The scene arrives later through Register_viewer, which applies
 * everything to it.
 */
#include "back_grid_property_dialog.h"

#include <QColorDialog>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariant>
#include <QVector>

#include "base/config_manager.h"
#include "base/prompts/user_prompts.h"
#include "scene/orq_scene.h"

namespace {
const char* const kGridComboStyle =
    "QComboBox{border: 1px solid gray; border-radius:1px; padding: 1px 2px 1px 2px; min-width: 4em; "
    "font-family:Microsoft YaHei}QComboBox::drop-down{subcontrol-origin:padding; subcontrol-position: top right; "
    "width: 20px; border-left-width: 0px; border-top-right-radius: 1px; border-bottom-right-radius: 1px; "
    "font-family:Microsoft YaHei}QComboBox::down-arrow{image:url(:/ORQ View Resource/combobox-down-arrow2.png)}";

using Settings = BackGridPropertyDialog::Settings;

// The text is only shown; the value is what is stored in the configuration and kept in the
// settings.
struct GridItem {
  const char* text;
  int value;
};
// One list of the dialog: its object, the configuration key and member it sets, and its items.
struct GridList {
  const char* object;
  const char* key;
  int Settings::*member;
  QVector<GridItem> items;
};

// The grid type items must keep values equal to their positions (0, 1, 2), because ShowGroups is
// given the stored value at start and the list index after a change.
const QVector<GridList>& grid_lists() {
  // The step lists show metres but hold the number of divisions in their band. In the 100 m wide
  // bands a 20 m step is 100 / 20 = 5; the last band spans 300 m, so a 25 m step is 300 / 25 = 12.
  static const QVector<GridList> lists = {
      {"comboBox_grid_type", "grid_type", &Settings::grid_type,
       {{"Circle", 0}, {"Rectangle", 1}, {"Circle and Rectangle", 2}}},
      {"comboBox_circle_max_radius", "circle_max_radius", &Settings::circle_max_radius,
       {{"100m", 100}, {"200m", 200}, {"300m", 300}, {"400m", 400}, {"500m", 500}}},
      {"comboBox_circle_100_step", "circle_grid_division_cnt_100", &Settings::divisions_100,
       {{"10m", 10}, {"20m", 5}, {"25m", 4}, {"50m", 2}, {"100m", 1}}},
      {"comboBox_circle_100_200_step", "circle_grid_division_cnt_100_200", &Settings::divisions_100_200,
       {{"10m", 10}, {"20m", 5}, {"25m", 4}, {"50m", 2}, {"100m", 1}}},
      {"comboBox_circle_200_500_step", "circle_grid_division_cnt_200_500", &Settings::divisions_200_500,
       {{"10m", 30}, {"20m", 15}, {"25m", 12}, {"50m", 6}, {"100m", 3}}},
      {"comboBox_grid_range", "rec_range", &Settings::rec_range,
       {{"±100m", 100}, {"±200m", 200}, {"±300m", 300}, {"±400m", 400}, {"±500m", 500}}},
      {"comboBox_grid_size", "rec_size", &Settings::rec_size, {{"10m×10m", 10}, {"20m×20m", 20}, {"50m×50m", 50}}},
  };
  return lists;
}

// The colour parts stand apart from the lists because they are checked against a range, not
// against a set of items.
const struct {
  const char* key;
  int Settings::*member;
} kColorKeys[3] = {{"grid_r", &Settings::red}, {"grid_g", &Settings::green}, {"grid_b", &Settings::blue}};

// The stored integer of a key, or false when it is missing or not an integer.
bool bgp_stored_int(ConfigManager* config, const char* key, int& out) {
  QVariant value;
  // Any return value other than 1 counts as a missing key.
  if (!config || config->GetGridConfig(QString::fromLatin1(key), value) != 1) return false;
  bool ok = false;
  // Going through a string accepts a number stored as text as well: " 20 " gives 20, while "20m"
  // fails and leaves `out` untouched.
  const int v = value.toString().trimmed().toInt(&ok);
  if (!ok) return false;
  out = v;
  return true;
}
}  // namespace

BackGridPropertyDialog::BackGridPropertyDialog(ConfigManager* config) : QDialog(nullptr), config_(config) {
  // The colour picker is held in a member, so it can be replaced without changing the click
  // handler.
  get_color = [](const QColor& initial) { return QColorDialog::getColor(initial, nullptr); };
  Constructor();
  UiInit();
}

BackGridPropertyDialog::~BackGridPropertyDialog() = default;

void BackGridPropertyDialog::Constructor() {
  // Only values the lists offer (colour components 0..255) are taken from the configuration; anything else
  // keeps its default, so a hand-edited file can neither be refused at start nor reach the scene.
  ConfigManager* config = config_;
  for (const GridList& list : grid_lists()) {
    int v = 0;
    if (!bgp_stored_int(config, list.key, v)) continue;
    // A stored radius of 250 matches no item, so the default stays.
    for (const GridItem& item : list.items)
      if (item.value == v) settings_.*list.member = v;
  }
  for (const auto& c : kColorKeys) {
    int v = 0;
    if (bgp_stored_int(config, c.key, v) && v >= 0 && v <= 255) settings_.*c.member = v;
  }
}

void BackGridPropertyDialog::UiInit() {
  setObjectName(QStringLiteral("back_grid_property_dialog"));
  setWindowTitle(QStringLiteral("Dialog"));
  resize(400, 449);
  QFont yahei = font();
  yahei.setFamily(QStringLiteral("Microsoft YaHei"));
  auto* layout = new QVBoxLayout(this);

  // This vector runs parallel to grid_lists(); the loops further down pair the two by index.
  QVector<QComboBox*> combos;
  for (const GridList& list : grid_lists()) {
    auto* combo = new QComboBox(this);
    combo->setObjectName(QString::fromLatin1(list.object));
    combos.append(combo);
  }
  // The positions are those of grid_lists(). A list inserted in the middle of the table shifts the
  // later ones, and these lines have to move with it.
  combo_grid_type_ = combos[0];
  combo_max_radius_ = combos[1];
  combo_step_100_ = combos[2];
  combo_step_100_200_ = combos[3];
  combo_step_200_500_ = combos[4];
  combo_grid_range_ = combos[5];
  combo_grid_size_ = combos[6];

  auto* type_row = new QHBoxLayout();
  combo_grid_type_->setMinimumWidth(140);
  type_row->addWidget(combo_grid_type_);
  type_row->addStretch();
  layout->addLayout(type_row);

  auto* color_group = new QGroupBox(QStringLiteral("Grid Color"), this);
  color_group->setObjectName(QStringLiteral("groupBox"));
  color_group->setFont(yahei);
  auto* color_row = new QHBoxLayout(color_group);
  color_row->setContentsMargins(3, 3, 3, 3);
  color_row->setSpacing(3);
  // Appends a label and its edit field to the colour row and returns the field, so the call order
  // below is the order on screen.
  auto color_edit = [&](const char* label, const char* name) {
    auto* l = new QLabel(QString::fromLatin1(label), color_group);
    l->setMinimumWidth(20);
    l->setAlignment(Qt::AlignCenter);
    auto* e = new QLineEdit(color_group);
    e->setObjectName(QString::fromLatin1(name));
    color_row->addWidget(l);
    color_row->addWidget(e);
    return e;
  };
  edit_r_ = color_edit("R", "lineEdit_coordinate_color_r");
  edit_g_ = color_edit("G", "lineEdit_coordinate_color_g");
  edit_b_ = color_edit("B", "lineEdit_coordinate_color_b");
  button_color_ = new QPushButton(QStringLiteral("Grid Color"), color_group);
  button_color_->setObjectName(QStringLiteral("pushButton_grid_color"));
  color_row->addWidget(button_color_);
  layout->addWidget(color_group);

  auto list_row = [&](QGroupBox* group, QVBoxLayout* group_layout, const char* label, QComboBox* combo) {
    auto* row = new QHBoxLayout();
    auto* l = new QLabel(QString::fromLatin1(label), group);
    l->setMinimumWidth(150);
    // The box was made as a child of the dialog; moved into the group, it is shown and hidden with
    // the group by ShowGroups.
    combo->setParent(group);
    row->addWidget(l);
    row->addWidget(combo, 1);
    group_layout->addLayout(row);
  };
  group_circle_ = new QGroupBox(QStringLiteral("Circular Grid"), this);
  group_circle_->setObjectName(QStringLiteral("groupBox_circle_property"));
  group_circle_->setFont(yahei);
  auto* circle_layout = new QVBoxLayout(group_circle_);
  list_row(group_circle_, circle_layout, "Max Radius", combo_max_radius_);
  list_row(group_circle_, circle_layout, "Radius Step (0-100m)", combo_step_100_);
  list_row(group_circle_, circle_layout, "Radius Step (100-200m)", combo_step_100_200_);
  list_row(group_circle_, circle_layout, "Radius Step (200-500m)", combo_step_200_500_);
  layout->addWidget(group_circle_);
  group_rec_ = new QGroupBox(QStringLiteral("Rectangular Grid"), this);
  group_rec_->setObjectName(QStringLiteral("groupBox_rec_property"));
  group_rec_->setFont(yahei);
  auto* rec_layout = new QVBoxLayout(group_rec_);
  list_row(group_rec_, rec_layout, "Grid Range", combo_grid_range_);
  list_row(group_rec_, rec_layout, "Grid Size", combo_grid_size_);
  layout->addWidget(group_rec_);
  layout->addStretch();

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  button_ok_ = new QPushButton(QStringLiteral("Apply"), this);
  button_ok_->setObjectName(QStringLiteral("pushButton_ok"));
  button_cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  button_cancel_->setObjectName(QStringLiteral("pushButton_cancel"));
  for (QPushButton* b : {button_ok_, button_cancel_}) {
    b->setFont(yahei);
    // Push buttons in a QDialog are auto-default, so without this the Enter key in a colour field
    // could press Apply or Cancel.
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  layout->addLayout(buttons);

  // Fill, select the stored values, style, then connect (the selection runs no slot).
  for (int i = 0; i < grid_lists().size(); ++i) {
    const GridList& list = grid_lists().at(i);
    QComboBox* combo = combos[i];
    for (const GridItem& item : list.items) combo->addItem(QString::fromUtf8(item.text), item.value);
    // The first item is the fallback when no value matches. A stored count of 12 in the 200-500 m
    // list selects index 2, "25m".
    int selected = 0;
    for (int k = 0; k < list.items.size(); ++k)
      if (list.items[k].value == settings_.*list.member) selected = k;
    combo->setCurrentIndex(selected);
    combo->setStyleSheet(QString::fromLatin1(kGridComboStyle));
  }
  // Called by hand, since the selection above ran before the slots were connected.
  ShowGroups(settings_.grid_type);
  for (int i = 0; i < grid_lists().size(); ++i) {
    QComboBox* combo = combos[i];
    int Settings::*member = grid_lists().at(i).member;
    // Each list writes the item's value, not its index, into its own settings member. The other
    // dimensions wait for Apply to reach the scene, but a new grid type goes there at once.
    connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this, combo, member](int index) {
      // Qt reports index -1 when a combo box has no selection.
      if (index < 0 || index >= combo->count()) return;
      settings_.*member = combo->itemData(index).toInt();
      if (combo != combo_grid_type_) return;
      ShowGroups(index);
      // The scene's type numbers are one higher than the list's: "Circle and Rectangle" at index 2
      // becomes type 3. Register_viewer makes the same shift.
      if (viewer_) viewer_->set_background_grid_type(BackgroundGridType(index + 1));
    });
  }
  // The validator still lets a field stay empty while it is edited, so Apply has to cope with
  // that.
  for (QLineEdit* e : {edit_r_, edit_g_, edit_b_}) e->setValidator(new QIntValidator(0, 255, e));
  edit_r_->setText(QString::number(settings_.red));
  edit_g_->setText(QString::number(settings_.green));
  edit_b_->setText(QString::number(settings_.blue));

  connect(button_color_, &QPushButton::clicked, this, &BackGridPropertyDialog::on_pushButton_grid_color_clicked);
  connect(button_ok_, &QPushButton::clicked, this, &BackGridPropertyDialog::on_pushButton_ok_clicked);
  connect(button_cancel_, &QPushButton::clicked, this, &BackGridPropertyDialog::on_pushButton_cancel_clicked);
}

// Type 0 shows the circle group, 1 the rectangle group and 2 both.
void BackGridPropertyDialog::ShowGroups(int grid_type) {
  group_circle_->setVisible(grid_type == 0 || grid_type == 2);
  group_rec_->setVisible(grid_type == 1 || grid_type == 2);
}

// A null viewer is accepted: Apply then still stores the settings and emits its signal, but draws
// nothing.
void BackGridPropertyDialog::Register_viewer(OrqScene* viewer) {
  viewer_ = viewer;
  if (!viewer_) return;
  // The type has to be set here, because the Apply handler called next does not pass it to the
  // scene. That handler also writes the configuration and emits the update signal, so registering
  // a viewer does both.
  viewer_->set_background_grid_type(BackgroundGridType(settings_.grid_type + 1));
  on_pushButton_ok_clicked();
}

void BackGridPropertyDialog::on_pushButton_grid_color_clicked() {
  const QColor initial(edit_r_->text().toInt(), edit_g_->text().toInt(), edit_b_->text().toInt());
  const QColor chosen = get_color(initial);
  // QColorDialog returns an invalid colour when the user cancels; settings and fields then stay as
  // they are.
  if (!chosen.isValid()) return;
  settings_.red = chosen.red();
  settings_.green = chosen.green();
  settings_.blue = chosen.blue();
  // The fields have to follow the chosen colour, because Apply reads the colour from them again.
  edit_r_->setText(QString::number(settings_.red));
  edit_g_->setText(QString::number(settings_.green));
  edit_b_->setText(QString::number(settings_.blue));
}

void BackGridPropertyDialog::on_pushButton_ok_clicked() {
  // An empty field reads as 0, since toInt gives 0 for text that is no number.
  settings_.red = edit_r_->text().toInt(nullptr, 10);
  settings_.green = edit_g_->text().toInt(nullptr, 10);
  settings_.blue = edit_b_->text().toInt(nullptr, 10);
  // A value such as 256 is refused before anything is stored, drawn or signalled.
  if (settings_.red > 255 || settings_.green > 255 || settings_.blue > 255) {
    UserPrompts::Current()->Warning(this, QStringLiteral("Error!"), QStringLiteral("Invalid RGB value!"));
    return;
  }
  if (ConfigManager* config = config_) {
    // The keys must match those in grid_lists() and kColorKeys, or the next start will not find
    // the saved values.
    config->SetGridConfig(QStringLiteral("grid_type"), settings_.grid_type);
    config->SetGridConfig(QStringLiteral("circle_max_radius"), settings_.circle_max_radius);
    config->SetGridConfig(QStringLiteral("circle_grid_division_cnt_100"), settings_.divisions_100);
    config->SetGridConfig(QStringLiteral("circle_grid_division_cnt_100_200"), settings_.divisions_100_200);
    config->SetGridConfig(QStringLiteral("circle_grid_division_cnt_200_500"), settings_.divisions_200_500);
    config->SetGridConfig(QStringLiteral("rec_range"), settings_.rec_range);
    config->SetGridConfig(QStringLiteral("rec_size"), settings_.rec_size);
    config->SetGridConfig(QStringLiteral("grid_r"), settings_.red);
    config->SetGridConfig(QStringLiteral("grid_g"), settings_.green);
    config->SetGridConfig(QStringLiteral("grid_b"), settings_.blue);
  }
  if (viewer_) {
    // All new values are handed over first, and the grid is updated once at the end.
    viewer_->set_circle_grid_max_radius(settings_.circle_max_radius);
    viewer_->set_circle_grid_division_count(settings_.divisions_100, settings_.divisions_100_200,
                                            settings_.divisions_200_500);
    viewer_->set_rec_grid_range(settings_.rec_range);
    viewer_->set_rec_grid_size(settings_.rec_size);
    // The scene takes colour parts as fractions: 51 becomes 51 / 255.0 = 0.2. The divisor must
    // stay a floating-point number, as integer division would turn all values below 255 into 0.
    viewer_->set_grid_color(settings_.red / 255.0, settings_.green / 255.0, settings_.blue / 255.0);
    viewer_->update_background_grid();
  }
  // Emitted after each accepted Apply, with or without a viewer or a configuration.
  emit MsgUpdateVtkWidget();
}

// Nothing is written to the configuration and no update signal is sent on this path.
void BackGridPropertyDialog::on_pushButton_cancel_clicked() { hide(); }
