// Runs the viewer's real start-up (RunViewer) offscreen, inspects the shown window from inside its event loop,
// closes it, and checks what remains after the loop ended: configuration written, manager threads stopped.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <cstdio>

#include "app/status_bar_printer.h"
#include "app/viewer_core.h"
#include "app/viewer_initer.h"
#include "app/viewer_main.h"
#include "base/config_manager.h"
#include "cloud/cloud_control_service_manager.h"
#include "cloud/web_service_manager.h"
#include "ui/viewer_mainwindow.h"

namespace {
// The checks run inside RunViewer's event loop and main judges afterwards, so findings are passed
// on through these globals.
int g_failures = 0;
int g_attempts = 0;
bool g_checked = false;
StatusBarPrinter* g_printer = nullptr;
CloudControlServiceManager* g_cloud = nullptr;
QString g_ini_path;
int g_secret_warnings = 0;  // log lines saying a file of service secrets can be read by others
QtMessageHandler g_default_handler = nullptr;

// Counts the matching warnings and passes messages on, so the log still shows them. The null test
// covers messages that arrive before main has stored the previous handler.
void CountSecretWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.contains("can be read by other users")) ++g_secret_warnings;
  if (g_default_handler) g_default_handler(type, context, text);
}

// Records a failure and goes on, so one run can report several broken expectations; main turns the
// count into the exit code.
void Expect(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "PASS" : "FAIL", what);
  if (!ok) ++g_failures;
}

// A visible window whose title still starts with "MainWindow" counts as not ready, so null means
// either no window yet or one without its final title.
ViewerMainwindow* ShownWindow() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* window = qobject_cast<ViewerMainwindow*>(w);
    if (window && window->isVisible() && !window->windowTitle().startsWith("MainWindow")) return window;
  }
  return nullptr;
}

void CheckRunningViewer() {
  // Wait until start-up has finished and the event loop runs (start-up itself processes events).
  ViewerMainwindow* window = ShownWindow();
  // loopLevel() is 0 while start-up processes events outside exec(). Each retry waits 10 ms, so
  // after 500 of them, about five seconds, the test records a failure and asks the loop to end
  // with code 1; g_checked then stays false and main reports that too.
  if (!window || QThread::currentThread()->loopLevel() == 0) {
    if (++g_attempts > 500) {
      Expect(false, "main window shown");
      QCoreApplication::exit(1);
      return;
    }
    QTimer::singleShot(10, CheckRunningViewer);
    return;
  }
  g_checked = true;
  Expect(window->windowTitle() == "Tavik Viewer 0.10.0", "title");
  Expect(window->windowState() & Qt::WindowMaximized, "maximised");
  Expect(!window->windowIcon().isNull(), "window icon from the compiled-in resources");
  Expect(window->centralWidget() && window->centralWidget()->objectName() == "sceneHost", "scene host in the centre");

  ViewerCore* core = ViewerCore::Instance();
  Expect(core != nullptr, "core exists");
  if (!core) return;
  // The managers that exist today, in their fixed order.
  Expect(core->CreationOrder() == QStringList({"ConfigManager", "StatusBarPrinter", "PclSaver", "NetworkAdapterInfoManager",
                                                 "ZubPlayer", "DeviceManager", "LidarProxyManager", "ComputePclModule",
                                                 "AnalyzePclModule", "UpdateFirmwareModule", "PointLoader", "LidarObjManager",
                                                 "FileConverterManager", "WebServiceManager", "ViewerIniter"}),
         "creation order");
  Expect(core->config_ && core->config_ == ConfigManager::Instance(), "configuration is the singleton");
  Expect(core->firmware_module_ != nullptr, "firmware module made");
  Expect(core->initer_ && core->initer_ == ViewerIniter::Instance(), "initer is the singleton");
  Expect(core->web_service_manager_ && CoreServices::Manager<WebServiceManager>() == core->web_service_manager_,
         "the web services are reached through the core");
  g_cloud = CloudControlServiceManager::Instance();
  Expect(g_cloud && g_cloud == core->web_service_manager_->CloudControl() && g_cloud->IsThreadRunning(),
         "cloud-control thread runs");
  Expect(core->PlayMode() == ViewerCore::kPlayNothing, "play mode 0");
  Expect(core->GetModulePtr("Tvk to las tool") != nullptr &&
             core->GetModulePtr("Tvk to las tool")->inherits("FileConverterManager"),
         "the converter is registered as \"Tvk to las tool\"");
  Expect(core->GetModulePtr("Tvk to LAS tool") == nullptr, "other module names give null");
  g_printer = core->status_bar_printer_;
  Expect(g_printer && g_printer->IsRunning(), "status-bar printer thread runs");
  {
    // A complete second core, not a bare one, is made while the first is running. Neither it nor
    // its destructor may disturb the first core's managers, which the checks below still use.
    ViewerCore second;
    Expect(second.CreationOrder().isEmpty() && !second.config_ && !second.status_bar_printer_,
           "a second core creates nothing");
    Expect(ViewerCore::Instance() == core, "the first core stays the instance");
  }
  {
    ViewerIniter second;
    Expect(ViewerIniter::Instance() == core->initer_ && !second.GetFirewallChecker(), "a second initer stays empty");
  }
  Expect(core->initer_->GetFirewallChecker() != nullptr, "initer owns the firewall checker");

  // The path is noted now because main needs it after the viewer has ended. The value set next is
  // a marker: main finds it in the file only if the configuration was saved.
  g_ini_path = ConfigManager::Instance()->IniPath();
  ConfigManager::Instance()->SetPathConfig("open_tvk_file_path", "/startup-test");
  window->close();  // the last window: the event loop ends
}
}  // namespace

// RunViewer creates the application itself, so the check is hooked in through Qt: this function
// runs when the application object is constructed and queues a zero timer. The timer may fire
// while start-up is still processing events, which is why CheckRunningViewer looks at the loop
// level.
static void ArmCheck() { QTimer::singleShot(0, CheckRunningViewer); }
Q_COREAPP_STARTUP_FUNCTION(ArmCheck)

int main(int, char**) {
  // Unbuffered, so the results printed so far survive a crash.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // A recording argument exercises the open-at-start path.
  char arg0[] = "test_viewer_startup";
  char arg1[] = "/nonexistent/run.tvk";
  // Writable arrays with a closing null, like a real argv. The recording path does not exist, and
  // start-up must still reach a shown window.
  char* argv[] = {arg0, arg1, nullptr};
  int argc = 2;
  // The user's configuration folder holds a cloud_control.ini (naming no service) that others can read.
  QTemporaryDir config_home;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_home.path()));
  // The folder has the same name as arg0. It and the environment variable must be in place before
  // RunViewer looks for its configuration.
  QDir().mkpath(config_home.path() + "/test_viewer_startup");
  QFile secrets(config_home.path() + "/test_viewer_startup/cloud_control.ini");
  secrets.open(QIODevice::WriteOnly);
  secrets.close();
  secrets.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  g_default_handler = qInstallMessageHandler(CountSecretWarnings);
  const int result = RunViewer(argc, argv);
  Expect(g_secret_warnings == 1, "a service-secrets file that others can read is warned about once");

  Expect(result == 0, "event loop returned 0");
  // Catches a run that ended without any inspection, where the checks inside the loop had no
  // chance to fail.
  Expect(g_checked, "window inspected");
  Expect(g_printer && !g_printer->IsRunning(), "manager threads stopped when the loop ended");
  Expect(g_cloud && !g_cloud->IsThreadRunning() && !g_cloud->Task(), "cloud-control thread stopped, its task gone");
  QSettings written(g_ini_path, QSettings::IniFormat);
  Expect(!g_ini_path.isEmpty() && written.value("path/open_tvk_file_path").toString() == "/startup-test",
         "closing the window wrote the configuration");
  std::printf("%d failure(s)\n", g_failures);
  return g_failures == 0 ? 0 : 1;
}
