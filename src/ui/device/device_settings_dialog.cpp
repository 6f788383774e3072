/*
 * Shows the registered devices in a tree and one settings page per device in a stack beside it. A
 * registry signal or RefreshDevice leads to UpdateCurDevice, which rebuilds the tree, retires
 * pages of devices that are gone and selects the remembered device again. Selecting an item, by
 * click or by code, ends in the item-clicked handler, which finds the model code, creates the page
 * on first use and keeps it in page_map. On opening, the dialog grows to fit the current page
 * within the screen.
 */
#include "device_settings_dialog.h"

#include <QGuiApplication>
#include <QLayout>
#include <QMap>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTreeWidget>

#include "base/prompts/plain_text.h"
#include "device/device_base.h"
#include "device/device_hub.h"
#include "device/device_manager.h"
#include "sensor_settings_pages.h"
#include "settings_widget_hub.h"
#include "ui_device_settings_dialog.h"

// A QObject, so that it can be the receiver of the connections made by the dialog; they end when
// it is destroyed.
class DeviceSettingsDialog::Internal : public QObject {
 public:
  Internal(DeviceSettingsDialog* dialog, const SettingsDeviceSources& sources)
      : dialog_(dialog), sources_(sources), manager_(sources.devices) {}

  void UpdateCurDevice();
  void MsgLidarChangedHandle() { UpdateCurDevice(); }
  void on_treeWidget_device_list_itemClicked(QTreeWidgetItem* item, int column);

  DeviceSettingsDialog* dialog_;
  const SettingsDeviceSources sources_;
  DeviceManager* manager_ = nullptr;
  Ui::device_setting_dialog ui_;
  QWidget* placeholder_ = nullptr;
  // Pages by device code, created on first selection and used again later. The placeholder is
  // never in here.
  QMap<QString, SettingsWidget*> page_map;
  // Code of the page activated last. Its page may have been retired since, so look it up in
  // page_map before use.
  QString current_code;

 private:
  // The code of a tree item, kept beside the text it shows.
  static QString CodeOf(const QTreeWidgetItem* item) { return item->data(0, Qt::UserRole).toString(); }
  // An item showing `text` for the device `code`.
  template <class Parent>
  static QTreeWidgetItem* CodeItem(Parent* parent, const QString& code, const QString& text) {
    auto* item = new QTreeWidgetItem(parent, QStringList{text});
    item->setData(0, Qt::UserRole, code);
    return item;
  }
  void Select(QTreeWidgetItem* item);
  void ShowPlaceholder() { ui_.stackedWidget->setCurrentWidget(placeholder_); }
};

DeviceSettingsDialog::DeviceSettingsDialog(const SettingsDeviceSources& sources)
    : QDialog(nullptr), internal_(new Internal(this, sources)) {
  if (internal_->manager_ != nullptr)
    connect(internal_->manager_, &DeviceManager::MsgLidarChanged, internal_.get(), &Internal::MsgLidarChangedHandle);
  if (objectName().isEmpty()) setObjectName(QStringLiteral("device_setting_dialog"));
  internal_->ui_.setupUi(this);
  QTreeWidget* tree = internal_->ui_.treeWidget_device_list;
  tree->setColumnCount(1);
  tree->setHeaderLabels(QStringList{QStringLiteral("Device sn code")});
  connect(tree, &QTreeWidget::itemClicked, internal_.get(), &Internal::on_treeWidget_device_list_itemClicked);
  // The page the form shows at first serves as the placeholder, so this must run before other
  // pages are added and shown.
  internal_->placeholder_ = internal_->ui_.stackedWidget->currentWidget();
}

DeviceSettingsDialog::~DeviceSettingsDialog() = default;

void DeviceSettingsDialog::setVisible(bool visible) {
  // The size is worked out only when a hidden dialog is opened; a dialog already visible keeps the
  // size the user gave it.
  if (visible && !isVisible()) {
    QStackedWidget* pages = internal_->ui_.stackedWidget;
    if (layout()) layout()->activate();  // the page's room at the window's present size
    QSize want = size();
    if (QWidget* page = pages->currentWidget()) {
      // A page holds its form in a scroll area: the form's own size is what showing it whole takes.
      QSize page_want = page->sizeHint();
      if (auto* area = page->findChild<QScrollArea*>())
        if (area->widget()) page_want = area->widget()->sizeHint() + QSize(2, 2) * area->frameWidth();
      // Adds what the page lacks to the window's size and never shrinks it. With a window of
      // 600x400, a page area of 400x380 and a form that needs 500x700, the result is 700x720.
      want = want.expandedTo(size() + page_want - pages->size());
    }
    // The screen's free area less the window manager's frame (known from the main window when the dialog has
    // not been shown yet).
    const QWidget* framed = parentWidget() ? parentWidget()->window() : this;
    const QSize frame = framed->frameGeometry().size() - framed->geometry().size();
    const QScreen* screen = framed->screen() ? framed->screen() : QGuiApplication::primaryScreen();
    // The limit comes last, so the screen wins over the page's wish and the form scrolls if it
    // does not fit.
    if (screen) want = want.boundedTo(screen->availableGeometry().size() - frame);
    resize(want);
  }
  QDialog::setVisible(visible);
}

void DeviceSettingsDialog::RefreshDevice() { internal_->UpdateCurDevice(); }

QTreeWidget* DeviceSettingsDialog::DeviceTree() const { return internal_->ui_.treeWidget_device_list; }

QStackedWidget* DeviceSettingsDialog::Pages() const { return internal_->ui_.stackedWidget; }

SettingsWidget* DeviceSettingsDialog::PageOf(const QString& code) const { return internal_->page_map.value(code); }

QString DeviceSettingsDialog::CurrentCode() const { return internal_->current_code; }

// Returns a new page without a parent, or null for a model code that has no page. The caller must
// take ownership.
SettingsWidget* DeviceSettingsDialog::CreateSettingsPage(uint32_t model_code, const QString& code,
                                                        const SettingsDeviceSources& sources) {
  switch (model_code) {
    case kLidarTypeHub:
    case kLidarTypeHub2: return new SettingsWidgetHub(code, sources);
    case kLidarTypeCorra: return new SettingsWidgetCorra(code, sources);
    case kLidarTypeDravo: return new SettingsWidgetDravo(code, sources);
    case kLidarTypeEssal:
    case kLidarTypeFennet: return new SettingsWidgetStdLidar(code, sources);
    case kLidarTypeBelto: return new SettingsWidgetBelto(code, sources);
    case kLidarTypeMyrt: return new SettingsWidgetBeltopro(code, sources);
    default: return nullptr;
  }
}

// Rebuilds the whole tree from the registry. Without a registry the list is empty, so the tree is
// cleared and every page is retired.
void DeviceSettingsDialog::Internal::UpdateCurDevice() {
  QTreeWidget* tree = ui_.treeWidget_device_list;
  // Read before clear, which deletes the items along with the codes they carry.
  const QString remembered = tree->currentItem() ? CodeOf(tree->currentItem()) : QString();
  QList<QString> codes;
  if (manager_ != nullptr) manager_->GetDeviceList(codes);
  tree->clear();
  // Collects each code put into the tree, attached sensors included; pages whose code is missing
  // here are retired below.
  QStringList live;
  for (const QString& code : codes) {
    DeviceBase* device = manager_->GetDevicePtr(code);
    if (device == nullptr) continue;
    if (device->device_kind_ == kDeviceKindHub) {
      const QString& hub_code = device->info_.registered_code;
      QTreeWidgetItem* item = CodeItem(tree, hub_code, plain_text::Shown(hub_code));
      live << hub_code;
      if (DeviceHub* hub = manager_->GetHubPtr(code)) {
        QMap<QString, DeviceHub::ChildLidarStatusDetail> children;
        hub->GetChildLidarDetail(children);
        for (auto it = children.constBegin(); it != children.constEnd(); ++it) {
          // The slot is added to the text only, so a sensor X in slot 2 reads X (slot:2) while
          // CodeOf still gives X.
          CodeItem(item, it.key(), QStringLiteral("%1 (slot:%2)").arg(plain_text::Shown(it.key())).arg(it->slot));
          live << it.key();
        }
      }
    } else if (device->device_kind_ == kDeviceKindLidar) {
      const QString& lidar_code = device->info_.registered_code;
      CodeItem(tree, lidar_code, plain_text::Shown(lidar_code));
      live << lidar_code;
    }
  }
  // Pages of devices that left the tree go; a page that is running one of its handlers goes once that ends.
  for (const QString& code : page_map.keys()) {
    if (live.contains(code)) continue;
    SettingsWidget* page = page_map.take(code);
    // removeWidget takes the page out of the stack without deleting it; its end is left to Retire.
    ui_.stackedWidget->removeWidget(page);
    page->Retire();
  }
  // The remembered code is looked for among children as well as top-level items. Only when nothing
  // was selected before does the first device get selected.
  if (!remembered.isEmpty()) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
      QTreeWidgetItem* top = tree->topLevelItem(i);
      for (int c = 0; c < top->childCount(); ++c)
        if (CodeOf(top->child(c)) == remembered) Select(top->child(c));
      if (CodeOf(top) == remembered) Select(top);
    }
    tree->expandAll();
  } else if (tree->topLevelItemCount() > 0) {
    Select(tree->topLevelItem(0));
    tree->expandAll();
  }
}

void DeviceSettingsDialog::Internal::Select(QTreeWidgetItem* item) {
  item->setSelected(true);
  ui_.treeWidget_device_list->setCurrentItem(item);
  // Setting the current item does not emit itemClicked, so the handler is called directly to bring
  // up the page.
  on_treeWidget_device_list_itemClicked(item, 0);
}

void DeviceSettingsDialog::Internal::on_treeWidget_device_list_itemClicked(QTreeWidgetItem* item, int) {
  if (item == nullptr || manager_ == nullptr) return;
  const QString code = CodeOf(item);
  uint32_t model_code = kLidarTypeInvalid;
  // An attached sensor is looked up in its hub's table, a top-level device in the registry; both
  // give the model code that chooses the page class.
  if (item->parent() != nullptr) {
    DeviceHub* hub = manager_->GetHubPtr(CodeOf(item->parent()));
    if (hub == nullptr) return ShowPlaceholder();
    QMap<QString, DeviceHub::ChildLidarStatusDetail> children;
    hub->GetChildLidarDetail(children);
    auto it = children.constFind(code);
    if (it == children.constEnd()) return ShowPlaceholder();
    model_code = uint32_t(it->lidar_type);
  } else {
    // A code that is no longer registered (between a disconnect and the rebuild that follows it) shows the
    // placeholder, as an attached sensor in the like case does.
    DeviceBase* device = manager_->GetDevicePtr(code);
    if (device == nullptr) return ShowPlaceholder();
    model_code = uint32_t(device->lidar_type_);
  }
  SettingsWidget* page = page_map.value(code);
  // A model code without a page class shows the placeholder and activates nothing.
  if (page == nullptr && (page = DeviceSettingsDialog::CreateSettingsPage(model_code, code, sources_)) == nullptr)
    return ShowPlaceholder();
  // Runs only once a page is certain to be shown, so a failed lookup leaves the previous page
  // active. On a rebuild the previous page can be the same one, which is then deactivated and
  // activated again.
  if (SettingsWidget* previous = page_map.value(current_code)) previous->Deactive();
  // A new page enters the stack and the map together, and UpdateCurDevice removes it from both.
  if (!page_map.contains(code)) {
    ui_.stackedWidget->addWidget(page);
    page_map.insert(code, page);
  }
  ui_.stackedWidget->setCurrentWidget(page);
  page->Active();
  // Placeholder paths return earlier, so this still names the last activated page after them.
  current_code = code;
}
