#include "viewer_main.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSplashScreen>
#include <QScreen>
#include <QSurfaceFormat>

#include "base/file_names.h"
#include "base/memory_pages.h"
#include "base/prompts/user_prompts.h"
#include "files/tvk/pcl_saver.h"
#include "app/command_line.h"
#include "scene/orq_scene.h"
#include "ui/viewer_mainwindow.h"
#include "ui/viewer_title.h"
#include "app/viewer_core.h"
#include "viewer_initer.h"
#include "widget_report.h"

namespace {
const char* const kLogo = ":/ORQ View Resource/TAVIK_PC_logo@256px.png";

// After the shut-down: Record was pressed, but the recording's disk had not created it when the viewer closed.
void TellRecordingNotMade(const PclSaver* saver) {
  if (!saver || saver->RecordingNotMadeAtExit().isEmpty()) return;
  UserPrompts::Current()->Message(nullptr, QMessageBox::Warning, QStringLiteral("Warning!"),
                                  saver->RecordingNotMadeAtExit(), QMessageBox::Ok);
}

// After the shut-down: a recording that the recorder could not finish in time (its disk did not answer), where
// it is and how to keep it.
void TellUnfinishedRecording(const PclSaver* saver) {
  if (!saver || saver->UnfinishedRecording().isEmpty()) return;
  const QString text =
      QString(
          "The recording could not be finished: its disk did not answer in time.\n\n"
          "The unfinished recording is \"%1\".\n\n"
          "To keep it, wait until the disk answers again, then rename the file so that it ends in \".tvk\" "
          "instead of \".tmp\": File > Open then lists it. The frames the disk had not taken when the viewer "
          "closed are not in it.")
          .arg(saver->UnfinishedRecording());
  UserPrompts::Current()->Message(nullptr, QMessageBox::Warning, QStringLiteral("Warning!"), text, QMessageBox::Ok);
}

// After the shut-down: an export of points that the exit stopped, that failed meanwhile or whose disk did not
// answer in time, and what became of its file.
void TellExportLeftAtExit(const PclSaver* saver) {
  if (!saver || saver->ExportLeftAtExit().isEmpty()) return;
  UserPrompts::Current()->Message(nullptr, QMessageBox::Warning, QStringLiteral("Warning!"), saver->ExportLeftAtExit(),
                                  QMessageBox::Ok);
}
}  // namespace

// The icon set is compiled into this static library; its registration must be pulled in explicitly
// (and outside any namespace).
static void InitViewerResources() { Q_INIT_RESOURCE(resources); }

int RunViewer(int& argc, char** argv) {
  memory_pages::KeepFreedHeapForReuse();
  // File names are bytes: a name that is not UTF-8 must come through the command line, the file dialogs and
  // every QFile unchanged.
  file_names::InstallByteSafeLocaleCodec();

  // 1. A single argument naming a recording is opened once the window is up.
  QString recording;
  const bool has_recording = RecordingFromCommandLine(argc, argv, recording);

  // The 3D view needs its surface format before the application object exists.
  OrqScene::prepare_default_surface_format();

  // 2-3. Application and splash screen, painted before the slow construction that follows.
  QApplication app(argc, argv);
  InitViewerResources();
  StartWidgetReport(&app);  // only for tests of the executable that ask for it
  QPixmap logo(QString::fromLatin1(kLogo));
  QSplashScreen splash(logo);
  splash.show();
  app.processEvents();

  // 4. The core creates every long-lived manager. Once the main window is gone, it stops the managers'
  //    threads (reverse creation order, bounded waits) so the process exits cleanly.
  ViewerCore core;

  int result = 0;
  {
    // 5. The main window; its constructor ends by routing status-bar texts to itself.
    ViewerMainwindow window(MainWindowServices::FromCore());

    // 6. Announcements and sensor models.
    if (ViewerIniter* initer = ViewerIniter::Instance()) initer->InitViewer();

    // 7-8.
    window.setWindowIcon(QIcon(QString::fromLatin1(kLogo)));
    window.setWindowTitle(QString::fromLatin1(kViewerTitle));
    // Without a window manager (a bare X server) maximising does nothing: start with the screen's size.
    if (QScreen* screen = QGuiApplication::primaryScreen()) window.setGeometry(screen->availableGeometry());
    window.showMaximized();
    splash.finish(&window);
    app.processEvents();

    // 9-10. A configuration file that could not be read is told first: the notice may show again because of it.
    window.ShowConfigReadProblem();
    window.InitBeforeUseMessage();
    if (has_recording) window.OpenTvkFile(recording);

    // 11. The loop ends when the main window has closed (its close handler writes the configuration). A window
    //     closed already, in the loop of the notice or of the opening (the user's close came before this loop
    //     ran), asked to quit where no loop would end on it: the loop is told again, once it runs.
    if (static_cast<const ActionWindow&>(window).IsClosed())
      QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    result = app.exec();
  }
  // The window goes first, with every dialog, page and timer it owns: they hold the managers, and the notices
  // below run event loops of their own, in which a timer of a window still there would reach a manager gone.
  core.Shutdown();
  TellRecordingNotMade(core.saver_);
  TellUnfinishedRecording(core.saver_);
  TellExportLeftAtExit(core.saver_);
  return result;
}
