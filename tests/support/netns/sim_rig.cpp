#include "sim_rig.h"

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
  const bool ok = Handshake(
      [&] {
        ++attempts;
        return registry.AddDevice(code, error) == 1;
      },
      [&] { return error == DeviceManager::kErrorFailed; });
  if (!ok) qWarning("connect of %s failed: error %d after %d attempts", qPrintable(code), int(error), attempts);
  return ok ? 1 : -1;
}

}  // namespace test_support
