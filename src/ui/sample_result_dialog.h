#pragma once
// The dialog that tells the user why live sampling failed to start: a headline and, on request, a plain-text
// report of the state of each device that refused the start, read from the device registry.

#include <QDialog>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace Ui {
class start_sample_result_dialog;
}
class DeviceManager;

// The state fields of one device (or of one sensor attached to a hub) that the report reads.
struct SampleDeviceState {
  int32_t state = 0;       // DeviceStatusType
  int32_t work_state = 0;  // LidarWorkState
  uint32_t status_word = 0;
};

// A hub's own fields and its attached sensors keyed by broadcast code.
struct SampleHubState {
  SampleDeviceState hub;
  QMap<QString, SampleDeviceState> children;
};

// Where the report reads the devices from.
class SampleResultSource {
 public:
  virtual ~SampleResultSource() = default;
  virtual QList<QString> ConnectedDevices() const = 0;
  virtual bool IsHub(const QString& code) const = 0;
  // False when the code names no connected device of that kind.
  virtual bool ReadLidar(const QString& code, SampleDeviceState& out) const = 0;
  virtual bool ReadHub(const QString& code, SampleHubState& out) const = 0;
};

// Reads the registry of devices it is given (null: no devices). The hub's fields and attached-sensor table
// come from the hub device object in the registry, or from `hub_reader` when one is given.
class RegistrySampleResultSource : public SampleResultSource {
 public:
  using HubStateReader = std::function<bool(const QString& code, SampleHubState& out)>;
  explicit RegistrySampleResultSource(DeviceManager* devices, HubStateReader hub_reader = {});

  QList<QString> ConnectedDevices() const override;
  bool IsHub(const QString& code) const override;
  bool ReadLidar(const QString& code, SampleDeviceState& out) const override;
  bool ReadHub(const QString& code, SampleHubState& out) const override;

 private:
  QPointer<DeviceManager> devices_;
  HubStateReader hub_reader_;
};

namespace sample_result {
// Text of a lidar or hub state (no line end); empty for states without a text.
QString DeviceStateText(const SampleDeviceState& s);
// Text of a hub-attached sensor's state, with its own line end; empty for states without a text.
QString ChildStateText(const SampleDeviceState& s);
// What a failed code that names no connected device of the expected kind shows.
QString NotConnectedText();
// The hub report when exactly one device is connected and it is a hub; the lidar report otherwise.
QString ComposeReport(const QList<QString>& failed, const SampleResultSource& source);
QString ComposeLidarReport(const QList<QString>& failed, const SampleResultSource& source);
QString ComposeHubReport(const QList<QString>& failed, const SampleResultSource& source);
}  // namespace sample_result

class StartSampleResultDialog : public QDialog {
  Q_OBJECT
 public:
  // The report reads the devices from `source`.
  explicit StartSampleResultDialog(std::shared_ptr<const SampleResultSource> source, QWidget* parent = nullptr);
  ~StartSampleResultDialog() override;

  // Stores the failed broadcast codes and composes the report from the devices' current state.
  void SetFailedDeviceList(QList<QString> codes);
  // Replaces the source of the report; applies to later SetFailedDeviceList calls.
  void SetDeviceSource(std::shared_ptr<const SampleResultSource> source) { source_ = std::move(source); }
  QString DetailText() const { return detail_text_; }

 private slots:
  void on_pushButton_detail_clicked();
  void on_pushButton_ok_clicked();

 private:
  void init_error_detail();

  Ui::start_sample_result_dialog* ui_ = nullptr;
  QList<QString> failed_codes_;
  QString detail_text_;
  std::shared_ptr<const SampleResultSource> source_;
};

// The name the window code uses for this dialog.
using SampleResultDialog = StartSampleResultDialog;
