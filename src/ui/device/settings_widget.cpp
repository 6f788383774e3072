/*
 * Runs a device's settings page: it shows the device's values, sends changes made in the combo
 * boxes and the IP editor, and reports failures in message boxes. UiInit must run once the form is
 * built, as it finds the widgets by object name and connects the boxes. Active fills the page and
 * starts a one-second timer that refreshes the state part until Deactive. Boxes are disconnected
 * while code sets them, so that showing a value does not send it back. Each box's last accepted
 * index is remembered, to return to when a write fails.
 */
#include "settings_widget.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHostAddress>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegExpValidator>
#include <QTimer>
#include <cstring>

#include "base/prompts/plain_text.h"
#include "base/prompts/user_prompts.h"
#include "device/lidar_proxy.h"
#include "device/lidar_proxy_manager.h"
#include "device_status_texts.h"

// ---- SettingsWidget ----

SettingsWidget::SettingsWidget(const QString& code, const SettingsDeviceSources& sources)
    : QWidget(nullptr), broadcast_code_(code), sources_(sources) {}

SettingsWidget::~SettingsWidget() = default;

void SettingsWidget::Retire() {
  // A second call does nothing, so the deletion is requested once.
  if (deletion_.Pending()) return;
  // The refresh timer stops first; Active refuses a retired page, so it is not started again.
  Deactive();
  hide();
  deletion_.Request();  // while handlers run, the outermost one hands the page over for deletion as it returns
}

// ---- texts ----

namespace settings_text {

namespace {

// The word for `value` from `words`, or null when the list has none.
QString WordOf(uint32_t value, std::initializer_list<const char*> words) {
  // A field can hold more values than it has words: a 2-bit field with three words yields null for
  // 3.
  if (value >= words.size()) return QString();
  return QLatin1String(*(words.begin() + value));
}

}  // namespace

// Null for an unlisted state; UpdateLidarState then leaves the label as it was.
QString WorkStateText(int work_state) {
  switch (work_state) {
    case kWorkStateInitialising: return QStringLiteral("Init State");
    case kWorkStateNormal: return QStringLiteral("Normal State");
    case kWorkStatePowerSaving: return QStringLiteral("Power Saving State");
    case kWorkStateStandby: return QStringLiteral("Standby State");
    case kWorkStateError: return QStringLiteral("Error State");
    default: return QString();
  }
}

// The caller supplies the text for kLidarTypeMyrt, because the layout carries separate ones for
// the normal view and the loader view.
QString DeviceTypeText(uint32_t model_code, const char* code7) {
  switch (model_code) {
    case kLidarTypeCorra: return QStringLiteral("VESK");
    case kLidarTypeDravo: return QStringLiteral("DRAVO");
    case kLidarTypeEssal: return QStringLiteral("ESSAL");
    case kLidarTypeFennet: return QStringLiteral("FENNET");
    case kLidarTypeBelto: return QStringLiteral("BELTO");
    case kLidarTypeMyrt: return QLatin1String(code7);
    default: return QStringLiteral("Type Error");
  }
}

// Null for a mode other than 0 and 1, which makes UpdateStdSettings keep the label's text.
QString IpModeText(int32_t ip_mode) {
  if (ip_mode == 0) return QStringLiteral("Dynamic IP");
  if (ip_mode == 1) return QStringLiteral("Static IP");
  return QString();
}

QString DottedAddress(uint32_t address) { return QHostAddress(quint32(address)).toString(); }

// Pairs each label's object name with the word for its field. A field value without a word gives a
// null text, which UpdateLidarState skips, so the label keeps its earlier word. The time sync list
// fills all eight values of its three bits and therefore never gives null.
QVector<PanelLine> LidarStatusPanel(uint32_t word) {
  const LidarStatusWordFields f = DecodeLidarStatusWord(word);
  return {
      {"label_temprature", WordOf(f.temperature, {"Normal", "High or Low", "Extremely High or Low"})},
      {"label_voltage_state", WordOf(f.voltage_state, {"Normal", "High", "Extremely High"})},
      {"label_motor_state", WordOf(f.motor_state, {"Normal", "Warning", "Error"})},
      {"label_dirty_warn", WordOf(f.dirty_warn, {"Not Dirty", "Dirty"})},
      {"label_firmware", WordOf(f.firmware_state, {"Normal", "Abnormal"})},
      {"label_pps_state", WordOf(f.pps_state, {"No PPS", "PPS Signal"})},
      {"label_motor_failure", WordOf(f.motor_failure, {"Normal", "Warning"})},
      {"label_fan_state", WordOf(f.fan_state, {"Normal", "Not work"})},
      {"label_self_heating", WordOf(f.self_heating, {"Normal", "Heating"})},
      {"label_ptp_state", WordOf(f.ptp_state, {"No 1588 Signal", "1588 Signal"})},
      {"label_time_sync", WordOf(f.time_sync, {"No Sync", "1588 Sync", "GPS Sync", "PPS Sync", "Sync Abnormal",
                                               "Undefined", "Undefined", "Undefined"})},
      {"label_system_state", WordOf(f.system_state, {"Normal", "Warning", "Error"})},
  };
}

// The names do not depend on the word, so the panel of word 0 serves as the list and the two
// cannot drift apart.
QStringList LidarStatusLabels() {
  QStringList names;
  for (const PanelLine& line : LidarStatusPanel(0)) names << QLatin1String(line.label);
  return names;
}

// Sync state 3 has a word here, though the hub tooltip adds no line for it.
QVector<PanelLine> HubStatusPanel(uint32_t word) {
  const HubStatusWordFields f = DecodeHubStatusWord(word);
  return {
      {"label_sync_state", WordOf(f.hub_sync_state, {"No Sync", "1588 Sync", "PPS&GPRMC Sync", "Sync Exception"})},
      {"label_temperature", WordOf(f.hub_temperature, {"Normal", "High or Low", "Extremely High or Low"})},
      {"label_lidar_state", WordOf(f.hub_lidar_state, {"Normal", "Abnormal"})},
      {"label_lidar_link_state", WordOf(f.hub_lidar_link_state, {"Normal", "Abnormal"})},
      {"label_firmware_state", WordOf(f.hub_lidar_firmware_state, {"Normal", "Abnormal"})},
      {"label_system_state", WordOf(f.hub_system_state, {"Normal", "Warning", "Error"})},
  };
}

// Taken from the panel itself, like the sensor's list, so a label added there appears here too.
QStringList HubStatusLabels() {
  QStringList names;
  for (const PanelLine& line : HubStatusPanel(0)) names << QLatin1String(line.label);
  return names;
}

}  // namespace settings_text

// ---- parameters ----

namespace settings_param {

// The order of the items carries meaning: an item's index is the value sent to and read from the
// device, except for the work mode, which ValueFor and ViewOf translate. Inserting or reordering
// items changes what is written.
QStringList Items(SettingsParam param, bool triple_return) {
  switch (param) {
    case SettingsParam::kCoordinate: return {"Cartesian", "Spherical"};
    case SettingsParam::kWorkMode: return {"Normal", "Power Saving", "Standby"};
    case SettingsParam::kEcho:
      if (triple_return) return {"Single First", "Single Strongest", "Dual Return", "Triple Return"};
      return {"Single First", "Single Strongest", "Dual Return"};
    case SettingsParam::kImu: return {"0Hz", "200Hz"};
    case SettingsParam::kFan:
    case SettingsParam::kRain: return {"OFF", "ON"};
    case SettingsParam::kRepetitive: return {"No Repetitive", "Repetitive"};
    case SettingsParam::kHighSensitivity: return {"Disable", "Enable"};
  }
  return {};
}

namespace {

// Object names of each parameter's combo box and value label, and its handler slot.
struct ParamNames {
  // The key NamesOf searches by; the first match wins.
  SettingsParam param;
  const char* combo;
  // Empty for the work mode, whose state text goes to label_work_state instead.
  const char* label;
  const char* slot;  // empty: wired by member-function pointer
};
// The SLOT strings are matched at run time, so renaming a handler without its entry still compiles
// but leaves the box unconnected. The combo and label names must equal the object names in the
// forms.
const ParamNames kParamNames[] = {
    {SettingsParam::kCoordinate, "comboBox_coordinate_type", "label_coordinate_type",
     SLOT(comboBox_coordinate_type_index_changed(int))},
    {SettingsParam::kWorkMode, "comboBox_workmode", "", SLOT(comboBox_workmode_index_changed(int))},
    {SettingsParam::kEcho, "comboBox_echo_type", "label_echo_type", SLOT(comboBox_echo_type_index_changed(int))},
    {SettingsParam::kImu, "comboBox_imu_freq", "label_imu_freq", SLOT(comboBox_imu_freq_index_changed(int))},
    {SettingsParam::kFan, "comboBox_fan_ctrl", "label_fan_ctrl", SLOT(comboBox_fan_ctrl_index_changed(int))},
    {SettingsParam::kRain, "comboBox_rain_suppression", "label_rain_suppression",
     SLOT(comboBox_rain_suppression_index_changed(int))},
    {SettingsParam::kRepetitive, "comboBox_repetitive_scan", "label_repetitive_scan",
     SLOT(comboBox_repetitive_index_changed(int))},
    {SettingsParam::kHighSensitivity, "comboBox_high_sensitivity", "label_high_sensitivity", ""},
};

// A parameter without an entry falls back to the first one and would take over the coordinate box,
// so a new parameter needs its own row in the table.
const ParamNames& NamesOf(SettingsParam param) {
  for (const ParamNames& n : kParamNames)
    if (n.param == param) return n;
  return kParamNames[0];
}

}  // namespace

const char* ComboName(SettingsParam param) { return NamesOf(param).combo; }
const char* LabelName(SettingsParam param) { return NamesOf(param).label; }
const char* SlotSignature(SettingsParam param) { return NamesOf(param).slot; }

// The hub flag changes the wording for the coordinate type alone; the other texts are the same for
// hubs and sensors.
QString FailureText(SettingsParam param, bool hub) {
  switch (param) {
    case SettingsParam::kCoordinate:
      return hub ? QStringLiteral("Failed to set coordinate type, please check connection or firmware version of "
                                  "device!")
                 : QStringLiteral("Failed to set coordinate type, please check connection or firmware version of "
                                  "device !");
    case SettingsParam::kWorkMode: return QStringLiteral("Failed to change work mode!");
    case SettingsParam::kEcho:
      return QStringLiteral("Failed to set echo type, please check connection or firmware version of device!");
    case SettingsParam::kImu:
      return QStringLiteral("Failed to set imu frequency, please check connection or firmware version of device!");
    case SettingsParam::kFan:
      return QStringLiteral(
          "Failed to set fan control state, please check connection or firmware version  of device!");
    case SettingsParam::kRain:
      return QStringLiteral(
          "Failed to set rain/fog suppression state, please check connection or firmware version of device!");
    case SettingsParam::kRepetitive:
      return QStringLiteral("Failed to set scan mode, please check connection or firmware version of device!");
    case SettingsParam::kHighSensitivity:
      return QStringLiteral(
          "Failed to set high sensitivity state, please check connection or firmware version of device!");
  }
  return QString();
}

// Translates a box index into the value to write. "Standby" at index 2 becomes work mode 3, while
// "200Hz" at index 1 stays 1. An index of -1, a box without a selection, becomes 1 for fan and
// scan pattern but 0 for high sensitivity.
int ValueFor(SettingsParam param, int index) {
  switch (param) {
    case SettingsParam::kWorkMode: return index + 1;  // Normal, Power Saving, Standby: work modes 1, 2, 3
    case SettingsParam::kFan:
    case SettingsParam::kRepetitive: return index != 0 ? 1 : 0;
    case SettingsParam::kHighSensitivity: return index == 1 ? 1 : 0;
    default: return index;
  }
}

// The reverse of ValueFor: finds the label text and box index for what the device reports. An
// index of -2 tells UpdateStdSettings not to touch the box.
View ViewOf(SettingsParam param, const SettingsSnapshot& s, int item_count) {
  // The layout is not at hand here, so the box's item count stands in for it: four return modes
  // mean the triple-return list. With three items a return mode of 3 has no word and falls back to
  // index 0.
  const QStringList items = Items(param, item_count > 3);
  // A value with an item: its word and index; any other value: the fallback (a null text leaves the label).
  auto pick = [&items](int value, const QString& other_text, int other_index) {
    View v;
    if (value >= 0 && value < items.size()) {
      v.text = items[value];
      v.index = value;
    } else {
      v.text = other_text;
      v.index = other_index;
    }
    return v;
  };
  const QString undefined = QStringLiteral("Undefined");
  switch (param) {
    case SettingsParam::kWorkMode: {
      View v;
      // Any state other than power saving and standby, such as initialising or error, shows as
      // "Normal" in the box; the exact state is in the label.
      v.index = s.work_state == kWorkStatePowerSaving ? 1 : (s.work_state == kWorkStateStandby ? 2 : 0);
      return v;
    }
    // An unknown coordinate type passes its own number on as the index instead of falling back to
    // the first item.
    case SettingsParam::kCoordinate: return pick(s.coordinate_type, QString(), s.coordinate_type);
    case SettingsParam::kEcho: return pick(s.return_mode, QString(), 0);
    case SettingsParam::kImu: return pick(s.imu_rate, undefined, 0);
    case SettingsParam::kFan: return pick(s.fan_on, QString(), 0);
    case SettingsParam::kRain: return pick(s.rain_fog_suppression ? 1 : 0, QString(), 0);
    // For an unknown scan pattern both label and box stay as they were.
    case SettingsParam::kRepetitive: return pick(s.repetitive_scan, QString(), -2);
    case SettingsParam::kHighSensitivity: return pick(s.high_sensitivity, undefined, 0);
  }
  return View();
}

}  // namespace settings_param

// ---- IP checks ----

bool ParseOctet(const QString& text, uint8_t& value) {
  // At most three characters also keeps toInt far from overflow.
  if (text.isEmpty() || text.size() > 3) return false;
  for (const QChar c : text)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  // A leading zero is refused, so "0" passes but "01" and "007" do not.
  if (text.size() > 1 && text.at(0) == QLatin1Char('0')) return false;
  const int v = text.toInt();
  if (v > 255) return false;
  // The output is written on success only; a refused text leaves the caller's value alone.
  value = uint8_t(v);
  return true;
}

namespace {

// The row's four octets; false when any editor is empty or holds anything but an octet (an editor filled
// from outside the validator's reach counts as incomplete, so nothing unchecked is ever sent).
bool ParseRow(const QStringList& texts, uint8_t octets[4]) {
  // ReadIpEntry adds a text for each editor it finds, so a form lacking one gives a shorter row
  // and counts as incomplete.
  if (texts.size() != 4) return false;
  for (int i = 0; i < 4; ++i)
    if (!ParseOctet(texts[i], octets[i])) return false;
  return true;
}

uint32_t Numeric(const uint8_t o[4]) {
  return QHostAddress(QStringLiteral("%1.%2.%3.%4").arg(o[0]).arg(o[1]).arg(o[2]).arg(o[3])).toIPv4Address();
}

uint32_t Wire(const uint8_t o[4]) {
  uint32_t w = 0;
  std::memcpy(&w, o, 4);
  return w;
}

// Leaves the send flag as the verdict type initialises it; CheckIpEntry sets it to true just on
// its two accepting paths.
SettingsIpVerdict Refusal(QMessageBox::Icon icon, const char* title, const char* text) {
  SettingsIpVerdict v;
  v.icon = icon;
  v.title = QLatin1String(title);
  v.text = QLatin1String(text);
  return v;
}

}  // namespace

// Decides whether an IP entry may be sent, and builds either the detail to send or the message to
// show. The checks run from completeness through the first octet and the host range to the subnet,
// and the first failure determines the message. It touches neither widgets nor the device.
SettingsIpVerdict CheckIpEntry(SettingsIpRule rule, const SettingsIpEntry& entry, const QString& code) {
  SettingsIpVerdict verdict;
  // A dynamic address needs no octets: the editors are empty then, so this must come before the
  // completeness checks. The leading 0 is the mode, the same value that IpModeText shows as
  // "Dynamic IP".
  if (entry.dynamic) {
    verdict.send = true;
    verdict.detail = LidarIpDetail{0, 0, 0, 0};
    return verdict;
  }
  uint8_t ip[4] = {0, 0, 0, 0};
  // These defaults remain in force under the fixed-network rule, which does not read the mask and
  // gateway rows.
  uint8_t mask[4] = {255, 255, 255, 0};
  uint8_t gateway[4] = {192, 168, 1, 1};
  if (!ParseRow(entry.address, ip))
    return Refusal(QMessageBox::Warning, "Warning", "Please enter a complete IP address!");
  if (rule != SettingsIpRule::kFixedNetwork) {
    if (!ParseRow(entry.mask, mask))
      return Refusal(QMessageBox::Warning, "Warning", "Please enter a complete subnet mask!");
    if (!ParseRow(entry.gateway, gateway))
      return Refusal(QMessageBox::Warning, "Warning", "Please enter a complete gateway!");
  }
  // Must precede the range check, which would let 127 through as a value between 1 and 223.
  if (ip[0] == 127) return Refusal(QMessageBox::Critical, "Error", "IP address starting with 127 is invalid!");
  if (ip[0] < 1 || ip[0] > 223)
    return Refusal(QMessageBox::Warning, "Error", "Invalid IP address, valid IP should be 1.X.X.X-223.X.X.X!");
  if (rule == SettingsIpRule::kHub && (ip[3] < 11 || ip[3] > 220))
    return Refusal(QMessageBox::Warning, "Error",
                   "Invalid IP address, valid IP should be 192.168.1.11~192.168.1.220!");
  if (rule == SettingsIpRule::kFixedNetwork) {
    // The fifteenth character of the broadcast code selects the host range: with '2', host 81 is
    // accepted and 80 refused. A shorter code gives a null character, which matches no range and
    // ends in the serial number message.
    const QChar range = code.size() >= 15 ? code.at(14) : QChar();
    const int host = ip[3];
    if (range == QLatin1Char('1')) {
      if (host < 11 || host > 80)
        return Refusal(QMessageBox::Warning, "Error",
                       "Invalid IP address, valid IP should be 192.168.1.11~192.168.1.80!");
    } else if (range == QLatin1Char('2')) {
      if (host < 81 || host > 150)
        return Refusal(QMessageBox::Warning, "Error",
                       "Invalid IP address, valid IP should be 192.168.1.81~192.168.1.150!");
    } else if (range == QLatin1Char('3')) {
      if (host < 151 || host > 220)
        return Refusal(QMessageBox::Warning, "Error",
                       "Invalid IP address, valid IP should be 192.168.1.151~192.168.1.220!");
    } else {
      return Refusal(QMessageBox::Warning, "Error",
                     "Invalid broadcast serial number, IP settings cannot be confirmed!");
    }
  }
  if (((Numeric(ip) ^ Numeric(gateway)) & Numeric(mask)) != 0)
    return Refusal(QMessageBox::Warning, "Error", "IP address is not in the same subnet as gateway!");
  verdict.send = true;
  // The fields are mode, address, mask and gateway, with 1 for a static address.
  verdict.detail = LidarIpDetail{1, Wire(ip), Wire(mask), Wire(gateway)};
  return verdict;
}

// ---- SettingsPage ----

namespace {
// The three octet rows of the editor, by the prefix of their editors' names.
const char* const kOctetRows[3] = {"lineEdit_ip_", "lineEdit_subnet_mask_", "lineEdit_gateway_"};
// What the hub-attached rule hides on a sensor page (where the form has it).
const char* const kHubAttachedHidden[] = {"groupBox_ip_setting",     "pushButton_reboot",
                                          "label_ip_addr",           "label_subnet_mask",
                                          "label_gateway",           "label_ip_mode",
                                          "label_ip_mode_title",     "label_ip_address_title",
                                          "label_subnet_mask_title", "label_gateway_title"};
}  // namespace

SettingsPage::SettingsPage(const QString& code, const SettingsDeviceSources& sources)
    : SettingsWidget(code, sources) {
  // Has no parent, so the page owns it and deletes it in its destructor. It runs only between
  // Active and Deactive.
  state_timer_ = new QTimer();
  state_timer_->setInterval(1000);
  connect(state_timer_, SIGNAL(timeout()), this, SLOT(MsgUpdateStateTimeoutHandle()));
}

SettingsPage::~SettingsPage() {
  state_timer_->stop();
  delete state_timer_;
}

QString SettingsPage::StatusTitle(const QString& code) {
  return QStringLiteral("Current Status (%1)").arg(plain_text::Shown(code));
}

// Sets the page up from its layout. The form must already be built on the page, since everything
// is found by object name and widgets the form lacks are passed over.
void SettingsPage::UiInit(const SettingsPageLayout& layout) {
  layout_ = layout;
  // Collected before the parameter slots are made, which look their labels up by name.
  for (QLabel* label : findChildren<QLabel*>()) labels_.insert(label->objectName(), label);
  status_group_ = findChild<QGroupBox*>(QStringLiteral("groupBox_current_status"));
  // The platform style gives a group box title the room of its letters' ink, which ends short of the text where
  // the last letter has room on its right (")"), and cuts the title there; a title rule gives it the text's width.
  for (QGroupBox* group : findChildren<QGroupBox*>())
    group->setStyleSheet(QStringLiteral("QGroupBox::title{padding-right:0px}"));
  static_ip_ = findChild<QRadioButton*>(QStringLiteral("radioButton_static_ip"));
  dynamic_ip_ = findChild<QRadioButton*>(QStringLiteral("radioButton_dynamic_ip"));
  for (const SettingsPageLayout::Param& p : layout_.params) {
    ParamSlot slot;
    slot.param = p.param;
    slot.writable = p.writable;
    slot.combo = findChild<QComboBox*>(QLatin1String(settings_param::ComboName(p.param)));
    slot.label = Label(settings_param::LabelName(p.param));
    // Without a box the parameter gets no slot, so code that goes through params_ can use the
    // combo pointer unchecked.
    if (slot.combo == nullptr) continue;
    // Filled before ConnectCombobox runs: adding items to an empty box selects the first one and
    // emits an index change, which a connected handler would send to the device.
    slot.combo->addItems(settings_param::Items(p.param, layout_.triple_return));
    params_.append(slot);
  }
  static const char* const kColumns = "abcd";
  auto* validator = new QRegExpValidator(
      QRegExp(QStringLiteral("^0|[1-9]?\\d|1[0-9]?\\d|2[0-4]?\\d|25[0-5]$"), Qt::CaseSensitive, QRegExp::RegExp), this);
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 4; ++column) {
      QLineEdit* edit = findChild<QLineEdit*>(QLatin1String(kOctetRows[row]) + QLatin1Char(kColumns[column]));
      octets_[row][column] = edit;
      if (edit == nullptr) continue;
      // The last column gets no filter, as a period there has no further octet of the address to
      // move on to.
      if (column < 3) edit->installEventFilter(this);
      edit->setValidator(validator);
    }
  }
  ConnectCombobox();
  if (layout_.hub_attached_rule) ApplyHubAttachedRule();
  // Comes after the hub rule, which may show widgets, so that hiding wins.
  for (const QString& name : layout_.always_hidden)
    if (QWidget* w = findChild<QWidget*>(name)) w->hide();
}

// Hides the IP settings, the reboot button and the address labels for a device that is not
// connected directly. Without a proxy the form is left as built.
void SettingsPage::ApplyHubAttachedRule() {
  LidarProxy* proxy = Proxy();
  if (proxy == nullptr) return;
  const bool attached = proxy->kind_ != LidarProxy::kDirect;
  for (const char* name : kHubAttachedHidden) {
    QWidget* w = findChild<QWidget*>(QLatin1String(name));
    if (w == nullptr) continue;
    if (attached)
      w->hide();
    else if (qstrcmp(name, "groupBox_ip_setting") == 0 || qstrcmp(name, "pushButton_reboot") == 0)
      w->show();
  }
  // The coordinate box can be used only while the device is connected directly.
  if (ParamSlot* coordinate = Slot(SettingsParam::kCoordinate)) coordinate->combo->setEnabled(!attached);
}

// The pointer leads into params_, so it holds only as long as that list is not changed; UiInit
// fills it. Null means the page does not have the parameter.
SettingsPage::ParamSlot* SettingsPage::Slot(SettingsParam param) {
  for (ParamSlot& s : params_)
    if (s.param == param) return &s;
  return nullptr;
}

const SettingsPage::ParamSlot* SettingsPage::Slot(SettingsParam param) const {
  for (const ParamSlot& s : params_)
    if (s.param == param) return &s;
  return nullptr;
}

// Gives -1 for a parameter that the page does not have.
int SettingsPage::RememberedIndex(SettingsParam param) const {
  const ParamSlot* s = Slot(param);
  return s ? s->remembered : -1;
}

bool SettingsPage::IsRefreshing() const { return state_timer_->isActive(); }

// Connects or disconnects one box's handler. Both directions must use the same form of connection
// for a slot, and a connect without a disconnect before it would make the handler run twice per
// change.
void SettingsPage::Wire(ParamSlot& slot, bool on) {
  // A read-only parameter has no handler, so a change in its box never reaches the device.
  if (!slot.writable) return;
  const char* signature = settings_param::SlotSignature(slot.param);
  if (*signature != '\0') {
    if (on)
      connect(slot.combo, SIGNAL(currentIndexChanged(int)), this, signature);
    else
      disconnect(slot.combo, SIGNAL(currentIndexChanged(int)), this, signature);
    return;
  }
  // The high-sensitivity box is wired through member-function pointers.
  if (on)
    connect(slot.combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SettingsPage::OnComboboxHighSensitivityIndexChanged);
  else
    disconnect(slot.combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
               &SettingsPage::OnComboboxHighSensitivityIndexChanged);
}

void SettingsPage::ConnectCombobox() {
  for (ParamSlot& s : params_) Wire(s, true);
}

// Used before code sets box indices; ConnectCombobox must follow, or later choices by the user are
// ignored.
void SettingsPage::DisconnetCombobox() {
  for (ParamSlot& s : params_) Wire(s, false);
}

// Puts the box back to the last accepted choice. It is disconnected meanwhile, as setting the
// index would otherwise call the handler and send a second write.
void SettingsPage::Restore(ParamSlot& slot) {
  Wire(slot, false);
  slot.combo->setCurrentIndex(slot.remembered);
  Wire(slot, true);
}

// Takes what the boxes show as accepted, so it belongs right after they were filled from the
// device.
void SettingsPage::RememberCurrentIndices() {
  for (ParamSlot& s : params_) s.remembered = s.combo->currentIndex();
}

// Returns the button chosen, which the reboot handler compares with Yes.
int SettingsPage::RunBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                         QMessageBox::StandardButtons buttons) {
  return UserPrompts::Current()->Message(nullptr, icon, title, text, buttons);
}

// A label the form lacks is skipped, which lets the shared views name labels that not every page
// has.
void SettingsPage::SetLabel(const char* name, const QString& text) const {
  if (QLabel* label = Label(name)) {
    plain_text::MakePlain(label);
    label->setText(text);
  }
}

// ---- the device ----

LidarProxy* SettingsPage::Proxy() const {
  // The proxy is looked up by broadcast code on each call and not kept, so a device that has gone
  // shows up as null rather than as a stale pointer.
  LidarProxyManager* manager = sources_.proxies;
  return manager ? manager->GetLidarProxy(broadcast_code_) : nullptr;
}

bool SettingsPage::DeviceExists() const { return Proxy() != nullptr; }

// Fills the snapshot from one copy of the proxy's properties. On false the snapshot is left
// untouched.
bool SettingsPage::ReadDevice(SettingsSnapshot& s) const {
  LidarProxy* proxy = Proxy();
  if (proxy == nullptr) return false;
  const LidarProxyProperty p = proxy->Property();
  s.device_state = p.device_state;
  s.work_state = p.work_state;
  s.status_word = p.status_word;
  s.coordinate_type = p.coordinate_type;
  s.fan_on = p.fan_on;
  s.return_mode = p.return_mode;
  s.imu_rate = p.imu_rate;
  s.high_sensitivity = p.high_sensitivity;
  s.repetitive_scan = p.repetitive_scan;
  s.rain_fog_suppression = p.rain_fog_suppression;
  s.firmware_version = p.firmware_version;
  s.ip_detail = p.ip_detail;
  s.model_code = proxy->lidar_type_;
  s.proxy_kind = proxy->kind_;
  return true;
}

// Hands a value to the proxy's matching setter. A negative result means failure to the callers,
// and a missing device gives -1 as well.
int SettingsPage::WriteParameter(SettingsParam param, int value) {
  LidarProxy* proxy = Proxy();
  if (proxy == nullptr) return -1;
  switch (param) {
    case SettingsParam::kCoordinate: return proxy->SetCoordinateType(PointCoordinateType(value));
    case SettingsParam::kEcho: return proxy->SetEchoType(LidarEchoType(value));
    case SettingsParam::kImu: return proxy->SetImuFreqType(LidarImuFreqType(value));
    case SettingsParam::kFan: return proxy->SetFanCtrlState(value != 0);
    case SettingsParam::kRain: return proxy->SetRainSuppressionState(value);
    case SettingsParam::kRepetitive: return proxy->SetRepetitiveEnable(value != 0);
    case SettingsParam::kHighSensitivity: return proxy->SetHighSensitivityEnable(value != 0);
    // The work mode has its own route, WriteWorkMode, because it also brings back an answer; here
    // it counts as a failure.
    case SettingsParam::kWorkMode: break;
  }
  return -1;
}

// Without a device the answer keeps the caller's value, so the result must be tested first.
int SettingsPage::WriteWorkMode(LidarWorkMode mode, int& answer) {
  LidarProxy* proxy = Proxy();
  return proxy ? proxy->ChangeLidarMode(mode, answer) : -1;
}

int SettingsPage::WriteIpDetail(const LidarIpDetail& wire_detail) {
  LidarProxy* proxy = Proxy();
  return proxy ? proxy->SetIpDetail(wire_detail) : -1;
}

int SettingsPage::RebootDevice() {
  LidarProxy* proxy = Proxy();
  return proxy ? proxy->Reboot() : -1;
}

// ---- lifecycle and views ----

void SettingsPage::Active() {
  // A retired page is waiting for deletion and must not start its timer again.
  if (IsRetired()) return;
  UpdateSettings();
  UpdateLidarState();
  // The timer repeats the state refresh alone; parameters and IP fields are read again on
  // activation or after a successful parameter change.
  state_timer_->start();
}

void SettingsPage::Deactive() { state_timer_->stop(); }

void SettingsPage::MsgUpdateStateTimeoutHandle() { UpdateLidarState(); }

// Reads the device and picks the view: the loader view when the firmware reports an exception, the
// normal one otherwise. If the device is gone, it returns before disconnecting anything, so the
// boxes stay connected.
void SettingsPage::UpdateSettings() {
  SettingsSnapshot s;
  if (!ReadDevice(s)) return;
  // From here to ConnectCombobox, setting an index reaches no handler.
  DisconnetCombobox();
  if (status_group_ != nullptr) status_group_->setTitle(StatusTitle(broadcast_code_));
  if (s.device_state == kDeviceStatusFirmwareException)
    UpdateLoaderSettings();
  else
    UpdateStdSettings();
  ConnectCombobox();
}

// Expects the boxes to be disconnected, as UpdateSettings does before calling it.
void SettingsPage::UpdateStdSettings() {
  SettingsSnapshot s;
  if (!ReadDevice(s)) return;
  SetLabel("label_device_type", settings_text::DeviceTypeText(s.model_code, layout_.code7_std));
  SetLabel("label_firmware_version", plain_text::Shown(s.firmware_version));
  const QString mode = settings_text::IpModeText(s.ip_detail.ip_mode);
  if (!mode.isNull()) SetLabel("label_ip_mode", mode);
  SetLabel("label_ip_addr", settings_text::DottedAddress(s.ip_detail.ip));
  SetLabel("label_subnet_mask", settings_text::DottedAddress(s.ip_detail.net_mask));
  SetLabel("label_gateway", settings_text::DottedAddress(s.ip_detail.gateway));
  for (ParamSlot& slot : params_) {
    const settings_param::View v = settings_param::ViewOf(slot.param, s, slot.combo->count());
    // A null text keeps the label, while an empty one would clear it.
    if (slot.label != nullptr && !v.text.isNull()) slot.label->setText(v.text);
    if (v.index != -2) slot.combo->setCurrentIndex(v.index);
  }
  // Comes after the address labels are written, because the static IP handler copies its octets
  // from them.
  ShowIpMode(s.ip_detail.ip_mode);
  RememberCurrentIndices();
}

// Checking a radio button from code emits no clicked signal, so the handler that fills the editors
// is called directly. A mode other than 0 and 1 changes nothing.
void SettingsPage::ShowIpMode(int32_t ip_mode) {
  if (ip_mode == 0 && dynamic_ip_ != nullptr) {
    dynamic_ip_->setChecked(true);
    on_radioButton_dynamic_ip_clicked();
  } else if (ip_mode == 1 && static_ip_ != nullptr) {
    static_ip_->setChecked(true);
    on_radioButton_static_ip_clicked();
  }
}

// Leaves the boxes and their remembered indices as they are, and clears the labels that the layout
// lists.
void SettingsPage::UpdateLoaderSettings() {
  SettingsSnapshot s;
  if (!ReadDevice(s)) return;
  SetLabel("label_device_type", settings_text::DeviceTypeText(s.model_code, layout_.code7_loader));
  SetLabel("label_firmware_version", QString());
  SetLabel("label_work_state", QStringLiteral("Firmware exception"));
  for (const QString& name : layout_.loader_cleared)
    if (QLabel* label = labels_.value(name)) label->clear();
  SetLabel("label_ip_addr", settings_text::DottedAddress(s.ip_detail.ip));
  if (layout_.loader_writes_all_ip) {
    SetLabel("label_subnet_mask", settings_text::DottedAddress(s.ip_detail.net_mask));
    SetLabel("label_gateway", settings_text::DottedAddress(s.ip_detail.gateway));
  }
}

// Runs on activation and on each timer tick.
void SettingsPage::UpdateLidarState() {
  SettingsSnapshot s;
  // With a firmware exception the work state label must keep the text that the loader view gave
  // it.
  if (!ReadDevice(s) || s.device_state == kDeviceStatusFirmwareException) return;
  const QString work = settings_text::WorkStateText(s.work_state);
  if (!work.isNull()) SetLabel("label_work_state", work);
  // While the device initialises, its status word is not shown: the panel is cleared instead.
  if (s.work_state == kWorkStateInitialising) {
    for (const QString& name : settings_text::LidarStatusLabels())
      if (QLabel* label = labels_.value(name)) label->clear();
    return;
  }
  for (const settings_text::PanelLine& line : settings_text::LidarStatusPanel(s.status_word))
    if (!line.text.isNull()) SetLabel(line.label, line.text);
}

// ---- parameter handlers ----

void SettingsPage::OnPlainParameter(SettingsParam param, int index) {
  ParamSlot* slot = Slot(param);
  if (slot == nullptr || !DeviceExists()) return;
  // Marks a running handler, so that a Retire during it defers the deletion until the outermost
  // handler returns.
  HandlerScope scope(this);
  const int result = WriteParameter(param, settings_param::ValueFor(param, index));
  // The page may have been retired during the write; its members are used only if the scope still
  // reports it alive.
  if (!scope.Alive()) return;
  slot = Slot(param);
  if (result < 0) {
    // The box is put back before the message opens, so it already shows the old choice behind it.
    Restore(*slot);
    RunBox(QMessageBox::Critical, QStringLiteral("Error"),
           settings_param::FailureText(param, layout_.ip_rule == SettingsIpRule::kHub));
    return;
  }
  // Needed although UpdateSettings remembers indices too: its loader view does not.
  slot->remembered = index;
  UpdateSettings();
}

void SettingsPage::comboBox_coordinate_type_index_changed(int index) {
  OnPlainParameter(SettingsParam::kCoordinate, index);
}
void SettingsPage::comboBox_echo_type_index_changed(int index) { OnPlainParameter(SettingsParam::kEcho, index); }
void SettingsPage::comboBox_imu_freq_index_changed(int index) { OnPlainParameter(SettingsParam::kImu, index); }
void SettingsPage::comboBox_fan_ctrl_index_changed(int index) { OnPlainParameter(SettingsParam::kFan, index); }
void SettingsPage::comboBox_rain_suppression_index_changed(int index) {
  OnPlainParameter(SettingsParam::kRain, index);
}
void SettingsPage::comboBox_repetitive_index_changed(int index) {
  OnPlainParameter(SettingsParam::kRepetitive, index);
}
void SettingsPage::OnComboboxHighSensitivityIndexChanged(int index) {
  OnPlainParameter(SettingsParam::kHighSensitivity, index);
}

// Sends the chosen work mode and acts on two results: a negative return value is a failed call,
// and otherwise the answer tells what the device did with it. Success does not refresh the
// settings; the new state appears in the label with the next timer tick.
void SettingsPage::comboBox_workmode_index_changed(int index) {
  ParamSlot* slot = Slot(SettingsParam::kWorkMode);
  if (slot == nullptr || !DeviceExists()) return;
  HandlerScope scope(this);
  const LidarWorkMode mode = LidarWorkMode(settings_param::ValueFor(SettingsParam::kWorkMode, slot->combo->currentIndex()));
  int answer = 0;
  const int result = WriteWorkMode(mode, answer);
  if (!scope.Alive()) return;
  slot = Slot(SettingsParam::kWorkMode);
  const QString failed = settings_param::FailureText(SettingsParam::kWorkMode);
  if (result < 0) {
    Restore(*slot);
    RunBox(QMessageBox::Critical, QStringLiteral("Error"), failed);
    return;
  }
  // 0 takes the choice over silently, 2 takes it over with a note that the switch is still going
  // on, and 1 and anything else put the box back.
  switch (answer) {
    case 0: slot->remembered = index; return;
    case 2:
      slot->remembered = index;
      RunBox(QMessageBox::Information, QStringLiteral("Attention"),
             QStringLiteral("Work State is switching, please wait for a moment!"));
      return;
    case 1: {
      // The state is read to find the reason for the refusal: initialising and error have their
      // own messages, other states get the general one.
      SettingsSnapshot s;
      ReadDevice(s);
      Restore(*slot);
      if (s.work_state == kWorkStateInitialising)
        RunBox(QMessageBox::Warning, QStringLiteral("Warning"),
               QStringLiteral("Cannot change work mode while initializing, please wait until initialization is "
                              "finished!"));
      else if (s.work_state == kWorkStateError)
        RunBox(QMessageBox::Critical, QStringLiteral("Error"),
               QStringLiteral("Cannot switch out of error state, please check error code!"));
      else
        RunBox(QMessageBox::Critical, QStringLiteral("Error"), failed);
      return;
    }
    default:
      Restore(*slot);
      RunBox(QMessageBox::Critical, QStringLiteral("Error"), failed);
      return;
  }
}

// ---- IP editor ----

void SettingsPage::on_radioButton_dynamic_ip_clicked() {
  // The fixed-network rule does without the device check.
  if (layout_.ip_rule != SettingsIpRule::kFixedNetwork && !DeviceExists()) return;
  for (auto& row : octets_)
    for (QLineEdit* edit : row) {
      if (edit == nullptr) continue;
      edit->clear();
      edit->setEnabled(false);
    }
}

// Unlocks the editors and fills them from the address labels, which must hold the device's values
// by then. Under the free rule all twelve octets can be edited.
void SettingsPage::on_radioButton_static_ip_clicked() {
  if (layout_.ip_rule == SettingsIpRule::kFree) {
    if (!DeviceExists()) return;
    const char* const sources[3] = {"label_ip_addr", "label_subnet_mask", "label_gateway"};
    for (int row = 0; row < 3; ++row) {
      const QLabel* source = Label(sources[row]);
      const QStringList parts = source ? source->text().split(QLatin1Char('.')) : QStringList();
      for (int column = 0; column < 4; ++column) {
        QLineEdit* edit = Octet(row, column);
        if (edit == nullptr) continue;
        edit->setEnabled(true);
        // A label that is not a dotted address, such as an empty one, leaves the editor's text
        // alone.
        if (parts.size() == 4) edit->setText(parts[column]);
      }
    }
    return;
  }
  // The fixed network 192.168.1.x: only the host number can be edited.
  if (layout_.ip_rule == SettingsIpRule::kHub && !DeviceExists()) return;
  const QLabel* source = Label("label_ip_addr");
  const QStringList parts = source ? source->text().split(QLatin1Char('.')) : QStringList();
  const QString host = parts.size() == 4 ? parts[3] : QString();
  const QStringList fixed[3] = {{"192", "168", "1", host}, {"255", "255", "255", "0"}, {"192", "168", "1", "1"}};
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 4; ++column) {
      QLineEdit* edit = Octet(row, column);
      if (edit == nullptr) continue;
      // Row 0, column 3 is the last octet of the address.
      edit->setEnabled(row == 0 && column == 3);
      edit->setText(fixed[row][column]);
    }
}

// Collects the texts unchecked, in column order; checking is left to CheckIpEntry. A form without
// a dynamic IP button counts as static.
SettingsIpEntry SettingsPage::ReadIpEntry() const {
  SettingsIpEntry entry;
  entry.dynamic = dynamic_ip_ != nullptr && dynamic_ip_->isChecked();
  QStringList* rows[3] = {&entry.address, &entry.mask, &entry.gateway};
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 4; ++column)
      if (const QLineEdit* edit = Octet(row, column)) rows[row]->append(edit->text());
  return entry;
}

// Checks the entry before anything is sent; a refused one ends with its message and leaves the
// editors for correction.
void SettingsPage::on_pushButton_set_ip_confirm_clicked() {
  if (!DeviceExists()) return;
  const SettingsIpVerdict verdict = CheckIpEntry(layout_.ip_rule, ReadIpEntry(), broadcast_code_);
  HandlerScope scope(this);
  if (!verdict.send) {
    RunBox(verdict.icon, verdict.title, verdict.text);
    return;
  }
  const int result = WriteIpDetail(verdict.detail);
  if (!scope.Alive()) return;
  if (result < 0)
    RunBox(QMessageBox::Critical, QStringLiteral("Error"), QStringLiteral("Failed to set ip detail!"));
  else
    RunBox(QMessageBox::Information, QStringLiteral("Notice"),
           QStringLiteral("Set ip detail successfully, please reboot this device!"));
}

// Asks first, since a reboot disconnects the device. Any answer but Yes, including closing the
// box, ends here.
void SettingsPage::on_pushButton_reboot_clicked() {
  if (!DeviceExists()) return;
  // Opened before the question, because the page may be retired while the box is open; hence the
  // check on the answer and again after the reboot call.
  HandlerScope scope(this);
  const int answer = RunBox(QMessageBox::Warning, QStringLiteral("Warning"),
                            QStringLiteral("This action will cause the device to be disconnected, do you want to "
                                           "continue?"),
                            QMessageBox::Yes | QMessageBox::No);
  if (!scope.Alive() || answer != QMessageBox::Yes) return;
  const int result = RebootDevice();
  if (!scope.Alive()) return;
  if (result < 0)
    RunBox(QMessageBox::Critical, QStringLiteral("Error"), QLatin1String(layout_.reboot_failed));
  else
    RunBox(QMessageBox::Information, QStringLiteral("Attention"), QLatin1String(layout_.reboot_done));
}

// Lets the user type an address with periods: a period in one of the first three octets of a row
// moves the focus on as Tab would.
bool SettingsPage::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Period) {
    bool watched_editor = false;
    for (auto& row : octets_)
      for (int column = 0; column < 3; ++column)
        if (row[column] != nullptr && row[column] == watched) watched_editor = true;
    if (watched_editor) {
      QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, QString(), false, 1);
      // Tab goes to the object that has the focus, which moves it to the next editor.
      if (QObject* focus = QGuiApplication::focusObject()) QCoreApplication::sendEvent(focus, &tab);
    }
  }
  // The period itself is not swallowed and still reaches the editor, whose validator admits digits
  // alone, so it adds nothing to the text.
  return QObject::eventFilter(watched, event);
}
