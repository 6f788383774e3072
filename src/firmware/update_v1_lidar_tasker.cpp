/*
 * Runs the two steps that follow the shared ones: UpdateEsc polls the restarted sensor until it
 * has initialised, and every failure there goes through Fail to the finish step, which still
 * reconnects.
 */
#include "update_v1_lidar_tasker.h"

#include "firmware_enc_file.h"

UpdateV1LidarTasker::UpdateV1LidarTasker(const QString& code, const UpdateContext& context)
    : UpdateV1TaskerBase(code, context, kDeviceKindLidar) {}

void UpdateV1LidarTasker::RunOwnStep(int step) {
  if (step == kUpdateEsc) UpdateEsc();
  if (step == kFinishUpdate) FinishUpdate(timing_.looks);
}

void UpdateV1LidarTasker::UpdateEsc() {
  step_ = kUpdateEsc;
  SetProgress(80);
  access_.Disconnect();
  Sleep(timing_.settle_ms);
  // The restarted sensor comes back over the SDK protocol.
  const bool reconnected = ReconnectFromProbeList(timing_.looks, kDeviceProtocolSdk, [this] { SetProgress(81); });
  SetProgress(81);
  if (!reconnected) return Fail();
  if (!Sleep(timing_.init_first_ms)) return Fail();
  for (int check = 0; check < timing_.init_checks; ++check) {
    const UpdateDeviceAccess::Info info = access_.Look();
    // Before its first heartbeat the sensor counts as initialising with nothing done.
    const int work_state = info.heartbeat_seen ? info.work_state : kWorkStateInitialising;
    const uint32_t word = info.heartbeat_seen ? info.status_word : 0;
    // A word above 29 counts as initialised even while the work state lags behind.
    if (work_state == kWorkStateNormal || (work_state == kWorkStateInitialising && word > 29)) {
      SetProgress(95);
      Next(kFinishUpdate);
      return;
    }
    if (work_state != kWorkStateInitialising) return Fail();
    // The word is at most 29 here: 15 gives 81 + 7 = 88 and 29 gives 94, so progress stays below
    // the 95 set on success.
    SetProgress(81 + int(word * 14) / 30);
    if (!Sleep(timing_.init_check_ms)) return Fail();
  }
  Fail();
}

