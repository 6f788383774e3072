#pragma once
// The Tools and Help menus (and the toolbar's settings button): the window's tool windows and dialogs, the
// file converter made on first use, and the user manual.
#include <QObject>
#include <QPointer>
#include <QString>

class AboutDialog;
class ActionWindow;
class BackGridPropertyDialog;
class DeviceSettingsDialog;
class FileConverterDialog;
class OptionsDialog;
class QAction;
class QProcess;
class FileConverterManager;
class ResetDeviceDialog;
class UpdateFirmwareWindow;

class ToolWindowActions : public QObject {
  Q_OBJECT
 public:
  struct Widgets {
    QAction* grid_property = nullptr;
    QAction* settings = nullptr;        // toolbar
    QAction* tools_settings = nullptr;  // Tools menu
    QAction* firmware_update = nullptr;
    QAction* file_converter = nullptr;
    QAction* reset_tool = nullptr;
    QAction* options = nullptr;
    QAction* user_manual = nullptr;
    QAction* about = nullptr;
    BackGridPropertyDialog* grid_dialog = nullptr;
    DeviceSettingsDialog* settings_dialog = nullptr;
    UpdateFirmwareWindow* firmware_window = nullptr;  // null without the device layer
    ResetDeviceDialog* reset_dialog = nullptr;
    OptionsDialog* options_dialog = nullptr;
    AboutDialog* about_dialog = nullptr;
    FileConverterManager* converter = nullptr;  // what the file converter dialog drives (may be null)
  };
  ToolWindowActions(ActionWindow& window, const Widgets& widgets, QObject* parent);

 public slots:
  void ShowGridProperty();
  void ShowDeviceSettings();
  void ShowFirmwareUpdate();
  void ShowFileConverter();
  void ShowResetTool();
  void ShowOptions();
  void OpenUserManual();
  void ShowAbout();

 signals:
  // The user manual was handed to the desktop and the check whether a program is set to show PDF files has
  // ended (its warning, if any, answered).
  void UserManualChecked();

 private:
  // Asks the desktop's tools, without waiting here, which program opens PDF files; says so, with the manual's
  // path, when none is set or it cannot be told.
  void CheckPdfProgram(const QString& file);
  void PdfCheckEnded(QProcess* query, const QString& file, const QString& why);

  ActionWindow& window_;
  Widgets widgets_;
  QPointer<QProcess> pdf_query_;  // the question running, if any
  QPointer<FileConverterDialog> file_converter_;  // made on first use, a dialog window of the main window
};
