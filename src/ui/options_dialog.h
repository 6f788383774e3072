#pragma once
// The viewer's options on three pages: the record folder, the colour ranges of the distance and elevation
// colour modes with the nine sensor-id colours, and the tag-based noise filter. Every change takes effect at
// once on the three point producers. Created once at start-up, so its construction also hands the record
// folder and the sensor-id colours to the producers. GUI thread only.

#include <QColor>
#include <QDialog>
#include <QString>
#include <QVector>
#include <functional>

#include "compute/display_point.h"
#include "point_sources.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QStackedWidget;
class ConfigManager;
class PclSaver;
class PlayModeState;

class OptionsDialog : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kLidarIdColorCount = 9;
  // Which colour bar's range changed (the `type` of MsgColorBarRangeChanged).
  enum class ColorBarRange : int { kDistance = 0, kElevation = 1 };

  // `config` keeps the record folder and the sensor-id colours, `sources` and the recorder (`saver`) take the
  // settings, `play_mode` decides which producer recomputes. Any of them may be null.
  OptionsDialog(ConfigManager* config, const PointSources& sources, PclSaver* saver, const PlayModeState* play_mode);
  ~OptionsDialog() override;

  static QVector<QColor> DefaultLidarIdColors();
  // The noise-filter tag of the two filter combos' indexes.
  static TagDetail FilterTag(int atmospheric_index, int fake_point_index);

  QString RecordFilePath() const { return record_file_path_; }
  const QVector<QColor>& LidarIdColors() const { return lidar_id_colors_; }
  TagDetail CurrentFilterTag() const { return filter_tag_; }

  // The colour dialog the options open (tests replace it): initial colour; invalid when cancelled. The record
  // folder is chosen through the user prompts.
  std::function<QColor(const QColor& initial)> get_color;

  QListWidget* PageList() const { return list_; }
  QStackedWidget* Pages() const { return stack_; }
  QLineEdit* RecordPathEdit() const { return edit_record_path_; }
  QPushButton* ChangeRecordPathButton() const { return button_change_path_; }
  QLineEdit* DistanceMinEdit() const { return edit_distance_min_; }
  QLineEdit* DistanceMaxEdit() const { return edit_distance_max_; }
  QLineEdit* HeightMinEdit() const { return edit_height_min_; }
  QLineEdit* HeightMaxEdit() const { return edit_height_max_; }
  QPushButton* RescaleDistanceButton() const { return button_rescale_distance_; }
  QPushButton* RescaleHeightButton() const { return button_rescale_height_; }
  QPushButton* ColorButton(int index) const { return color_buttons_.value(index); }
  QCheckBox* NoiseFilterCheckBox() const { return check_noise_filter_; }
  QComboBox* AtmosphericCombo() const { return combo_atmospheric_; }
  QComboBox* FakePointCombo() const { return combo_fake_point_; }
  QLabel* NoiseFilterHelp() const { return label_noise_help_; }

 signals:
  void MsgColorBarRangeChanged(int type, float min, float max);

 public slots:
  void MsgChangeRecordFilePathHandle(QString file_path);

 private slots:
  void ListwidgetItmeClickedHandle(QListWidgetItem* item);
  void on_pushButton_change_record_file_path_clicked();
  void on_pushButton_rescale_distance_color_range_clicked();
  void on_pushButton_rescale_height_color_range_clicked();
  void on_checkBox_enable_noise_filter_clicked();
  void comboBox_point_type_filter_currentIndexChanged(int index);
  void comboBox_point_pos_filter_currentIndexChanged(int index);

 private:
  void Constructor();
  void UiInit();
  void InitColors();
  void LidarIdColorClicked(int index);
  void SetRecordFolder(const QString& folder);
  // The folder chooser of "Change", starting at `start`.
  void ChooseRecordFolder(const QString& start);
  void ApplyFilterTag(TagDetail tag);
  // Reads a range pair; false (with the warning shown) when it is not usable.
  bool ReadRange(QLineEdit* min_edit, QLineEdit* max_edit, float& min, float& max);
  void Warn(const QString& text);
  // Hands the sensor-id colours to the three producers.
  void ApplyLidarIdColors();
  int PlayMode() const;

  ConfigManager* const config_;
  const PointSources sources_;
  PclSaver* const saver_;
  const PlayModeState* const play_mode_;
  QString record_file_path_;
  bool choosing_record_folder_ = false;  // "Change" was clicked; its chooser has not ended
  QVector<QColor> lidar_id_colors_;
  TagDetail filter_tag_;

  QListWidget* list_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QLineEdit* edit_record_path_ = nullptr;
  QPushButton* button_change_path_ = nullptr;
  QLineEdit* edit_distance_min_ = nullptr;
  QLineEdit* edit_distance_max_ = nullptr;
  QLineEdit* edit_height_min_ = nullptr;
  QLineEdit* edit_height_max_ = nullptr;
  QPushButton* button_rescale_distance_ = nullptr;
  QPushButton* button_rescale_height_ = nullptr;
  QVector<QPushButton*> color_buttons_;
  QCheckBox* check_noise_filter_ = nullptr;
  QComboBox* combo_atmospheric_ = nullptr;
  QComboBox* combo_fake_point_ = nullptr;
  QLabel* label_noise_help_ = nullptr;
};
