#pragma once
// The background grid of the 3D scene: its kind (circles, squares or both), the largest circle, the ring
// spacing in three distance bands, the extent and cell size of the square grid and the grid colour. Keeps
// the ten settings in the configuration's "grid" group and hands them to the scene. GUI thread only.

#include <QDialog>
#include <QPointer>
#include <functional>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class OrqScene;
class ConfigManager;

class BackGridPropertyDialog : public QDialog {
  Q_OBJECT
 public:
  // The ten settings, with their defaults.
  struct Settings {
    int grid_type = 0;  // 0 circles, 1 squares, 2 both
    int circle_max_radius = 300;
    int divisions_100 = 10;
    int divisions_100_200 = 2;
    int divisions_200_500 = 3;
    int rec_range = 300;
    int rec_size = 10;
    int red = 77;
    int green = 77;
    int blue = 77;
  };

  // Reads and stores the grid settings in `config` (null: defaults, nothing stored).
  explicit BackGridPropertyDialog(ConfigManager* config);
  ~BackGridPropertyDialog() override;

  // Keeps the scene (withdrawn again with null), gives it the grid type and applies every setting.
  void Register_viewer(OrqScene* viewer);
  const Settings& GetSettings() const { return settings_; }

  // The colour dialog (initial colour; invalid when cancelled); tests replace it.
  std::function<QColor(const QColor& initial)> get_color;

  QComboBox* GridTypeCombo() const { return combo_grid_type_; }
  QComboBox* MaxRadiusCombo() const { return combo_max_radius_; }
  QComboBox* Step100Combo() const { return combo_step_100_; }
  QComboBox* Step100200Combo() const { return combo_step_100_200_; }
  QComboBox* Step200500Combo() const { return combo_step_200_500_; }
  QComboBox* GridRangeCombo() const { return combo_grid_range_; }
  QComboBox* GridSizeCombo() const { return combo_grid_size_; }
  QLineEdit* RedEdit() const { return edit_r_; }
  QLineEdit* GreenEdit() const { return edit_g_; }
  QLineEdit* BlueEdit() const { return edit_b_; }
  QGroupBox* CircleGroup() const { return group_circle_; }
  QGroupBox* RectangleGroup() const { return group_rec_; }
  QPushButton* ColorButton() const { return button_color_; }
  QPushButton* ApplyButton() const { return button_ok_; }
  QPushButton* CancelButton() const { return button_cancel_; }

 signals:
  void MsgUpdateVtkWidget();

 private slots:
  void on_pushButton_grid_color_clicked();
  void on_pushButton_ok_clicked();
  void on_pushButton_cancel_clicked();

 private:
  void Constructor();
  void UiInit();
  void ShowGroups(int grid_type);

  ConfigManager* const config_;
  Settings settings_;
  QPointer<OrqScene> viewer_;
  QComboBox* combo_grid_type_ = nullptr;
  QComboBox* combo_max_radius_ = nullptr;
  QComboBox* combo_step_100_ = nullptr;
  QComboBox* combo_step_100_200_ = nullptr;
  QComboBox* combo_step_200_500_ = nullptr;
  QComboBox* combo_grid_range_ = nullptr;
  QComboBox* combo_grid_size_ = nullptr;
  QLineEdit* edit_r_ = nullptr;
  QLineEdit* edit_g_ = nullptr;
  QLineEdit* edit_b_ = nullptr;
  QGroupBox* group_circle_ = nullptr;
  QGroupBox* group_rec_ = nullptr;
  QPushButton* button_color_ = nullptr;
  QPushButton* button_ok_ = nullptr;
  QPushButton* button_cancel_ = nullptr;
};
