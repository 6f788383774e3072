#pragma once
// What currently feeds the display: set on the GUI thread, read from any thread, every setting announced by
// MsgPclPlayhModeChanged (also when the mode is unchanged). The application core is the one object of this
// class in the viewer; windows and tools are handed it.
#include <QObject>
#include <atomic>

class PlayModeState : public QObject {
  Q_OBJECT

 public:
  enum PclPlayMode { kPlayNothing = 0, kPlayLive = 1, kPlayRecording = 2, kPlayCsv = 3, kPlayLas = 4 };

  explicit PlayModeState(QObject* parent = nullptr) : QObject(parent) {}

  void SetPclPlayMode(int mode);
  int PlayMode() const { return play_mode_.load(); }
  // How many times the play mode has been set: a receiver told of a change late (another receiver ran a dialog
  // inside the notice) can tell whether it has already seen this change.
  quint64 PlayModeChanges() const { return play_mode_changes_.load(); }

  // The mode of `state`; kPlayNothing when there is none.
  static int ModeOf(const PlayModeState* state) { return state != nullptr ? state->PlayMode() : kPlayNothing; }

 signals:
  void MsgPclPlayhModeChanged(int mode);

 protected:
  std::atomic<int> play_mode_{kPlayNothing};
  std::atomic<quint64> play_mode_changes_{0};
};
