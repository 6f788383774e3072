/*
 * Stores and counts the mode before emitting, so receivers read both updated.
 */
#include "play_mode_state.h"

void PlayModeState::SetPclPlayMode(int mode) {
  play_mode_.store(mode);
  ++play_mode_changes_;
  emit MsgPclPlayhModeChanged(mode);
}
