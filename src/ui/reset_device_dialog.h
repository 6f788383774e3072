#pragma once
// Finds the SDK-protocol devices on the local network through the multicast reset channel and resets the
// ones the user ticks to their default network settings. Owns an SDK client of its own that serves only the
// reset channel, opened when the dialog is made on the adapter selected in the main window (a sensor network
// often has no default route, so the system would pick none), and moved to the selected adapter at each
// search. A channel that cannot be opened is said in the dialog with the system's reason. GUI thread only.

#include <QByteArray>
#include <QDialog>
#include <QMap>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class NetworkAdapterInfoManager;
class SdkLidar;

class ResetDeviceDialog : public QDialog {
  Q_OBJECT
 public:
  enum ClientMode { kOwnClient, kNoClient };
  static constexpr int kProbeMs = 1000;

  // kNoClient makes the dialog without a client (nothing is sent; the request hooks may be set instead).
  // `adapter_ip` tells the address of the adapter selected in the main window, on which the reset channel is
  // joined (unset or 0: the system chooses).
  ResetDeviceDialog(ClientMode mode, std::function<uint32_t()> adapter_ip);
  ~ResetDeviceDialog() override;

  // The address of the adapter selected in `adapters` (may be null); 0 without one.
  static uint32_t SelectedAdapterIp(NetworkAdapterInfoManager* adapters);
  // Row label of a model code (empty: the device cannot be reset here).
  static QString ModelLabel(int model_code);
  // The address a reset device answers at (empty when the code does not tell it).
  static QString DefaultAddress(const QString& code, int model_code);

  // Opens the reset channel on the adapter with the given address (0: the system's choice); empty when it is
  // open, else why not (default: the own client's).
  std::function<QString(uint32_t interface_ip)> open_channel;
  // The two requests on the reset channel (default: the own client's).
  std::function<int()> request_broadcast_code;
  std::function<int(const QString& code)> reset_device;

  const QMap<QString, int>& FoundDevices() const { return found_devices_; }
  const QMap<QString, QCheckBox*>& Candidates() const { return candidates_; }
  QListWidget* UnresetList() const { return list_unreset_; }
  QListWidget* ResetList() const { return list_reset_; }
  QPushButton* SearchButton() const { return button_search_; }
  QPushButton* ResetButton() const { return button_reset_; }
  QLabel* HelpLabel() const { return label_help_; }
  // Says why the reset channel is not open; hidden while it is.
  QLabel* ChannelLabel() const { return label_channel_; }
  QTimer* ProbeTimer() { return &probe_timer_; }
  bool HasClient() const { return client_ != nullptr; }

 public slots:
  void MsgSdkAckHandle(uchar cmd_set, uchar cmd_id, QByteArray data, int data_len);

 private slots:
  void on_pushButton_search_clicked();
  void on_pushButton_reset_clicked();
  void ProbeTimeoutHandle();

 private:
  void Constructor(ClientMode mode);
  void UiInit();
  void UpdateUnresetDevices();
  void UpdateResetDevice(QString code);
  // Opens (or moves) the channel on the selected adapter and shows the outcome.
  void OpenChannel();

  std::function<uint32_t()> adapter_ip_;
  SdkLidar* client_ = nullptr;
  QMap<QString, int> found_devices_;
  QMap<QString, QCheckBox*> candidates_;
  QTimer probe_timer_;
  QListWidget* list_unreset_ = nullptr;
  QListWidget* list_reset_ = nullptr;
  QPushButton* button_search_ = nullptr;
  QPushButton* button_reset_ = nullptr;
  QLabel* label_help_ = nullptr;
  QLabel* label_channel_ = nullptr;
};
