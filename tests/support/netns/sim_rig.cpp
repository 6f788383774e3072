#include "sim_rig.h"

#include "device/device_prober.h"
#include "netns_fixture.h"

namespace test_support {

tavik_sim::SimSensorConfig SimSensor(int n, const QString& code, int8_t device_type) {
  tavik_sim::SimSensorConfig c;
  c.address = SimAddress(n);
  c.code = code;
  c.device_type = device_type;
  c.points_per_second = 0;
  return c;
}

std::unique_ptr<tavik_sim::SimRunner> MakeSim(int broadcast_ms) {
  std::unique_ptr<tavik_sim::SimRunner> sim(new tavik_sim::SimRunner);
  if (broadcast_ms > 0)
    sim->Network()->SetBroadcast(SubnetBroadcast(), broadcast_ms);
  else
    sim->Network()->SetBroadcast(QHostAddress(QHostAddress::Broadcast), 0);
  return sim;
}

int ConnectDevice(DeviceManager& registry, const QString& code, DeviceManager::ErrorCode& error) {
  int attempts = 0;
  // The device list holds what discovery heard in its last window. A window in which the device's broadcasts
  // came late (a loaded machine) leaves it out: as a user would, connect again once it is listed again.
  const auto listed = [&] {
    DeviceProbeDetail detail;
    return registry.prober_ && registry.prober_->GetProbeDeviceDetail(code, detail) == 1;
  };
  const bool ok = Handshake(
      [&] {
        ++attempts;
        return registry.AddDevice(code, error) == 1;
      },
      [&] {
        if (error == DeviceManager::kErrorFailed) return true;
        return error == DeviceManager::kErrorNotFound &&
               WaitUntil(listed, UnderSanitizer() ? 4 * kStallMs : kStallMs);
      });
  if (!ok) qWarning("connect of %s failed: error %d after %d attempts", qPrintable(code), int(error), attempts);
  return ok ? 1 : -1;
}

}  // namespace test_support
