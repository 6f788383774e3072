#include "update_v1_hub_tasker.h"

#include "firmware_enc_file.h"

UpdateV1HubTasker::UpdateV1HubTasker(const QString& code, const UpdateContext& context)
    : UpdateV1TaskerBase(code, context, kDeviceKindHub) {}

void UpdateV1HubTasker::RunOwnStep(int step) {
  // The restarted hub takes longer to come back than a sensor.
  if (step == kFinishUpdate) FinishUpdate(timing_.hub_restart_looks);
}
