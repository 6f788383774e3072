#include "update_v1_hub_tasker.h"

#include "firmware_enc_file.h"

UpdateV1HubTasker::UpdateV1HubTasker(const QString& code, const UpdateContext& context)
    : UpdateV1TaskerBase(code, context, kDeviceKindHub) {
  connect(this, SIGNAL(MsgUpdateStatusChanged(UpdateStatusType)), this,
          SLOT(UpdateStatusChangedHandle(UpdateStatusType)));
}

void UpdateV1HubTasker::UpdateStatusChangedHandle(UpdateStatusType type) {
  if (Stopping()) {
    running_.store(false);
    return;
  }
  if (RunSharedStep(type)) return;
  if (type == kFinishUpdate) FinishUpdate();
}

void UpdateV1HubTasker::FinishUpdate() {
  StopAckWait();
  step_ = kFinishUpdate;
  file_.reset();
  SetProgress(97);
  access_.Disconnect();
  Sleep(timing_.settle_ms);
  const bool reconnected = ReconnectFromProbeList(timing_.hub_restart_looks, -1, [this] { SetProgress(99); });
  SetProgress(FinalCode(success_, reconnected));
  if (reconnected) access_.InitSettings();
  Sleep(timing_.settle_ms);
  access_.SetUpgradeState(false);
  running_.store(false);
}
