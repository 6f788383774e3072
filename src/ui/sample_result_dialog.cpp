/*
 * Works out why sampling could not start and shows it. The window passes the refused codes to
 * SetFailedDeviceList, which composes the report at once through a SampleResultSource and stores
 * it as plain text. The detail button only shows or hides that stored text, so it keeps describing
 * the devices as they were at that call. The registry source looks each device up by code at each
 * read and copies its fields out, so the report holds no device pointers.
 */
#include "sample_result_dialog.h"

#include <QIcon>
#include <QTextEdit>

#include "base/count_text.h"
#include "base/device_defs.h"
#include "base/prompts/plain_text.h"
#include "device/device_hub.h"
#include "device/device_lidar.h"
#include "device/device_manager.h"
#include "ui_sample_result_dialog.h"

namespace {
// Starts with its own line end, so a blank line separates it from a last device line that has
// already ended.
const char kSampleResultClosing[] = "\r\nFor more detail about Error Code, please refer to SDK Communication Protocol.";

// "The following 2 devices have failed ...", "The following 1 device has failed ...".
QString FailedHead(int count) {
  return QString("The following %1 failed to start sampling:\r\n").arg(CountText(count, "device has", "devices have"));
}

// Eight hex digits padded with zeros, letters in lower case: 0x1A2B gives "00001a2b".
QString SampleResultStatusWord(uint32_t word) { return QString("%1").arg(word, 8, 16, QChar('0')); }

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Registry source

RegistrySampleResultSource::RegistrySampleResultSource(DeviceManager* devices, HubStateReader hub_reader)
    : devices_(devices), hub_reader_(std::move(hub_reader)) {}

// devices_ is a QPointer and turns null when the registry is destroyed; the list is then empty.
QList<QString> RegistrySampleResultSource::ConnectedDevices() const {
  QList<QString> codes;
  if (DeviceManager* registry = devices_.data()) registry->GetDeviceList(codes);
  return codes;
}

bool RegistrySampleResultSource::IsHub(const QString& code) const {
  DeviceManager* registry = devices_.data();
  if (!registry) return false;
  // Either sign is enough: a hub object in the registry, or the hub device type alone. The second
  // lets ReadHub reach hub_reader_ for a hub that has no object here.
  return registry->GetHubPtr(code) != nullptr || registry->DeviceType(code) == int(kDeviceKindHub);
}

// Copies the three fields the report needs; `out` is left untouched when the code has no lidar
// object.
bool RegistrySampleResultSource::ReadLidar(const QString& code, SampleDeviceState& out) const {
  DeviceManager* registry = devices_.data();
  DeviceLidar* lidar = registry ? registry->GetLidarPtr(code) : nullptr;
  if (!lidar) return false;
  out.state = lidar->state_;
  out.work_state = lidar->work_state_;
  out.status_word = lidar->status_word_;
  return true;
}

bool RegistrySampleResultSource::ReadHub(const QString& code, SampleHubState& out) const {
  if (!IsHub(code)) return false;
  // A given reader replaces the hub object completely, its sensors included, but is asked only
  // about codes that pass IsHub.
  if (hub_reader_) return hub_reader_(code, out);
  DeviceManager* registry = devices_.data();
  DeviceHub* hub = registry ? registry->GetHubPtr(code) : nullptr;
  if (!hub) return false;
  out.hub.state = hub->state_;
  out.hub.work_state = hub->work_state_;
  out.hub.status_word = hub->status_word_;
  // `out` may come from an earlier read; without this, sensors that are gone would stay in the
  // map.
  out.children.clear();
  QMap<QString, DeviceHub::ChildLidarStatusDetail> children;
  hub->GetChildLidarDetail(children);
  // QMap iterates in key order, so the attached sensors are later listed sorted by broadcast code.
  for (auto it = children.cbegin(); it != children.cend(); ++it) {
    SampleDeviceState child;
    child.state = it.value().state;
    child.work_state = it.value().work_state;
    child.status_word = it.value().status_word;
    out.children.insert(it.key(), child);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// Report

QString sample_result::DeviceStateText(const SampleDeviceState& s) {
  // The work state counts only while the device state is normal; warning and error states show the
  // status word instead, and the remaining texts are fixed.
  switch (s.state) {
    case kDeviceStatusNormal:
      switch (s.work_state) {
        case kWorkStateInitialising:
          return "Initializing state, cannot sample!";
        case kWorkStateNormal:
          return "Normal state";
        case kWorkStatePowerSaving:
          return "Power-saving state, cannot sample!";
        case kWorkStateStandby:
          return "Standby state, cannot sample!";
        default:
          return QString();
      }
    case kDeviceStatusWarning:
      return QString("Warning state, error code: 0x%1 ").arg(SampleResultStatusWord(s.status_word));
    case kDeviceStatusException:
      return QString("Error state, error code: 0x%1 ").arg(SampleResultStatusWord(s.status_word));
    case kDeviceStatusFirmwareException:
      return "Firmware exception, need upgrading firmware!";
    case kDeviceStatusUpgrading:
      return "Upgrading, other operations are not permitted!";
    case kDeviceStatusHeartbeatLost:
      return "Heartbeat lost, need reconnection!";
    default:
      return QString();
  }
}

QString sample_result::ChildStateText(const SampleDeviceState& s) {
  const QString text = DeviceStateText(s);
  return text.isEmpty() ? text : text + "\r\n";
}

QString sample_result::NotConnectedText() { return "not connected"; }

// The choice depends on what is connected, not on what failed: a single connected hub gives the
// hub report, while a hub plus one lidar makes two devices and gives the lidar report. The size
// test also keeps first() from being called on an empty list.
QString sample_result::ComposeReport(const QList<QString>& failed, const SampleResultSource& source) {
  const QList<QString> connected = source.ConnectedDevices();
  if (connected.size() == 1 && source.IsHub(connected.first())) return ComposeHubReport(failed, source);
  return ComposeLidarReport(failed, source);
}

QString sample_result::ComposeLidarReport(const QList<QString>& failed, const SampleResultSource& source) {
  QString text = FailedHead(failed.size());
  for (const QString& code : failed) {
    text += QString("%1: ").arg(plain_text::Shown(code));
    // Declared inside the loop so that each code starts from zeroed fields.
    SampleDeviceState state;
    // The device may have gone since the start was refused: say so instead of reading a vanished object.
    text += source.ReadLidar(code, state) ? DeviceStateText(state) : NotConnectedText();
    text += "\r\n";
  }
  text += kSampleResultClosing;
  return text;
}

QString sample_result::ComposeHubReport(const QList<QString>& failed, const SampleResultSource& source) {
  QString text = FailedHead(failed.size());
  for (const QString& code : failed) {
    text += QString("Hub %1: ").arg(plain_text::Shown(code));
    SampleHubState hub;
    // A hub that vanished since the refusal still gets its line, and the loop goes on with the
    // next code.
    if (!source.ReadHub(code, hub)) {
      text += NotConnectedText() + "\r\n";
      continue;
    }
    const SampleDeviceState& h = hub.hub;
    if (h.state == kDeviceStatusNormal) {
      if (h.work_state == kWorkStateInitialising) {
        text += "Initializing state, cannot sample!\r\n";
      } else if (h.work_state == kWorkStateNormal) {
        // A hub that is itself normal does not explain the refusal, so its sensors are listed
        // instead. The leading line end closes the "Hub ...: " line begun above.
        QString block = "\r\nChild lidar details: \r\n";
        for (auto it = hub.children.constBegin(); it != hub.children.constEnd(); ++it)
          block += QString("%1: ").arg(plain_text::Shown(it.key())) + ChildStateText(it.value());
        text += block;
      }
    } else if (h.state >= kDeviceStatusWarning && h.state <= kDeviceStatusHeartbeatLost) {
      // The range test above relies on the warning to heartbeat-lost states being consecutive in
      // their enum; a new state placed between them is accepted here too.
      text += DeviceStateText(h);
    }
  }
  text += kSampleResultClosing;
  return text;
}

// ---------------------------------------------------------------------------------------------------------
// Dialog

StartSampleResultDialog::StartSampleResultDialog(std::shared_ptr<const SampleResultSource> source, QWidget* parent)
    : QDialog(parent), ui_(new Ui::start_sample_result_dialog), source_(std::move(source)) {
  // The two button slots have no connect call here: they are tied to their buttons by the
  // on_<object name>_clicked pattern, so renaming a button in the form or a slot here breaks the
  // link silently.
  ui_->setupUi(this);
  setWindowTitle("Warning!");
  setWindowIcon(QIcon(":/ORQ View Resource/TAVIK_PC_logo@256px.png"));
  ui_->label->setStyleSheet("QLabel#label{background:rgba(255,255,255,255)}");
  // CustomizeWindowHint switches off the default window decorations, so only the title and the
  // close button named here are requested.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  ui_->textEdit->setReadOnly(true);
  // Hidden before adjustSize, so the dialog opens at the small size that fits the headline alone.
  ui_->widget_detail->hide();
  adjustSize();
}

// Frees only the struct of widget pointers; the widgets are children of the dialog and go with it.
StartSampleResultDialog::~StartSampleResultDialog() { delete ui_; }

void StartSampleResultDialog::SetFailedDeviceList(QList<QString> codes) {
  failed_codes_ = std::move(codes);
  init_error_detail();
}

void StartSampleResultDialog::init_error_detail() {
  // Without a source the report is empty, and the detail pane then opens blank.
  detail_text_ = source_ ? sample_result::ComposeReport(failed_codes_, *source_) : QString();
}

void StartSampleResultDialog::on_pushButton_detail_clicked() {
  // isHidden tells whether the pane itself was hidden, whereas isVisible would also be false
  // whenever the dialog is not on screen.
  if (!ui_->widget_detail->isHidden()) {
    ui_->widget_detail->hide();
    ui_->textEdit->clear();
  } else {
    ui_->widget_detail->show();
    // insertPlainText adds at the cursor, so old text has to go first. Inserting as plain text
    // also keeps device codes from being read as markup.
    ui_->textEdit->clear();
    ui_->textEdit->insertPlainText(detail_text_);
  }
  // Lets the window grow for the pane and shrink back once it is hidden.
  adjustSize();
}

void StartSampleResultDialog::on_pushButton_ok_clicked() { close(); }
