#pragma once
// The file converter window: pick the output type, the source recording and the target file, start the
// conversion and follow its progress and result.

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QString>

#include "files/export_format.h"

class FileConverterManager;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class FileConverterManager;

// The form's widgets, named as in the window's layout.
struct Ui_file_converter_dialog {
  QWidget* central_widget = nullptr;
  QComboBox* comboBox_convert_type = nullptr;
  QLabel* label = nullptr;
  QLineEdit* lineEdit_source_file = nullptr;
  QToolButton* toolButton_source_file = nullptr;
  QLabel* label_2 = nullptr;
  QLineEdit* lineEdit_dst_file = nullptr;
  QToolButton* toolButton_dst_file = nullptr;
  QCheckBox* checkBox_help = nullptr;
  QPushButton* pushButton_convert = nullptr;
  QLabel* label_convert_status = nullptr;
  QProgressBar* progressBar = nullptr;
  QLabel* label_info = nullptr;
  void setupUi(QDialog* dialog);
};

class FileConverterDialog : public QDialog {
  Q_OBJECT
 public:
  // Drives `manager` (null: the converter is not available, said in the dialog).
  explicit FileConverterDialog(FileConverterManager* manager, QWidget* parent = nullptr);
  ~FileConverterDialog() override;

  // The status text of a result code ("" for an unknown code).
  static QString ResultText(int error_code);
  Ui_file_converter_dialog* ui() { return &ui_; }
  QString LasNotes() const { return las_notes_; }
  QString CsvNotes() const { return csv_notes_; }
  bool HasConverter() const { return !manager_.isNull(); }

 private slots:
  void on_comboBox_convert_type_currentIndexChanged(int index);
  void on_toolButton_source_file_clicked();
  void on_toolButton_dst_file_clicked();
  void on_pushButton_convert_clicked();
  void on_checkBox_help_clicked();
  void MsgConvertPercentHandle(int percent);
  void MsgConvertErrorHandle(int error_code);

 private:
  // A box over this dialog with one Ok button, asked through the user prompts.
  void ShowMessage(QMessageBox::Icon icon, const QString& title, const QString& text);
  void Constructor(FileConverterManager* manager);
  void UiInit();
  void SetControlsEnabled(bool enabled);
  // The format the type box has chosen (each entry holds its format).
  ExportFormat SelectedFormat() const;

  Ui_file_converter_dialog ui_;
  QPointer<FileConverterManager> manager_;
  QString las_notes_;
  QString csv_notes_;
};
