/*
 * Turns datagram bytes into probe records in two steps. ExtractSdkBroadcast() and
 * ExtractV1Broadcast() share the loop in Extract() and differ only in scan rules and command pair;
 * each call yields one Broadcast and advances pos, so a caller repeats it until it returns 0.
 * MakeSdkProbeDetail() and MakeV1ProbeDetail() then build the record, each with its own protocol's
 * type table. Nothing is remembered between calls.
 */
#include "broadcast_parser.h"

#include <cstring>

#include "base/byte_order.h"
#include "protocol/framing/frame_codec.h"

namespace device_broadcast {

namespace {

// Offsets count from the frame's first byte. The 16-byte code field covers 11 to 26, so the type
// byte follows at 27; the classic port takes 28 and 29, still inside the 32-byte frame.
constexpr int kCmdSetOffset = 9;
constexpr int kCmdIdOffset = 10;
constexpr int kCodeOffset = 11;
constexpr int kDeviceTypeOffset = 27;
constexpr int kV1PortOffset = 28;
constexpr uint8_t kV1BroadcastCmdSet = 0x32;
constexpr uint8_t kV1BroadcastCmdId = 0x21;

// An SDK broadcast is an SDK frame of exactly 34 bytes with command set 0 and id 0 (the first two payload
// bytes); a classic broadcast a classic frame of exactly 32 bytes with command set 0x32 and id 0x21, whose
// start byte is checked only through the header checksum, so every offset is a candidate.
constexpr framing::ScanRules kSdkRules = framing::kSdkFrame.Exactly(kSdkBroadcastLength);
constexpr framing::ScanRules kV1Rules = framing::kClassicCommand.Exactly(kV1BroadcastLength).AtEveryOffset();

// Takes the next frame in data[pos, length) that `rules` accept and that carries the command (set, id).
int Extract(const uint8_t* data, int length, int& pos, Broadcast& out, const framing::ScanRules& rules, uint8_t set,
            uint8_t id) {
  for (int p = pos; data && length > 0 && p >= 0;) {
    const framing::ScanResult r = framing::Scan(data, length, p, rules);
    if (r.found != framing::Found::kFrame) break;
    const uint8_t* f = data + r.offset;
    // Step on before the command test, or its `continue` would find the same frame forever. One
    // byte, not the frame's length, so that a broadcast starting inside a frame with another
    // command is still found.
    p = r.offset + 1;
    if (f[kCmdSetOffset] != set || f[kCmdIdOffset] != id) continue;
    // Only 15 of the field's 16 bytes are taken; the last place is kept for the NUL, which the
    // frame need not contain.
    std::memcpy(out.code, f + kCodeOffset, kCodeFieldLength - 1);
    out.code[kCodeFieldLength - 1] = '\0';
    out.device_type = static_cast<int8_t>(f[kDeviceTypeOffset]);
    // Little-endian: bytes 0x50 0xC3 give 0xC350, port 50000.
    out.port = rules.format == framing::Format::kClassic ? le::ReadU16(f + kV1PortOffset) : 0;
    // A 34-byte frame found at offset 3 leaves pos at 37, where the next call resumes.
    pos = r.offset + r.length;
    return 1;
  }
  // Nothing left: `out` stays as it was, and pos at the end stops a loop that runs while pos <
  // length.
  pos = length > 0 ? length : 0;
  return 0;
}

}  // namespace

int FindFrameHead(const uint8_t* data, int length) {
  return framing::FindStartByte(data, length, framing::kSdkStartByte);
}

int ExtractSdkBroadcast(const uint8_t* data, int length, int& pos, Broadcast& out) {
  return Extract(data, length, pos, out, kSdkRules, 0, 0);
}

int ExtractV1Broadcast(const uint8_t* data, int length, int& pos, Broadcast& out) {
  return Extract(data, length, pos, out, kV1Rules, kV1BroadcastCmdSet, kV1BroadcastCmdId);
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

// The numbering differs from the SDK's: type 7 is Fennet here but Myrt there, and 0 is a lidar
// here but a hub there. The kind starts as lidar, so only the hub cases, 5 and 6, replace it.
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
  // The search is bounded, so a code without a NUL gives 15 characters; one that starts with a NUL
  // gives an empty key.
  const void* nul = std::memchr(code, '\0', kCodeFieldLength - 1);
  const int n = nul ? int(static_cast<const char*>(nul) - code) : kCodeFieldLength - 1;
  return QString::fromLatin1(code, n);
}

namespace {
DeviceProbeDetail BaseDetail(const Broadcast& b, uint32_t sender_ip) {
  DeviceProbeDetail d;
  std::memcpy(d.code, b.code, kCodeFieldLength - 1);
  d.code[kCodeFieldLength - 1] = '\0';
  d.ip = sender_ip;
  return d;
}
}  // namespace

DeviceProbeDetail MakeSdkProbeDetail(const Broadcast& b, uint32_t sender_ip, uint16_t sender_port) {
  DeviceProbeDetail d = BaseDetail(b, sender_ip);
  // The extracted port is 0 for SDK frames, so the datagram's source port stands in.
  d.port = sender_port;
  SdkDeviceTypeToModel(b.device_type, d.device_kind, d.lidar_type);
  d.protocol_type = kDeviceProtocolSdk;
  return d;
}

DeviceProbeDetail MakeV1ProbeDetail(const Broadcast& b, uint32_t sender_ip) {
  DeviceProbeDetail d = BaseDetail(b, sender_ip);
  // The port announced inside the frame, which may differ from the one the datagram was sent from.
  d.port = b.port;
  V1DeviceTypeToModel(b.device_type, d.device_kind, d.lidar_type);
  d.protocol_type = kDeviceProtocolClassic;
  return d;
}

}  // namespace device_broadcast
