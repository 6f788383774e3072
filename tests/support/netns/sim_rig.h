#pragma once
// The simulator as the socket tests run it: a network of simulated devices on a thread of its own, at the
// namespace's spare addresses; and the connect handshake as a user repeats it on a slow machine.
#include <QString>
#include <functional>
#include <memory>

#include "device/device_manager.h"
#include "sim_network.h"
#include "support/wait_until.h"

namespace test_support {

// A sensor at 192.0.2.n that streams no points unless the test sets a rate.
tavik_sim::SimSensorConfig SimSensor(int n, const QString& code, int8_t device_type = 6);

// A simulator runner. With `broadcast_ms` above 0 its devices announce themselves to 192.0.2.255 at that
// interval (discovery tests); otherwise they stay silent and the test injects probe records.
std::unique_ptr<tavik_sim::SimRunner> MakeSim(int broadcast_ms = 0);

// Runs `attempt` until it succeeds. A failure for which `expired` holds (the handshake's single 100 ms tick
// ran out on a loaded machine) is asked again, as a user would click again, while `stall_ms` allows; any other
// failure ends at once.
bool Handshake(const std::function<bool()>& attempt, const std::function<bool()>& expired, int stall_ms = kStallMs);

// Connects `code` through the registry; 1 on success, else -1 with `error` set (see Handshake).
int ConnectDevice(DeviceManager& registry, const QString& code, DeviceManager::ErrorCode& error);

}  // namespace test_support
