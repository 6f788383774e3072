#pragma once
// What the benchmarks that record a simulated full hub share: the event loop turned for a while, the simulator's
// thread moved to other cores, and the packet numbers a recording holds per slot.
#include <sched.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <vector>

#include "base/byte_order.h"
#include "e2e_rig.h"
#include "files/tvk/recording_format.h"
#include "files/tvk/tvk_ver11_file.h"

namespace hub_recording_bench {

// Runs the event loop for `ms` milliseconds.
inline void Pump(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Moves the simulator's thread to the cores `cpus` ("0,1"; empty: where it is); false when it cannot run there.
inline bool PinSimulator(e2e::Rig& rig, const QString& cpus) {
  if (cpus.isEmpty()) return true;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const QString& c : cpus.split(',')) CPU_SET(c.toInt(), &set);
  auto done = std::make_shared<std::promise<int>>();
  std::future<int> f = done->get_future();
  rig.sim->Network()->Post([done, set] { done->set_value(::sched_setaffinity(0, sizeof(set), &set)); });
  while (f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) QCoreApplication::processEvents();
  return f.get() == 0;
}

// Packet numbers in the recording at `path` (the simulator's packets carry their number), per slot, in the
// recording's order; `frames` (optional) gets its frame count.
inline std::map<int, std::vector<uint64_t>> RecordedPackets(const QString& path, QString* why, int* frames = nullptr) {
  std::map<int, std::vector<uint64_t>> by_slot;
  TvkVer11File reader;
  if (!reader.OpenFile(path)) {
    *why = QStringLiteral("cannot open the recording %1").arg(path);
    return by_slot;
  }
  reader.InitFile();
  if (frames) *frames = reader.FrameCount();
  for (int i = 0; i < reader.FrameCount(); ++i) {
    QByteArray frame;
    if (reader.ReadFrame(unsigned(i), frame) != 1) continue;
    tvk_format::SplitVer11Frame(reinterpret_cast<const uint8_t*>(frame.constData()), size_t(frame.size()), 27,
                                [&](int, const uint8_t* package, int length) {
                                  if (length < 19) return;
                                  const uint8_t* packet = package + 1;
                                  by_slot[packet[1]].push_back(le::ReadU64(packet + 10));
                                });
  }
  return by_slot;
}

}  // namespace hub_recording_bench
