/*
 * Builds a toolbar with a colour combo, a point-size combo and a colour-bar button, and turns
 * their changes into signals and into work for the point producers. Combo entries are known by
 * index alone, so the item order, ColorModeOfIndex() and the tests for indexes 1, 3 and 4 depend
 * on each other. A colour change emits MsgColorBarChanged and then calls applier_, while a point
 * size goes out as a signal only. The colour slot and the button slot share color_bar_on_, which
 * keeps the user's choice while a mode without a bar is selected.
 */
#include "pcl_property_toolbar.h"

#include <QAction>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QWidget>

#include "base/play_mode_state.h"
#include "base/prompts/user_prompts.h"
#include "compute/compute_pcl_module.h"
#include "files/convert/point_loader.h"
#include "files/playback/zub_player.h"
#include "ui/device/tavik_combo_box.h"

namespace {
const char* const kPptToolBarStyle = "QToolBar{background-color:rgba(214,219,233,255); font-family:Microsoft YaHei}";
const char* const kPptComboStyle =
    "QComboBox{border:1px solid gray; border-radius:1px; padding:1px 2px 1px 2px; min-width:4em;"
    " font-family:Microsoft YaHei}"
    "QComboBox::drop-down{subcontrol-origin:padding; subcontrol-position:top right; width:20px;"
    " border-left-width:0px}"
    "QComboBox::down-arrow{image:url(:/ORQ View Resource/combobox-down-arrow2.png)}";
const char* const kPptBarOff = ":/ORQ View Resource/ic_colorbar_off.png";
const char* const kPptBarOn = ":/ORQ View Resource/ic_colorbar_on.png";
}  // namespace

PclPropertyToolbar::PclPropertyToolbar(const PointSources& sources, const PlayModeState* play_mode)
    : QToolBar(nullptr), play_mode_(play_mode) {
  // The lambda copies the struct of pointers, not the producers, so these must still exist at the
  // last colour change. play_mode_ is borrowed in the same way.
  applier_ = [sources](LidarColorCoding::COLOR_CODING_MODE mode, int current_mode) {
    ApplyColorModeToProducers(sources, mode, current_mode);
  };
  Constructor();
  UiInit();
}

PclPropertyToolbar::~PclPropertyToolbar() = default;

void PclPropertyToolbar::UiInit() {
  inner_ = new QWidget(this);
  inner_->setObjectName(QStringLiteral("pcl_property_widget"));
  inner_->resize(266, 33);
  inner_->setSizePolicy(QSizePolicy::Maximum, inner_->sizePolicy().verticalPolicy());
  QFont font = inner_->font();
  font.setFamily(QStringLiteral("Microsoft YaHei"));
  inner_->setFont(font);
  inner_->setWindowTitle(QStringLiteral("Form"));
  layout_ = new QHBoxLayout(inner_);
  layout_->setObjectName(QStringLiteral("horizontalLayout"));
  layout_->setContentsMargins(3, 3, 3, 3);

  label_color_ = new QLabel(QStringLiteral("Color"), inner_);
  label_color_->setObjectName(QStringLiteral("label"));
  label_color_->setSizePolicy(QSizePolicy::Minimum, label_color_->sizePolicy().verticalPolicy());
  combo_color_ = new TavikComboBox(inner_);
  combo_color_->setObjectName(QStringLiteral("comboBox_color_coding"));
  combo_color_->setMinimumWidth(100);
  label_point_size_ = new QLabel(QStringLiteral("Point Size"), inner_);
  label_point_size_->setObjectName(QStringLiteral("label_2"));
  label_point_size_->setMinimumWidth(60);
  combo_point_size_ = new TavikComboBox(inner_);
  combo_point_size_->setObjectName(QStringLiteral("comboBox_point_size"));
  combo_point_size_->setMinimumWidth(50);
  layout_->addWidget(label_color_);
  layout_->addWidget(combo_color_);
  layout_->addWidget(label_point_size_);
  layout_->addWidget(combo_point_size_);

  setStyleSheet(QString::fromLatin1(kPptToolBarStyle));
  combo_color_->setStyleSheet(QString::fromLatin1(kPptComboStyle));
  combo_point_size_->setStyleSheet(QString::fromLatin1(kPptComboStyle));
  // The selectors match by object name, so renaming label or label_2 above would silently drop
  // these fonts.
  label_color_->setStyleSheet(QStringLiteral("QLabel#label{ font-family:Microsoft YaHei}"));
  label_point_size_->setStyleSheet(QStringLiteral("QLabel#label_2{ font-family:Microsoft YaHei}"));

  action_color_bar_ = new QAction(QIcon(QString::fromLatin1(kPptBarOff)), QStringLiteral("Color Bar"), this);

  // Entry i stands for size i + 1, which ComboboxPointSizeIndexChanged() relies on.
  combo_point_size_->addItems({QStringLiteral("1px"), QStringLiteral("2px"), QStringLiteral("3px"),
                               QStringLiteral("4px"), QStringLiteral("5px")});
  combo_color_->addItems({QStringLiteral("Solid Color"), QStringLiteral("Reflectivity"), QStringLiteral("LiDAR ID"),
                          QStringLiteral("Distance"), QStringLiteral("Elevation")});
  combo_point_size_->setCurrentIndex(0);
  combo_color_->setCurrentIndex(1);  // before the connections: the producers start in reflectivity mode

  addAction(action_color_bar_);
  addWidget(inner_);
  setIconSize(QSize(24, 24));

  connect(combo_color_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &PclPropertyToolbar::ComboboxColorCodingIndexChanged);
  connect(combo_point_size_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &PclPropertyToolbar::ComboboxPointSizeIndexChanged);
  connect(action_color_bar_, &QAction::triggered, this, &PclPropertyToolbar::ActionColorbarHandle);

  // Icon and flag change together here and in ActionColorbarHandle(). Nothing is emitted, so a
  // receiver has to start with the bar shown or read IsColorBarOn().
  action_color_bar_->setIcon(QIcon(QString::fromLatin1(kPptBarOn)));
  color_bar_on_ = true;
}

// An index outside 0 to 4, such as the -1 a combo box reports when nothing is selected, gives -1,
// and the colour slot then does nothing more.
int PclPropertyToolbar::ColorModeOfIndex(int index) {
  switch (index) {
    case 0: return LidarColorCoding::SOLID_MODE;
    case 1: return LidarColorCoding::REFLECTIVITY_MODE;
    case 2: return LidarColorCoding::LIDAR_ID_MODE;
    case 3: return LidarColorCoding::DEPTH_MODE;
    case 4: return LidarColorCoding::AXIS_Z_MODE;
    default: return -1;
  }
}

void PclPropertyToolbar::ApplyColorModeToProducers(const PointSources& sources,
                                                   LidarColorCoding::COLOR_CODING_MODE mode, int play_mode) {
  // The settings change first so that the recompute reads the new mode. They change for each
  // producer present, though only the one of play_mode recomputes.
  sources.ChangeDisplaySettings([mode](DisplaySettingsHolder& s) { s.SetColorCodingMode(mode); });
  sources.Recompute(play_mode);
}

void PclPropertyToolbar::ComboboxColorCodingIndexChanged(int index) {
  const int play_mode = PlayModeState::ModeOf(play_mode_);
  // The warning informs but does not stop the change: index 2 is still applied below.
  if ((play_mode == PlayModeState::kPlayCsv || play_mode == PlayModeState::kPlayLas) && index == 2) {
    UserPrompts::Current()->Warning(
        window(), QStringLiteral("Warning!"),
        QStringLiteral("The color coding mode based on lidar id is not applicable for .csv file or .las file!"));
  }
  const int mode = ColorModeOfIndex(index);
  if (mode < 0) return;
  action_color_bar_->setEnabled(index == 1 || index == 3 || index == 4);
  // The flag is sent as it stands even for indexes 0 and 2, so a receiver has to look at the type
  // as well. With the bar on, going from 1 to 0 and then to 3 emits (0, true) and (3, true).
  emit MsgColorBarChanged(index, color_bar_on_);
  if (applier_) applier_(LidarColorCoding::COLOR_CODING_MODE(mode), play_mode);
}

// Index 0 gives size 1 and index 4 gives size 5; the -1 of an empty selection emits nothing.
void PclPropertyToolbar::ComboboxPointSizeIndexChanged(int index) {
  if (index >= 0 && index <= 4) emit MsgPointSizeChanged(index + 1);
}

void PclPropertyToolbar::ActionColorbarHandle() {
  if (color_bar_on_) {
    emit MsgColorBarChanged(0, false);
    action_color_bar_->setIcon(QIcon(QString::fromLatin1(kPptBarOff)));
    color_bar_on_ = false;
  } else {
    const int index = combo_color_->currentIndex();
    if (index == 1 || index == 3 || index == 4) emit MsgColorBarChanged(index, true);
    action_color_bar_->setIcon(QIcon(QString::fromLatin1(kPptBarOn)));
    color_bar_on_ = true;
  }
}
