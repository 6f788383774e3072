#pragma once
// Command sets and ids of the classic protocol, and the request kinds of its command engine. Every part of the
// viewer that sends, dispatches or checks a classic command names it from this table (the frame layer, the
// engine and its front end, the SDK client's classic-style commands, the device command layers, the firmware
// update and their tests); the device simulator keeps its own values, written from the wire format, so that
// a wrong entry here shows as a command the simulated device does not know.
//
// A command id means the same command in every set; the general commands travel in set 0, all others in the
// link's current set (kCmdSetLidar, or kCmdSetLidarV0 on the first generation's link). The engine's request
// ids are these command ids (but for the connect, below), and its acknowledgement signal reports a request by
// the command id it expects in the answer.
#include <cstdint>

namespace classic_cmd {

constexpr uint8_t kCmdSetGeneral = 0x00;
constexpr uint8_t kCmdSetLidar = 0x32;
constexpr uint8_t kCmdSetLidarV0 = 0x0D;

// General commands (set 0).
constexpr uint8_t kReadVersion = 0x01;
constexpr uint8_t kEnterUpdate = 0x07;
constexpr uint8_t kStartUpdate = 0x08;
constexpr uint8_t kTransFirmware = 0x09;
constexpr uint8_t kFinishUpdate = 0x0A;
constexpr uint8_t kRestart = 0x0B;
constexpr uint8_t kSetDeviceSn = 0x50;
constexpr uint8_t kGetDeviceSn = 0x51;
constexpr uint8_t kEquipStatus = 0xFF;

// Sensor commands (current set).
constexpr uint8_t kReadConfig = 0x12;
constexpr uint8_t kWriteConfig = 0x13;
constexpr uint8_t kSampleStatus = 0x14;
constexpr uint8_t kApdSample = 0x15;
constexpr uint8_t kResetLidar = 0x16;
constexpr uint8_t kPointData = 0x17;  // point frames of a serial link
constexpr uint8_t kApdTemperature = 0x19;
constexpr uint8_t kApdHighVolt = 0x1A;
constexpr uint8_t kWorkMode = 0x1B;
constexpr uint8_t kTlsBrightness = 0x1C;
constexpr uint8_t kLaserVoltage = 0x1D;
constexpr uint8_t kLogSampleStatus = 0x1E;
constexpr uint8_t kBroadcast = 0x21;  // a device's broadcast on the discovery port (same id as the connect)
constexpr uint8_t kConnect = 0x21;
constexpr uint8_t kDisconnect = 0x22;
constexpr uint8_t kHeartbeat = 0x23;      // also the acknowledgement the engine reports a lost link by
constexpr uint8_t kConnectAnswer = 0x24;  // the device's confirmation of a connect
constexpr uint8_t kSignalConfig = 0x25;
constexpr uint8_t kGetFirmware = 0x26;
constexpr uint8_t kMultiLaserEnable = 0x27;
constexpr uint8_t kMultiApdEnable = 0x28;
constexpr uint8_t kMotorSpeed = 0x2A;
constexpr uint8_t kFanSpeed = 0x2B;
constexpr uint8_t kEncType = 0x2C;

// Central-board (hub) commands (current set).
constexpr uint8_t kCbStatus = 0xA0;  // request, and the board's status push
constexpr uint8_t kCbWorkMode = 0xA1;
constexpr uint8_t kCbPclEnable = 0xA2;
constexpr uint8_t kCbReadMotorConfig = 0xA5;
constexpr uint8_t kCbWriteMotorConfig = 0xA6;
constexpr uint8_t kCbRead3to1Param = 0xA7;
constexpr uint8_t kCbReadExternalParam = 0xA8;
constexpr uint8_t kCbWriteExternalParam = 0xA9;
constexpr uint8_t kCbReadLidarStatus = 0xAA;
constexpr uint8_t kCbInterfacePower = 0xAB;
constexpr uint8_t kCbSyncSigStatus = 0xAC;
constexpr uint8_t kCbWriteAllConfig = 0xAD;
constexpr uint8_t kCbEnterRoot = 0xAE;
constexpr uint8_t kCbEnterUpdate = 0xC0;
constexpr uint8_t kCbStartUpdate = 0xC1;
constexpr uint8_t kCbTransFirmware = 0xC2;
constexpr uint8_t kCbFinishUpdate = 0xC3;
constexpr uint8_t kCbUpdateStatus = 0xC4;

// Request kinds of the engine: each selects a dispatcher and a set of acknowledgement rules.
constexpr uint32_t kKindNormal = 0;    // general commands
constexpr uint32_t kKindSpecial = 1;   // the serial port
constexpr uint32_t kKindLidar = 13;    // commands of the current set and the link

// Requests the engine runs itself. The connect has an id of its own (it sends kConnect and completes on
// kConnectAnswer); the probe, the disconnect and the heartbeat interval go by the id of the frames they listen
// for or send.
constexpr uint32_t kRequestConnect = 3;                      // lidar kind
constexpr uint32_t kRequestProbe = kBroadcast;               // lidar kind
constexpr uint32_t kRequestDisconnect = kDisconnect;         // lidar kind
constexpr uint32_t kRequestHeartbeatInterval = kHeartbeat;   // lidar kind
constexpr uint32_t kRequestSerialOpen = 1;                   // special kind
constexpr uint32_t kRequestSerialClose = 2;                  // special kind

}  // namespace classic_cmd
