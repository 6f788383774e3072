#pragma once
// The settings pages of the device settings dialog: one page per connected device (a sensor, a sensor
// attached to a hub, or a hub), chosen by model code. A page shows the device's state, refreshed once a
// second while it is the page activated last, writes its parameters from combo boxes (a refused write puts
// the box back to the last accepted value without writing again), edits and checks its IP configuration and
// reboots it.
//
// SettingsWidget is the page as the dialog knows it. SettingsPage holds everything the pages do alike; each
// page class brings its form and the table of its parameters (the sensors' classes in sensor_settings_pages,
// the hub's SettingsWidgetHub). GUI thread only.
#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>
#include <cstdint>

#include "base/deferred_deletion.h"
#include "base/device_defs.h"

class LidarProxy;
class QComboBox;
class QEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class DeviceManager;
class LidarProxyManager;

// The registries a settings page reads its device from: the sensor proxies, and the device registry for
// hubs. Either may be null: the page's device then does not exist.
struct SettingsDeviceSources {
  DeviceManager* devices = nullptr;
  LidarProxyManager* proxies = nullptr;
};

// ---- the page as the dialog sees it ----

class SettingsWidget : public QWidget {
 public:
  SettingsWidget(const QString& code, const SettingsDeviceSources& sources);
  ~SettingsWidget() override;

  // Reads the device's settings and state and starts the once-a-second refresh of the state panel.
  virtual void Active() = 0;
  // Stops the refresh.
  virtual void Deactive() = 0;

  const QString& BroadcastCode() const { return broadcast_code_; }

  // Takes the page out of service for good (its device has gone): the refresh stops, and the page is deleted
  // once none of its handlers runs any more, never inside a nested event loop (a message box, a blocking
  // device call) that one of its own handlers opened.
  void Retire();
  bool IsRetired() const { return deletion_.Pending(); }

 protected:
  // Marks a handler that may run a nested event loop for as long as it runs. Alive() is false once the page
  // has been retired (or deleted): the handler must end without touching it.
  class HandlerScope : public DeferredDeletion::Scope {
   public:
    explicit HandlerScope(SettingsWidget* page) : Scope(page->deletion_) {}
  };

  QString broadcast_code_;
  const SettingsDeviceSources sources_;

 private:
  DeferredDeletion deletion_{this};
};

// ---- what the pages show and send (plain functions, shared by the pages and their tests) ----

// What a page reads of its device: a sensor's LidarProxy snapshot, or a hub's own fields.
struct SettingsSnapshot {
  int32_t device_state = 0;  // DeviceStatusType
  int32_t work_state = 0;
  uint32_t status_word = 0;
  int32_t coordinate_type = 0;
  uint8_t fan_on = 0;
  uint8_t return_mode = 0;
  uint8_t imu_rate = 0;
  uint8_t high_sensitivity = 0;
  uint8_t repetitive_scan = 0;
  bool rain_fog_suppression = false;
  QString firmware_version;
  LidarIpDetail ip_detail;  // numeric: first octet most significant
  uint32_t model_code = 0;  // LidarType
  int32_t proxy_kind = 0;   // 0 connected directly, 1 attached to a hub
  uint16_t slot_power_mask = 0;
};

// The parameters a page can show and write, each with its own combo box.
enum class SettingsParam { kCoordinate, kWorkMode, kEcho, kImu, kFan, kRain, kRepetitive, kHighSensitivity };

namespace settings_text {

// "Init State", "Normal State", "Power Saving State", "Standby State", "Error State" for 0..4; null above.
QString WorkStateText(int work_state);
// Model name of the state panel; `code7` is the page's own text for model code 7.
QString DeviceTypeText(uint32_t model_code, const char* code7);
// "Dynamic IP" / "Static IP" for IP mode 0 / 1; null otherwise.
QString IpModeText(int32_t ip_mode);
// Dotted-decimal text of a numeric address (first octet most significant).
QString DottedAddress(uint32_t address);

// One value label of a state panel and its word; a null word leaves the label as it is.
struct PanelLine {
  const char* label;
  QString text;
};
// A sensor status word in the state panel's words, in the panel's order (the fan-state line is for the
// pages whose form has label_fan_state).
QVector<PanelLine> LidarStatusPanel(uint32_t status_word);
// The value labels a sensor page empties while the sensor initialises.
QStringList LidarStatusLabels();
// A hub status word in the hub page's words.
QVector<PanelLine> HubStatusPanel(uint32_t status_word);
QStringList HubStatusLabels();

}  // namespace settings_text

namespace settings_param {

// Combo items in index order (the return mode has four on the Myrt page, three elsewhere).
QStringList Items(SettingsParam param, bool triple_return = false);
// Object names of the parameter's combo box and value label (empty: no label), and of its handler slot
// (empty: connected by member-function pointer).
const char* ComboName(SettingsParam param);
const char* LabelName(SettingsParam param);
const char* SlotSignature(SettingsParam param);
// The text of the failure box of a refused write (`hub`: the hub page's own coordinate text).
QString FailureText(SettingsParam param, bool hub = false);
// The value sent for a combo index: the index itself, the work mode (index + 1), or 0/1 for the switches.
int ValueFor(SettingsParam param, int index);

// What the standard view shows for a reported value: the label's word (null: label unchanged) and the combo
// index (-2: combo unchanged).
struct View {
  QString text;
  int index = -2;
};
View ViewOf(SettingsParam param, const SettingsSnapshot& snapshot, int item_count);

}  // namespace settings_param

// ---- the IP editor's checks ----

enum class SettingsIpRule {
  kFree,          // any address, mask and gateway
  kFixedNetwork,  // 192.168.1.x/24 with gateway 192.168.1.1, x in the range the broadcast code names
  kHub,           // as free, and the last octet from 11 to 220
};

// The editor as the user left it: four texts per row, first octet first (the fixed-network rule reads the
// address row only).
struct SettingsIpEntry {
  bool dynamic = false;
  QStringList address;
  QStringList mask;
  QStringList gateway;
};

// Either what to send, or the box that refuses the entry.
struct SettingsIpVerdict {
  bool send = false;
  LidarIpDetail detail;  // wire form: each address's octets in memory order, first octet first
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString title;
  QString text;
};

// One octet: a decimal number from 0 to 255 without sign, blanks or leading zeros.
bool ParseOctet(const QString& text, uint8_t& value);
// Checks an entry by the page's rule, in the order the user is told about its faults; `code` is the
// device's broadcast code (the fixed-network rule reads its 15th character). Nothing is ever sent for an
// entry that a check refuses.
SettingsIpVerdict CheckIpEntry(SettingsIpRule rule, const SettingsIpEntry& entry, const QString& code);

// ---- the shared page ----

// A page's table: its parameters in connection order and what differs between the pages.
struct SettingsPageLayout {
  struct Param {
    SettingsParam param;
    bool writable = true;  // false: shown only, its combo is never connected
  };
  QVector<Param> params;
  bool triple_return = false;        // the return mode offers "Triple Return"
  const char* code7_std = "MYRT";    // model code 7 in the standard view
  const char* code7_loader = "BELTOPro";
  QStringList loader_cleared;        // value labels the loader view empties
  bool loader_writes_all_ip = true;  // the loader view rewrites mask and gateway too (else the address only)
  SettingsIpRule ip_rule = SettingsIpRule::kFree;
  QStringList always_hidden;         // widgets of the form that are never shown
  bool hub_attached_rule = true;     // a hub-attached sensor's page hides its IP and reboot controls
  const char* reboot_failed = "Failed to reboot this LiDAR!";
  const char* reboot_done = "Reboot successfully, please reconnect this LiDAR!";
};

class SettingsPage : public SettingsWidget {
  Q_OBJECT
 public:
  ~SettingsPage() override;

  void Active() override;
  void Deactive() override;
  // "." typed in one of the first three octet editors of a row moves on to the next field.
  bool eventFilter(QObject* watched, QEvent* event) override;

  bool IsRefreshing() const;
  // The index each parameter's combo box returns to when a write is refused.
  int RememberedIndex(SettingsParam param) const;
  // The state panel's title.
  static QString StatusTitle(const QString& code);

 protected:
  SettingsPage(const QString& code, const SettingsDeviceSources& sources);

  // After the form is built on the page: items, event filters, validator, connections and the hub-attached
  // rule.
  void UiInit(const SettingsPageLayout& layout);

  // ---- the device (a sensor's proxy by default) ----
  LidarProxy* Proxy() const;
  virtual bool DeviceExists() const;
  // False when the device is gone.
  virtual bool ReadDevice(SettingsSnapshot& snapshot) const;
  // The setter of a parameter (not the work mode) with the value to send; below 0 for a failure.
  virtual int WriteParameter(SettingsParam param, int value);
  virtual int WriteWorkMode(LidarWorkMode mode, int& answer);
  virtual int WriteIpDetail(const LidarIpDetail& wire_detail);
  virtual int RebootDevice();

  // ---- views ----
  void UpdateSettings();
  virtual void UpdateStdSettings();
  virtual void UpdateLoaderSettings();
  virtual void UpdateLidarState();
  void ConnectCombobox();
  void DisconnetCombobox();

  QLabel* Label(const char* name) const { return labels_.value(QLatin1String(name), nullptr); }
  void SetLabel(const char* name, const QString& text) const;
  // Writes the radio buttons and the editor from the IP mode.
  void ShowIpMode(int32_t ip_mode);
  void RememberCurrentIndices();
  static int RunBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                    QMessageBox::StandardButtons buttons = QMessageBox::Yes);

  QTimer* state_timer_ = nullptr;
  SettingsPageLayout layout_;
  QGroupBox* status_group_ = nullptr;
  QRadioButton* static_ip_ = nullptr;
  QRadioButton* dynamic_ip_ = nullptr;
  // Address, mask and gateway rows, octets a to d; null where the form has no such editor.
  QLineEdit* octets_[3][4] = {};

 protected slots:
  void MsgUpdateStateTimeoutHandle();
  void on_radioButton_dynamic_ip_clicked();
  void on_radioButton_static_ip_clicked();
  void on_pushButton_set_ip_confirm_clicked();
  void on_pushButton_reboot_clicked();
  void comboBox_coordinate_type_index_changed(int index);
  void comboBox_workmode_index_changed(int index);
  void comboBox_echo_type_index_changed(int index);
  void comboBox_imu_freq_index_changed(int index);
  void comboBox_fan_ctrl_index_changed(int index);
  void comboBox_rain_suppression_index_changed(int index);
  void comboBox_repetitive_index_changed(int index);
  void OnComboboxHighSensitivityIndexChanged(int index);

 private:
  struct ParamSlot {
    SettingsParam param;
    bool writable = true;
    QComboBox* combo = nullptr;
    QLabel* label = nullptr;
    int remembered = 0;
  };
  ParamSlot* Slot(SettingsParam param);
  const ParamSlot* Slot(SettingsParam param) const;
  void Wire(ParamSlot& slot, bool on);
  // Puts the combo box back to its remembered index without running its handler.
  void Restore(ParamSlot& slot);
  void OnPlainParameter(SettingsParam param, int index);
  void ApplyHubAttachedRule();
  QLineEdit* Octet(int row, int column) const { return octets_[row][column]; }
  SettingsIpEntry ReadIpEntry() const;

  QVector<ParamSlot> params_;
  QHash<QString, QLabel*> labels_;
};
