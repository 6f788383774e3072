/*
 * Keeps a tree of device rows in step with what the prober reports and runs the user's bulk
 * actions on them. Prober signals lead to MsgProbeUpdateHandle, which drops and adds top-level
 * rows; registry signals lead to MsgHubLidarChangedHandle, which rebuilds the child rows. Connect
 * and disconnect actions collect guarded row pointers with RowsOf, walk them and end in
 * FinishDeviceAction. During such a walk update_enable is false, which holds back probe updates
 * and mode switches, because a message box can let events in while rows are in use. hub_mode
 * decides which kind of row is added and which device limit applies.
 */
#include "device_manager_window.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QTreeWidgetItem>
#include <algorithm>

#include "base/prompts/user_prompts.h"
#include "device/device_hub.h"
#include "device/device_manager.h"
#include "device/device_prober.h"
#include "device_list_item_child_lidar_widget.h"
#include "device_list_item_hub_widget.h"
#include "device_list_item_lidar_widget.h"

namespace {

// Blocks until the user answers and returns the button pressed; ConnectRows compares that value
// with QMessageBox::No.
int ShowPanelBox(const QString& title, const QString& text, QMessageBox::StandardButtons buttons) {
  // The panel's actions are raised from the window that holds it: the box stays above that window.
  return UserPrompts::Current()->Message(QApplication::activeWindow(), QMessageBox::Warning, title, text, buttons);
}

// Sizes in pixels, stored as size hints on the tree items before their row widgets are attached.
constexpr int kRowWidth = 350;
constexpr int kSensorRowHeight = 35;
constexpr int kHubRowHeight = 30;
constexpr int kChildRowHeight = 30;

}  // namespace

// A null services pointer is replaced by an empty object, so the methods here use services_
// without a check and test only its members.
DeviceManagerWidget::DeviceManagerWidget(DevicePanelServicesPtr services)
    : QMainWindow(nullptr), services_(services ? std::move(services) : std::make_shared<DevicePanelServices>()) {
  // The order matters: Constructor creates the context actions and UiInit creates the form, and
  // ActionInit connects signals of both.
  Constructor();
  UiInit();
  ActionInit();
}

// The context menu has no parent: the panel owns it until the next menu replaces it.
DeviceManagerWidget::~DeviceManagerWidget() { delete menu_; }

// Without a registry nothing is connected and prober_ stays null, so the panel opens with an empty
// list.
void DeviceManagerWidget::Constructor() {
  DeviceManager* manager = services_->devices;
  if (manager != nullptr) {
    prober_ = manager->prober_;
    if (prober_ != nullptr)
      connect(prober_, &DeviceProber::MsgProbeUpdate, this, &DeviceManagerWidget::MsgProbeUpdateHandle);
    // A registry change rebuilds the child rows under the hubs; top-level rows follow the prober
    // alone.
    connect(manager, &DeviceManager::MsgLidarChanged, this, &DeviceManagerWidget::MsgHubLidarChangedHandle);
  }
  connect_action_ = new QAction(QStringLiteral("Connect Device"), this);
  disconnect_action_ = new QAction(QStringLiteral("Disconnect Device"), this);
  enable_pcl_action_ = new QAction(QStringLiteral("Enable Pcl"), this);
  disable_pcl_action_ = new QAction(QStringLiteral("Disable Pcl"), this);
  // The panel starts in sensor mode: hub_mode is 0 for sensors and 1 for hubs, and device_limit
  // must change together with it, as SwitchMode does.
  device_limit = kSensorDeviceLimit;
  hub_mode = 0;
}

void DeviceManagerWidget::UiInit() {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("device_manager_window"));
  // Besides building the form, setupUi connects slots named on_object_signal by name. That is how
  // the two radio button slots are reached, so renaming a slot or its button breaks the link
  // without a build error.
  ui_.setupUi(this);
  ui_.treeWidget_device->setColumnCount(1);
  // Several rows can be selected at once, and the context actions then work on the whole
  // selection.
  ui_.treeWidget_device->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ui_.treeWidget_device->setStyleSheet(QStringLiteral("QTreeView{border: 0px}"));
  ui_.toolBar->setStyleSheet(
      QStringLiteral("QToolBar{border: 0px; background-color:rgba(214,219,233,255)}QToolBar::separator{width:1px; "
                     "background:rgb(142,155,188);margin-top:2px; margin-bottom:2px; spacing: 1px}"));
  ui_.centralwidget->setStyleSheet(QStringLiteral("QWidget#centralwidget{background-color:rgb(214,219,233)}"));
  // With this policy the tree emits customContextMenuRequested instead of handling the menu
  // itself.
  ui_.treeWidget_device->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ui_.treeWidget_device, &QTreeWidget::customContextMenuRequested, this,
          &DeviceManagerWidget::ShowDeviceManagerMenuHandle);
  ui_.toolBar->setIconSize(QSize(24, 24));
}

void DeviceManagerWidget::ActionInit() {
  connect(ui_.actionConnectAll, &QAction::triggered, this, &DeviceManagerWidget::ConnectAllActionHandle);
  connect(ui_.actionDisconnectAll, &QAction::triggered, this, &DeviceManagerWidget::DisconnectAllAcitonHandle);
  connect(ui_.action_pcl_all_visible, &QAction::triggered, this, &DeviceManagerWidget::SetAllPclVisibleHandle);
  connect(ui_.action_pcl_all_invisible, &QAction::triggered, this, &DeviceManagerWidget::SetAllPclInvisibleHandle);
  connect(ui_.actionSortDevice, &QAction::triggered, this, &DeviceManagerWidget::SortDevicesActionHandle);
  connect(connect_action_, &QAction::triggered, this, &DeviceManagerWidget::ConnectDeviceContextactionHandle);
  connect(disconnect_action_, &QAction::triggered, this, &DeviceManagerWidget::DisconnectDeviceContextactionHandle);
  connect(enable_pcl_action_, &QAction::triggered, this, &DeviceManagerWidget::EnablePclContextactionHandle);
  connect(disable_pcl_action_, &QAction::triggered, this, &DeviceManagerWidget::DisablePclContextactionHandle);
}

// The division comes first and drops the remainder: a screen 1920 wide gives 19 * 23 = 437, and
// one 1366 wide gives 13 * 23 = 299. Without a screen the width is 0.
QSize DeviceManagerWidget::sizeHint() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const int width = screen ? screen->availableGeometry().width() : 0;
  return QSize(width / 100 * 23, 300);
}

// The count comes from the registry, not from the rows shown, and is 0 without a registry.
// ConnectRows asks again before each row, and SwitchMode needs it to be 0.
int DeviceManagerWidget::RegisteredDeviceCount() const {
  DeviceManager* manager = services_->devices;
  return manager ? manager->DeviceCount() : 0;
}

DeviceListItemDeviceWidget* DeviceManagerWidget::RowAt(int index) const {
  QTreeWidgetItem* item = ui_.treeWidget_device->topLevelItem(index);
  // An index out of range gives a null item too, so callers get null rather than a failure.
  if (item == nullptr) return nullptr;
  return dynamic_cast<DeviceListItemDeviceWidget*>(ui_.treeWidget_device->itemWidget(item, 0));
}

int DeviceManagerWidget::RowCount() const { return ui_.treeWidget_device->topLevelItemCount(); }

// Returns a copy of the pointers in tree order, so a caller can reverse or sort without disturbing
// its own walk. The items still belong to the tree.
QList<QTreeWidgetItem*> DeviceManagerWidget::TopLevelItems() const {
  QList<QTreeWidgetItem*> items;
  for (int i = 0; i < ui_.treeWidget_device->topLevelItemCount(); ++i)
    items.append(ui_.treeWidget_device->topLevelItem(i));
  return items;
}

QVector<QPointer<DeviceListItemDeviceWidget>> DeviceManagerWidget::RowsOf(
    const QList<QTreeWidgetItem*>& items) const {
  QVector<QPointer<DeviceListItemDeviceWidget>> rows;
  for (QTreeWidgetItem* item : items) {
    // Child items are skipped, so a selected child row never takes part in a connect, disconnect
    // or visibility action.
    if (item == nullptr || item->parent() != nullptr) continue;
    auto* row = dynamic_cast<DeviceListItemDeviceWidget*>(ui_.treeWidget_device->itemWidget(item, 0));
    if (row != nullptr) rows.append(row);
  }
  return rows;
}

// ---- count line and layout ----

void DeviceManagerWidget::UpdateDeviceCount() {
  int total = 0;
  int connected = 0;
  int child = 0;
  for (QTreeWidgetItem* item : TopLevelItems()) {
    ++total;
    // An item without a row widget still counts in the total, and therefore as disconnected.
    auto* row = dynamic_cast<DeviceListItemDeviceWidget*>(ui_.treeWidget_device->itemWidget(item, 0));
    if (row != nullptr && row->IsConnected()) {
      ++connected;
      // Only children of connected rows are counted. With 3 rows, of which one is connected and
      // has 4 children, the line reads Total: 3, Connected: 1, Disconnected: 2, Child: 4.
      child += item->childCount();
    }
  }
  const int disconnected = total - connected;
  // The radio button, not hub_mode, selects the wording. SwitchMode sets the button back when it
  // refuses a switch, which keeps the two in agreement.
  if (ui_.radioButton_hub->isChecked())
    ui_.label_lidar_count->setText(QStringLiteral("Total: %1, Connected: %2, Disconnected: %3, Child: %4")
                                       .arg(total)
                                       .arg(connected)
                                       .arg(disconnected)
                                       .arg(child));
  else
    ui_.label_lidar_count->setText(
        QStringLiteral("Total: %1, Connected: %2, Disconnected: %3").arg(total).arg(connected).arg(disconnected));
}

void DeviceManagerWidget::MsgLidarChangedHandle(QTreeWidgetItem*) { UpdateDeviceCount(); }

void DeviceManagerWidget::MsgHubChangedHandle(QTreeWidgetItem*) { UpdateDeviceCount(); }

// Shrinks the tree by one pixel and restores it, so that the view lays out its rows again after a
// row has changed its height. The final size is the one it had before.
void DeviceManagerWidget::MsgUpdateTreeItemHandle() {
  const QSize size = ui_.treeWidget_device->size();
  ui_.treeWidget_device->resize(size.width() - 1, size.height() - 1);
  ui_.treeWidget_device->resize(size);
}

// ---- connect and disconnect actions ----

bool DeviceManagerWidget::RefusedDuringPlayback(const QString& title) {
  if (!services_->IsPlaybackRunning()) return false;
  // The box has a single button, so its answer is ignored; the caller must stop when this method
  // returns true.
  ShowPanelBox(title, QStringLiteral("Please stop playback first!"), QMessageBox::Yes);
  return true;
}

// Common end of ConnectRows and DisconnectRows. Both must reach it on every path, since
// update_enable would otherwise stay false and the list would ignore probe updates and mode
// switches from then on.
void DeviceManagerWidget::FinishDeviceAction() {
  if (DeviceManager* manager = services_->devices) manager->NotifyDeviceChangled();
  UpdateDeviceCount();
  update_enable = true;
  services_->RecomputeCurPcl();
}

// Connects the given rows in order, checking the limit before each one because every connect may
// raise the registry's count. Suppose 26 devices are registered, three free rows are given and
// each connect adds one: the first connects without a question, the second finds 27 and asks, and
// after Yes the third goes through unasked.
void DeviceManagerWidget::ConnectRows(const QVector<QPointer<DeviceListItemDeviceWidget>>& rows) {
  update_enable = false;
  bool confirmed = false;
  for (const QPointer<DeviceListItemDeviceWidget>& row : rows) {
    if (RegisteredDeviceCount() >= device_limit && !confirmed) {
      if (hub_mode == 1) {
        ShowPanelBox(QStringLiteral("Error"), QStringLiteral("Cannot connect more than 1 hub!"), QMessageBox::Ok);
        // Leaves the loop rather than the method, so FinishDeviceAction still runs.
        break;
      }
      const int answer = ShowPanelBox(QStringLiteral("Warning"),
                                      QStringLiteral("27 or more devices connected already, still want to connect?"),
                                      QMessageBox::Yes | QMessageBox::No);
      // Rows connected before this answer stay connected; only the rest of the list is dropped.
      if (answer == QMessageBox::No) break;
      // One Yes covers the remaining rows of this action; the next action asks again.
      confirmed = true;
    }
    if (row.isNull()) continue;  // removed while a box or a connect let events run
    // Rows that are already connected are passed over, so connecting all again does not restart
    // them.
    if (!row->IsConnected()) row->ConnectDevice();
  }
  FinishDeviceAction();
}

// Takes the rows in the order given and needs no limit check. Rows that are not connected, or that
// vanished during the walk, are skipped.
void DeviceManagerWidget::DisconnectRows(const QVector<QPointer<DeviceListItemDeviceWidget>>& rows) {
  update_enable = false;
  for (const QPointer<DeviceListItemDeviceWidget>& row : rows) {
    if (row.isNull()) continue;
    if (row->IsConnected()) row->DisconnectDevice();
  }
  FinishDeviceAction();
}

void DeviceManagerWidget::ConnectAllActionHandle() {
  if (RefusedDuringPlayback(QStringLiteral("Warning!"))) return;
  // The rows are collected after the playback check, because its box lets events run that could
  // change the list.
  ConnectRows(RowsOf(TopLevelItems()));
}

void DeviceManagerWidget::ConnectDeviceContextactionHandle() {
  if (RefusedDuringPlayback(QStringLiteral("Warning"))) return;
  ConnectRows(RowsOf(ui_.treeWidget_device->selectedItems()));
}

void DeviceManagerWidget::DisconnectAllAcitonHandle() {
  if (RefusedDuringPlayback(QStringLiteral("Warning!"))) return;
  QList<QTreeWidgetItem*> items = TopLevelItems();
  // Works from the bottom of the list to the top: rows A, B, C are disconnected as C, B, A.
  std::reverse(items.begin(), items.end());
  DisconnectRows(RowsOf(items));
}

void DeviceManagerWidget::DisconnectDeviceContextactionHandle() {
  if (RefusedDuringPlayback(QStringLiteral("Warning!"))) return;
  DisconnectRows(RowsOf(ui_.treeWidget_device->selectedItems()));
}

// ---- context menu ----

void DeviceManagerWidget::ShowDeviceManagerMenuHandle(const QPoint&) {
  if (menu_ != nullptr) {
    // The actions are children of the panel, not of the menu, so deleting the menu leaves them
    // usable for the next one.
    delete menu_;
    menu_ = nullptr;
  }
  const QList<QTreeWidgetItem*> selected = ui_.treeWidget_device->selectedItems();
  if (selected.isEmpty()) return;
  // One child item in the selection is enough to suppress the menu, even when top-level rows are
  // selected as well.
  for (QTreeWidgetItem* item : selected)
    if (item->parent() != nullptr) return;
  menu_ = new QMenu();
  menu_->addAction(connect_action_);
  menu_->addAction(disconnect_action_);
  connect_action_->setEnabled(true);
  disconnect_action_->setEnabled(true);
  // Blocks until the menu closes; a chosen action runs through the connections made in ActionInit.
  // The menu opens at the cursor, so the position passed by the signal is not needed.
  menu_->exec(QCursor::pos());
}

// ---- point visibility ----

void DeviceManagerWidget::SetRowsPclShow(const QList<QTreeWidgetItem*>& items, bool show, bool connected_only) {
  // The toolbar actions pass connected_only as true and reach connected rows only; the context
  // handlers pass false and reach every selected top-level row.
  for (const QPointer<DeviceListItemDeviceWidget>& row : RowsOf(items)) {
    if (row.isNull()) continue;
    if (connected_only && !row->IsConnected()) continue;
    // Each mode has its own row class. A row of the other class fails the cast and is left
    // unchanged.
    if (hub_mode == 1) {
      if (auto* hub = qobject_cast<DeviceListItemHubWidget*>(row.data())) hub->SetPclShowEnable(show);
    } else if (auto* lidar = qobject_cast<DeviceListItemLidarWidget*>(row.data())) {
      lidar->SetPclShowEnable(show);
    }
  }
}

void DeviceManagerWidget::SetAllPclVisibleHandle() { SetRowsPclShow(TopLevelItems(), true, true); }

void DeviceManagerWidget::SetAllPclInvisibleHandle() { SetRowsPclShow(TopLevelItems(), false, true); }

void DeviceManagerWidget::EnablePclContextactionHandle() {
  SetRowsPclShow(ui_.treeWidget_device->selectedItems(), true, false);
}

void DeviceManagerWidget::DisablePclContextactionHandle() {
  SetRowsPclShow(ui_.treeWidget_device->selectedItems(), false, false);
}

// ---- sort ----

void DeviceManagerWidget::SortDevicesActionHandle() {
  const QList<QTreeWidgetItem*> items = TopLevelItems();
  // The tree sorts by item text, but the codes are shown by the row widgets and the items carry no
  // text. Each code is therefore written into its item for the sort only. The comparison is
  // textual, so 10 comes before 9, and an item without a row sorts first.
  for (QTreeWidgetItem* item : items) {
    auto* row = dynamic_cast<DeviceListItemDeviceWidget*>(ui_.treeWidget_device->itemWidget(item, 0));
    item->setText(0, row ? row->DeviceId() : QString());
  }
  ui_.treeWidget_device->sortItems(0, Qt::AscendingOrder);
  // Clears the text again, as it would otherwise be drawn in the same cell as the row widget.
  for (QTreeWidgetItem* item : items) item->setText(0, QString());
}

// ---- mode switch ----

void DeviceManagerWidget::SwitchMode(int mode) {
  // Clicking the button of the current mode changes nothing and keeps the rows.
  if (hub_mode == mode) return;
  const bool refused = RegisteredDeviceCount() > 0;
  if (refused)
    ShowPanelBox(QStringLiteral("Warning!"), QStringLiteral("Please disconnect all devices first!"),
                 QMessageBox::Yes);
  // A click that arrives while a connect or disconnect action walks the rows (its boxes and the rows' event
  // processing let it in) must not take rows out from under that action: it is ignored.
  if (refused || !update_enable) {
    // The click has already moved the radio button, so it is set back to the mode still in force.
    // setChecked does not emit clicked, so this does not call SwitchMode again.
    if (hub_mode == 1)
      ui_.radioButton_hub->setChecked(true);
    else
      ui_.radioButton_lidar->setChecked(true);
    return;
  }
  // Mode and limit change before the rows go, so the next probe update fills the list with devices
  // of the new kind.
  hub_mode = mode;
  device_limit = mode == 1 ? kHubDeviceLimit : kSensorDeviceLimit;
  // Runs from the end, because removing a row shifts the indexes of those after it.
  for (int i = ui_.treeWidget_device->topLevelItemCount() - 1; i >= 0; --i) {
    DeviceListItemDeviceWidget* row = RowAt(i);
    // Connected or locked rows survive the switch, as they do in MsgProbeUpdateHandle.
    if (row != nullptr && (row->IsConnected() || row->IsWidgetLock())) continue;
    RemoveTopLevelRow(i);
  }
  UpdateDeviceCount();
}

void DeviceManagerWidget::on_radioButton_lidar_clicked() { SwitchMode(0); }

void DeviceManagerWidget::on_radioButton_hub_clicked() { SwitchMode(1); }

// ---- list maintenance ----

void DeviceManagerWidget::RemoveTopLevelRow(int index) {
  QTreeWidgetItem* item = ui_.treeWidget_device->topLevelItem(index);
  if (item == nullptr) return;
  // Must be read before the item is taken out, since the tree cannot find the widget of an item it
  // no longer holds.
  QWidget* row = ui_.treeWidget_device->itemWidget(item, 0);
  // Taking the item out releases its row widget from the view (the view schedules its deletion); the row may
  // be the sender of the signal being handled, so it is deleted later rather than at once.
  delete ui_.treeWidget_device->takeTopLevelItem(index);
  if (row != nullptr) row->deleteLater();
}

void DeviceManagerWidget::AddSensorRow(const QString& code, int lidar_type) {
  auto* item = new QTreeWidgetItem();
  item->setData(0, Qt::SizeHintRole, QSize(kRowWidth, kSensorRowHeight));
  // The item has to be in the tree before setItemWidget is called, because the tree finds the cell
  // for the widget through the item's place in it.
  ui_.treeWidget_device->addTopLevelItem(item);
  auto* row = new DeviceListItemLidarWidget(lidar_type, code, item, services_);
  connect(row, &DeviceListItemLidarWidget::MsgUpdte, this, &DeviceManagerWidget::MsgUpdateTreeItemHandle);
  connect(row, &DeviceListItemLidarWidget::MsgLidarChanged, this, &DeviceManagerWidget::MsgLidarChangedHandle);
  // From here the tree owns the row widget, as it already owns the item.
  ui_.treeWidget_device->setItemWidget(item, 0, row);
}

void DeviceManagerWidget::AddHubRow(const QString& code) {
  auto* item = new QTreeWidgetItem();
  item->setData(0, Qt::SizeHintRole, QSize(kRowWidth, kHubRowHeight));
  ui_.treeWidget_device->addTopLevelItem(item);
  // Unlike a sensor row, a hub row also receives the tree that holds it.
  auto* row = new DeviceListItemHubWidget(kLidarTypeHub, code, item, ui_.treeWidget_device, services_);
  connect(row, &DeviceListItemHubWidget::MsgHubChanged, this, &DeviceManagerWidget::MsgHubChangedHandle);
  connect(row, &DeviceListItemHubWidget::MsgUpdate, this, &DeviceManagerWidget::MsgUpdateTreeItemHandle);
  ui_.treeWidget_device->setItemWidget(item, 0, row);
}

// Matches the rows to the prober's list in two passes: the first removes rows, the second adds
// missing ones. With a free row A, a connected row B and a probe list of B and C, A is removed, B
// is kept and C gets a new row if its kind fits the mode.
void DeviceManagerWidget::MsgProbeUpdateHandle() {
  // An update that arrives during a connect or disconnect walk is dropped; a later one compares
  // the whole list again.
  if (!update_enable) return;
  QVector<QString> probe_list;
  if (prober_ != nullptr) prober_->GetProbeDeviceList(probe_list);
  // Codes that already have a row after the first pass; the second pass adds no row for them.
  QVector<QString> kept;

  for (int i = ui_.treeWidget_device->topLevelItemCount() - 1; i >= 0; --i) {
    DeviceListItemDeviceWidget* row = RowAt(i);
    if (row == nullptr) {
      RemoveTopLevelRow(i);
      continue;
    }
    const QString code = row->DeviceId();
    // A held row is never removed here, even when its device is no longer reported.
    const bool held = row->IsConnected() || row->IsWidgetLock();
    if (!probe_list.contains(code)) {
      if (held)
        kept.append(code);
      else
        RemoveTopLevelRow(i);
    } else if (!kept.contains(code)) {
      // A device seen again keeps its row, also one whose heartbeat was lost: that row shows the loss and is
      // where the user reconnects it (switch off, switch on), instead of a second row with the same code.
      kept.append(code);
    } else if (!held) {
      // A second row with a code already kept goes unless it is held. The walk starts at the
      // bottom, so the lowest of several free rows with one code is the one that stays.
      RemoveTopLevelRow(i);
    }
  }

  for (const QString& code : probe_list) {
    if (kept.contains(code)) continue;
    DeviceProbeDetail detail;
    uint32_t kind = kDeviceKindUnsupported;
    // If the prober returns less than 1, the kind stays unsupported and the device gets no row
    // this time.
    if (prober_->GetProbeDeviceDetail(code, detail) >= 1) kind = detail.device_kind;
    // A device of the other kind is passed over, so hubs do not appear in sensor mode nor sensors
    // in hub mode.
    if (kind == kDeviceKindLidar && hub_mode == 0)
      AddSensorRow(code, static_cast<int>(detail.lidar_type));
    else if (kind == kDeviceKindHub && hub_mode == 1)
      AddHubRow(code);
  }
  UpdateDeviceCount();
}

void DeviceManagerWidget::MsgHubLidarChangedHandle() {
  DeviceManager* manager = services_->devices;
  for (QTreeWidgetItem* item : TopLevelItems()) {
    auto* row = dynamic_cast<DeviceListItemDeviceWidget*>(ui_.treeWidget_device->itemWidget(item, 0));
    // A hub's sensors show under it: a first set of child rows opens the hub's item, later rebuilds keep the
    // user's choice.
    const bool expanded = item->childCount() == 0 || item->isExpanded();
    // The expanded state is read before this loop, because with the children gone childCount would
    // be 0 and the hub would open every time.
    for (int c = item->childCount() - 1; c >= 0; --c) {
      QTreeWidgetItem* child = item->child(c);
      QWidget* child_row = ui_.treeWidget_device->itemWidget(child, 0);
      delete item->takeChild(c);
      if (child_row != nullptr) child_row->deleteLater();
    }
    // Checked only after the old children are removed, so a row whose hub has left the registry
    // ends up without children.
    if (row == nullptr || manager == nullptr) continue;
    DeviceHub* hub = manager->GetHubPtr(row->DeviceId());
    if (hub == nullptr) continue;
    QMap<QString, DeviceHub::ChildLidarStatusDetail> table;
    hub->GetChildLidarDetail(table);
    // The map iterates in key order, so the children of a hub keep the same order from one rebuild
    // to the next.
    for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
      // Passing the parent item puts the child into the tree at once, which setItemWidget below
      // needs.
      auto* child_item = new QTreeWidgetItem(item);
      child_item->setData(0, Qt::SizeHintRole, QSize(kRowWidth, kChildRowHeight));
      auto* child_row = new DeviceListItemChildLidarWidget(row->DeviceId(), it.key(), child_item, services_);
      ui_.treeWidget_device->setItemWidget(child_item, 0, child_row);
      connect(child_row, &DeviceListItemChildLidarWidget::MsgItemResize, this,
              &DeviceManagerWidget::MsgUpdateTreeItemHandle);
      // Comes after the connect, so a resize signal raised while expanding reaches the panel.
      child_row->Expand();
    }
    item->setExpanded(expanded);
  }
  UpdateDeviceCount();
  MsgUpdateTreeItemHandle();
}
