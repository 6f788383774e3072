/*
 * Finds devices on the network, lists them with check boxes and sends a reset to the ticked ones.
 * A search reopens the channel on the current adapter, sends a request and starts probe_timer_;
 * answers arrive in MsgSdkAckHandle() and gather in found_devices_ until the timer ends, when
 * UpdateUnresetDevices() builds the left list. The Reset button only sends commands, and a
 * device's own answer moves its row to the right list. The network is reached through the function
 * members open_channel, request_broadcast_code and reset_device, each checked before it is called.
 */
#include "reset_device_dialog.h"

#include <QCheckBox>
#include <QFont>
#include <QGroupBox>
#include <QHostAddress>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>

#include "base/prompts/plain_text.h"
#include "device/network_adapter_info_manager.h"
#include "protocol/sdk/sdk_lidar.h"

namespace {
// Answer layout: command set, command id, return code, then the payload.
constexpr int kAnswerHeader = 3;
constexpr int kCodeField = 16;
constexpr uint8_t kWhoIsThere = 0xE0;
constexpr uint8_t kReset = 0xE1;

// The code may fill all 16 bytes without a terminating zero, so strnlen() bounds the read; a
// shorter code ends at its first zero. The caller must already know that the header and the whole
// field are there.
QString rdd_code(const QByteArray& data) {
  const char* field = data.constData() + kAnswerHeader;
  return QString::fromUtf8(field, int(strnlen(field, kCodeField)));
}
}  // namespace

ResetDeviceDialog::ResetDeviceDialog(ClientMode mode, std::function<uint32_t()> adapter_ip)
    : QDialog(nullptr), adapter_ip_(std::move(adapter_ip)) {
  // The order matters: OpenChannel() calls the function set up by Constructor() and writes to a
  // label made by UiInit().
  Constructor(mode);
  UiInit();
  OpenChannel();
}

ResetDeviceDialog::~ResetDeviceDialog() {
  probe_timer_.stop();
  delete client_;  // ends the client's threads
}

// An empty label marks a model that the dialog does not offer; UpdateUnresetDevices() leaves such
// devices out.
QString ResetDeviceDialog::ModelLabel(int model_code) {
  switch (model_code) {
    case 0: return QStringLiteral("HUB");
    case 1: return QStringLiteral("VESK");
    case 2: return QStringLiteral("DRAVO");
    case 3: return QStringLiteral("ESSAL");
    case 6: return QStringLiteral("BELTO");
    case 7: return QStringLiteral("MYRT");
    default: return QString();
  }
}

// Gives the address shown beside a device after its reset. For model 1 the 15th character of the
// code selects it, so '2' gives the ending .81. For models other than 0 and 1 the 13th and 14th
// characters follow a fixed 1, so "07" gives the ending .107. A code that is too short, or an
// unlisted 15th character for model 1, gives an empty string.
QString ResetDeviceDialog::DefaultAddress(const QString& code, int model_code) {
  if (model_code == 0) return QStringLiteral("192.168.1.3");
  if (model_code == 1) {
    if (code.size() < 15) return QString();
    switch (code.at(14).unicode()) {
      case '1': return QStringLiteral("192.168.1.11");
      case '2': return QStringLiteral("192.168.1.81");
      case '3': return QStringLiteral("192.168.1.151");
      default: return QString();
    }
  }
  if (code.size() < 14) return QString();
  return QStringLiteral("192.168.1.1%1").arg(code.mid(12, 2));
}

void ResetDeviceDialog::Constructor(ClientMode mode) {
  if (mode == kOwnClient) {
    client_ = new SdkLidar();
    connect(client_, &SdkLidar::MsgCmdAck, this, &ResetDeviceDialog::MsgSdkAckHandle);
    // An empty result tells OpenChannel() that the channel is open; any other text is the reason
    // shown to the user.
    open_channel = [this](uint32_t interface_ip) {
      return client_->InitResetFunction(interface_ip) == 1 ? QString() : client_->ResetChannelError();
    };
    request_broadcast_code = [this] { return client_->RequestBroadcastCode(); };
    reset_device = [this](const QString& code) { return client_->ResetDevice(code, SdkResetDeviceInfo{1}); };
  }
  probe_timer_.setInterval(kProbeMs);
  probe_timer_.setSingleShot(true);
  connect(&probe_timer_, &QTimer::timeout, this, &ResetDeviceDialog::ProbeTimeoutHandle);
}

void ResetDeviceDialog::UiInit() {
  setObjectName(QStringLiteral("reset_device_dialog"));
  setWindowTitle(QStringLiteral("Dialog"));
  resize(640, 537);
  auto* outer = new QVBoxLayout(this);
  outer->setSpacing(0);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* body = new QWidget(this);
  auto* layout = new QVBoxLayout(body);
  QMargins m = layout->contentsMargins();
  m.setBottom(30);
  layout->setContentsMargins(m);
  outer->addWidget(body);

  auto* lists = new QHBoxLayout();
  QFont yahei = font();
  yahei.setFamily(QString::fromUtf8("微软雅黑"));
  auto list_column = [&](const char* title, const char* name) {
    auto* column = new QVBoxLayout();
    auto* label = new QLabel(QString::fromLatin1(title), body);
    label->setFont(yahei);
    auto* list = new QListWidget(body);
    list->setObjectName(QString::fromLatin1(name));
    column->addWidget(label);
    column->addWidget(list);
    lists->addLayout(column);
    return list;
  };
  list_unreset_ = list_column("Choose devices from", "listWidget_unreset_devices");
  list_reset_ = list_column("Devices been reset", "listWidget_reset_devices");
  layout->addLayout(lists, 2);

  auto* buttons = new QHBoxLayout();
  button_search_ = new QPushButton(QStringLiteral("Search"), body);
  button_search_->setObjectName(QStringLiteral("pushButton_search"));
  button_reset_ = new QPushButton(QStringLiteral("Reset"), body);
  button_reset_->setObjectName(QStringLiteral("pushButton_reset"));
  for (QPushButton* b : {button_search_, button_reset_}) {
    // Push buttons in a QDialog are auto-default, so without this the Enter key could start a
    // search or a reset.
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  layout->addLayout(buttons);

  label_channel_ = new QLabel(body);
  label_channel_->setObjectName(QStringLiteral("label_channel_state"));
  label_channel_->setTextFormat(Qt::PlainText);  // carries the system's text
  label_channel_->setWordWrap(true);
  label_channel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label_channel_->setStyleSheet(QStringLiteral("color: #c00000;"));
  label_channel_->hide();
  layout->addWidget(label_channel_);

  auto* help = new QGroupBox(QStringLiteral("Help"), body);
  help->setMinimumHeight(100);
  auto* help_layout = new QVBoxLayout(help);
  label_help_ = new QLabel(help);
  label_help_->setWordWrap(true);
  label_help_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  help_layout->addWidget(label_help_);
  layout->addWidget(help);
  label_help_->setText(QStringLiteral(
      "Note: Before resetting Tavik device, please make sure the direct connection bettwen Tavik device and PC "
      "or Tavik device is in the same subnet with PC. "
      "To ensure a normal connection after resetting, please set the PC to a static IP with an IP address of "
      "192.168.1.50 "
      "a subnet mask of 255.255.255.0, and a default gateway of 192.168.1.1\r\n"
      "Click the search button and the device that can be reset in the current network will appear in the left "
      "window. "
      "After selecting the device to be reset, click the Reset button, "
      "and the devices that have been reset successfully will move from the left window to the right window."));

  connect(button_search_, &QPushButton::clicked, this, &ResetDeviceDialog::on_pushButton_search_clicked);
  connect(button_reset_, &QPushButton::clicked, this, &ResetDeviceDialog::on_pushButton_reset_clicked);
}

uint32_t ResetDeviceDialog::SelectedAdapterIp(NetworkAdapterInfoManager* adapters) {
  NetworkAdapterInfoManager::AdapterInfo adapter;
  if (adapters == nullptr || adapters->GetCurrentAdapterInfo(adapter) != 1) return 0;
  bool ok = false;
  const uint32_t ip = QHostAddress(adapter.ip).toIPv4Address(&ok);
  return ok ? ip : 0;
}

void ResetDeviceDialog::OpenChannel() {
  if (!open_channel) return;
  // The adapter the user selected in the main window; with none known the system chooses.
  const uint32_t interface_ip = adapter_ip_ ? adapter_ip_() : 0;
  // This runs again at each search, so an earlier failure message disappears once opening
  // succeeds.
  const QString reason = open_channel(interface_ip);
  label_channel_->setText(reason.isEmpty() ? QString()
                                           : QStringLiteral("The reset channel cannot be opened (%1). Devices cannot "
                                                            "be searched or reset: choose the adapter of the sensor "
                                                            "network under Network Adapter, then search again.")
                                                 .arg(reason));
  label_channel_->setVisible(!reason.isEmpty());
}

void ResetDeviceDialog::on_pushButton_search_clicked() {
  OpenChannel();  // on the adapter selected now
  if (request_broadcast_code) request_broadcast_code();
  found_devices_.clear();
  // candidates_ points at check boxes that belong to list_unreset_, so the two have to be emptied
  // together.
  candidates_.clear();
  list_unreset_->clear();
  list_reset_->clear();
  // Starting a running timer restarts it, so a second search gets the full wait again.
  probe_timer_.start();
}

void ResetDeviceDialog::MsgSdkAckHandle(uchar cmd_set, uchar cmd_id, QByteArray data, int data_len) {
  if (data_len < 0 || cmd_set != 0) return;
  // Only the bytes that arrived count; every field is read after its length is known to be there.
  const int length = qMin(data_len, data.size());
  // Answers with a nonzero return code are dropped, so a refused reset leaves its row on the left.
  if (length < kAnswerHeader || uint8_t(data.at(2)) != 0) return;
  if (cmd_id == kWhoIsThere) {
    // A search answer needs 3 + 16 + 1 = 20 bytes, the last of which, at offset 19, is the model
    // code. A reset answer carries no model and needs only 19.
    if (length < kAnswerHeader + kCodeField + 1) return;
    found_devices_.insert(rdd_code(data), uint8_t(data.at(kAnswerHeader + kCodeField)));
  } else if (cmd_id == kReset) {
    if (length < kAnswerHeader + kCodeField) return;
    UpdateResetDevice(rdd_code(data));
  }
}

void ResetDeviceDialog::ProbeTimeoutHandle() {
  if (probe_timer_.isActive()) probe_timer_.stop();
  UpdateUnresetDevices();
}

void ResetDeviceDialog::UpdateUnresetDevices() {
  list_unreset_->clear();
  candidates_.clear();
  for (auto it = found_devices_.constBegin(); it != found_devices_.constEnd(); ++it) {
    const QString label = ModelLabel(it.value());
    if (label.isEmpty()) continue;
    // The box shows the code in its display form, while candidates_ is keyed by the raw code,
    // which the reset command and its answer use.
    auto* box = new QCheckBox(plain_text::Shown(it.key()) + QStringLiteral("  ") + label);
    box->setChecked(false);
    auto* item = new QListWidgetItem(list_unreset_);
    // The item has no text of its own, so the row takes its size from the check box.
    // setItemWidget() then hands the box over to the list.
    item->setSizeHint(box->sizeHint());
    list_unreset_->setItemWidget(item, box);
    candidates_.insert(it.key(), box);
  }
}

// Clearing starts a fresh result list. Nothing moves here: a row changes sides when the device's
// answer reaches UpdateResetDevice().
void ResetDeviceDialog::on_pushButton_reset_clicked() {
  list_reset_->clear();
  for (auto it = candidates_.constBegin(); it != candidates_.constEnd(); ++it)
    if (it.value()->isChecked() && reset_device) reset_device(it.key());
}

void ResetDeviceDialog::UpdateResetDevice(QString code) {
  QCheckBox* box = candidates_.value(code);
  // An answer for a code that is not in the left list, such as a repeated one after the row has
  // moved, is ignored.
  if (!box) return;
  // The text must be taken while the box still exists, because the loop below removes it.
  const QString text = box->text() + QStringLiteral(" %1").arg(DefaultAddress(code, found_devices_.value(code, 0)));
  candidates_.remove(code);
  for (int i = 0; i < list_unreset_->count(); ++i) {
    QListWidgetItem* item = list_unreset_->item(i);
    if (list_unreset_->itemWidget(item) == box) {
      list_unreset_->removeItemWidget(item);  // deletes the check box
      // takeItem() gives up ownership of the item, hence the delete. It also shifts the later
      // rows, which does no harm because the loop ends here.
      delete list_unreset_->takeItem(i);
      break;
    }
  }
  list_reset_->addItem(text);
}
