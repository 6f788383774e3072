#pragma once
// The simulator as the socket tests run it: a network of simulated devices on a thread of its own, at the
// namespace's spare addresses; and the connect handshake as a user repeats it on a slow machine.
#include <QPair>
#include <QString>
#include <memory>

#include "device/device_manager.h"
#include "protocol/sdk/sdk_commands.h"
#include "sim_network.h"
#include "support/wait_until.h"

namespace test_support {

// A sensor at 192.0.2.n that streams no points unless the test sets a rate.
tavik_sim::SimSensorConfig SimSensor(int n, const QString& code, int8_t device_type = 6);

// A simulator runner. With `broadcast_ms` above 0 its devices announce themselves to 192.0.2.255 at that
// interval (discovery tests); otherwise they stay silent and the test injects probe records.
std::unique_ptr<tavik_sim::SimRunner> MakeSim(int broadcast_ms = 0);

// Connects `code` through the registry; 1 on success, else -1 with `error` set. A connect whose handshake
// expired (kErrorFailed) is asked again (see Handshake); so is one that found the device missing from the
// last discovery window (kErrorNotFound), once discovery lists it again.
int ConnectDevice(DeviceManager& registry, const QString& code, DeviceManager::ErrorCode& error);

// The simulator's (set, id) key of a command, for its refusal and delay tables.
inline QPair<int, int> SimKey(SdkCommand command) { return qMakePair(int(command.set), int(command.id)); }

}  // namespace test_support
