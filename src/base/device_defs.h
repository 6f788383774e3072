#pragma once
// Device model records and enumerations shared by discovery, the protocol clients, the device
// objects, the command layers, the sensor proxies and the settings pages. Plain types only.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pose.h"

// Model code.
enum LidarType : uint32_t {
  kLidarTypeHub = 0,
  kLidarTypeCorra = 1,  // also the Trimmo
  kLidarTypeDravo = 2,
  kLidarTypeEssal = 3,
  kLidarTypeHub2 = 4,  // second-generation hub
  kLidarTypeFennet = 5,
  kLidarTypeBelto = 6,
  kLidarTypeMyrt = 7,
  kLidarTypeInvalid = 0xFF,  // classic broadcast with a device type that has no model code
};

enum DeviceKind : uint32_t {
  kDeviceKindUnsupported = 0,  // SDK broadcast with a device type that has no model code
  kDeviceKindLidar = 1,
  kDeviceKindHub = 2,
};

enum DeviceProtocolType : uint32_t {
  kDeviceProtocolSdk = 0,
  kDeviceProtocolClassic = 1,
};

// Device state; a proposed state replaces the current one only when its priority is not lower.
enum DeviceStatusType : int32_t {
  kDeviceStatusNormal = 0,
  kDeviceStatusWarning = 1,
  kDeviceStatusException = 2,
  kDeviceStatusFirmwareException = 3,
  kDeviceStatusUpgrading = 4,
  kDeviceStatusHeartbeatLost = 5,
};
constexpr int kDeviceStatusCount = 6;
constexpr int kDeviceStatusPriority[kDeviceStatusCount] = {0, 0, 1, 2, 3, 4};

// Work state: the first byte of a heartbeat acknowledgement.
enum LidarWorkState : int32_t {
  kWorkStateInitialising = 0,  // the status word then carries a progress percentage
  kWorkStateNormal = 1,
  kWorkStatePowerSaving = 2,
  kWorkStateStandby = 3,
  kWorkStateError = 4,
};

// Value of a work-mode command.
enum LidarWorkMode : int32_t {
  kLidarWorkModeNormal = 1,
  kLidarWorkModePowerSaving = 2,
  kLidarWorkModeStandby = 3,
};

enum PointCoordinateType : int32_t {
  kPointCoordinateCartesian = 0,
  kPointCoordinateSpherical = 1,
};

enum LidarImuFreqType : int32_t {
  kImuFreqOff = 0,
  kImuFreq200Hz = 1,
};

// Return mode.
enum LidarEchoType : int32_t {
  kEchoSingleFirst = 0,
  kEchoSingleStrongest = 1,
  kEchoDual = 2,
  kEchoTriple = 3,
};

// Configuration-pair keys.
enum SdkLidarConfigKey : uint16_t {
  kConfigKeyHighSensitivity = 1,
  kConfigKeyRepetitiveScan = 2,
};


// One discovered device.
struct DeviceProbeDetail {
  char code[16] = {};            // broadcast code, at most 15 characters, NUL-terminated
  uint32_t ip = 0;               // sender IPv4, first octet most significant
  uint16_t port = 0;             // UDP port of the device
  uint32_t device_kind = 0;      // DeviceKind
  uint32_t lidar_type = 0;       // LidarType
  uint32_t protocol_type = 0;    // DeviceProtocolType
};

// A device's IP configuration. In a device object the addresses are numbers with the first octet most
// significant; as argument of SetIpDetail / result of ReadIpDetail each holds the octets in wire order
// (first octet in the lowest memory byte).
struct LidarIpDetail {
  int32_t ip_mode = 0;  // 0 dynamic, 1 static
  uint32_t ip = 0;
  uint32_t net_mask = 0;
  uint32_t gateway = 0;
};

// Extrinsic parameters: angles in degrees, offsets in metres (millimetres on the SDK wire).
using LidarExternalParam = Pose;

// One configuration key and its value; the pair owns its value bytes.
struct SdkLidarConfigPair {
  uint16_t key = 0;
  uint16_t length = 0;
  uint8_t* value = nullptr;  // null when length is 0

  SdkLidarConfigPair() = default;
  SdkLidarConfigPair(uint16_t k, uint16_t len, const uint8_t* v) : key(k) { Assign(len, v); }
  SdkLidarConfigPair(const SdkLidarConfigPair& o) : key(o.key) { Assign(o.length, o.value); }
  SdkLidarConfigPair& operator=(const SdkLidarConfigPair& o) {
    if (this != &o) {
      key = o.key;
      Free();
      Assign(o.length, o.value);
    }
    return *this;
  }
  ~SdkLidarConfigPair() { Free(); }

  // Replaces the value: a fresh copy of len bytes of v (no array when len is 0 or v is null).
  void Assign(uint16_t len, const uint8_t* v) {
    Free();
    length = len;
    if (len > 0 && v != nullptr) {
      value = static_cast<uint8_t*>(std::malloc(len));
      if (value != nullptr) std::memcpy(value, v, len);
    }
  }
  void Free() {
    std::free(value);
    value = nullptr;
    length = 0;
  }
  // Encoded size on the wire: key, length, value.
  int WireSize() const { return 4 + length; }
};

// Hub-attached sensor entry of a hub status poll and child list (decoded by the hub layer).
struct HubLidarStatus {
  uint8_t work_state = 0;
  uint8_t feature = 0;
  uint32_t status_word = 0;
};
struct HubLidarInfo {
  uint8_t lidar_type = 0;
  uint8_t version[4] = {0, 0, 0, 0};
  uint8_t slot = 0;
  uint8_t sensor_id = 0;
};
