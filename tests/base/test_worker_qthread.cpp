// The QObject worker's own thread: start, stop, where and when its workers are deleted, and the bounded stop.
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "base/log_category.h"
#include "base/worker_qthread.h"
#include "support/wait_until.h"

namespace {

TVK_LOGGING_CATEGORY(lcWorkerTest, "tvk.test.worker")

// Notes the thread each deletion ran on, and their order.
struct Deaths {
  std::mutex mutex;
  std::vector<std::pair<int, QThread*>> seen;
  void Note(int id) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.emplace_back(id, QThread::currentThread());
  }
};

class Worker : public QObject {
  Q_OBJECT
 public:
  Worker(int id, Deaths* deaths) : id_(id), deaths_(deaths) {}
  ~Worker() override {
    if (deaths_) deaths_->Note(id_);
  }

 private:
  int id_;
  Deaths* deaths_;
};

// Adopts `worker`, starts the thread and makes it block in the worker while `hold` is set. False when the
// worker never got there. The work is connected before the start (the thread's creation orders it for the
// thread sanitizer, which does not see Qt's queued hand-over).
bool StartBlocked(WorkerQThread& thread, Worker* worker, std::atomic<bool>* hold) {
  auto entered = std::make_shared<std::atomic<bool>>(false);
  thread.Adopt(worker);
  QObject::connect(thread.Thread(), &QThread::started, worker, [hold, entered] {
    entered->store(true);
    while (hold->load()) QThread::usleep(500);
  });
  thread.Start();
  return test_support::WaitUntil([&] { return entered->load(); }, 10000);
}

// Catches this test category's warnings.
struct Warnings {
  static std::mutex mutex;
  static QStringList texts;
  static QtMessageHandler previous;
  static void Handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && context.category && QByteArray(context.category) == "tvk.test.worker") {
      std::lock_guard<std::mutex> lock(mutex);
      texts << text;
      return;
    }
    if (previous) previous(type, context, text);
  }
  static QStringList Take() {
    std::lock_guard<std::mutex> lock(mutex);
    QStringList out;
    out.swap(texts);
    return out;
  }
};
std::mutex Warnings::mutex;
QStringList Warnings::texts;
QtMessageHandler Warnings::previous = nullptr;

}  // namespace

class TestWorkerQThread : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { Warnings::previous = qInstallMessageHandler(&Warnings::Handler); }
  void cleanupTestCase() { qInstallMessageHandler(Warnings::previous); }
  void init() { Warnings::Take(); }

  // Workers run on the named thread; the last act and then the workers' deletions, in adoption order, run
  // on it as it ends; a second life of the thread does the same for its new worker.
  void start_stop_deletes_workers_on_their_thread() {
    Deaths deaths;
    std::atomic<int> act_ran{0};
    QThread* act_thread = nullptr;
    WorkerQThread thread(QStringLiteral("test-worker"), lcWorkerTest());
    QCOMPARE(thread.Thread()->objectName(), QStringLiteral("test-worker"));
    Worker* first = thread.Adopt(new Worker(1, &deaths));
    thread.Adopt(new Worker(2, &deaths));
    thread.SetLastAct([&] {
      act_thread = QThread::currentThread();
      act_ran.store(deaths.seen.empty() ? 1 : 2);
    });
    std::atomic<QThread*> where{nullptr};
    QObject::connect(thread.Thread(), &QThread::started, first, [&where] { where.store(QThread::currentThread()); });
    thread.Start(QThread::InheritPriority, true);
    QVERIFY(thread.IsRunning());
    QVERIFY(test_support::WaitUntil([&] { return where.load() != nullptr; }, 10000));
    QCOMPARE(where.load(), thread.Thread());

    QVERIFY(thread.Stop(-1));
    QVERIFY(!thread.IsRunning());
    QCOMPARE(act_ran.load(), 1);  // before the deletions
    QCOMPARE(act_thread, thread.Thread());
    QCOMPARE(deaths.seen.size(), size_t(2));
    QCOMPARE(deaths.seen[0].first, 1);
    QCOMPARE(deaths.seen[1].first, 2);
    QCOMPARE(deaths.seen[0].second, thread.Thread());
    QCOMPARE(deaths.seen[1].second, thread.Thread());

    thread.Adopt(new Worker(3, &deaths));
    thread.Start();
    QVERIFY(thread.Stop(5000));
    QCOMPARE(deaths.seen.size(), size_t(3));
    QCOMPARE(deaths.seen[2].first, 3);
    QCOMPARE(deaths.seen[2].second, thread.Thread());
    QVERIFY(Warnings::Take().isEmpty());
  }

  // A worker that blocks: the stop gives up at its bound, says so under the owner's category and leaves the
  // worker alive; once the worker lets go, a second stop ends the thread and deletes it there.
  void bounded_stop_leaves_a_blocked_worker_and_says_so() {
    Deaths deaths;
    std::atomic<bool> hold{true};
    WorkerQThread thread(QStringLiteral("blocked-worker"), lcWorkerTest());
    QVERIFY(StartBlocked(thread, new Worker(7, &deaths), &hold));

    QVERIFY(!thread.Stop(50));
    QVERIFY(thread.IsRunning());
    QVERIFY(deaths.seen.empty());
    const QStringList said = Warnings::Take();
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.first().contains(QLatin1String("blocked-worker")), qPrintable(said.first()));

    hold.store(false);
    QVERIFY(thread.Stop(-1));
    QCOMPARE(deaths.seen.size(), size_t(1));
    QCOMPARE(deaths.seen[0].second, thread.Thread());
    QVERIFY(Warnings::Take().isEmpty());
  }

  // Destroyed while its worker still blocks: the thread and worker are left running, and that is said.
  void destroyed_while_blocked_leaves_the_thread_running() {
    Deaths deaths;
    std::atomic<bool> hold{true};
    QThread* left = nullptr;
    QPointer<Worker> worker;
    {
      WorkerQThread thread(QStringLiteral("left-worker"), lcWorkerTest());
      worker = new Worker(8, &deaths);
      left = thread.Thread();
      QVERIFY(StartBlocked(thread, worker, &hold));
      QVERIFY(!thread.Stop(20));
    }
    const QStringList said = Warnings::Take();
    QCOMPARE(said.size(), 2);  // the late stop and the thread left behind
    QVERIFY2(said.last().contains(QLatin1String("left running")), qPrintable(said.last()));
    QVERIFY(left->isRunning());
    QVERIFY(!worker.isNull());
    QVERIFY(deaths.seen.empty());
    // The leftovers, freed here once the worker lets go (its thread's last act no longer runs).
    std::promise<void> ended;
    QObject::connect(left, &QThread::finished, left, [&ended] { ended.set_value(); }, Qt::DirectConnection);
    hold.store(false);
    QVERIFY(ended.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready);
    QVERIFY(left->wait(10000));
    QVERIFY(deaths.seen.empty());
    delete worker.data();
    delete left;
  }

  // A thread that never started frees its adopted workers on the owner's thread; hosted workers stay the
  // owner's.
  void never_started_frees_adopted_workers_only() {
    Deaths deaths;
    Worker* hosted = nullptr;
    {
      WorkerQThread thread(QStringLiteral("idle-worker"), lcWorkerTest());
      thread.Adopt(new Worker(1, &deaths));
      hosted = thread.Host(new Worker(2, &deaths));
      QCOMPARE(hosted->thread(), thread.Thread());
    }
    QCOMPARE(deaths.seen.size(), size_t(1));
    QCOMPARE(deaths.seen[0].first, 1);
    QCOMPARE(deaths.seen[0].second, QThread::currentThread());
    delete hosted;
    QCOMPARE(deaths.seen.size(), size_t(2));
    QVERIFY(Warnings::Take().isEmpty());
  }
};

QTEST_GUILESS_MAIN(TestWorkerQThread)
#include "test_worker_qthread.moc"
