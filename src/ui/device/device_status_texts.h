#pragma once
// Texts of a sensor's 32-bit status word, shared by the device rows (tooltip of the error-code label) and
// the settings pages.
#include <QString>
#include <cstdint>

// Fields of a sensor status word, each read by an unsigned shift and a mask of its width.
struct LidarStatusWordFields {
  uint32_t temperature;     // bits 0-1
  uint32_t voltage_state;   // bits 2-3
  uint32_t motor_state;     // bits 4-5
  uint32_t dirty_warn;      // bits 6-7
  uint32_t firmware_state;  // bit 8
  uint32_t pps_state;       // bit 9
  uint32_t motor_failure;   // bit 10
  uint32_t fan_state;       // bit 11
  uint32_t self_heating;    // bit 12
  uint32_t ptp_state;       // bit 13
  uint32_t time_sync;       // bits 14-16
  uint32_t system_state;    // bits 30-31
};

LidarStatusWordFields DecodeLidarStatusWord(uint32_t word);

// One line per condition, joined by "\r\n"; never starts or ends with a line break. The system-state bits
// and the reserved bits add nothing.
QString LidarStatusWordTooltip(uint32_t word);

// Fields of a hub's status word.
struct HubStatusWordFields {
  uint32_t hub_sync_state;            // bits 0-1
  uint32_t hub_temperature;           // bits 2-3
  uint32_t hub_lidar_state;           // bit 4
  uint32_t hub_lidar_link_state;      // bit 5
  uint32_t hub_lidar_firmware_state;  // bit 6
  uint32_t hub_system_state;          // bits 30-31
};

HubStatusWordFields DecodeHubStatusWord(uint32_t word);

// The hub row's tooltip: one line per condition, joined by "\r\n"; the system state is not part of it.
QString HubStatusWordTooltip(uint32_t word);
