#pragma once
// Updates a connected hub itself with the classic update commands (shared steps in UpdateV1TaskerBase); after
// the restart it reconnects the hub, waiting for it longer than for a sensor.
//
// Progress: 0, 1 entering, 5 starting, 5 + 30 x e / 100 per erase report, 35 + 60 x sent / size while
// sending, 96 digest, 97 reconnecting, 99 seen, then the final code.
#include "update_v1_tasker_base.h"

class UpdateV1HubTasker : public UpdateV1TaskerBase {
  Q_OBJECT

 public:
  // The step after the shared ones (kStepInitFile .. kStepMd5).
  enum UpdateStatusType { kFinishUpdate = 7 };

  UpdateV1HubTasker(const QString& code, const UpdateContext& context);

 private:
  void RunOwnStep(int step) override;
  int FinalStep() const override { return kFinishUpdate; }
  int TransferSpan() const override { return 60; }
  int DigestProgress() const override { return 96; }
  // The transfer holds at 95 once the chunks cover the announced size, so the digest step's 96 follows it.
  int TransferCeiling() const override { return 35 + TransferSpan(); }
  int EnterRetryWaitMs() const override { return 0; }
  void AfterDigest() override { Next(kFinishUpdate); }
};
