// Feeds arbitrary acknowledgements to a lidar command layer: every decoder must stay inside the bytes it
// was given, whatever length the answer claims.
#include <QByteArray>
#include <QCoreApplication>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "device/device_lidar.h"
#include "device/lidar_operation_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int argc = 1;
  static char name[] = "fuzz_lidar_acks";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  // One device object for the whole run: its SDK client starts worker threads but opens no socket.
  static DeviceLidar device("FUZZ00000000001", "FUZZ00000000001", kLidarTypeMyrt);
  if (size < 2 || size > 1600) return 0;
  // data[0]: command set, data[1]: command id; the rest follows as the answer bytes after them, in an
  // exactly sized array so that a read past the answer is caught.
  QByteArray ack(reinterpret_cast<const char*>(data), int(size));
  const int claims[] = {ack.size(), ack.size() + 7, -1, 6};
  const int claimed = claims[data[0] >> 6];
  ack.detach();
  device.GetOperationHandler()->MsgSdkAckHandle(uchar(data[0] & 1), data[1], ack, claimed);
  if (device.state_ < 0 || device.state_ > 5) std::abort();
  return 0;
}
