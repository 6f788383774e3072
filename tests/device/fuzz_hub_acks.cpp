// Feeds arbitrary acknowledgements to a hub command layer and arbitrary bytes to the hub's point splitter:
// every decoder must stay inside the bytes it was given, whatever counts and lengths the answer claims.
#include <QByteArray>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "device/device_hub.h"
#include "device/hub_operation_handler.h"
#include "device/hub_point_data_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int argc = 1;
  static char name[] = "fuzz_hub_acks";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  static bool quiet = [] {
    QLoggingCategory::setFilterRules(QStringLiteral("tvk.device.hub.warning=false"));
    return true;
  }();
  (void)quiet;
  // One hub for the whole run: its SDK client starts worker threads but opens no socket.
  static DeviceHub hub("FUZZHUB00000001", "FUZZHUB00000001", kLidarTypeHub);
  static HubPointDataHandler splitter(nullptr, nullptr);
  if (size < 2 || size > 1600) return 0;
  // data[0] bits: 0 command set 0 or 2, 6-7 the length claim; data[1]: command id; the whole input is the
  // acknowledgement (set, id, return code, payload) in an exactly sized array.
  QByteArray ack(reinterpret_cast<const char*>(data), int(size));
  ack.detach();
  const int claims[] = {ack.size(), ack.size() + 9, -1, 6};
  hub.GetOperationHandler()->MsgSdkAckHandle(uchar((data[0] & 1) ? 2 : 0), data[1], ack, claims[data[0] >> 6]);
  std::vector<uint8_t> exact(data, data + size);
  splitter.ComputePoints(exact.data(), int(exact.size()));
  QList<QPair<QString, int>> results;
  HubOperationHandler::DecodeWriteResults(exact.data(), int(exact.size()), results);
  if (hub.state_ < 0 || hub.state_ > 5) std::abort();
  return 0;
}
