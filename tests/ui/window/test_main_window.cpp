#include <QAction>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QWindow>
#include <QSignalSpy>
#include <QTest>

#include "app/viewer_core.h"
#include "base/config_manager.h"
#include "base/core_services.h"
#include "device/network_adapter_info_manager.h"
#include "files/playback/zub_player.h"
#include "support/modal_watcher.h"
#include "scene/orq_scene.h"
#include "support/prompts/scripted_prompts.h"
#include "support/wait_until.h"
#include "ui/about_dialog.h"
#include "ui/actions/tool_window_actions.h"
#include "ui/back_grid_property_dialog.h"
#include "ui/device/tavik_combo_box.h"
#include "ui/external_param_tool_window.h"
#include "ui/options_dialog.h"
#include "ui/pcl_play_toolbar.h"
#include "ui/pcl_property_toolbar.h"
#include "ui/reset_device_dialog.h"
#include "ui/tavik_before_use_dialog.h"
#include "ui/tvk_manager_window.h"
#include "ui/update_point_cloud_handler.h"
#include "ui/viewer_mainwindow.h"
#include "ui/viewer_spreed_sheet_window.h"
#include "ui_viewer_mainwindow.h"

namespace {
class FakeAdapters : public NetworkAdapterInfoManager {
 public:
  explicit FakeAdapters(QList<AdapterInfo>* list)
      : NetworkAdapterInfoManager([list] { return *list; }, [](QVector<LocalAddress>&) { return false; }) {}
};

NetworkAdapterInfoManager::AdapterInfo Adapter(const char* ip, const char* name) {
  NetworkAdapterInfoManager::AdapterInfo a;
  a.ip = QString::fromLatin1(ip);
  a.name = QString::fromLatin1(name);
  return a;
}

// The user manual, empty, installed where the viewer looks for it (the "doc" folder beside the test programs'
// folder) for as long as this lives; PATH is put back as it was then too.
struct InstalledManual {
  QString doc;
  QString file;
  QString why;  // why Install() failed
  QByteArray path = qgetenv("PATH");
  bool made = false;
  ~InstalledManual() {
    if (made) QDir(doc).removeRecursively();
    qputenv("PATH", path);
  }
  bool Install() {
    QDir root(QCoreApplication::applicationDirPath());
    if (!root.cdUp()) return Fail("no folder above " + root.path());
    doc = root.absolutePath() + "/doc";
    file = doc + "/user manual/Tavik Viewer User Manual.pdf";
    if (QFileInfo::exists(doc)) return Fail(doc + " is left from elsewhere");
    made = true;
    QFile pdf(file);
    if (!QDir().mkpath(QFileInfo(file).path()) || !pdf.open(QIODevice::WriteOnly)) return Fail("cannot make " + file);
    return true;
  }
  bool Fail(const QString& text) {
    why = text;
    return false;
  }
};
}  // namespace

// Stands in for the desktop's handler of one URL scheme and keeps what it is handed.
class DesktopHandlerSeam : public QObject {
  Q_OBJECT
 public:
  explicit DesktopHandlerSeam(const QString& scheme) : scheme_(scheme) {
    QDesktopServices::setUrlHandler(scheme_, this, "Open");
  }
  ~DesktopHandlerSeam() override { QDesktopServices::unsetUrlHandler(scheme_); }
  QList<QUrl> opened;

 public slots:
  void Open(const QUrl& url) { opened.append(url); }

 private:
  QString scheme_;
};

// Stand-ins for the desktop's tools (xdg-utils) in a folder of their own, for the whole run: Qt keeps the
// opener it found first for the rest of the process. The opener notes each URL it is handed.
class DesktopTools {
 public:
  DesktopTools() {
    Script("xdg-open", "echo \"$1\" >> '" + dir_.path() + "/opened'");
  }
  QString Folder() const { return dir_.path(); }
  // The xdg-mime stand-in runs `body` when asked which program opens PDF files; there is none when it is empty.
  void SetMime(const QString& body) {
    QFile::remove(dir_.path() + "/xdg-mime");
    if (!body.isEmpty()) Script("xdg-mime", "[ \"$*\" = 'query default application/pdf' ] || exit 9\n" + body);
  }
  QStringList Opened() const {
    QFile file(dir_.path() + "/opened");
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  }
  void ClearOpened() { QFile::remove(dir_.path() + "/opened"); }

 private:
  void Script(const QString& name, const QString& body) {
    QFile file(dir_.path() + "/" + name);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(file.fileName()));
    file.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  QTemporaryDir dir_;
};

class TestMainWindow : public QObject {
  Q_OBJECT
 private slots:

  // A tool window that draws into the scene is closed before the scene is deleted, and the window keeps
  // no reference to the scene or the handler afterwards.
  void close_takes_down_scene_holders_first() {
    ViewerMainwindow window(MainWindowServices::FromCore());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, test_support::kStallMs));
    QWidget tool;  // parentless, as the grid dialog
    tool.show();
    window.RegisterSceneHolder(&tool);
    QPointer<UpdatePointCloudHandler> handler(window.DisplayHandler());
    bool tool_visible_when_scene_went = true;
    bool handler_alive_when_scene_went = true;
    connect(window.Scene(), &QObject::destroyed, this, [&] {
      tool_visible_when_scene_went = tool.isVisible();
      handler_alive_when_scene_went = !handler.isNull();
    });
    QVERIFY(window.close());
    QVERIFY(!tool_visible_when_scene_went);
    QVERIFY(!handler_alive_when_scene_went);
    QVERIFY(!window.Scene());
    QVERIFY(!window.DisplayHandler());
    // Commands reaching the window afterwards find no scene and do nothing.
    window.Actions()->actionTop_view->trigger();
    window.Actions()->actionGrid_map->trigger();
    window.MsgColorBarChangedHandle(1, true);
  }

  // Closing writes the configuration; a save that fails is told in a warning box above the window, naming
  // the file and the reason, before the window goes. A save that works asks nothing.
  void close_tells_a_failed_save_data() {
    QTest::addColumn<bool>("writable");
    QTest::newRow("saved") << true;
    QTest::newRow("cannot be saved") << false;
  }
  void close_tells_a_failed_save() {
    QFETCH(bool, writable);
    QTemporaryDir tmp;
    QFile plain(tmp.path() + "/plain");
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    ConfigPlace place;
    place.ini_path = writable ? tmp.path() + "/config/Config.ini" : plain.fileName() + "/config/Config.ini";
    ConfigManager config(place);
    QCOMPARE(ConfigManager::Instance(), &config);
    config.SetGridConfig("grid_r", 5);
    ViewerMainwindow window(MainWindowServices::FromCore());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, test_support::kStallMs));
    ScriptedPrompts prompts;
    bool shown_while_box = false;
    prompts.while_open = [&](const ScriptedPrompts::Asked&) { shown_while_box = window.isVisible(); };
    QVERIFY(window.close());
    QCOMPARE(QFileInfo::exists(place.ini_path), writable);
    if (writable) {
      QVERIFY(prompts.asked.isEmpty());
      return;
    }
    QCOMPARE(prompts.Boxes().size(), 1);
    const ScriptedPrompts::Asked box = prompts.Boxes().first();
    QCOMPARE(box.title, QString("Warning!"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.parent, static_cast<QWidget*>(&window));
    QCOMPARE(box.text, config.SaveError());
    QVERIFY2(box.text.contains(place.ini_path) && box.text.contains("Not a directory"), qPrintable(box.text));
    QVERIFY(shown_while_box);
    // A close request reaching the window after it went (the window manager's second one) tells nothing more.
    window.close();
    QCOMPARE(prompts.Boxes().size(), 1);
  }

  void form_and_frame() {
    ViewerMainwindow window(MainWindowServices::FromCore());
    Ui::ORQ_view_mainwindow* f = window.Form();
    QVERIFY(!window.Actions()->action_menu_open_las->isVisible());
    QVERIFY(!window.Actions()->action_menu_open_las->isEnabled());
    QCOMPARE(window.Actions()->action_lidar_visualizer->shortcut(), QKeySequence(Qt::Key_V));
    QCOMPARE(f->toolBar_basic_function->actions().size(), 14);
    QCOMPARE(f->dockWidget_device_manager->windowTitle(), QString("Device Manager"));
    QVERIFY(f->dockWidget_device_manager->widget() == reinterpret_cast<QWidget*>(window.ControlCenter()));
    QCOMPARE(window.StatusLabel1()->text(), QString("Ready..."));
    QCOMPARE(window.ColorBarIndex(), 1);
    QVERIFY(window.IsGridShown());
    // The property toolbar's point size reaches the display handler; its colour bar the window.
    window.PropertyToolbar()->PointSizeCombo()->setCurrentIndex(2);
    QCOMPARE(window.DisplayHandler()->PointSize(), 3);
    window.PropertyToolbar()->ColorBarAction()->trigger();
    QVERIFY(!window.IsColorBarShown());
    QCOMPARE(window.ColorBarIndex(), 0);
  }

  void adapter_menu() {
    QList<NetworkAdapterInfoManager::AdapterInfo> list{Adapter("192.0.2.1", "tvk0"), Adapter("10.0.0.5", "eth1")};
    ViewerCore core{ViewerCore::Bare{}};
    FakeAdapters adapters(&list);
    core.adapter_manager_ = &adapters;
    ViewerMainwindow window(MainWindowServices::FromCore());
    QCOMPARE(window.AdapterActions().size(), 2);
    QCOMPARE(window.AdapterActions()[0]->text(), QString("192.0.2.1 (tvk0)"));
    QVERIFY(window.AdapterActions()[0]->isChecked());
    window.AdapterActions()[1]->trigger();
    QCOMPARE(adapters.EnableAdapterIndex(), 1);
    QVERIFY(window.AdapterActions()[1]->isChecked());
    // Refresh: the list is enumerated again and the first adapter is checked whatever was chosen.
    list.append(Adapter("198.51.100.7", "eth2"));
    window.RefreshAdapterAction()->trigger();
    QCOMPARE(window.AdapterActions().size(), 3);
    QVERIFY(window.AdapterActions()[0]->isChecked());
    QCOMPARE(adapters.EnableAdapterIndex(), 0);
    // No adapter at all: only the refresh action and the separator.
    list.clear();
    window.RefreshAdapterAction()->trigger();
    QCOMPARE(window.AdapterActions().size(), 0);
    QCOMPARE(window.Form()->menuNet_Adapter->actions().size(), 2);
    core.adapter_manager_ = nullptr;
  }

  // The window uses the services it is handed, not what a core may hold: without any core, the adapters
  // handed in fill the menu and their choice reaches them.
  void handed_services() {
    QVERIFY(!CoreServices::Instance());
    QList<NetworkAdapterInfoManager::AdapterInfo> list{Adapter("192.0.2.1", "tvk0"), Adapter("10.0.0.5", "eth1")};
    FakeAdapters adapters(&list);
    MainWindowServices services;
    services.adapters = &adapters;
    ViewerMainwindow window(services);
    QCOMPARE(window.AdapterActions().size(), 2);
    window.AdapterActions()[1]->trigger();
    QCOMPARE(adapters.EnableAdapterIndex(), 1);
  }

  // F11 on the 3D view hides the bars and docks; again brings back the bars and only the device dock.
  void full_view() {
    ViewerMainwindow window(MainWindowServices::FromCore());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, test_support::kStallMs));
    window.Form()->dockWidget_tvk_manager->show();
    QTest::keyClick(window.VtkWidget(), Qt::Key_F11);
    QVERIFY(window.IsFullView());
    QVERIFY(!window.menuBar()->isVisible());
    QVERIFY(!window.statusBar()->isVisible());
    QVERIFY(!window.Form()->dockWidget_device_manager->isVisible());
    QTest::keyClick(window.VtkWidget(), Qt::Key_F11);
    QVERIFY(!window.IsFullView());
    QVERIFY(window.menuBar()->isVisible());
    QVERIFY(window.statusBar()->isVisible());
    QVERIFY(window.Form()->dockWidget_device_manager->isVisible());
    QVERIFY(!window.Form()->dockWidget_tvk_manager->isVisible());
    window.close();
  }

  void open_and_save_refusals_data() {
    QTest::addColumn<int>("play_mode");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("message");
    QTest::newRow("open while live") << 1 << "open" << "" << "Please disconnet all devices first!";
    QTest::newRow("command line while live") << 1 << "cmdline" << "" << "Please disconnet all devices first!";
    QTest::newRow("upper-case extension") << 0 << "open" << "/tmp/A.TVK" << "Invalid File!";
    QTest::newRow("toolbar, other file") << 0 << "toolbar" << "/tmp/a.txt" << "Invalid File!";
    QTest::newRow("missing recording") << 0 << "open" << "/nonexistent/rec.tvk.bak" << "Open file failed!";
    QTest::newRow("save with csv shown") << 3 << "save" << "" << "No points to save!";
    QTest::newRow("save with nothing") << 0 << "save" << "" << "No points to save!";
  }
  void open_and_save_refusals() {
    QFETCH(int, play_mode);
    QFETCH(QString, command);
    QFETCH(QString, answer);
    QFETCH(QString, message);
    ViewerCore core{ViewerCore::Bare{}};
    ZubPlayer player;
    core.player_ = &player;
    core.SetPclPlayMode(play_mode);
    ViewerMainwindow window(MainWindowServices::FromCore());
    ScriptedPrompts prompts;
    prompts.open_file = answer;
    if (command == "open")
      window.Actions()->action_menu_open_zub->trigger();
    else if (command == "toolbar")
      window.Actions()->actionOpen_zub->trigger();
    else if (command == "cmdline")
      window.OpenTvkFile("/tmp/x.tvk");
    else
      window.Actions()->action_menu_saveas_las_file->trigger();
    QCOMPARE(prompts.Texts(), QStringList({message}));
    QCOMPARE(core.PlayMode(), play_mode);
  }

  void before_use_notice_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("check");
    QTest::addColumn<QString>("after");
    QTest::newRow("first start") << "" << true << true << "false";
    QTest::newRow("switched on again") << "true" << true << false << "true";
    QTest::newRow("switched off") << "false" << false << false << "false";
  }
  void before_use_notice() {
    QFETCH(QString, stored);
    QFETCH(bool, shown);
    QFETCH(bool, check);
    QFETCH(QString, after);
    QTemporaryDir root;
    ConfigManager config(root.path());
    if (!stored.isEmpty()) config.SetPropertySetting("before_use_notice_enable", stored == "true");
    ViewerMainwindow window(MainWindowServices::FromCore());
    ModalWatcher watcher;
    watcher.OnNext([check](QWidget* w) {
      auto* dialog = qobject_cast<TavikBeforeUseDialog*>(w);
      if (!dialog) return true;
      dialog->DontRemindBox()->setChecked(check);
      dialog->OkButton()->click();
      return false;
    });
    window.InitBeforeUseMessage();
    QCOMPARE(watcher.seen.size(), shown ? 1 : 0);
    if (shown) QCOMPARE(watcher.seen[0].title, QString("Attention"));
    QVariant value;
    QCOMPARE(config.GetPropertySetting("before_use_notice_enable", value), 1);
    QCOMPARE(value.toBool(), after == "true");
  }

  // The tool windows sit in their docks; the dialogs are made once with their titles and a close button only;
  // the grid dialog hands its stored settings to the scene at start.
  void tool_windows_and_dialogs() {
    QTemporaryDir root;
    ConfigManager config(root.path());
    ViewerMainwindow window(MainWindowServices::FromCore());
    Ui::ORQ_view_mainwindow* f = window.Form();
    QVERIFY(f->dockWidget_external_tool->widget() == window.ExternalTool());
    QVERIFY(f->dockWidget_spreed_sheet->widget() == window.SpreedSheet());
    QVERIFY(f->dockWidget_tvk_manager->widget() == window.TvkManager());
    QCOMPARE(window.GridDialog()->windowTitle(), QString("Grid Property"));
    QCOMPARE(window.Options()->windowTitle(), QString("Options"));
    QCOMPARE(window.About()->windowTitle(), QString("Tavik"));
    QCOMPARE(window.ResetDialog()->windowTitle(), QString("Reset"));
    for (QWidget* d : {static_cast<QWidget*>(window.GridDialog()), static_cast<QWidget*>(window.Options()),
                       static_cast<QWidget*>(window.About()), static_cast<QWidget*>(window.ResetDialog())}) {
      QVERIFY(d->isWindow());
      QVERIFY(d->parent() == &window);  // kept above the main window
      QCOMPARE(d->windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint),
               Qt::WindowCloseButtonHint);
      QVERIFY(!d->windowIcon().isNull());
    }
    // A window without the device layer opens no reset channel.
    QVERIFY(!window.ResetDialog()->HasClient());
    QVariant v;
    QCOMPARE(config.GetGridConfig("circle_max_radius", v), 1);
    QCOMPARE(v.toInt(), 300);

    ModalWatcher watcher;
    window.Actions()->actionAbout->trigger();
    window.Actions()->actionOptions->trigger();
    QCOMPARE(watcher.seen.size(), 2);
    QCOMPARE(watcher.seen[0].class_name, QString("AboutDialog"));
    QCOMPARE(watcher.seen[1].class_name, QString("OptionsDialog"));
    watcher.OnNext([](QWidget* w) {  // application-modal: left open
      w->setProperty("tvk_keep", true);
      return false;
    });
    window.Actions()->actionReset_Tool->trigger();
    QVERIFY(window.ResetDialog()->isVisible());
    QCOMPARE(window.ResetDialog()->windowModality(), Qt::ApplicationModal);
    window.ResetDialog()->hide();
    window.ResetDialog()->setProperty("tvk_seen", false);
    // The grid dialog's first showing is not modal; the later ones are.
    window.Actions()->actionGrid_Property->trigger();
    QVERIFY(window.GridDialog()->isVisible());
    QCOMPARE(window.GridDialog()->windowModality(), Qt::ApplicationModal);
    window.ResetDialog()->show();
    window.close();  // takes the grid dialog down before the scene, and the reset dialog with it
    QVERIFY(!window.GridDialog()->isVisible());
    QVERIFY(!window.ResetDialog()->isVisible());
  }

  // A dock toggle follows the dock itself: a dock closed by its own button comes back with its toggle, and one
  // whose tab lies behind another's is brought to the front, not hidden.
  void dock_toggles_follow_the_docks() {
    ViewerMainwindow window(MainWindowServices::FromCore());
    window.show();
    TVK_WAIT_VERIFY(window.windowHandle() && window.windowHandle()->isExposed());
    QDockWidget* device = window.Form()->dockWidget_device_manager;
    QDockWidget* tvk = window.Form()->dockWidget_tvk_manager;
    QVERIFY(!device->isHidden());
    device->close();
    QVERIFY(device->isHidden());
    window.Actions()->actionOpen_Lidar->trigger();
    QVERIFY(!device->isHidden());
    QSignalSpy device_seen(device, &QDockWidget::visibilityChanged);
    window.Actions()->actionTvk_manager->trigger();
    QVERIFY(!tvk->isHidden());
    TVK_WAIT_VERIFY(!device_seen.isEmpty() && !device_seen.last().at(0).toBool());  // behind the tree's tab
    window.Actions()->actionOpen_Lidar->trigger();
    QVERIFY(!device->isHidden());
    TVK_WAIT_VERIFY(device_seen.last().at(0).toBool());  // in front again
    window.Actions()->actionOpen_Lidar->trigger();
    QVERIFY(device->isHidden());
    QVERIFY(!tvk->isHidden());
    window.close();
  }

  // Hiding the point table dock leaves area picking and clears the table, unless the window is minimised;
  // the clear command clears it too. The play toolbar hears the extrinsic tool's calibration state.
  void tool_docks_and_clear() {
    ViewerMainwindow window(MainWindowServices::FromCore());
    window.show();
    TVK_WAIT_VERIFY(window.windowHandle() && window.windowHandle()->isExposed());
    ViewerSpreedSheetWindow* table = window.SpreedSheet();
    table->GetState().play_mode = [] { return 0; };
    window.Actions()->actionSpread_sheet->trigger();
    TVK_WAIT_VERIFY(window.Form()->dockWidget_spreed_sheet->isVisible());
    table->AreaPickButton()->click();
    QVERIFY(table->AreaPickButton()->isChecked());
    QSignalSpy cleared(table, &ViewerSpreedSheetWindow::DataClear);
    window.Actions()->actionSpread_sheet->trigger();
    TVK_WAIT_VERIFY(!window.Form()->dockWidget_spreed_sheet->isVisible());
    QVERIFY(!table->AreaPickButton()->isChecked());
    QVERIFY(cleared.count() >= 1);
    const int before = cleared.count();
    window.Actions()->actionClear->trigger();
    QCOMPARE(cleared.count(), before + 1);
    emit window.ExternalTool()->MsgCaliStateChanged(true);
    QVERIFY(window.PlayToolbar()->IsCalibrating());
    emit window.ExternalTool()->MsgCaliStateChanged(false);
    QVERIFY(!window.PlayToolbar()->IsCalibrating());
    window.close();
  }

  // The manual command looks for the manual where the installation put it and creates no folder there.
  // Without the manual and without a download page built in, it says so, with where the manual belongs, and
  // offers nothing.
  void manual_creates_no_folder() {
    QDir root(QCoreApplication::applicationDirPath());
    QVERIFY(root.cdUp());
    const QString folder = root.absolutePath() + "/doc/user manual";
    const bool existed = QFileInfo::exists(folder);
    DesktopHandlerSeam web(QStringLiteral("https"));
    ViewerMainwindow window(MainWindowServices::FromCore());
    ModalWatcher watcher;
    watcher.OnNext([](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QAbstractButton* no = box ? box->button(QMessageBox::No) : nullptr;
      if (!no) return true;  // a notice: the watcher closes it
      no->click();
      return false;
    });
    window.Actions()->actionTavik_Viewer_Tutorial->trigger();
    if (!existed) {
      const QString text = QStringLiteral(TVK_MANUAL_DOWNLOAD_URL).isEmpty()
                               ? "Tavik Viewer User Manual doesn't exist, please install Tavik Viewer again!\n"
                                 "The manual belongs at " + folder + "/Tavik Viewer User Manual.pdf"
                               : "Tavik Viewer User Manual doesn't exist, do you need to download?";
      QCOMPARE(watcher.Texts(), QStringList({text}));
      QVERIFY(!QFileInfo::exists(folder));
      QVERIFY(web.opened.isEmpty());
    }
  }

  // With the manual installed and a program set for PDF files, the command hands the PDF's path to the
  // desktop's handler and asks nothing.
  void manual_opens_installed_pdf() {
    InstalledManual manual;
    QVERIFY2(manual.Install(), qPrintable(manual.why));
    const QString& file = manual.file;
    desktop_tools_.SetMime("echo org.gnome.Evince.desktop");
    qputenv("PATH", QFile::encodeName(desktop_tools_.Folder()));
    DesktopHandlerSeam desktop(QStringLiteral("file"));
    ViewerMainwindow window(MainWindowServices::FromCore());
    auto* actions = window.findChild<ToolWindowActions*>();
    QVERIFY(actions);
    QSignalSpy checked(actions, &ToolWindowActions::UserManualChecked);
    ModalWatcher watcher;
    window.Actions()->actionTavik_Viewer_Tutorial->trigger();
    QCOMPARE(desktop.opened, QList<QUrl>({QUrl::fromLocalFile(file)}));
    TVK_WAIT_VERIFY(checked.count() == 1);
    QVERIFY(watcher.seen.isEmpty());
  }

  // With the manual installed but nothing on the machine to open it (no xdg-open or other launcher on the
  // PATH), the error says where the manual is and why it did not open.
  void manual_not_opened_says_where_and_why() {
    InstalledManual manual;
    QVERIFY2(manual.Install(), qPrintable(manual.why));
    const QString& file = manual.file;
    QTemporaryDir empty_bin;
    QVERIFY(empty_bin.isValid());
    qputenv("PATH", QFile::encodeName(empty_bin.path()));
    ViewerMainwindow window(MainWindowServices::FromCore());
    ModalWatcher watcher;
    window.Actions()->actionTavik_Viewer_Tutorial->trigger();
    QCOMPARE(watcher.Texts(),
             QStringList({"Failed to open Tavik Viewer User Manual.pdf!\nThe manual is at " + file +
                          "\nNo program to open it was found: xdg-open (package xdg-utils) is not installed."}));
  }

  // With the desktop's opener present (here after the test above: Qt keeps the opener it finds first), the
  // manual is handed to it; unless the desktop's tools name a program for PDF files, a box says that the
  // manual may not open, why, and where it is.
  void manual_tells_when_no_program_shows_it_data() {
    QTest::addColumn<QString>("mime");  // what the xdg-mime stand-in does when asked; empty: there is none
    QTest::addColumn<QString>("why");   // the box's reason; empty: no box
    QTest::newRow("a program is set") << "echo org.gnome.Evince.desktop" << "";
    QTest::newRow("no program is set")
        << "exit 0" << "no program is set to open PDF files (\"xdg-mime query default application/pdf\" names none)";
    QTest::newRow("blank answer")
        << "echo ' '" << "no program is set to open PDF files (\"xdg-mime query default application/pdf\" names none)";
    QTest::newRow("xdg-mime fails") << "exit 3"
                                    << "the viewer cannot tell which program opens PDF files: \"xdg-mime query "
                                       "default application/pdf\" failed with exit code 3";
    QTest::newRow("no xdg-mime") << "" << "the viewer cannot tell which program opens PDF files: xdg-mime "
                                          "(package xdg-utils) is not installed";
  }
  void manual_tells_when_no_program_shows_it() {
    QFETCH(QString, mime);
    QFETCH(QString, why);
    InstalledManual manual;
    QVERIFY2(manual.Install(), qPrintable(manual.why));
    const QString& file = manual.file;
    desktop_tools_.SetMime(mime);
    desktop_tools_.ClearOpened();
    qputenv("PATH", QFile::encodeName(desktop_tools_.Folder()));
    ScriptedPrompts prompts;
    prompts.button = QMessageBox::Ok;
    ViewerMainwindow window(MainWindowServices::FromCore());
    auto* actions = window.findChild<ToolWindowActions*>();
    QVERIFY(actions);
    QSignalSpy checked(actions, &ToolWindowActions::UserManualChecked);
    window.Actions()->actionTavik_Viewer_Tutorial->trigger();
    TVK_WAIT_VERIFY(checked.count() == 1);
    if (why.isEmpty()) {
      QVERIFY(prompts.asked.isEmpty());
    } else {
      QCOMPARE(prompts.Texts(),
               QStringList({"Tavik Viewer User Manual.pdf may not open: " + why + ".\nThe manual is at " + file}));
      QCOMPARE(prompts.Boxes().at(0).icon, QMessageBox::Warning);
      QCOMPARE(prompts.Boxes().at(0).title, QString("Warning!"));
    }
    // The opener was handed the manual in every case (it may still show it some other way).
    TVK_WAIT_VERIFY(!desktop_tools_.Opened().isEmpty());
    QCOMPARE(desktop_tools_.Opened(), QStringList({QString::fromLatin1(QUrl::fromLocalFile(file).toEncoded())}));
  }

  // The file converter dialog is made on first use and kept.
  void file_converter_dialog() {
    ViewerMainwindow window(MainWindowServices::FromCore());
    ModalWatcher watcher;
    QPointer<QWidget> first, second;
    watcher.OnNext([&first](QWidget* w) {
      first = w;
      return true;
    });
    window.Actions()->action_file_converter->trigger();
    QVERIFY(first);
    QCOMPARE(watcher.seen.size(), 1);
    QCOMPARE(watcher.seen[0].class_name, QString("FileConverterDialog"));
    first->setProperty("tvk_seen", false);
    watcher.OnNext([&second](QWidget* w) {
      second = w;
      return true;
    });
    window.Actions()->action_file_converter->trigger();
    QCOMPARE(watcher.seen.size(), 2);
    QVERIFY(second == first);
  }

  // A shown window destroyed without a close tears down without reaching its deleted form.
  void destroyed_while_shown() {
    auto* window = new ViewerMainwindow(MainWindowServices::FromCore());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window, test_support::kStallMs));
    delete window;
  }

  // Closing the window while one of its message boxes runs ends the box and the command; later commands do
  // nothing. (Last: the window then asks the application to quit.)
  void close_during_message_box() {
    ViewerCore core{ViewerCore::Bare{}};
    core.SetPclPlayMode(ViewerCore::kPlayLive);
    ViewerMainwindow window(MainWindowServices::FromCore());
    window.show();
    ModalWatcher watcher;
    watcher.OnNext([&window](QWidget*) {
      window.close();
      return false;  // the box is left to the window
    });
    window.OpenTvkFile("/tmp/x.tvk");
    QCOMPARE(watcher.seen.size(), 1);
    QVERIFY(!window.isVisible());
    QVERIFY(!window.Scene());
    window.OpenTvkFile("/tmp/x.tvk");
    window.InitBeforeUseMessage();
    QCOMPARE(watcher.seen.size(), 1);
  }

 private:
  DesktopTools desktop_tools_;
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
