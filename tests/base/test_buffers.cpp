#include <QFile>
#include <QTest>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/hand_over_queue.h"
#include "base/memory_pages.h"
#include "base/ring_buffer.h"
#include "base/self_adapt_buffer.h"
#include "base/spare_pool.h"
#include "support/wait_until.h"

// Drives a ring with a small script: "i5=5" inputs 5 bytes expecting 5, "o8=-1" outputs into an 8-byte
// destination expecting -1, "p3" expects 3 pending bytes. Input bytes count up; every output must return
// them in the order they went in.
class RingScript {
 public:
  explicit RingScript(RingBuffer& ring) : ring_(ring) {}

  void Run(const QString& script) {
    for (const QString& step : script.split(' ', Qt::SkipEmptyParts)) {
      const QChar op = step.at(0);
      const QStringList parts = step.mid(1).split('=');
      const int n = parts.at(0).toInt();
      if (op == 'p') {
        QCOMPARE(int(ring_.Pending()), n);
        QCOMPARE(int(ring_.Free()), int(ring_.Capacity()) - 1 - n);
        continue;
      }
      const int expected = parts.at(1).toInt();
      if (op == 'i') {
        std::vector<uint8_t> bytes(n);
        for (int k = 0; k < n; ++k) bytes[k] = uint8_t(next_in_ + k);
        const int got = ring_.InputData(bytes.data(), uint32_t(n));
        QVERIFY2(got == expected, qPrintable(step));
        if (got > 0) next_in_ += uint32_t(got);
      } else {
        std::vector<uint8_t> out(n + 4, 0xEE);
        const int got = ring_.OutputData(out.data(), uint32_t(n));
        QVERIFY2(got == expected, qPrintable(step));
        for (int k = 0; k < got; ++k) QCOMPARE(out[k], uint8_t(next_out_ + k));
        for (int k = std::max(got, 0); k < n + 4; ++k) QCOMPARE(out[k], uint8_t(0xEE));
        if (got > 0) next_out_ += uint32_t(got);
      }
    }
  }

 private:
  RingBuffer& ring_;
  uint32_t next_in_ = 0;
  uint32_t next_out_ = 0;
};

class TestBuffers : public QObject {
  Q_OBJECT
 private slots:
  void ring_data() {
    QTest::addColumn<int>("capacity");
    QTest::addColumn<QString>("script");
    // One byte always stays free.
    QTest::newRow("fill to capacity-1") << 8 << "i7=7 p7 i1=-1 o8=7 p0 o8=0";
    QTest::newRow("empty output") << 8 << "o8=0 o0=0";
    QTest::newRow("zero-length input") << 8 << "i0=0 p0 i7=7 i0=0 i1=-1";
    // Read and write index 6, empty: 2 bytes at 6-7, 3 at 0-2.
    QTest::newRow("split input and output") << 8 << "i6=6 o8=6 p0 i5=5 p5 o4=-1 p5 o8=5 p0";
    // Input reaching exactly the end of the storage leaves the write index at 0.
    QTest::newRow("input up to the end") << 8 << "i3=3 o8=3 i5=5 p5 i2=2 p7 i1=-1 o7=7";
    QTest::newRow("overflow keeps contents") << 16 << "i10=10 i6=-1 p10 i5=5 o16=15";
    QTest::newRow("all or nothing after wrap") << 16 << "i12=12 o12=12 i15=15 o14=-1 p15 o15=15";
    QTest::newRow("many wraps") << 5 << "i3=3 o3=3 i4=4 o4=4 i2=2 i2=2 o4=4 i4=4 i1=-1 o4=4";
    QTest::newRow("capacity 2 holds one byte") << 2 << "i1=1 i1=-1 o1=1 i1=1 o1=1 i2=-1";
    QTest::newRow("1 MiB") << 1048576 << "i1048575=1048575 i1=-1 o1048575=1048575 i1048575=1048575";
  }
  void ring() {
    QFETCH(int, capacity);
    QFETCH(QString, script);
    RingBuffer ring;
    QCOMPARE(ring.InitBuffer(capacity), 1);
    QCOMPARE(int(ring.Capacity()), capacity);
    RingScript(ring).Run(script);
  }

  void ring_refuses_unusable_capacity_data() {
    QTest::addColumn<int>("capacity");
    QTest::newRow("0") << 0;
    QTest::newRow("1") << 1;
    QTest::newRow("negative") << -5;
    QTest::newRow("most negative") << std::numeric_limits<int>::min();
  }
  void ring_refuses_unusable_capacity() {
    QFETCH(int, capacity);
    RingBuffer ring;
    QCOMPARE(ring.InitBuffer(16), 1);
    uint8_t bytes[4] = {1, 2, 3, 4};
    QCOMPARE(ring.InputData(bytes, 4), 4);
    // A failed re-initialisation releases the old storage and leaves a ring that takes nothing.
    QCOMPARE(ring.InitBuffer(capacity), -1);
    QCOMPARE(ring.Capacity(), 0u);
    QCOMPARE(ring.Pending(), 0u);
    QCOMPARE(ring.Free(), 0u);
    QCOMPARE(ring.InputData(bytes, 1), -1);
    QCOMPARE(ring.InputData(bytes, 0), -1);
    uint8_t out[8];
    QCOMPARE(ring.OutputData(out, sizeof out), -1);
  }

  void ring_reinit_and_free() {
    RingBuffer ring;
    QCOMPARE(ring.InputData(reinterpret_cast<const uint8_t*>("x"), 1), -1);  // before InitBuffer
    QCOMPARE(ring.InitBuffer(8), 1);
    RingScript(ring).Run("i5=5");
    QCOMPARE(ring.InitBuffer(4), 1);  // releases the old storage; indices back to 0
    RingScript(ring).Run("p0 i3=3 i1=-1 o3=3");
    ring.FreeBuffer();
    QCOMPARE(ring.Capacity(), 0u);
    QCOMPARE(ring.InputData(reinterpret_cast<const uint8_t*>("x"), 1), -1);
    ring.FreeBuffer();  // twice is harmless
  }

  // One producer and one consumer thread without a lock: every byte arrives once, in order.
  void ring_producer_consumer() {
    RingBuffer ring;
    QCOMPARE(ring.InitBuffer(257), 1);
    constexpr uint32_t kTotal = 4 * 1024 * 1024;
    std::atomic<bool> ok{true};
    std::thread producer([&] {
      uint32_t sent = 0;
      uint8_t chunk[61];
      while (sent < kTotal) {
        const uint32_t n = std::min<uint32_t>(sizeof chunk, kTotal - sent);
        for (uint32_t k = 0; k < n; ++k) chunk[k] = uint8_t((sent + k) * 7);
        if (ring.InputData(chunk, n) == int(n))
          sent += n;
        else
          std::this_thread::yield();
      }
    });
    uint32_t received = 0;
    uint8_t out[256];
    while (received < kTotal) {
      const int n = ring.OutputData(out, sizeof out);
      if (n < 0) {
        ok = false;
        break;
      }
      for (int k = 0; k < n; ++k)
        if (out[k] != uint8_t((received + k) * 7)) ok = false;
      received += uint32_t(n);
      if (n == 0) std::this_thread::yield();
    }
    producer.join();
    QVERIFY(ok);
    QCOMPARE(received, kTotal);
  }

  // A clear by the producer drops what came before it, not what comes after, and starts a generation that the
  // consumer gets with the bytes. Its room is freed once the consumer has looked.
  void ring_clear_and_read() {
    RingBuffer ring(8);
    const uint8_t in[7] = {1, 2, 3, 4, 5, 6, 7};
    uint8_t out[8] = {};
    uint32_t generation = 99;
    QCOMPARE(ring.InputData(in, 5), 5);
    QCOMPARE(ring.Clear(), 1u);
    QCOMPARE(int(ring.Pending()), 0);
    QCOMPARE(int(ring.Free()), 2);
    QCOMPARE(ring.InputData(in + 4, 3), -1);
    QCOMPARE(ring.InputData(in + 5, 2), 2);
    QCOMPARE(ring.Read(out, 1, &generation), 1);  // part of what is pending, oldest first
    QCOMPARE(generation, 1u);
    QCOMPARE(int(out[0]), 6);
    QCOMPARE(int(ring.Free()), 6);
    QCOMPARE(ring.Read(out, 8, &generation), 1);
    QCOMPARE(int(out[0]), 7);
    QCOMPARE(ring.Read(out, 8), 0);
    QCOMPARE(ring.InputData(in, 4), 4);
    ring.Discard();  // the consumer drops what is pending
    QCOMPARE(int(ring.Pending()), 0);
    QCOMPARE(int(ring.Free()), 7);
    QCOMPARE(ring.OutputData(nullptr, 8), 0);
    QCOMPARE(ring.InputData(in, 1), 1);
    QCOMPARE(ring.OutputData(nullptr, 8), -1);  // pending bytes and no destination: nothing moves
    QCOMPARE(ring.Generation(), 1u);
  }

  // The producer clears now and then while the consumer takes: a take never mixes two generations, and what
  // follows a clear arrives whole and in order.
  void ring_clear_while_taking() {
    RingBuffer ring(4099);
    constexpr int kChunks = 200000;
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread consumer([&] {
      std::vector<uint8_t> out(4099);
      uint32_t last_generation = 0;
      uint8_t expected = 0;
      for (;;) {
        const bool last = done.load(std::memory_order_acquire);
        uint32_t generation = 0;
        const int n = ring.OutputData(out.data(), uint32_t(out.size()), &generation);
        if (n < 0 || generation < last_generation) bad.fetch_add(1);
        if (generation != last_generation) expected = 0;  // a new generation starts at its first chunk
        last_generation = generation;
        // Each chunk is 7 bytes of the generation's low byte and a running count within the generation.
        for (int k = 0; k + 7 <= n; k += 7) {
          if (out[size_t(k)] != uint8_t(generation) || out[size_t(k + 1)] != expected) bad.fetch_add(1);
          ++expected;
        }
        if (n % 7 != 0) bad.fetch_add(1);
        if (last && n == 0) break;
      }
    });
    uint32_t generation = 0;
    uint8_t count = 0;
    for (int i = 0; i < kChunks; ++i) {
      if (i % 331 == 0) {
        generation = ring.Clear();
        count = 0;
      }
      const uint8_t chunk[7] = {uint8_t(generation), count, 0, 0, 0, 0, 0};
      while (ring.InputData(chunk, 7) < 0) std::this_thread::yield();
      ++count;
    }
    done.store(true, std::memory_order_release);
    consumer.join();
    QCOMPARE(bad.load(), 0);
  }

  // Items come out oldest first; their weight is held until the consumer is done with them.
  void queue_weights() {
    HandOverQueue<QByteArray> queue;
    QVERIFY(queue.Push(QByteArray("abc"), 3));
    QVERIFY(queue.Push(QByteArray("defg"), 4));
    QCOMPARE(queue.Held(), 7ull);
    auto first = queue.TryPop();
    QVERIFY(first);
    QCOMPARE(first->item, QByteArray("abc"));
    QCOMPARE(queue.Held(), 7ull);
    QVERIFY(!queue.WaitForRoom(4, std::chrono::milliseconds(1)));
    queue.Done(first->weight);
    QVERIFY(queue.WaitForRoom(4, std::chrono::milliseconds(0)));
    queue.Clear();  // drops the waiting item and frees its room
    QCOMPARE(queue.Held(), 0ull);
    QVERIFY(!queue.TryPop());
  }

  // Close wakes a consumer waiting for an item and a producer waiting for room; later pushes are refused and
  // what was handed over before still comes out.
  void queue_close_wakes_waiters() {
    HandOverQueue<int> queue;
    std::atomic<int> popped{-2};
    std::thread consumer([&] { popped = queue.Pop() ? 1 : 0; });
    QVERIFY(queue.Push(5, 10));
    consumer.join();  // an item wakes the consumer
    QCOMPARE(popped.load(), 1);
    std::atomic<int> room{-1};
    std::thread producer([&] { room = queue.WaitForRoom(2) ? 1 : 0; });
    std::thread waiter([&] { popped = queue.Pop() ? 1 : 0; });
    queue.Close();
    TVK_WAIT_VERIFY(room.load() == 0 && popped.load() == 0);
    producer.join();
    waiter.join();
    QVERIFY(!queue.Push(6));
    HandOverQueue<int> left;
    QVERIFY(left.Push(7));
    left.Close();
    QCOMPARE(left.Pop()->item, 7);
    QVERIFY(!left.Pop());
  }

  // A producer that waits for room before each push never holds more than its bound, and every item arrives
  // once, in order.
  void queue_bounded_hand_over() {
    HandOverQueue<int> queue;
    constexpr int kItems = 20000;
    constexpr uint64_t kBound = 8;
    std::atomic<bool> ok{true};
    std::thread consumer([&] {
      for (int expected = 0; expected < kItems; ++expected) {
        const auto e = queue.Pop();
        if (!e || e->item != expected) ok = false;
        if (queue.Held() > kBound) ok = false;
        queue.Done(e ? e->weight : 0);
      }
    });
    for (int i = 0; i < kItems; ++i) {
      QVERIFY(queue.WaitForRoom(kBound - 1));
      QVERIFY(queue.Push(i));
    }
    consumer.join();
    QVERIFY(ok);
    QCOMPARE(queue.Held(), 0ull);
  }

  void grow_data() {
    QTest::addColumn<qulonglong>("held");
    QTest::addColumn<qulonglong>("added");
    QTest::addColumn<qulonglong>("capacity");
    QTest::newRow("empty, nothing") << 0ull << 0ull << 65536ull;
    QTest::newRow("one byte below full") << 65000ull << 535ull << 65536ull;
    QTest::newRow("would fill: 2 x 65536") << 65000ull << 536ull << 131072ull;
    QTest::newRow("one big input") << 0ull << 100000ull << 200000ull;
    QTest::newRow("big after some") << 10ull << 70000ull << 140020ull;
  }
  void grow() {
    QFETCH(qulonglong, held);
    QFETCH(qulonglong, added);
    QFETCH(qulonglong, capacity);
    SelfAdaptBuffer buffer;
    QCOMPARE(buffer.Capacity(), 65536ull);
    QCOMPARE(buffer.Error(), uint32_t(SelfAdaptBuffer::kOk));
    std::vector<uint8_t> bytes(held + added);
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = uint8_t(k * 13);
    QCOMPARE(buffer.InputData(bytes.data(), held), 1);
    QCOMPARE(buffer.InputData(bytes.data() + held, added), 1);
    QCOMPARE(buffer.Capacity(), capacity);
    QCOMPARE(buffer.Size(), held + added);
    QVERIFY(buffer.Size() < buffer.Capacity());  // at least one free byte after every input
    QVERIFY(std::equal(bytes.begin(), bytes.end(), buffer.Data()));
  }

  void output_data() {
    QTest::addColumn<int>("held");
    QTest::addColumn<int>("room");
    QTest::newRow("exact") << 100 << 100;
    QTest::newRow("larger") << 100 << 4096;
    QTest::newRow("one byte short") << 100 << 99;
    QTest::newRow("empty") << 0 << 0;
  }
  void output() {
    QFETCH(int, held);
    QFETCH(int, room);
    SelfAdaptBuffer buffer;
    std::vector<uint8_t> bytes(held);
    for (int k = 0; k < held; ++k) bytes[k] = uint8_t(k + 1);
    buffer.InputData(bytes.data(), bytes.size());
    std::vector<uint8_t> out(room + 1, 0);
    uint64_t copied = 777;
    const int result = buffer.OutputData(out.data(), quint64(room), copied);
    if (held > room) {
      QCOMPARE(result, -1);
      QCOMPARE(buffer.Error(), uint32_t(SelfAdaptBuffer::kDestinationTooSmall));
      QCOMPARE(buffer.Size(), quint64(held));
      QCOMPARE(copied, uint64_t(777));
    } else {
      QCOMPARE(result, 1);
      QCOMPARE(buffer.Error(), uint32_t(SelfAdaptBuffer::kOk));
      QCOMPARE(copied, uint64_t(held));
      QCOMPARE(buffer.Size(), 0ull);
      QVERIFY(std::equal(bytes.begin(), bytes.end(), out.begin()));
    }
  }

  void reserve() {
    SelfAdaptBuffer buffer;
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    buffer.InputData(bytes, 5);
    QCOMPARE(buffer.Reserve(100), 1);
    QCOMPARE(buffer.Capacity(), 100ull);
    QCOMPARE(buffer.Size(), 5ull);
    QVERIFY(std::equal(bytes, bytes + 5, buffer.Data()));
    QCOMPARE(buffer.Reserve(4), 1);  // smaller than the contents: they are dropped
    QCOMPARE(buffer.Size(), 0ull);
    QCOMPARE(buffer.Capacity(), 4ull);
    QCOMPARE(buffer.InputData(bytes, 5), 1);  // grows again
    QCOMPARE(buffer.Capacity(), 10ull);
  }

  void growth_failure_keeps_contents() {
    SelfAdaptBuffer buffer;
    const uint8_t bytes[3] = {9, 8, 7};
    buffer.InputData(bytes, 3);
    // Twice the needed size does not fit in 64 bits: refused as an allocation failure, nothing read.
    QCOMPARE(buffer.InputData(bytes, std::numeric_limits<quint64>::max() - 1), -1);
    QCOMPARE(buffer.Error(), uint32_t(SelfAdaptBuffer::kAllocFailed));
    QCOMPARE(buffer.Size(), 3ull);
    QCOMPARE(buffer.Capacity(), 65536ull);
    QVERIFY(std::equal(bytes, bytes + 3, buffer.Data()));
    QCOMPARE(buffer.InputData(bytes, 1), 1);
    QCOMPARE(buffer.Error(), uint32_t(SelfAdaptBuffer::kOk));
  }

  void move_between_buffers() {
    SelfAdaptBuffer a, b;
    const uint8_t x[3] = {1, 2, 3}, y[2] = {4, 5};
    a.InputData(x, 3);
    b.InputData(y, 2);
    QCOMPARE(a.InputData(&b), 1);  // takes b's bytes and empties b
    QCOMPARE(b.Size(), 0ull);
    QCOMPARE(a.Size(), 5ull);
    const uint8_t ab[5] = {1, 2, 3, 4, 5};
    QVERIFY(std::equal(ab, ab + 5, a.Data()));
    b.InputData(y, 1);
    QCOMPARE(a.OutputData(&b), 1);  // appends a's bytes to the end of b
    QCOMPARE(a.Size(), 0ull);
    QCOMPARE(b.Size(), 6ull);
    const uint8_t ba[6] = {4, 1, 2, 3, 4, 5};
    QVERIFY(std::equal(ba, ba + 6, b.Data()));
    QCOMPARE(a.InputData(&a), -1);
    QCOMPARE(a.InputData(static_cast<SelfAdaptBuffer*>(nullptr)), -1);
    QCOMPARE(a.OutputData(static_cast<SelfAdaptBuffer*>(nullptr)), -1);
    // A swap hands the bytes over without a copy: the same block changes hands, and both stay usable.
    a.Reserve(1 << 20);
    const uint8_t* block = b.Data();
    a.Swap(b);
    QCOMPARE(a.Data(), block);
    QCOMPARE(a.Size(), 6ull);
    QVERIFY(std::equal(ba, ba + 6, a.Data()));
    QCOMPARE(b.Size(), 0ull);
    QCOMPARE(b.Capacity(), uint64_t(1 << 20));
    QCOMPARE(b.InputData(x, 3), 1);
    QCOMPARE(a.InputData(y, 2), 1);
    QVERIFY(std::equal(x, x + 3, b.Data()));
    const uint8_t bay[8] = {4, 1, 2, 3, 4, 5, 4, 5};
    QVERIFY(std::equal(bay, bay + 8, a.Data()));
  }

  void move_grows_target() {
    SelfAdaptBuffer a, b;
    std::vector<uint8_t> big(65530, 0x5A);
    a.InputData(big.data(), big.size());
    b.InputData(big.data(), 10);
    QCOMPARE(a.OutputData(&b), 1);
    QCOMPARE(b.Capacity(), 2ull * (65530 + 10));
    QCOMPARE(b.Size(), 65540ull);
  }

  // Spare buffers come back last given first, within the pool's count and byte limits; a buffer beyond them
  // is freed, and Clear frees them all.
  void spare_pool_limits() {
    using Bytes = std::vector<char>;
    SparePool<Bytes> pool(3, 1000);
    QVERIFY(pool.Take().capacity() == 0);  // none yet: an empty buffer
    auto sized = [](size_t room) {
      Bytes b;
      b.reserve(room);
      return b;
    };
    QVERIFY(pool.Give(sized(100)));
    QVERIFY(pool.Give(sized(800)));
    QVERIFY(!pool.Give(sized(200)));  // 1,100 bytes would be over the limit
    QVERIFY(pool.Give(sized(50)));
    QVERIFY(!pool.Give(sized(1)));  // a fourth buffer would be over the count
    QCOMPARE(pool.Count(), size_t(3));
    QCOMPARE(pool.Bytes(), uint64_t(950));
    QCOMPARE(pool.Take().capacity(), size_t(50));
    QCOMPARE(pool.Take().capacity(), size_t(800));
    QCOMPARE(pool.Bytes(), uint64_t(100));
    pool.Clear();
    QCOMPARE(pool.Count(), size_t(0));
    QCOMPARE(pool.Bytes(), uint64_t(0));
    QCOMPARE(pool.Take().capacity(), size_t(0));
  }

  // A worker thread's arena keeps at its top what its jobs freed, resident, while the program works; the
  // thread's own ReturnThreadHeapTop gives those pages back.
  void thread_heap_top_goes_back() {
    if (test_support::UnderSanitizer()) QSKIP("the sanitizer's allocator keeps a heap of its own");
    memory_pages::KeepFreedHeapForReuse();  // as the viewer does
    constexpr size_t kBlock = 128 * 1024;
    constexpr int kBlocks = 64;  // 8 MiB
    const auto resident_kib = [] {
      QFile statm(QStringLiteral("/proc/self/statm"));
      if (!statm.open(QIODevice::ReadOnly)) return qint64(-1);
      return statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE) / 1024;
    };
    qint64 before = 0, freed = 0, returned = 0;
    std::thread worker([&] {
      before = resident_kib();
      std::vector<char*> blocks;
      for (int k = 0; k < kBlocks; ++k) {
        char* block = static_cast<char*>(std::malloc(kBlock));
        for (size_t at = 0; at < kBlock; at += 4096) static_cast<volatile char*>(block)[at] = 1;
        blocks.push_back(block);
      }
      for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
      freed = resident_kib();
      memory_pages::ReturnThreadHeapTop();
      returned = resident_kib();
    });
    worker.join();
    const QByteArray seen = QByteArray("resident KiB: ") + QByteArray::number(before) + " at the start, " +
                            QByteArray::number(freed) + " once freed, " + QByteArray::number(returned) +
                            " after ReturnThreadHeapTop";
    QVERIFY2(freed - before >= 6 * 1024, seen.constData());    // kept for reuse
    QVERIFY2(freed - returned >= 6 * 1024, seen.constData());  // given back
  }
};

QTEST_APPLESS_MAIN(TestBuffers)
#include "test_buffers.moc"
