#pragma once
#include <QDialog>

class QCheckBox;
class ConfigManager;
class QLabel;
class QPushButton;

// The notice shown once at start: asks to consider turning off the firewall and lists the recommended
// firmware of each sensor model. "Don't remind me again." switches it off for later starts (Property
// "before_use_notice_enable").
class TavikBeforeUseDialog : public QDialog {
  Q_OBJECT
 public:
  // The choice of the check box is stored in `config` (null: not kept).
  explicit TavikBeforeUseDialog(ConfigManager* config, QWidget* parent = nullptr);

  QCheckBox* DontRemindBox() const { return check_box_; }
  QPushButton* OkButton() const { return button_ok_; }
  QLabel* InformationLabel() const { return label_information_; }

 private slots:
  void on_pushButton_ok_clicked();
  void on_pushButton_goto_set_clicked() {}

 private:
  void UiInit();

  ConfigManager* const config_;
  QLabel* label_icon_ = nullptr;
  QLabel* label_information_ = nullptr;
  QCheckBox* check_box_ = nullptr;
  QPushButton* button_ok_ = nullptr;
  QPushButton* button_goto_set_ = nullptr;
};
