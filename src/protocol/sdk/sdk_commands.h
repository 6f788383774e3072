#pragma once
// Command sets and ids of the SDK protocol: payload byte 0 is the command set, byte 1 the command id. Every
// part of the viewer that sends, dispatches or checks an SDK command names it from this table (the client,
// the device command layers, the firmware update and their tests); the device simulator keeps its own values,
// written from the wire format, so that a wrong entry here shows as a command the simulated device does not
// know.
//
// The two classic-style commands that an SDK device also takes (on its port 60000) are classic commands:
// see protocol/classic/classic_commands.h.
#include <cstdint>

// One command: its set and its id within that set.
struct SdkCommand {
  uint8_t set;
  uint8_t id;
};

namespace sdk_cmd {

constexpr uint8_t kCmdSetGeneral = 0x00;
constexpr uint8_t kCmdSetLidar = 0x01;
constexpr uint8_t kCmdSetHub = 0x02;

// General commands (set 0), of sensors and hubs.
constexpr SdkCommand kBroadcast{kCmdSetGeneral, 0x00};  // a device's broadcast on the discovery port
constexpr SdkCommand kHandshake{kCmdSetGeneral, 0x01};
constexpr SdkCommand kDeviceInfo{kCmdSetGeneral, 0x02};
constexpr SdkCommand kHeartbeat{kCmdSetGeneral, 0x03};
constexpr SdkCommand kSampleStatus{kCmdSetGeneral, 0x04};  // start or stop sampling
constexpr SdkCommand kPclType{kCmdSetGeneral, 0x05};       // coordinate type of the point data
constexpr SdkCommand kDisconnect{kCmdSetGeneral, 0x06};
constexpr SdkCommand kExceptionMessage{kCmdSetGeneral, 0x07};  // a device message: the status word
constexpr SdkCommand kSetIpDetail{kCmdSetGeneral, 0x08};
constexpr SdkCommand kReadIpDetail{kCmdSetGeneral, 0x09};
constexpr SdkCommand kReboot{kCmdSetGeneral, 0x0A};
constexpr SdkCommand kSetConfigPairs{kCmdSetGeneral, 0x0B};
constexpr SdkCommand kGetConfigPairs{kCmdSetGeneral, 0x0C};
constexpr SdkCommand kEnterUpgrading{kCmdSetGeneral, 0x20};
constexpr SdkCommand kTransFirmware{kCmdSetGeneral, 0x21};
constexpr SdkCommand kFinishTransFirmware{kCmdSetGeneral, 0x22};
constexpr SdkCommand kUpgradeProgress{kCmdSetGeneral, 0x23};
constexpr SdkCommand kRequestBroadcastCode{kCmdSetGeneral, 0xE0};  // on the multicast reset channel
constexpr SdkCommand kResetDevice{kCmdSetGeneral, 0xE1};           // on the multicast reset channel
constexpr SdkCommand kFirmwareInfo{kCmdSetGeneral, 0xFF};

// Sensor commands (set 1).
constexpr SdkCommand kChangeMode{kCmdSetLidar, 0x00};
constexpr SdkCommand kSetExternalParam{kCmdSetLidar, 0x01};
constexpr SdkCommand kGetExternalParam{kCmdSetLidar, 0x02};
constexpr SdkCommand kRainSuppression{kCmdSetLidar, 0x03};
constexpr SdkCommand kSetFanCtrl{kCmdSetLidar, 0x04};
constexpr SdkCommand kGetFanCtrl{kCmdSetLidar, 0x05};
constexpr SdkCommand kSetEchoType{kCmdSetLidar, 0x06};
constexpr SdkCommand kGetEchoType{kCmdSetLidar, 0x07};
constexpr SdkCommand kSetImuFreq{kCmdSetLidar, 0x08};
constexpr SdkCommand kGetImuFreq{kCmdSetLidar, 0x09};

// Hub commands (set 2); "child" is a sensor attached to the hub.
constexpr SdkCommand kAllLidarInfo{kCmdSetHub, 0x00};
constexpr SdkCommand kSetChildMode{kCmdSetHub, 0x01};
constexpr SdkCommand kSlotPowerEnable{kCmdSetHub, 0x02};
constexpr SdkCommand kWriteChildExternal{kCmdSetHub, 0x03};
constexpr SdkCommand kGetChildExternal{kCmdSetHub, 0x04};
constexpr SdkCommand kAllLidarStatus{kCmdSetHub, 0x05};
constexpr SdkCommand kExternalParamEnable{kCmdSetHub, 0x06};
constexpr SdkCommand kChildRainSuppression{kCmdSetHub, 0x07};
constexpr SdkCommand kSlotPowerState{kCmdSetHub, 0x08};
constexpr SdkCommand kSetChildFanCtrl{kCmdSetHub, 0x09};
constexpr SdkCommand kGetChildFanCtrl{kCmdSetHub, 0x0A};
constexpr SdkCommand kSetChildEchoType{kCmdSetHub, 0x0B};
constexpr SdkCommand kGetChildEchoType{kCmdSetHub, 0x0C};
constexpr SdkCommand kSetChildImuFreq{kCmdSetHub, 0x0D};
constexpr SdkCommand kGetChildImuFreq{kCmdSetHub, 0x0E};
constexpr SdkCommand kSetChildConfigPairs{kCmdSetHub, 0x0F};
constexpr SdkCommand kGetChildConfigPairs{kCmdSetHub, 0x10};

// True when (set, id) is the given command.
constexpr bool Is(SdkCommand command, uint8_t set, uint8_t id) { return command.set == set && command.id == id; }

}  // namespace sdk_cmd
