#pragma once
// Updates one directly connected sensor of model code 1, 2 or 3 with the classic update commands (shared
// steps in UpdateV1TaskerBase), then reconnects the restarted sensor over the SDK protocol, watches it
// initialise and reconnects it once more.
//
// Progress: 0, 1 entering, 5 starting, 5 + 30 x e / 100 per erase report, 35 + 45 x sent / size while
// sending, 80 digest, 81 seen again after the restart, 81 + 14 x w / 30 per initialisation report, 95
// initialised, 97 final reconnect, 99 seen, then the final code.
#include "update_v1_tasker_base.h"

class UpdateV1LidarTasker : public UpdateV1TaskerBase {
  Q_OBJECT

 public:
  // The steps after the shared ones (kStepInitFile .. kStepMd5).
  enum UpdateStatusType { kUpdateEsc = 7, kFinishUpdate = 8 };

  UpdateV1LidarTasker(const QString& code, const UpdateContext& context);

 private:
  void RunOwnStep(int step) override;
  int FinalStep() const override { return kFinishUpdate; }
  int TransferSpan() const override { return 45; }
  int DigestProgress() const override { return 80; }
  int EnterRetryWaitMs() const override { return timing_.settle_ms; }
  void AfterDigest() override { Next(kUpdateEsc); }
  void UpdateEsc();
};
