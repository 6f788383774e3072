/*
 * Lets the user choose firmware files and devices, starts the updates and blocks a second start
 * until the followed ones have ended. A file that passes its check is recorded twice: its path
 * goes into the line edit, which the check before a start reads, and to the module. RefreshDevice
 * brings the rows in line with the registry when that reports a change or the mode changes.
 * Starting hands the ticked codes to the module and sets unfinished_; a row that finishes, or is
 * removed while polling, lowers it, and at zero the mode box and the start button are enabled
 * again.
 */
#include "update_firmware_window.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QListWidget>
#include <QPushButton>

#include "base/prompts/plain_text.h"
#include "base/prompts/user_prompts.h"
#include "device/device_base.h"
#include "device/device_hub.h"
#include "device/device_manager.h"
#include "firmware/firmware_file_check.h"
#include "ui_update_firmware_window.h"
#include "update_firmware_list_item_widget.h"
#include "firmware/update_firmware_module.h"

namespace {
const char kComboStyle[] =
    "QComboBox { border: 1px solid gray; border-radius: 1px; padding: 1px 2px 1px 2px; min-width: 4em;"
    " font-family: \"Microsoft YaHei\"; }"
    "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: top right; width: 20px;"
    " border-left-width: 0px; }"
    "QComboBox::down-arrow { image: url(:/ORQ View Resource/combobox-down-arrow2.png); }";
}  // namespace

// Holds the form and the handlers of the window as a QObject of its own, so its connections end
// when it is deleted. It has no QObject parent; the window's destructor deletes it. The registry
// and module pointers are borrowed and may be null, so they are tested before they are used here.
class UpdateFirmwareWindow::Internal : public QObject {
 public:
  // A picker: its button, line edit, dialog caption, check and the model code it records.
  struct Picker {
    QPushButton* button;
    QLineEdit* line_edit;
    // Only the pointer is kept, so the text must outlive the pickers; the literals in Build do.
    const char* caption;
    int classic_type;  // 0: SDK firmware file
    LidarType model;
  };

  Internal(UpdateFirmwareWindow* window, DeviceManager* devices, UpdateFirmwareModule* module)
      : window_(window), devices_(devices), module_(module) {}

  void Build();
  void RefreshDevice();
  int CheckFirmwareValiable(const QString& path, const firmware_check::ClassicFirmwareType& type) const {
    return firmware_check::CheckClassicFirmwareFile(path, type);
  }
  int CheckFirmwareEnough();
  void Pick(const Picker& p);
  void on_pushButton_start_update_clicked();
  void on_checkBox_select_all_clicked(bool checked);
  // Select All shows whether every row is ticked (a list without rows counts as all ticked).
  void FollowRows();
  void on_pushButton_download_firmware_clicked();
  void MsgDeviceChangedHandle() { RefreshDevice(); }
  // A modal box without parent with a single Yes button.
  static void Tell(QMessageBox::Icon icon, const QString& title, const QString& text) {
    UserPrompts::Current()->Message(nullptr, icon, title, text);
  }
  void ComboBoxUpdateMocdeCurrentIndexChanged(int) { RefreshDevice(); }
  void MsgDeviceUpdateFinishedHandle();
  void SetIdle(bool idle);
  // Null when the item carries no widget or one of another class, so callers test the result
  // before using it.
  UpdateFirmwareListItem* RowAt(int i) const {
    return qobject_cast<UpdateFirmwareListItem*>(ui_.listWidget->itemWidget(ui_.listWidget->item(i)));
  }

  UpdateFirmwareWindow* window_;
  // The widgets it points to belong to the window, not to this object.
  Ui_update_firmware_window ui_;
  DeviceManager* devices_;
  UpdateFirmwareModule* module_;
  // Started updates whose end has not been counted yet; it is set by the start button and taken
  // down by MsgDeviceUpdateFinishedHandle.
  int unfinished_ = 0;
  bool setting_rows_ = false;  // Select All is ticking or unticking the rows
  QUrl download_url_;
  Dialogs dialogs_;
  QList<Picker> pickers_;
};

UpdateFirmwareWindow::UpdateFirmwareWindow(DeviceManager* devices, UpdateFirmwareModule* module, QWidget* parent)
    : QMainWindow(parent), internal_(new Internal(this, devices, module)) {
  internal_->Build();
}

// Runs before the base class deletes the child widgets, so none of their signals can reach a
// deleted Internal.
UpdateFirmwareWindow::~UpdateFirmwareWindow() { delete internal_; }

void UpdateFirmwareWindow::Internal::Build() {
  dialogs_.open_url = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  if (devices_ != nullptr)
    connect(devices_, &DeviceManager::MsgDeviceChanged, this, &Internal::MsgDeviceChangedHandle);
  ui_.setupUi(window_);
  // RefreshDevice takes index 0 as sensors and anything else as hubs, so the order of these two
  // lines matters. They are added before currentIndexChanged is connected below: the first item
  // moves the index from -1 to 0 and would otherwise set off a refresh in the middle of Build.
  ui_.comboBox_update_mode->addItem(QStringLiteral("Upgrade LiDAR"));
  ui_.comboBox_update_mode->addItem(QStringLiteral("Upgrade Hub"));
  ui_.comboBox_update_mode->setStyleSheet(QString::fromLatin1(kComboStyle));
  pickers_ = {
      {ui_.pushButton_brown_vf_firmware_path, ui_.lineEdit_vf_firmware_path, "CORRA Firmware File",
       firmware_check::kClassicCorra, kLidarTypeCorra},
      {ui_.pushButton_brown_vt_firmware_path, ui_.lineEdit_vt_firmware_path, "ESSAL Firmware File",
       firmware_check::kClassicEssal, kLidarTypeEssal},
      {ui_.pushButton_brown_bf_firmware_path, ui_.lineEdit_bf_firmware_path, "DRAVO Firmware File",
       firmware_check::kClassicDravo, kLidarTypeDravo},
      {ui_.pushButton_brown_hub_firmware_path, ui_.lineEdit_hub_firmware_path, "HUB Firmware File",
       firmware_check::kClassicHub, kLidarTypeHub},
      {ui_.pushButton_brown_belto_fw_path, ui_.lineEdit_belto_fw_path, "Belto Firmware File", 0, kLidarTypeBelto},
      {ui_.pushButton_brown_beltopro_fw_path, ui_.lineEdit_beltopro_fw_path, "MYRT Firmware File", 0,
       kLidarTypeMyrt},
  };
  connect(ui_.pushButton_start_update, &QPushButton::clicked, this, &Internal::on_pushButton_start_update_clicked);
  for (const Picker& p : pickers_) {
    // The picker is copied into the lambda, so the handler does not depend on pickers_ staying
    // unchanged.
    connect(p.button, &QPushButton::clicked, this, [this, p] { Pick(p); });
    // The path is not typed: it comes from the file dialog behind "...", which checks the file.
    p.line_edit->setPlaceholderText(QStringLiteral("Press \"...\" to choose the firmware file"));
    p.line_edit->setToolTip(QStringLiteral("The firmware file is chosen with the \"...\" button beside it."));
    p.button->setToolTip(QStringLiteral("Choose the firmware file"));
  }
  connect(ui_.checkBox_select_all, &QCheckBox::clicked, this, &Internal::on_checkBox_select_all_clicked);
  connect(ui_.pushButton_download_firmware, &QPushButton::clicked, this,
          &Internal::on_pushButton_download_firmware_clicked);
  connect(ui_.comboBox_update_mode, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &Internal::ComboBoxUpdateMocdeCurrentIndexChanged);
}

void UpdateFirmwareWindow::RefreshDevice() { internal_->RefreshDevice(); }

// Changes only what differs: rows whose code is still wanted stay, with their tick and their
// running poll, the others are removed, and new codes get a row. A sensor behind a hub is listed
// beside the directly connected ones. Without a registry both lists are empty and all rows go.
void UpdateFirmwareWindow::Internal::RefreshDevice() {
  QStringList sensors;
  QStringList hubs;
  if (devices_ != nullptr) {
    QList<QString> codes;
    devices_->GetDeviceList(codes);
    for (const QString& code : codes) {
      DeviceBase* d = devices_->GetDevicePtr(code);
      if (d == nullptr) continue;
      if (d->lidar_type_ == kLidarTypeHub || d->lidar_type_ == kLidarTypeHub2) {
        hubs.append(code);
        QMap<QString, DeviceHub::ChildLidarStatusDetail> children;
        if (DeviceHub* hub = devices_->GetHubPtr(code)) hub->GetChildLidarDetail(children);
        sensors.append(children.keys());
      } else if (d->lidar_type_ != int32_t(kLidarTypeInvalid)) {
        sensors.append(code);
      }
    }
  }
  const QStringList wanted = ui_.comboBox_update_mode->currentIndex() == 0 ? sensors : hubs;
  QStringList kept;
  // Backwards, because taking item i moves the later ones up; going forwards would skip the row
  // after each one removed.
  for (int i = ui_.listWidget->count() - 1; i >= 0; --i) {
    UpdateFirmwareListItem* row = RowAt(i);
    if (row != nullptr && wanted.contains(row->Code())) {
      kept.append(row->Code());
      continue;
    }
    // A row whose update is still followed counts as finished when it goes, so the window does not wait for
    // it for ever.
    const bool was_polling = row != nullptr && row->IsPolling();
    // takeItem gives the item up to the caller, so the item and its row are both deleted by hand.
    // Whether the row was polling had to be read before this, since a deleted row can no longer be
    // asked or report its own end.
    QListWidgetItem* item = ui_.listWidget->takeItem(i);
    delete row;
    delete item;
    if (was_polling) MsgDeviceUpdateFinishedHandle();
  }
  for (const QString& code : wanted) {
    if (kept.contains(code)) continue;
    auto* item = new QListWidgetItem();
    item->setSizeHint(QSize(180, 55));
    // The item has to be in the list before a widget can be set on it.
    ui_.listWidget->addItem(item);
    auto* row = new UpdateFirmwareListItem(code, devices_, module_);
    ui_.listWidget->setItemWidget(item, row);
    connect(row, &UpdateFirmwareListItem::MsgUpdateFinished, this, &Internal::MsgDeviceUpdateFinishedHandle);
    connect(row->Form()->checkBox_is_update, &QCheckBox::toggled, this, &Internal::FollowRows);
  }
  // The text serves only as the sort key, since QListWidget orders items by text and does not look
  // into the row widget. It is cleared after the sort so that it is not painted beneath the row.
  // The order is that of strings: "A10" comes before "A9".
  for (int i = 0; i < ui_.listWidget->count(); ++i)
    if (UpdateFirmwareListItem* row = RowAt(i)) ui_.listWidget->item(i)->setText(row->Code());
  ui_.listWidget->sortItems(Qt::AscendingOrder);
  for (int i = 0; i < ui_.listWidget->count(); ++i) ui_.listWidget->item(i)->setText(QString());
  FollowRows();
}

// Stops at the first unticked row: with ticks on, off, on, the third is not asked and Select All
// is cleared. It does nothing while Select All itself is setting the rows.
void UpdateFirmwareWindow::Internal::FollowRows() {
  if (setting_rows_) return;
  bool all = true;
  for (int i = 0; i < ui_.listWidget->count() && all; ++i)
    if (UpdateFirmwareListItem* row = RowAt(i)) all = row->IsUpdateChecked();
  ui_.checkBox_select_all->setChecked(all);  // no click: the rows stay as they are
}

int UpdateFirmwareWindow::UpdateDeviceInfo() {
  const QList<UpdateFirmwareListItem*> rows = Rows();
  for (UpdateFirmwareListItem* row : rows) row->UpdateInfo();
  return rows.size();
}

// A cancelled dialog or a rejected file leaves the earlier choice as it was, in the line edit and
// in the module alike. The two checks report differently: the classic one passes with a result of
// 0 or more, the SDK one gives a yes or no and takes the model as well.
void UpdateFirmwareWindow::Internal::Pick(const Picker& p) {
  const QString path =
      UserPrompts::Current()->OpenFileName(window_, QString::fromLatin1(p.caption), QString(), QString());
  if (path.isEmpty()) return;
  const bool ok = p.classic_type != 0
                      ? CheckFirmwareValiable(path, firmware_check::ClassicFirmwareType(p.classic_type)) >= 0
                      : firmware_check::CheckSdkFirmwareFile(path, p.model);
  if (!ok) {
    Tell(QMessageBox::Critical, QStringLiteral("Error!"), QStringLiteral("Invalid firmware!"));
    return;
  }
  p.line_edit->setText(path);
  if (module_ != nullptr) module_->SetFirmwareFile(p.model, path);
}

// Returns 1 when the model of each ticked row has a file chosen, and -1 after telling the user
// about the first one that has not; later rows are then not looked at. With nothing ticked it also
// returns 1, and the caller deals with the empty selection. Only the presence of a path is tested,
// as Pick has already checked the file.
int UpdateFirmwareWindow::Internal::CheckFirmwareEnough() {
  for (int i = 0; i < ui_.listWidget->count(); ++i) {
    UpdateFirmwareListItem* row = RowAt(i);
    if (row == nullptr || !row->IsUpdateChecked()) continue;
    QLineEdit* edit = nullptr;
    QString name;
    // A model code without a case leaves edit null, which stops the start for the whole selection,
    // not just for that device.
    switch (row->LidarType()) {
      case 0: edit = ui_.lineEdit_hub_firmware_path, name = QStringLiteral("Hub"); break;
      case 1: edit = ui_.lineEdit_vf_firmware_path, name = QStringLiteral("Corra"); break;
      case 2: edit = ui_.lineEdit_bf_firmware_path, name = QStringLiteral("Dravo"); break;
      case 3: edit = ui_.lineEdit_vt_firmware_path, name = QStringLiteral("Essal"); break;
      case 6: edit = ui_.lineEdit_belto_fw_path, name = QStringLiteral("Belto"); break;
      case 7: edit = ui_.lineEdit_beltopro_fw_path, name = QStringLiteral("Myrt"); break;
      default: break;
    }
    if (edit == nullptr) {
      Tell(QMessageBox::Critical, QStringLiteral("Error!"), QStringLiteral("Abnormal devices have been detected!"));
      return -1;
    }
    if (edit->text().isEmpty()) {
      Tell(QMessageBox::Critical, QStringLiteral("Error!"),
           QStringLiteral("A %1(%2) has been detected, but no corresponding firmware is selected!")
               .arg(name, plain_text::Shown(row->Code())));
      return -1;
    }
  }
  return 1;
}

void UpdateFirmwareWindow::Internal::on_pushButton_start_update_clicked() {
  if (CheckFirmwareEnough() < 0) return;
  QStringList codes;
  for (int i = 0; i < ui_.listWidget->count(); ++i) {
    UpdateFirmwareListItem* row = RowAt(i);
    if (row == nullptr || !row->IsUpdateChecked()) continue;
    codes.append(row->Code());
    row->StartUpdate();
  }
  // Without a ticked row the loop above has started no row, so returning here leaves nothing to
  // undo.
  if (codes.isEmpty()) {
    Tell(QMessageBox::Warning, QStringLiteral("Warning!"), QStringLiteral("No chosen device to upgrade!"));
    return;
  }
  if (module_ != nullptr) module_->UpgradeFirmware(codes);
  // One finish is expected per chosen device: three codes give 3, and the third finish enables the
  // controls again.
  unfinished_ = codes.size();
  SetIdle(false);
}

// Serves both a row's own report and a polling row removed by RefreshDevice. A report with nothing
// outstanding is dropped, so the count cannot go below zero, and the controls are enabled at the
// step from 1 to 0.
void UpdateFirmwareWindow::Internal::MsgDeviceUpdateFinishedHandle() {
  if (unfinished_ <= 0) return;
  --unfinished_;
  if (unfinished_ == 0) SetIdle(true);
}

// The mode box is locked together with the start button because changing the mode would make
// RefreshDevice remove the rows being followed and count them as finished early.
void UpdateFirmwareWindow::Internal::SetIdle(bool idle) {
  ui_.comboBox_update_mode->setEnabled(idle);
  ui_.pushButton_start_update->setEnabled(idle);
}

// Each row's toggled signal calls FollowRows. Without the flag, ticking the first of three
// unticked rows would find the others still unticked and clear Select All in mid-loop, so the rows
// are followed once, after the last.
void UpdateFirmwareWindow::Internal::on_checkBox_select_all_clicked(bool checked) {
  setting_rows_ = true;
  for (int i = 0; i < ui_.listWidget->count(); ++i)
    if (UpdateFirmwareListItem* row = RowAt(i)) row->SetUpdateChecked(checked);
  setting_rows_ = false;
  FollowRows();  // a row under way keeps its tick
}

// Only an https address is opened; an empty one or another scheme, such as http, gets the warning.
// The opener is called through dialogs_, so a replacement set through GetDialogs takes effect.
void UpdateFirmwareWindow::Internal::on_pushButton_download_firmware_clicked() {
  if (download_url_.isEmpty() || download_url_.scheme() != QLatin1String("https")) {
    Tell(QMessageBox::Warning, QStringLiteral("Warning!"),
         QStringLiteral("No firmware download page is set (an https address in the configuration)."));
    return;
  }
  dialogs_.open_url(download_url_);
}

void UpdateFirmwareWindow::SetDownloadUrl(const QUrl& url) { internal_->download_url_ = url; }

UpdateFirmwareWindow::Dialogs& UpdateFirmwareWindow::GetDialogs() { return internal_->dialogs_; }

Ui_update_firmware_window* UpdateFirmwareWindow::Form() { return &internal_->ui_; }

// Items without a row widget are left out, so an index in the result need not be the index in the
// list widget.
QList<UpdateFirmwareListItem*> UpdateFirmwareWindow::Rows() const {
  QList<UpdateFirmwareListItem*> rows;
  for (int i = 0; i < internal_->ui_.listWidget->count(); ++i)
    if (UpdateFirmwareListItem* row = internal_->RowAt(i)) rows.append(row);
  return rows;
}

int UpdateFirmwareWindow::UnfinishedCount() const { return internal_->unfinished_; }
