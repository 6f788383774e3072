/*
 * Exercises ViewerCore in its bare form, which starts without a printer: instance lookup, play
 * mode signal, module registry and shut-down steps. The first core alive is the one Instance()
 * returns, and printing has to cope with no core, a core without a printer and a printer already
 * stopped.
 */
#include <QSignalSpy>
#include <QTest>
#include <thread>

#include "app/status_bar_printer.h"
#include "app/viewer_core.h"
#include "base/core_services.h"

class TestViewerCore : public QObject {
  Q_OBJECT
 private slots:
  void printing_without_core_is_harmless() {
    QVERIFY(!ViewerCore::Instance());
    CoreServices::PrintToLabel1("nobody listens");
    std::thread t([] { CoreServices::PrintToLabel2("nor here"); });
    t.join();
    ViewerCore core{ViewerCore::Bare{}};  // a core without a printer
    CoreServices::PrintToLabel1("still nobody");
  }

  // Setting the same mode twice still emits twice: an unchanged value is not filtered out.
  // kPlayLive is 1, as the signal's argument and PlayMode() both show.
  void play_mode_emits_every_call() {
    ViewerCore core{ViewerCore::Bare{}};
    QCOMPARE(core.PlayMode(), int(ViewerCore::kPlayNothing));
    QSignalSpy spy(&core, &ViewerCore::MsgPclPlayhModeChanged);
    core.SetPclPlayMode(ViewerCore::kPlayLive);
    core.SetPclPlayMode(ViewerCore::kPlayLive);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toInt(), 1);
    QCOMPARE(core.PlayMode(), 1);
  }

  // Lookup is by exact name, case included: "tvk" does not find "Tvk". Unknown and null names give
  // nullptr.
  void module_map() {
    ViewerCore core{ViewerCore::Bare{}};
    QObject converter;
    core.RegisterModule("Tvk to las tool", &converter);
    QCOMPARE(core.GetModulePtr("Tvk to las tool"), &converter);
    QCOMPARE(core.GetModulePtr("tvk to las tool"), nullptr);
    QCOMPARE(core.GetModulePtr(QString()), nullptr);
  }

  void second_core_leaves_first_in_place() {
    ViewerCore first{ViewerCore::Bare{}};
    {
      ViewerCore second{ViewerCore::Bare{}};
      QCOMPARE(ViewerCore::Instance(), &first);
    }
    // The second core's destructor must not clear the instance pointer that belongs to the first.
    QCOMPARE(ViewerCore::Instance(), &first);
  }

  // Shut-down steps run once, in reverse registration order, at Shutdown() or else in the destructor.
  void shutdown_steps_reverse_order() {
    QStringList ran;
    {
      ViewerCore core{ViewerCore::Bare{}};
      for (const char* name : {"a", "b", "c"})
        core.AddShutdownStep(name, [&ran, name] { ran << name; });
      core.Shutdown();
      QCOMPARE(ran, QStringList({"c", "b", "a"}));
      core.Shutdown();
    }
    QCOMPARE(ran.size(), 3);
    {
      ViewerCore core{ViewerCore::Bare{}};
      core.AddShutdownStep("d", [&ran] { ran << "d"; });
    }
    QCOMPARE(ran.last(), QString("d"));
  }

  void printer_thread_stops() {
    ViewerCore core{ViewerCore::Bare{}};
    core.status_bar_printer_ = new StatusBarPrinter;
    StatusBarPrinter* printer = core.status_bar_printer_;
    // The step holds a copy of the pointer and is used up by core.Shutdown(); otherwise the core's
    // destructor would run it on the printer deleted at the end of this slot.
    core.AddShutdownStep("StatusBarPrinter", [printer] { printer->Shutdown(); });
    QVERIFY(printer->IsRunning());
    CoreServices::PrintToLabel1("before shut-down");
    core.Shutdown();
    QVERIFY(!printer->IsRunning());
    // Printing after shut-down and a second shut-down are harmless.
    CoreServices::PrintToLabel1("after shut-down");
    printer->Shutdown();
    delete printer;
  }
};

QTEST_GUILESS_MAIN(TestViewerCore)
#include "test_viewer_core.moc"
