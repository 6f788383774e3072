#pragma once
// The firmware update window: choose whether sensors or hubs are listed, pick one firmware file per model,
// tick the devices, start, and follow one row per device until every started update has reported its
// result. It starts nothing itself: accepted firmware paths and the list of chosen devices go to the
// firmware module; the rows poll it. The main window shows it application-modal. GUI thread only.
#include <QMainWindow>
#include <QMessageBox>
#include <QString>
#include <QUrl>
#include <functional>

class DeviceManager;
class UpdateFirmwareModule;
class UpdateFirmwareListItem;
class Ui_update_firmware_window;

class UpdateFirmwareWindow : public QMainWindow {
  Q_OBJECT

 public:
  // What the window opens besides its prompts (file choices and boxes go through the user prompts); tests
  // replace it. Default: the desktop's browser.
  struct Dialogs {
    std::function<bool(const QUrl& url)> open_url;
  };

  UpdateFirmwareWindow(DeviceManager* devices, UpdateFirmwareModule* module, QWidget* parent = nullptr);
  ~UpdateFirmwareWindow() override;

  void RefreshDevice();
  // Refreshes every row's model code and firmware version; the number of rows.
  int UpdateDeviceInfo();

  // The maker's firmware download page (a setting); empty: the Download button says it is not set.
  void SetDownloadUrl(const QUrl& url);
  Dialogs& GetDialogs();

  // Inspection: the form, the rows in list order, and the count of started updates not yet finished.
  Ui_update_firmware_window* Form();
  QList<UpdateFirmwareListItem*> Rows() const;
  int UnfinishedCount() const;

  class Internal;

 private:
  Internal* internal_ = nullptr;
};
