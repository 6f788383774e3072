#include "broadcast_parser.h"

#include <cstring>

#include "protocol/crc_sdk.h"
#include "protocol/crc_v1.h"

namespace device_broadcast {

namespace {

constexpr uint8_t kSdkStartByte = 0xAA;
constexpr int kSdkHeaderLength = 9;  // bytes 0..6 plus the header CRC-16
constexpr int kV1HeaderCheckLength = 4;  // bytes 0..2 plus the header CRC-8
constexpr int kCmdSetOffset = 9;
constexpr int kCmdIdOffset = 10;
constexpr int kCodeOffset = 11;
constexpr int kDeviceTypeOffset = 27;
constexpr int kV1PortOffset = 28;
constexpr uint8_t kV1BroadcastCmdSet = 0x32;
constexpr uint8_t kV1BroadcastCmdId = 0x21;

void TakeCode(const uint8_t* frame, Broadcast& out) {
  std::memcpy(out.code, frame + kCodeOffset, kCodeFieldLength - 1);
  out.code[kCodeFieldLength - 1] = '\0';
}

// All checks of one SDK broadcast candidate; the caller guarantees kSdkBroadcastLength readable bytes.
bool IsSdkBroadcast(const uint8_t* f) {
  if (f[0] != kSdkStartByte) return false;
  const int frame_length = int(f[2]) | (int(f[3]) << 8);
  if (frame_length != kSdkBroadcastLength) return false;
  if (!verify_crc16_checksum(f, kSdkHeaderLength, sdk_crc16_init)) return false;
  if (!verify_crc32_checksum(f, kSdkBroadcastLength, sdk_crc32_init)) return false;
  return f[kCmdSetOffset] == 0 && f[kCmdIdOffset] == 0;
}

// All checks of one classic broadcast candidate; the caller guarantees kV1BroadcastLength readable bytes.
bool IsV1Broadcast(const uint8_t* f) {
  const int frame_length = int(f[1]) | (int(f[2] & 0x03) << 8);
  if (frame_length != kV1BroadcastLength) return false;
  if (!Verify_CRC8_Check_Sum(f, kV1HeaderCheckLength)) return false;
  if (!Verify_CRC16_Check_Sum(f, kV1BroadcastLength)) return false;
  return f[kCmdSetOffset] == kV1BroadcastCmdSet && f[kCmdIdOffset] == kV1BroadcastCmdId;
}

}  // namespace

int FindFrameHead(const uint8_t* data, int length) {
  if (!data || length <= 0) return 0;
  const void* hit = std::memchr(data, kSdkStartByte, size_t(length));
  return hit ? int(static_cast<const uint8_t*>(hit) - data) : length;
}

int ExtractSdkBroadcast(const uint8_t* data, int length, int& pos, Broadcast& out) {
  if (!data || length <= 0 || pos < 0 || pos >= length) {
    pos = length > 0 ? length : 0;
    return 0;
  }
  int p = pos;
  for (;;) {
    const int h = p + FindFrameHead(data + p, length - p);
    if (length - h < kSdkBroadcastLength) break;  // no complete broadcast can start here or later
    if (IsSdkBroadcast(data + h)) {
      TakeCode(data + h, out);
      out.device_type = static_cast<int8_t>(data[h + kDeviceTypeOffset]);
      out.port = 0;
      pos = h + kSdkBroadcastLength;
      return 1;
    }
    p = h + 1;
  }
  pos = length;
  return 0;
}

int ExtractV1Broadcast(const uint8_t* data, int length, int& pos, Broadcast& out) {
  if (!data || length <= 0 || pos < 0 || pos >= length) {
    pos = length > 0 ? length : 0;
    return 0;
  }
  // The start byte is covered by the header checksum, so every position is a candidate.
  for (int h = pos; length - h >= kV1BroadcastLength; ++h) {
    if (!IsV1Broadcast(data + h)) continue;
    TakeCode(data + h, out);
    out.device_type = static_cast<int8_t>(data[h + kDeviceTypeOffset]);
    out.port = uint16_t(data[h + kV1PortOffset] | (data[h + kV1PortOffset + 1] << 8));
    pos = h + kV1BroadcastLength;
    return 1;
  }
  pos = length;
  return 0;
}

void SdkDeviceTypeToModel(int8_t device_type, uint32_t& kind, uint32_t& lidar_type) {
  switch (device_type) {
    case 0: kind = kDeviceKindHub; lidar_type = kLidarTypeHub; return;
    case 1: kind = kDeviceKindLidar; lidar_type = kLidarTypeCorra; return;
    case 2: kind = kDeviceKindLidar; lidar_type = kLidarTypeDravo; return;
    case 3: kind = kDeviceKindLidar; lidar_type = kLidarTypeEssal; return;
    case 4: kind = kDeviceKindHub; lidar_type = kLidarTypeHub2; return;
    case 5: kind = kDeviceKindLidar; lidar_type = kLidarTypeFennet; return;
    case 6: kind = kDeviceKindLidar; lidar_type = kLidarTypeBelto; return;
    case 7: kind = kDeviceKindLidar; lidar_type = kLidarTypeMyrt; return;
    default: kind = kDeviceKindUnsupported; lidar_type = 0; return;
  }
}

void V1DeviceTypeToModel(int8_t device_type, uint32_t& kind, uint32_t& lidar_type) {
  kind = kDeviceKindLidar;
  switch (device_type) {
    case 0: lidar_type = kLidarTypeCorra; return;
    case 1: lidar_type = kLidarTypeDravo; return;
    case 4: lidar_type = kLidarTypeEssal; return;
    case 5: kind = kDeviceKindHub; lidar_type = kLidarTypeHub; return;
    case 6: kind = kDeviceKindHub; lidar_type = kLidarTypeHub2; return;
    case 7: lidar_type = kLidarTypeFennet; return;
    case 8: lidar_type = kLidarTypeBelto; return;
    case 9: lidar_type = kLidarTypeMyrt; return;
    default: lidar_type = kLidarTypeInvalid; return;  // 2, 3 and every unlisted type
  }
}

QString CodeKey(const char code[kCodeFieldLength]) {
  const void* nul = std::memchr(code, '\0', kCodeFieldLength - 1);
  const int n = nul ? int(static_cast<const char*>(nul) - code) : kCodeFieldLength - 1;
  return QString::fromLatin1(code, n);
}

namespace {
DeviceProbeDetail BaseDetail(const Broadcast& b, uint32_t sender_ip) {
  DeviceProbeDetail d;
  std::memset(&d, 0, sizeof(d));
  std::memcpy(d.code, b.code, kCodeFieldLength - 1);
  d.code[kCodeFieldLength - 1] = '\0';
  d.ip = sender_ip;
  return d;
}
}  // namespace

DeviceProbeDetail MakeSdkProbeDetail(const Broadcast& b, uint32_t sender_ip, uint16_t sender_port) {
  DeviceProbeDetail d = BaseDetail(b, sender_ip);
  d.port = sender_port;
  SdkDeviceTypeToModel(b.device_type, d.device_kind, d.lidar_type);
  d.protocol_type = kDeviceProtocolSdk;
  return d;
}

DeviceProbeDetail MakeV1ProbeDetail(const Broadcast& b, uint32_t sender_ip) {
  DeviceProbeDetail d = BaseDetail(b, sender_ip);
  d.port = b.port;
  V1DeviceTypeToModel(b.device_type, d.device_kind, d.lidar_type);
  d.protocol_type = kDeviceProtocolClassic;
  return d;
}

}  // namespace device_broadcast
