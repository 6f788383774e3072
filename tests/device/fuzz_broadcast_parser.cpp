// Feeds arbitrary datagrams to both broadcast listeners' parsers and checks what they take.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "device/broadcast_parser.h"
#include "device/device_broadcast_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  // An exactly sized copy, so that a read past the datagram is caught.
  std::vector<uint8_t> datagram(data, data + size);
  const int length = int(size);

  for (int kind = 0; kind < 2; ++kind) {
    int pos = 0;
    int last = 0;
    device_broadcast::Broadcast b;
    for (;;) {
      const int took = kind == 0 ? device_broadcast::ExtractSdkBroadcast(datagram.data(), length, pos, b)
                                 : device_broadcast::ExtractV1Broadcast(datagram.data(), length, pos, b);
      if (pos < last || pos > length) std::abort();  // the scan never goes back nor past the end
      if (!took) break;
      if (b.code[15] != '\0') std::abort();
      last = pos;
    }
    if (pos != length) std::abort();
  }

  DeviceBroadcastHandler sdk;
  DeviceV1BroadcastHandler v1;
  sdk.GetSnFromData(datagram.data(), length, 0xC000020A, 55000);
  v1.GetSnFromData(datagram.data(), length, 0xC000020A, 50000);
  QMap<QString, DeviceProbeDetail> a, b;
  sdk.GetProbeResult(a);
  v1.GetProbeResult(b);
  for (auto it = a.constBegin(); it != a.constEnd(); ++it)
    if (it.key().isEmpty() || it.key().size() > 15 || it.value().protocol_type != 0) std::abort();
  for (auto it = b.constBegin(); it != b.constEnd(); ++it)
    if (it.key().isEmpty() || it.key().size() > 15 || it.value().protocol_type != 1) std::abort();
  return 0;
}
