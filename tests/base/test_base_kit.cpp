// The base kit: worker threads and pools, the mailbox, the timed lock, the thread-end handshake, the byte
// order helpers, deferred deletion and the core services without a core.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/byte_order.h"
#include "base/core_services.h"
#include "base/deferred_deletion.h"
#include "base/thread_end_handshake.h"
#include "base/thread_mailbox.h"
#include "base/timed_lock.h"
#include "base/worker_thread.h"
#include "support/wait_until.h"

// Each slot builds its own objects and the class has no fields, so the cases share no state and
// can run alone. The threaded cases hold a thread at a known point with a promise, act from the
// test thread meanwhile, then open the gate and check the result. Because jobs capture locals by
// reference, a job must be done with them before its slot returns. A slot ending in _data supplies
// the rows that the slot of the same name fetches.
class TestBaseKit : public QObject {
  Q_OBJECT

 private slots:
  void worker_runs_jobs_in_order_and_stops() {
    QFETCH(bool, run_pending);
    WorkerThread worker("kit-worker");
    worker.Start();
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::vector<int> order;  // worker thread only, read after Stop
    // This job parks the worker, so the five jobs after it are still queued when the stop arrives.
    // Without it they could run first, and the drop row would find order filled.
    worker.Post([gate] { gate.wait(); });
    for (int i = 0; i < 5; ++i) QVERIFY(worker.Post([&order, i] { order.push_back(i); }));
    // Stop runs on a second thread because this one still has to open the gate that the worker is
    // held on.
    std::thread stopper([&] {
      worker.Stop(run_pending ? WorkerThread::StopMode::kRunPending : WorkerThread::StopMode::kDropPending);
    });
    while (!worker.StopRequested()) std::this_thread::yield();
    // The loop above waits until the stop has begun. A job posted earlier could be accepted and
    // put 99 into order in the run-pending row.
    QVERIFY(!worker.Post([&order] { order.push_back(99); }));  // refused once stopping
    release.set_value();
    stopper.join();
    QVERIFY(!worker.IsRunning());
    if (run_pending)
      QCOMPARE(order, std::vector<int>({0, 1, 2, 3, 4}));
    else
      QVERIFY(order.empty());
  }
  void worker_runs_jobs_in_order_and_stops_data() {
    QTest::addColumn<bool>("run_pending");
    QTest::newRow("run pending") << true;
    QTest::newRow("drop pending") << false;
  }

  void worker_stop_is_bounded() {
    WorkerThread worker("kit-stuck");
    worker.Start();
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> gate = release->get_future().share();
    std::atomic<bool> entered{false};
    // The job holds its own copy of gate and touches entered only before the wait, so once
    // detached it uses nothing of this slot's stack.
    worker.Post([gate, &entered] {
      entered = true;
      gate.wait();
    });
    while (!entered) std::this_thread::yield();
    QElapsedTimer t;
    t.start();
    // The job is known to have been entered, so dropping pending jobs cannot remove it and the 50
    // ms limit has to run out.
    QVERIFY(!worker.Stop(WorkerThread::StopMode::kDropPending, 50));  // left detached
    QVERIFY(t.elapsed() < 5000);
    release->set_value();  // the detached thread ends on its own
  }

  void worker_late_stop_hands_over() {
    // A job that outlives the bounded stop keeps using its object: the owner hands the object to the thread,
    // which releases it only once the job has ended; a later Stop() waits again and sees the end.
    auto worker = std::make_unique<WorkerThread>("kit-late");
    worker->Start();
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> gate = release->get_future().share();
    std::atomic<bool> entered{false};
    auto object = std::make_shared<std::atomic<int>>(0);
    std::weak_ptr<std::atomic<int>> watch = object;
    // The job gets a plain pointer so that it does not itself keep the object alive; watch then
    // follows only the owner's reference and the one handed to Stop.
    std::atomic<int>* used = object.get();
    worker->Post([gate, &entered, used] {
      entered = true;
      gate.wait();
      used->fetch_add(1);  // after the owner gave the object up
    });
    while (!entered) std::this_thread::yield();
    std::atomic<bool> last_act_on_worker{false};
    // The closure owns a copy of object and is mutable so that it can reset that copy. It reaches
    // worker by reference, so worker must outlive the last act.
    QVERIFY(!worker->Stop(WorkerThread::StopMode::kDropPending, 20, [object, &last_act_on_worker, &worker]() mutable {
      last_act_on_worker = worker->IsCurrent();
      object.reset();
    }));
    object.reset();
    QVERIFY(!watch.expired());  // the thread holds it
    release->set_value();
    // The checks below need this stop to wait for the last act too, not just for the job.
    QVERIFY(worker->Stop(WorkerThread::StopMode::kDropPending, 20000));
    QVERIFY(watch.expired());
    QVERIFY(last_act_on_worker.load());
  }

  void worker_ticks_while_on() {
    WorkerThread worker("kit-tick");
    std::atomic<int> ticks{0};
    worker.SetTick(2, [&ticks] { ++ticks; });
    worker.Start();
    test_support::QuietWindow(20);
    QCOMPARE(ticks.load(), 0);  // off at first
    worker.SetTicking(true);
    QVERIFY(test_support::WaitWhileProgressing([&] { return ticks.load() >= 5; },
                                               [&] { return quint64(ticks.load()); }));
    worker.SetTicking(false);
    std::promise<int> seen;
    worker.Post([&] { seen.set_value(ticks.load()); });  // runs after any tick in progress
    // The count is taken on the worker itself. Reading ticks directly here could miss a tick still
    // in progress, and the comparison after the quiet window would then fail.
    const int after_off = seen.get_future().get();
    test_support::QuietWindow(20);
    QCOMPARE(ticks.load(), after_off);
    QVERIFY(worker.Stop(WorkerThread::StopMode::kDropPending, 5000));
  }

  void pool_runs_everything_on_at_most_n_threads() {
    std::mutex m;
    std::set<std::thread::id> threads;
    std::atomic<int> done{0};
    {
      // The pool lives in an inner block, so the mutex, the set and the counter outlive every job
      // that refers to them.
      WorkerPool pool("kit-pool", 2);
      QCOMPARE(pool.MaxThreadCount(), 2);
      for (int i = 0; i < 50; ++i)
        QVERIFY(pool.Post([&] {
          {
            std::lock_guard<std::mutex> l(m);
            threads.insert(std::this_thread::get_id());
          }
          ++done;
        }));
      pool.WaitForDone();
      QCOMPARE(done.load(), 50);
      // Nothing waits for these ten, so the total of 50 + 10 = 60 below depends on the destructor.
      for (int i = 0; i < 10; ++i) pool.Post([&] { ++done; });
    }  // the destructor runs what is queued
    QCOMPARE(done.load(), 60);
    // One thread is allowed as well as two, since a single thread may happen to take all the jobs.
    QVERIFY(threads.size() >= 1 && threads.size() <= 2);
  }

  void mailbox_runs_jobs_on_its_thread() {
    QFETCH(int, wake);
    QThread owner;
    QObject anchor;
    auto* box = new ThreadMailbox(ThreadMailbox::Wake(wake), &anchor);
    // An object can only be moved away by the thread it lives in, and its children move with it,
    // so this comes after the box is made and before the thread starts.
    anchor.moveToThread(&owner);
    owner.start();
    std::vector<int> order;
    std::atomic<QThread*> ran_on{nullptr};
    for (int i = 0; i < 20; ++i) QVERIFY(box->Post([&order, i] { order.push_back(i); }));
    // The wait also makes it sound to read order here without a lock: the 20 pushes are over by
    // the time it returns.
    QVERIFY(box->RunAndWait([&ran_on] { ran_on = QThread::currentThread(); }, test_support::kStallMs));
    QCOMPARE(ran_on.load(), &owner);
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i) expected.push_back(i);
    QCOMPARE(order, expected);  // every job posted before it ran first, in order
    box->Close();
    QVERIFY(!box->Post([] {}));
    owner.quit();
    owner.wait();  // the anchor and its mailbox are deleted here, after their thread ended
  }
  void mailbox_runs_jobs_on_its_thread_data() {
    QTest::addColumn<int>("wake");
    QTest::newRow("queued event") << int(ThreadMailbox::Wake::kQueuedEvent);
    QTest::newRow("eventfd") << int(ThreadMailbox::Wake::kEventFd);
  }

  void timed_lock_gives_up_and_takes() {
    TimedMutex m;
    std::promise<void> held, release;
    std::thread holder([&] {
      std::lock_guard<TimedMutex> l(m);
      held.set_value();
      release.get_future().wait();
    });
    // Without this wait the first attempt could get the lock before the holder does.
    held.get_future().wait();
    QElapsedTimer t;
    t.start();
    QVERIFY(!m.try_lock_for_ms(20));
    // One millisecond of slack allows for rounding between the lock's wait and the timer.
    QVERIFY(t.elapsed() >= 19);
    release.set_value();
    QVERIFY(m.try_lock_for_ms(5000));
    m.unlock();
    holder.join();
    std::mutex plain;
    // A limit of 0 must still take a free mutex; the lock is then held and has to be released by
    // hand.
    QVERIFY(TryLockFor(plain, 0));
    plain.unlock();
  }

  void thread_end_handshake_runs_the_last_act_on_the_thread() {
    QThread thread;
    std::atomic<QThread*> acted_on{nullptr};
    ThreadEndHandshake end;
    QVERIFY(!end.WaitEnd(0));  // nothing attached
    end.Attach(&thread, [&acted_on] { acted_on = QThread::currentThread(); });
    thread.start();
    // The thread is still in its event loop, so the wait must time out.
    QVERIFY(!end.WaitEnd(10));
    end.BeforeQuit();
    thread.quit();
    QVERIFY(thread.wait(test_support::kStallMs));
    QVERIFY(end.WaitEnd(test_support::kStallMs));
    QCOMPARE(acted_on.load(), &thread);
    // Attached again for a new start; a detached act does not run.
    acted_on = nullptr;
    end.Attach(&thread, [&acted_on] { acted_on = QThread::currentThread(); });
    end.Detach();
    thread.start();
    thread.quit();
    // With the thread ended, an act that was wrongly kept would already have run, so the check
    // below cannot pass just by being early.
    QVERIFY(thread.wait(test_support::kStallMs));
    QCOMPARE(acted_on.load(), nullptr);
  }

  void byte_order_is_little_endian() {
    uint8_t b[8] = {};
    le::WriteU32(b, 0x11223344u);
    QCOMPARE(int(b[0]), 0x44);
    QCOMPARE(int(b[3]), 0x11);
    // The buffer holds 44 33 22 11, so the two bytes from offset 1 are 33 22 and read as 0x2233.
    QCOMPARE(le::ReadU16(b + 1), uint16_t(0x2233));
    le::Write<float>(b + 1, 1.5f);  // unaligned
    QCOMPARE(le::Read<float>(b + 1), 1.5f);
    le::WriteU64(b, 0x0102030405060708ull);
    QCOMPARE(int(b[0]), 8);
    QCOMPARE(le::ReadU64(b), 0x0102030405060708ull);
    QByteArray bytes;
    le::Append<uint16_t>(bytes, 0xABCD);
    le::Append<int32_t>(bytes, -2);
    // 0xABCD is stored as cd ab, and -2, which is 0xFFFFFFFE, as fe ff ff ff.
    QCOMPARE(bytes, QByteArray::fromHex("cdabfeffffff"));
    QCOMPARE(le::ReadI32(bytes.constData() + 2), -2);
  }

  void deferred_deletion_waits_for_the_outermost_scope() {
    struct Owner : QObject {
      DeferredDeletion deletion{this};
    };
    // Deferred deletes normally wait for an event loop. Sending them by hand shows at each point
    // whether a delete has been posted yet.
    const auto flush = [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); };
    // QPointer turns null when the object is destroyed, which is how the checks see the deletion.
    QPointer<Owner> owner(new Owner);
    {
      DeferredDeletion::Scope outer(owner->deletion);
      {
        DeferredDeletion::Scope inner(owner->deletion);
        QVERIFY(inner.Alive());
        QVERIFY(owner->deletion.Request());  // asked inside the handlers: waits for them
        // Alive() turns false with the request, while the object itself still exists until the
        // scopes close.
        QVERIFY(!inner.Alive() && !outer.Alive());
        flush();
        QVERIFY(owner);
      }
      // The inner scope has closed but the outer one is open, so there must still be no delete to
      // deliver.
      flush();
      QVERIFY(owner && owner->deletion.Busy() && owner->deletion.Pending());
    }
    flush();
    QVERIFY(!owner);  // the outermost scope handed it over

    owner = new Owner;
    // The result tells the two cases apart: true when the deletion is put off, false when no scope
    // is open. Even then the object goes only with the flush.
    QVERIFY(!owner->deletion.Request());  // no handler runs: at once
    flush();
    QVERIFY(!owner);

    owner = new Owner;
    {
      DeferredDeletion::Scope scope(owner->deletion);
      // The deletion member dies with its owner, so the scope's end at the closing brace must cope
      // with it being gone.
      delete owner.data();  // gone by other means while the scope is open
      QVERIFY(!scope.Alive());
    }
    QVERIFY(!owner);
  }

  void core_services_without_a_core_do_nothing() {
    QVERIFY(!CoreServices::Instance());
    QCOMPARE(CoreServices::CurrentPlayMode(), int(CoreServices::kPlayNothing));
    CoreServices::PrintToLabel1(QStringLiteral("nobody listens"));
    bool ran = false;
    CoreServices::AddShutdownStepIfCore(QStringLiteral("step"), [&ran] { ran = true; });
    // Without a core the step is dropped, not run at once as a fallback.
    QVERIFY(!ran);
    QVERIFY(!CoreServices::Manager<QObject>());
  }
};

// The guiless main creates a QCoreApplication, which the posted events and deferred deletes in
// these cases rely on.
QTEST_GUILESS_MAIN(TestBaseKit)
#include "test_base_kit.moc"
