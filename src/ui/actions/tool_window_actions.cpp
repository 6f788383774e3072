#include "tool_window_actions.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include "about_dialog.h"
#include "action_window.h"
#include "back_grid_property_dialog.h"
#include "base/app_paths.h"
#include "ui/file_converter_dialog.h"
#include "firmware/update_firmware_window.h"
#include "options_dialog.h"
#include "reset_device_dialog.h"
#include "ui/device/device_settings_dialog.h"

// The web page offering the user manual when it is not installed: a build setting, empty when there is none.
#ifndef TVK_MANUAL_DOWNLOAD_URL
#define TVK_MANUAL_DOWNLOAD_URL ""
#endif

namespace {
// How long the desktop's tools may take to name the program for PDF files.
constexpr int kPdfQueryMs = 10000;
}  // namespace

ToolWindowActions::ToolWindowActions(ActionWindow& window, const Widgets& widgets, QObject* parent)
    : QObject(parent), window_(window), widgets_(widgets) {
  connect(widgets_.grid_property, &QAction::triggered, this, &ToolWindowActions::ShowGridProperty);
  connect(widgets_.settings, &QAction::triggered, this, &ToolWindowActions::ShowDeviceSettings);
  connect(widgets_.tools_settings, &QAction::triggered, this, &ToolWindowActions::ShowDeviceSettings);
  connect(widgets_.firmware_update, &QAction::triggered, this, &ToolWindowActions::ShowFirmwareUpdate);
  connect(widgets_.file_converter, &QAction::triggered, this, &ToolWindowActions::ShowFileConverter);
  connect(widgets_.reset_tool, &QAction::triggered, this, &ToolWindowActions::ShowResetTool);
  connect(widgets_.options, &QAction::triggered, this, &ToolWindowActions::ShowOptions);
  connect(widgets_.user_manual, &QAction::triggered, this, &ToolWindowActions::OpenUserManual);
  connect(widgets_.about, &QAction::triggered, this, &ToolWindowActions::ShowAbout);
}

void ToolWindowActions::ShowAbout() {
  widgets_.about_dialog->setWindowModality(Qt::ApplicationModal);
  window_.RunModal(*widgets_.about_dialog);
}

void ToolWindowActions::ShowGridProperty() {
  // Modality takes effect from the next showing on.
  widgets_.grid_dialog->show();
  widgets_.grid_dialog->setWindowModality(Qt::ApplicationModal);
}

void ToolWindowActions::ShowOptions() {
  widgets_.options_dialog->setWindowModality(Qt::ApplicationModal);
  window_.RunModal(*widgets_.options_dialog);
}

void ToolWindowActions::ShowResetTool() {
  widgets_.reset_dialog->setWindowModality(Qt::ApplicationModal);
  widgets_.reset_dialog->show();
}

void ToolWindowActions::ShowFirmwareUpdate() {
  UpdateFirmwareWindow* firmware = widgets_.firmware_window;
  if (!firmware) return;
  firmware->RefreshDevice();
  firmware->UpdateDeviceInfo();
  firmware->setWindowModality(Qt::ApplicationModal);
  // A window of its own (no parent): it opens centred on the main window, within the main window's screen.
  QWidget* main = window_.DialogParent() ? window_.DialogParent()->window() : nullptr;
  if (!firmware->isVisible() && main && main->isVisible()) {
    // The frame around the firmware window is taken to be the one the window manager gave the main window.
    const QSize frame = main->frameGeometry().size() - main->geometry().size();
    QRect placed(QPoint(), firmware->size() + frame);
    placed.moveCenter(main->frameGeometry().center());
    if (const QScreen* screen = main->screen()) {
      const QRect room = screen->availableGeometry();
      placed.moveLeft(qMax(room.left(), qMin(placed.left(), room.right() + 1 - placed.width())));
      placed.moveTop(qMax(room.top(), qMin(placed.top(), room.bottom() + 1 - placed.height())));
    }
    firmware->move(placed.topLeft());  // the frame's corner
  }
  firmware->show();
  firmware->raise();
  firmware->activateWindow();
}

void ToolWindowActions::ShowDeviceSettings() {
  widgets_.settings_dialog->RefreshDevice();
  window_.RunModal(*widgets_.settings_dialog);
}

void ToolWindowActions::ShowFileConverter() {
  if (!file_converter_) file_converter_ = new FileConverterDialog(widgets_.converter, window_.DialogParent());
  file_converter_->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                  Qt::WindowCloseButtonHint);
  window_.RunModal(*file_converter_);
}

void ToolWindowActions::OpenUserManual() {
  // The manual is looked for where the installation put it; the install tree is not changed.
  const QString folder = ViewerUserManualFolder();
  if (folder.isEmpty()) {
    window_.Message(QMessageBox::Critical, QStringLiteral("Error!"),
                    QStringLiteral("Program path is abnormal, please download and install Tavik Viewer again!"));
    return;
  }
  const QString file = folder + QStringLiteral("Tavik Viewer User Manual.pdf");
  if (QFileInfo::exists(file)) {
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file))) {
      // Where the file is, so that the user can open it by other means, and why the desktop did not.
      const QString why = QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()
                              ? QStringLiteral("No program to open it was found: xdg-open (package xdg-utils) "
                                               "is not installed.")
                              : QStringLiteral("The desktop's program for PDF files could not be started.");
      window_.Message(QMessageBox::Critical, QStringLiteral("Error!"),
                      QStringLiteral("Failed to open Tavik Viewer User Manual.pdf!\nThe manual is at %1\n%2")
                          .arg(QDir::toNativeSeparators(file), why));
      return;
    }
    CheckPdfProgram(file);
    return;
  }
  const QUrl download(QStringLiteral(TVK_MANUAL_DOWNLOAD_URL));
  if (download.isEmpty()) {
    // No page to download it from: the installation is what brings the manual back.
    window_.Message(QMessageBox::Warning, QStringLiteral("Warning!"),
                    QStringLiteral("Tavik Viewer User Manual doesn't exist, please install Tavik Viewer again!\n"
                                   "The manual belongs at %1")
                        .arg(QDir::toNativeSeparators(file)));
    return;
  }
  const QMessageBox::StandardButton answer =
      window_.Message(QMessageBox::Warning, QStringLiteral("Warning!"),
                      QStringLiteral("Tavik Viewer User Manual doesn't exist, do you need to download?"),
                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (answer != QMessageBox::Yes || window_.IsClosed()) return;
  if (!QDesktopServices::openUrl(download))
    window_.Message(QMessageBox::Critical, QStringLiteral("Error!"), QStringLiteral("Failed to open url!"));
}

void ToolWindowActions::CheckPdfProgram(const QString& file) {
  // The desktop's opener (xdg-open) starts whether or not a program is set for PDF files, and then shows
  // nothing when none is. The same desktop tools name the program it would take.
  const QString mime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  if (mime.isEmpty()) {
    PdfCheckEnded(nullptr, file,
                  QStringLiteral("the viewer cannot tell which program opens PDF files: xdg-mime (package "
                                 "xdg-utils) is not installed"));
    return;
  }
  if (pdf_query_) return;  // the question already running answers for this opening too
  auto* query = new QProcess(this);
  pdf_query_ = query;
  query->setProgram(mime);
  query->setArguments({QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("application/pdf")});
  query->setStandardInputFile(QProcess::nullDevice());
  auto* limit = new QTimer(query);
  limit->setSingleShot(true);
  connect(limit, &QTimer::timeout, query, [query] {
    query->setProperty("tvk_timed_out", true);
    query->kill();  // finished() follows
  });
  connect(query, &QProcess::errorOccurred, this, [this, query, file](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;  // the others end in finished()
    PdfCheckEnded(query, file,
                  QStringLiteral("the viewer cannot tell which program opens PDF files: xdg-mime could not be "
                                 "started (%1)")
                      .arg(query->errorString()));
  });
  connect(query, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
          [this, query, file, limit](int code, QProcess::ExitStatus status) {
            limit->stop();
            QString why;
            if (query->property("tvk_timed_out").toBool())
              why = QStringLiteral("the viewer cannot tell which program opens PDF files: xdg-mime gave no answer "
                                   "within %1 s")
                        .arg(kPdfQueryMs / 1000);
            else if (status != QProcess::NormalExit)
              why = QStringLiteral("the viewer cannot tell which program opens PDF files: xdg-mime ended "
                                   "abnormally");
            else if (code != 0)
              why = QStringLiteral("the viewer cannot tell which program opens PDF files: \"xdg-mime query default "
                                   "application/pdf\" failed with exit code %1")
                        .arg(code);
            else if (QString::fromLocal8Bit(query->readAllStandardOutput()).trimmed().isEmpty())
              why = QStringLiteral("no program is set to open PDF files (\"xdg-mime query default "
                                   "application/pdf\" names none)");
            PdfCheckEnded(query, file, why);
          });
  query->start(QIODevice::ReadOnly);
  limit->start(kPdfQueryMs);
}

void ToolWindowActions::PdfCheckEnded(QProcess* query, const QString& file, const QString& why) {
  if (query) {
    if (pdf_query_ == query) pdf_query_ = nullptr;
    query->deleteLater();
  }
  if (!why.isEmpty())
    window_.Message(QMessageBox::Warning, QStringLiteral("Warning!"),
                    QStringLiteral("Tavik Viewer User Manual.pdf may not open: %1.\nThe manual is at %2")
                        .arg(why, QDir::toNativeSeparators(file)),
                    QMessageBox::Ok, QMessageBox::Ok);
  emit UserManualChecked();
}
