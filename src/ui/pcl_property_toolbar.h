#pragma once
// The toolbar that chooses how points are coloured, how large they are drawn and whether the colour bar is
// shown. The chosen colour mode goes straight to the three point producers, which then recompute.
#include <QToolBar>
#include <functional>

#include "compute/lidar_color_coding.h"
#include "point_sources.h"

class QAction;
class QHBoxLayout;
class QLabel;
class QWidget;
class PlayModeState;
class TavikComboBox;

class PclPropertyToolbar : public QToolBar {
  Q_OBJECT
 public:
  // Applies a colour mode in a play mode: by default to the live pipeline, the player and the point-file
  // loader (in this order), then recomputes the producer of the play mode.
  using ColorModeApplier = std::function<void(LidarColorCoding::COLOR_CODING_MODE mode, int play_mode)>;
  // The entries of the colour combo, by index (the `type` of MsgColorBarChanged).
  enum class ColorIndex : int { kSolidColor = 0, kReflectivity = 1, kLidarId = 2, kDistance = 3, kElevation = 4 };

  // `sources` get the chosen colour mode; `play_mode` (may be null: nothing feeds the display) decides which
  // of them recomputes.
  PclPropertyToolbar(const PointSources& sources, const PlayModeState* play_mode);
  ~PclPropertyToolbar() override;

  // Colour mode sent for a colour-combo index (-1 for none).
  static int ColorModeOfIndex(int index);
  static void ApplyColorModeToProducers(const PointSources& sources, LidarColorCoding::COLOR_CODING_MODE mode,
                                        int play_mode);
  void SetColorModeApplier(ColorModeApplier applier) { applier_ = std::move(applier); }

  TavikComboBox* ColorCombo() const { return combo_color_; }
  TavikComboBox* PointSizeCombo() const { return combo_point_size_; }
  QAction* ColorBarAction() const { return action_color_bar_; }
  bool IsColorBarOn() const { return color_bar_on_; }

 signals:
  void MsgColorBarChanged(int type, bool visible);
  void MsgPointSizeChanged(int point_size);

 public slots:
  void ComboboxColorCodingIndexChanged(int index);
  void ComboboxPointSizeIndexChanged(int index);
  void ActionColorbarHandle();

 private:
  void Constructor() {}
  void UiInit();

  QWidget* inner_ = nullptr;
  QHBoxLayout* layout_ = nullptr;
  QLabel* label_color_ = nullptr;
  TavikComboBox* combo_color_ = nullptr;
  QLabel* label_point_size_ = nullptr;
  TavikComboBox* combo_point_size_ = nullptr;
  QAction* action_color_bar_ = nullptr;
  bool color_bar_on_ = false;
  const PlayModeState* play_mode_;
  ColorModeApplier applier_;
};
