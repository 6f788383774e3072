#pragma once
// Raw point packets, the per-return point record and the recording's device record.
// Plain value types: no PCL, no Qt widgets.

#include <cstdint>
#include <cstring>

#include "base/point_packet_layout.h"
#include "base/pose.h"

#pragma pack(push, 1)
// Header of a raw point packet as it travels from a sensor into recordings (little-endian, packed).
struct RawPointPacketHeader {
  uint8_t version;
  uint8_t slot_id;
  uint8_t sensor_id;
  uint8_t reserved;
  uint32_t status_code;
  uint8_t timestamp_type;
  uint8_t data_type;
  uint8_t timestamp[8];
};
#pragma pack(pop)
static_assert(sizeof(RawPointPacketHeader) == 18, "raw point packet header is 18 bytes");

namespace raw_packet {
constexpr int kHeaderSize = point_packet::kHeaderSize;
constexpr int kDataTypeCount = point_packet::kDataTypeCount;  // data types 0..8
constexpr int kImuDataType = 6;
// Points per packet and point size by data type.
constexpr int kPointsPerPacket[kDataTypeCount] = {100, 100, 96, 96, 48, 48, 1, 30, 30};
constexpr int kPointSize[kDataTypeCount] = {13, 9, 14, 10, 28, 16, 24, 42, 22};
inline constexpr const int (&kPacketLength)[kDataTypeCount] = point_packet::kLength;
// Returns per point (records produced per point).
constexpr int kReturnsPerPoint[kDataTypeCount] = {1, 1, 1, 1, 2, 2, 0, 3, 3};
static_assert(kPointSize[2] * kPointsPerPacket[2] + kHeaderSize == kPacketLength[2], "point size and packet length");

// Packet length for a data type, or -1 when the type is unknown.
constexpr int PacketLength(int data_type) { return point_packet::Length(data_type); }
constexpr bool IsSpherical(int data_type) {
  return data_type == 1 || data_type == 3 || data_type == 5 || data_type == 8;
}
}  // namespace raw_packet

// One decoded return. Field order is part of the contract with the point table, statistics, CSV and LAS writers.
struct PclPointDetail {
  uint8_t device_index = 0;
  uint8_t version = 0;
  uint8_t slot_id = 0;
  uint8_t sensor_id = 0;
  uint8_t reserved = 0;
  uint32_t status_code = 0;
  uint8_t timestamp_type = 0;
  uint8_t data_type = 0;
  uint8_t timestamp[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  float x = 0, y = 0, z = 0;              // metres, after the extrinsic transform
  float ori_x = 0, ori_y = 0, ori_z = 0;  // metres, as measured
  uint8_t reflectivity = 0;
  uint8_t tag = 0;
  int32_t raw_x = 0, raw_y = 0, raw_z = 0;  // millimetres (Cartesian data types)
  uint32_t depth = 0;                       // millimetres (spherical data types)
  uint32_t theta = 0;                       // hundredths of a degree
  uint32_t phi = 0;                         // hundredths of a degree
  int32_t index = 0;                        // position in the sequence it was appended to
  uint8_t extrinsic_enable = 1;

  void SetHeader(const uint8_t* packet) {
    version = packet[0];
    slot_id = packet[1];
    sensor_id = packet[2];
    reserved = packet[3];
    std::memcpy(&status_code, packet + 4, 4);
    timestamp_type = packet[8];
    data_type = packet[9];
    std::memcpy(timestamp, packet + 10, 8);
  }
};

#pragma pack(push, 1)
// Device record of a version 1.1 recording: 59 bytes, packed, little-endian.
struct Tvk11DeviceInfo {
  char broadcast_code[16];      // ASCII, at most 15 characters, zero filled
  char hub_broadcast_code[16];  // the hub's code for a hub-attached sensor, else all zero
  uint8_t device_index;
  uint8_t device_type;       // model code
  uint8_t extrinsic_enable;  // 0 or 1
  float roll, pitch, yaw;    // degrees
  float x, y, z;             // metres
};
#pragma pack(pop)
static_assert(sizeof(Tvk11DeviceInfo) == 59, "recording device record is 59 bytes");

// The record's six extrinsic floats as a pose, and back.
inline Pose PoseOf(const Tvk11DeviceInfo& info) {
  Pose p;
  p.roll = info.roll;
  p.pitch = info.pitch;
  p.yaw = info.yaw;
  p.x = info.x;
  p.y = info.y;
  p.z = info.z;
  return p;
}
inline void SetPose(Tvk11DeviceInfo& info, const Pose& p) {
  info.roll = p.roll;
  info.pitch = p.pitch;
  info.yaw = p.yaw;
  info.x = p.x;
  info.y = p.y;
  info.z = p.z;
}
