/*
 * Turns broadcast datagrams into device records: GetSnFromData gives the base class a frame finder
 * and a record maker, and GetProbeDeviceMap copies the gathered records out under window_mutex_.
 */
#include "firmware_update_prober.h"

#include <cstring>
#include <mutex>

namespace {
constexpr int8_t kHubDeviceType = 5;
}  // namespace

FirmwareUpdateProber::FirmwareUpdateProber(uint16_t port)
    : BroadcastListenerBase(port, device_broadcast::kV1BroadcastLength) {
  Constructor();
}

DeviceProbeDetail FirmwareUpdateProber::MakeRecord(const device_broadcast::Broadcast& b, uint32_t sender_ip) {
  DeviceProbeDetail d;
  // Copies one byte less than the field holds and ends it with a zero, so the code is a terminated
  // string even when the frame's code has no zero of its own.
  std::memcpy(d.code, b.code, sizeof(d.code) - 1);
  d.code[sizeof(d.code) - 1] = '\0';
  d.ip = sender_ip;
  d.port = b.port;
  d.device_kind = b.device_type == kHubDeviceType ? kDeviceKindHub : kDeviceKindLidar;
  d.lidar_type = 0;
  d.protocol_type = 0;
  return d;
}

int FirmwareUpdateProber::GetSnFromData(const uint8_t* data, int length, uint32_t sender_ip, uint16_t) {
  const int taken = TakeBroadcasts(data, length, &FirmwareUpdateProber::GetSnFromFrame,
                                   [sender_ip](const device_broadcast::Broadcast& b) { return MakeRecord(b, sender_ip); });
  // A count of zero also gives 1: a datagram without a frame is no failure.
  return taken < 0 ? -1 : 1;
}

void FirmwareUpdateProber::GetProbeDeviceMap(QMap<QString, DeviceProbeDetail>& out) {
  std::lock_guard<std::mutex> lock(window_mutex_);
  out.clear();
  for (auto it = window_map_.constBegin(); it != window_map_.constEnd(); ++it)
    out.insert(QStringLiteral("SN: %1").arg(it.key()), it.value());
}
