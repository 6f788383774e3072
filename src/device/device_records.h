#pragma once
// Records and enumerations shared by discovery, the device objects and the device panel.
// Every enumeration is stored as a 32-bit integer in the records below.
#include <cstdint>

// Model code of a sensor or hub.
enum LidarType : uint32_t {
  kLidarTypeHub = 0,
  kLidarTypeCorra = 1,  // also each head of a Trimmo
  kLidarTypeDravo = 2,
  kLidarTypeEssal = 3,
  kLidarTypeHub2 = 4,  // second-generation hub
  kLidarTypeFennet = 5,
  kLidarTypeBelto = 6,
  kLidarTypeMyrt = 7,
  kLidarTypeInvalid = 0xFF,  // a classic broadcast whose device type has no model code
};

// 0 appears only in probe records of SDK broadcasts whose device type has no model code.
enum DeviceKind : uint32_t {
  kDeviceKindUnsupported = 0,
  kDeviceKindLidar = 1,
  kDeviceKindHub = 2,
};

enum DeviceProtocolType : uint32_t {
  kDeviceProtocolSdk = 0,
  kDeviceProtocolClassic = 1,
};

enum DeviceStatusType : int32_t {
  kDeviceStatusNormal = 0,
  kDeviceStatusWarning = 1,
  kDeviceStatusException = 2,
  kDeviceStatusFirmwareException = 3,  // only a firmware update is possible
  kDeviceStatusUpgrading = 4,
  kDeviceStatusHeartbeatLost = 5,
};
constexpr int kDeviceStatusCount = 6;

// First byte of a heartbeat acknowledgement.
enum LidarWorkState : int32_t {
  kWorkStateInitialising = 0,  // the status word then carries a progress percentage
  kWorkStateNormal = 1,
  kWorkStatePowerSaving = 2,
  kWorkStateStandby = 3,
  kWorkStateError = 4,
};

enum PointCoordinateType : int32_t {
  kPointCoordinateCartesian = 0,
  kPointCoordinateSpherical = 1,
};

// One discovered device.
struct DeviceProbeDetail {
  char code[16];              // broadcast code, at most 15 characters, NUL-terminated
  uint32_t ip;                // sender address, first octet most significant
  uint16_t port;              // device UDP port
  uint32_t device_kind;       // DeviceKind
  uint32_t lidar_type;        // LidarType
  uint32_t protocol_type;     // DeviceProtocolType
};

// A device's IP configuration. In a device object the addresses are numbers with the first octet most
// significant; as the argument of SetIpDetail and the result of ReadIpDetail each holds the four octets in
// wire order (first octet in the lowest memory byte).
struct LidarIpDetail {
  int32_t ip_mode;  // 0 dynamic, 1 static
  uint32_t ip;
  uint32_t net_mask;
  uint32_t gateway;
};
