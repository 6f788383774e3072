#pragma once
#include <QMap>
#include <QString>
#include <cstdint>

#include "base/device_defs.h"
#include "device/broadcast_parser.h"
#include "device/device_broadcast_handler.h"

// Listens for classic broadcast frames on UDP port 55000 and keeps, once per broadcast code, the device
// that sent it (the first record of a code stays). The socket shares its port with device discovery's SDK
// listener: both bind it with address reuse, so the two can run at once and each hears every broadcast.
class FirmwareUpdateProber : public BroadcastListenerBase {
  Q_OBJECT
 public:
  static constexpr uint16_t kProbePort = device_broadcast::kSdkBroadcastPort;

  explicit FirmwareUpdateProber(uint16_t port = kProbePort);

  // Parses one datagram and records its devices; 1, or -1 for a negative length. The sender port is not
  // used: a classic broadcast carries the device's port.
  int GetSnFromData(const uint8_t* data, int length, uint32_t sender_ip, uint16_t sender_port) override;
  // Next classic broadcast in data[pos, length): 1 with `out` filled and pos past the frame, 0 (pos = length)
  // when none. Every position is tried as a frame start.
  static int GetSnFromFrame(const uint8_t* data, int length, int& pos, device_broadcast::Broadcast& out) {
    return device_broadcast::ExtractV1Broadcast(data, length, pos, out);
  }
  static int FindV1Sof(const uint8_t*, int) { return 0; }

  // The devices heard so far, keyed "SN: <code>"; the map only grows.
  void GetProbeDeviceMap(QMap<QString, DeviceProbeDetail>& out);

  // The record kept for one broadcast: its code, the sender's address, the frame's port, kind 2 (hub) for
  // device type 5 and 1 otherwise, model code 0 and protocol 0.
  static DeviceProbeDetail MakeRecord(const device_broadcast::Broadcast& b, uint32_t sender_ip);

 private:
  void Constructor() {}
  // The records are kept, never handed over and emptied as a listener's window is.
  using BroadcastListenerBase::GetProbeResult;
};
