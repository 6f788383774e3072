/*
 * Builds the device tree of a recording from its device records. When the load percentage passes
 * 100, the window clears the tree, asks the player for its records, makes hub, group and sensor
 * rows and hangs them under each other. Each row keeps a map of its child rows, so a click on an
 * eye runs down to the sensors, which alone tell the player what to show. The player is reached
 * only through the shared set of callbacks in TvkPlayerAccess. Rebuilding needs the clear first,
 * because the update only adds items.
 */
#include "tvk_manager_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QLabel>
#include <QScreen>
#include <QSet>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstring>

#include "base/play_mode_state.h"
#include "base/prompts/plain_text.h"
#include "files/playback/zub_player.h"
#include "files/tvk/pcl_saver.h"

namespace {
// The two images are the unchecked and checked states of the indicator. The literals are joined by
// the compiler and split inside the resource path, so the trailing space after "View" is part of
// that path.
const char* const kEyeStyle =
    "QCheckBox::indicator{width:32px;height:32px}QCheckBox::indicator:unchecked{border-image:url(:/ORQ View "
    "Resource/ic_topbar_eyes_hide.png)}QCheckBox::indicator:checked{border-image:url(:/ORQ View "
    "Resource/ic_topbar_eyes_display.png)}";

// The field may fill all 16 bytes without a terminating zero. The length is therefore bounded by
// strnlen: a zero at byte 5 gives 5 characters, no zero gives 16.
QString tmw_field_text(const char* field) { return QString::fromLatin1(field, int(strnlen(field, 16))); }

QFont tmw_font(QFont f) {
  f.setFamily(QStringLiteral("Microsoft YaHei"));
  return f;
}
}  // namespace

// The callbacks hold a QPointer, not the bare pointer, so they may outlive the player: once it is
// destroyed, or if it was null from the start, the list stays untouched, is_playing gives false
// and the other two do nothing. All four functions are set in either case.
std::shared_ptr<TvkPlayerAccess> TvkPlayerAccess::FromPlayer(ZubPlayer* player) {
  auto access = std::make_shared<TvkPlayerAccess>();
  const QPointer<ZubPlayer> held(player);
  access->device_list = [held](QList<Tvk11DeviceInfo>& list) {
    if (held) held->GetDeviceInfoList(list);
  };
  access->set_visible = [held](int index, bool visible) {
    if (held) held->SetLidarPclVisible(index, visible);
  };
  access->is_playing = [held] { return held && held->IsPlay(); };
  access->recompute = [held] {
    if (held) held->RecomputePcl();
  };
  return access;
}

// ---- one row ----

TvkDeviceItemWidget::TvkDeviceItemWidget(QString serial, LidarType type, std::shared_ptr<TvkPlayerAccess> player,
                                         PclSaver* saver)
    : QWidget(nullptr), serial_(std::move(serial)), device_type_(type), player_(std::move(player)) {
  // A missing access is replaced by one without a player, so the row always has callbacks to call.
  if (!player_) player_ = TvkPlayerAccess::FromPlayer(nullptr);
  if (saver != nullptr)
    connect(saver, &PclSaver::MsgRecordStatusChanged, this, &TvkDeviceItemWidget::MsgRecordStatusChangedHandle);
  Constructor();
  UiInit();
}

// Numbers without a case, such as 4 and 5, give a null string, which leaves the type label blank.
QString TvkDeviceItemWidget::TypeText(int type) {
  switch (type) {
    case 0: return QStringLiteral("Hub");
    case 1: return QStringLiteral("Vesk");
    case 2: return QStringLiteral("Dravo");
    case 3: return QStringLiteral("Essal");
    case 6: return QStringLiteral("Belto");
    case 7: return QStringLiteral("Myrt");
    default: return QString();
  }
}

void TvkDeviceItemWidget::Constructor() {}

void TvkDeviceItemWidget::UiInit() {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("tvk_device_item_widget"));
  resize(291, 28);
  setMinimumHeight(25);
  setWindowTitle(QStringLiteral("Form"));
  vertical_layout_ = new QVBoxLayout(this);
  vertical_layout_->setObjectName(QStringLiteral("verticalLayout"));
  vertical_layout_->setContentsMargins(0, 0, 0, 0);
  horizontal_layout_ = new QHBoxLayout();
  horizontal_layout_->setObjectName(QStringLiteral("horizontalLayout"));
  QMargins m = horizontal_layout_->contentsMargins();
  m.setRight(20);
  horizontal_layout_->setContentsMargins(m);
  checkbox_show_pcl_ = new QCheckBox(this);
  checkbox_show_pcl_->setObjectName(QStringLiteral("checkBox_is_show_pcl"));
  checkbox_show_pcl_->setFixedWidth(30);
  checkbox_show_pcl_->setIconSize(QSize(25, 25));
  checkbox_show_pcl_->setText(QString());
  checkbox_show_pcl_->setStyleSheet(QString::fromLatin1(kEyeStyle));
  // Set before the slot is connected at the end of this method: a new row starts as shown and the
  // player is not told anything.
  checkbox_show_pcl_->setChecked(true);
  label_device_id_ = new QLabel(QStringLiteral("SN:"), this);
  label_device_id_->setObjectName(QStringLiteral("label_device_id"));
  label_device_id_->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
  label_device_id_->setMinimumWidth(100);
  label_device_id_->setFont(tmw_font(label_device_id_->font()));
  label_device_type_ = new QLabel(this);
  label_device_type_->setObjectName(QStringLiteral("label_device_type"));
  label_device_type_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  label_device_type_->setMinimumWidth(50);
  label_device_type_->setMaximumWidth(70);
  label_device_type_->setFont(tmw_font(label_device_type_->font()));
  horizontal_layout_->addWidget(checkbox_show_pcl_);
  horizontal_layout_->addWidget(label_device_id_);
  horizontal_layout_->addWidget(label_device_type_);
  vertical_layout_->addLayout(horizontal_layout_);
  plain_text::MakePlain(label_device_id_);
  label_device_id_->setText(plain_text::Shown(serial_));
  label_device_type_->setText(TypeText(int(device_type_)));
  connect(checkbox_show_pcl_, &QCheckBox::clicked, this, &TvkDeviceItemWidget::on_checkBox_is_show_pcl_clicked);
}

// Used when a later record takes over an existing row, so the label has to follow the stored type.
void TvkDeviceItemWidget::SetLidarType(LidarType type) {
  device_type_ = type;
  label_device_type_->setText(TypeText(int(type)));
}

// The first row under a key stays; a null row or a repeated key is ignored. The map only points at
// the rows, which belong to the tree once they are placed.
void TvkDeviceItemWidget::AddChild(QString key, TvkDeviceItemWidget* row) {
  if (!row || children_.contains(key)) return;
  children_.insert(key, row);
}

// A row with children passes the state on and never uses its own device index; only a row without
// children calls the player. It does not ask for a recompute, so that the clicked row can do this
// once for its whole branch.
void TvkDeviceItemWidget::SetPclVisible(bool visible) {
  if (!children_.isEmpty()) {
    for (TvkDeviceItemWidget* child : children_) child->SetPclVisible(visible);
  } else if (player_ && player_->set_visible) {
    player_->set_visible(device_index_, visible);
  }
  // setChecked does not emit clicked, so the click slot is not run again for each row reached.
  checkbox_show_pcl_->setChecked(visible);
}

void TvkDeviceItemWidget::on_checkBox_is_show_pcl_clicked() {
  const bool visible = checkbox_show_pcl_->isChecked();
  if (!children_.isEmpty()) {
    for (TvkDeviceItemWidget* child : children_) child->SetPclVisible(visible);
  } else if (player_ && player_->set_visible) {
    player_->set_visible(device_index_, visible);
  }
  // Asked once, after the whole branch has its new state, and only while the recording is not
  // playing.
  if (player_ && player_->is_playing && !player_->is_playing() && player_->recompute) player_->recompute();
}

// The signal carries true while recording, hence the negation.
void TvkDeviceItemWidget::MsgRecordStatusChangedHandle(bool value) { checkbox_show_pcl_->setEnabled(!value); }

// ---- the tree ----

TvkManagerWindow::TvkManagerWindow(std::shared_ptr<TvkPlayerAccess> access, ZubPlayer* player, PclSaver* saver,
                                   const PlayModeState* play_mode)
    : QMainWindow(nullptr), player_(std::move(access)), saver_(saver) {
  if (!player_) player_ = TvkPlayerAccess::FromPlayer(nullptr);
  if (player != nullptr)
    connect(player, &ZubPlayer::MsgInitFilePercent, this, &TvkManagerWindow::MsgTvkInitPercentHandle);
  if (play_mode != nullptr)
    connect(play_mode, &PlayModeState::MsgPclPlayhModeChanged, this, &TvkManagerWindow::MsgPclPlayModeChangedHandle);
  Constructor();
  UiInit();
}

TvkManagerWindow::~TvkManagerWindow() = default;

void TvkManagerWindow::Constructor() {}

void TvkManagerWindow::UiInit() {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("tvk_manager_window"));
  resize(342, 728);
  setWindowTitle(QStringLiteral("MainWindow"));
  central_ = new QWidget(this);
  central_->setObjectName(QStringLiteral("centralwidget"));
  layout_ = new QVBoxLayout(central_);
  layout_->setObjectName(QStringLiteral("verticalLayout"));
  layout_->setSpacing(0);
  layout_->setContentsMargins(1, 0, 1, 0);
  tree_ = new QTreeWidget(central_);
  tree_->setObjectName(QStringLiteral("treeWidget_tvk_device"));
  tree_->setColumnCount(1);
  tree_->setHeaderLabels({QStringLiteral("1")});
  tree_->setHeaderHidden(true);
  label_info_ = new QLabel(central_);
  label_info_->setObjectName(QStringLiteral("label_tvk_device_info"));
  label_info_->setMinimumHeight(25);
  label_info_->setFont(tmw_font(label_info_->font()));
  label_info_->setText(QStringLiteral("No tvk file loaded!"));
  layout_->addWidget(tree_);
  layout_->addWidget(label_info_);
  setCentralWidget(central_);
  setStyleSheet(QStringLiteral(
      "QMainWindow{border-top:0px;border-bottom:0px; border-left:1px solid rgb(142,155,188); border-right:1px "
      "solid rgb(142,155,188)}"));
  tree_->setStyleSheet(QStringLiteral("QTreeView{border:0px}"));
  label_info_->setStyleSheet(QStringLiteral("QLabel#label_tvk_device_info{border: 0px}"));
}

// The integer division comes first and drops the remainder: a width of 1920 gives 19 * 23 = 437.
// Without a screen the width is 0.
QSize TvkManagerWindow::sizeHint() const {
  QScreen* screen = QGuiApplication::primaryScreen();
  const int width = screen ? screen->availableGeometry().width() : 0;
  return QSize((width / 100) * 23, 300);
}

TvkDeviceItemWidget* TvkManagerWindow::RowOf(QTreeWidgetItem* item) const {
  return item ? qobject_cast<TvkDeviceItemWidget*>(tree_->itemWidget(item, 0)) : nullptr;
}

// The item has to be in the tree before it can carry a widget; both constructors insert it.
// setItemWidget hands the row, which was built without a parent, over to the tree.
QTreeWidgetItem* TvkManagerWindow::AddRowItem(QTreeWidgetItem* parent, TvkDeviceItemWidget* row) {
  QTreeWidgetItem* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
  tree_->setItemWidget(item, 0, row);
  return item;
}

void TvkManagerWindow::MsgTvkInitPercentHandle(int percent) {
  // 100 still returns here; only a value above it, such as 101, rebuilds the tree.
  if (percent <= 100) return;
  ClearTvkDevice();
  UpdateTvkDevice();
}

void TvkManagerWindow::MsgPclPlayModeChangedHandle(int mode) {
  // Switching to the recording mode leaves the tree alone; any other mode empties it.
  if (mode == PlayModeState::kPlayRecording) return;
  ClearTvkDevice();
  label_info_->setText(QStringLiteral("No tvk file loaded!!"));
}

// Three nested loops are enough, as the deepest branch is hub, group, sensor. The rows are deleted
// while their items still exist, since a row can only be found through its item.
void TvkManagerWindow::ClearTvkDevice() {
  for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* top = tree_->topLevelItem(i);
    for (int j = 0; j < top->childCount(); ++j) {
      QTreeWidgetItem* child = top->child(j);
      for (int k = 0; k < child->childCount(); ++k) delete RowOf(child->child(k));
      delete RowOf(child);
    }
    delete RowOf(top);
  }
  tree_->clear();
}

void TvkManagerWindow::UpdateTvkDevice() {
  QList<Tvk11DeviceInfo> records;
  if (player_ && player_->device_list) player_->device_list(records);

  // Hub rows, one per distinct hub serial number.
  QMap<QString, TvkDeviceItemWidget*> hubs;
  for (const Tvk11DeviceInfo& r : records) {
    const QString hub = tmw_field_text(r.hub_broadcast_code);
    // An empty hub code means the sensor has no hub, so no row is made for it.
    if (!hub.isEmpty() && !hubs.contains(hub))
      hubs.insert(hub, new TvkDeviceItemWidget(hub, kLidarTypeHub, player_, saver_));
  }

  // Group rows: a prefix (serial without its last character) of a second sensor.
  QSet<QString> seen_serials;
  QSet<QString> seen_prefixes;
  QMap<QString, TvkDeviceItemWidget*> groups;
  for (const Tvk11DeviceInfo& r : records) {
    const QString serial = tmw_field_text(r.broadcast_code);
    // A repeated serial is skipped, otherwise two records of one sensor would count as two sensors
    // and form a group.
    if (serial.isEmpty() || seen_serials.contains(serial)) continue;
    seen_serials.insert(serial);
    const QString prefix = serial.left(serial.size() - 1);
    if (groups.contains(prefix)) continue;
    // With serials AB1, AB2 and AB3, the first only notes the prefix AB, the second makes the
    // group ABX, and the third finds it and goes on.
    if (seen_prefixes.contains(prefix))
      groups.insert(prefix, new TvkDeviceItemWidget(prefix + QStringLiteral("X"), kLidarTypeCorra, player_, saver_));
    else
      seen_prefixes.insert(prefix);
  }

  // Sensor rows by serial number; a later record with a serial already seen takes over its row.
  struct SensorRow {
    TvkDeviceItemWidget* row = nullptr;
    QString hub;
  };
  QMap<QString, SensorRow> sensors;
  for (const Tvk11DeviceInfo& r : records) {
    const QString serial = tmw_field_text(r.broadcast_code);
    // Creates an empty entry for a new serial, so a null row marks the first record. Records with
    // an empty serial share the entry under the empty key.
    SensorRow& entry = sensors[serial];
    if (!entry.row)
      entry.row = new TvkDeviceItemWidget(serial, LidarType(r.device_type), player_, saver_);
    else
      entry.row->SetLidarType(LidarType(r.device_type));
    entry.row->SetLidarIndex(r.device_index);
    // The last record decides the hub. A hub named only by earlier records of its sensors can thus
    // end up without an item.
    entry.hub = tmw_field_text(r.hub_broadcast_code);
  }

  // Placement in ascending serial order.
  QMap<QString, QTreeWidgetItem*> hub_items;
  QMap<QString, QTreeWidgetItem*> group_items;
  // QMap iterates in key order, which gives the ascending order.
  for (auto it = sensors.constBegin(); it != sensors.constEnd(); ++it) {
    const QString& serial = it.key();
    TvkDeviceItemWidget* row = it.value().row;
    const QString prefix = serial.isEmpty() ? QString() : serial.left(serial.size() - 1);
    // An empty serial has no prefix and never joins a group.
    TvkDeviceItemWidget* group = serial.isEmpty() ? nullptr : groups.value(prefix);
    QTreeWidgetItem* parent_item = nullptr;
    TvkDeviceItemWidget* parent_row = nullptr;
    const QString& hub = it.value().hub;
    QTreeWidgetItem* hub_item = nullptr;
    if (!hub.isEmpty()) {
      hub_item = hub_items.value(hub);
      if (!hub_item) {
        // The hub item is made when the first sensor needs it. Its row exists, because the first
        // pass made one for every hub code that is not empty.
        hub_item = AddRowItem(nullptr, hubs.value(hub));
        hub_items.insert(hub, hub_item);
      }
    }
    if (group) {
      QTreeWidgetItem* group_item = group_items.value(prefix);
      if (!group_item) {
        // The group is placed once, under the hub of its first sensor in serial order, or at top
        // level if that sensor has none. Later sensors of the prefix reuse the item.
        group_item = AddRowItem(hub_item, group);
        group_items.insert(prefix, group_item);
        // Linking the group row to the hub row lets a click on the hub reach the sensors inside
        // the group.
        if (hub_item) hubs.value(hub)->AddChild(group->Serial(), group);
      }
      parent_item = group_item;
      parent_row = group;
    } else if (hub_item) {
      parent_item = hub_item;
      parent_row = hubs.value(hub);
    }
    AddRowItem(parent_item, row);
    // The item tree and the row maps are separate structures; without this link the parent's eye
    // would not reach the sensor.
    if (parent_row) parent_row->AddChild(serial, row);
  }
  // Hub and group rows that no sensor needed (their records were taken over) are not kept.
  for (auto it = hubs.constBegin(); it != hubs.constEnd(); ++it)
    if (!hub_items.contains(it.key())) delete it.value();
  // Rows are created without a parent widget, so one that never got an item has no owner and must
  // be deleted here.
  for (auto it = groups.constBegin(); it != groups.constEnd(); ++it)
    if (!group_items.contains(it.key())) delete it.value();

  label_info_->setText(QStringLiteral("Lidar count: %1").arg(records.size()));
}
