#pragma once
// Finds the SDK-protocol devices on the local network through the multicast reset channel and resets the
// ones the user ticks to their default network settings. Owns an SDK client of its own that serves only the
// reset channel, opened when the dialog is made and kept for its whole life. GUI thread only.

#include <QByteArray>
#include <QDialog>
#include <QMap>
#include <QString>
#include <QTimer>
#include <functional>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class SdkLidar;

class ResetDeviceDialog : public QDialog {
  Q_OBJECT
 public:
  enum ClientMode { kOwnClient, kNoClient };
  static constexpr int kProbeMs = 1000;

  // kNoClient makes the dialog without a client (nothing is sent; the request hooks may be set instead).
  explicit ResetDeviceDialog(ClientMode mode = kOwnClient);
  ~ResetDeviceDialog() override;

  // Row label of a model code (empty: the device cannot be reset here).
  static QString ModelLabel(int model_code);
  // The address a reset device answers at (empty when the code does not tell it).
  static QString DefaultAddress(const QString& code, int model_code);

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

  SdkLidar* client_ = nullptr;
  QMap<QString, int> found_devices_;
  QMap<QString, QCheckBox*> candidates_;
  QTimer probe_timer_;
  QListWidget* list_unreset_ = nullptr;
  QListWidget* list_reset_ = nullptr;
  QPushButton* button_search_ = nullptr;
  QPushButton* button_reset_ = nullptr;
  QLabel* label_help_ = nullptr;
};
