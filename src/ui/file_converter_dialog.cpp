
/*
 * Lets the user pick a .tvk source, a target and an output format, then has a FileConverterManager
 * do the conversion and shows its progress and result. setupUi builds the widgets and wires the
 * on_ slots by object name; the manager answers through two signals, one for percent and one for
 * the final code. Starting a run locks the controls, and the final code unlocks them, on success
 * as well as on failure. Without a manager the dialog still opens, but Start stays disabled.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QToolButton>
#include "base/prompts/plain_text.h"
#include "base/prompts/user_prompts.h"
#include "files/convert/file_converter_manager.h"
#include "file_converter_dialog.h"
#include <QVBoxLayout>


// Builds the widget tree with placeholder texts and values, such as the title "Dialog" and a bar
// at 24, which UiInit replaces; UiInit therefore has to run its own settings after this call.
void Ui_file_converter_dialog::setupUi(QDialog* dialog) {
  dialog->setObjectName("file_converter_dialog");
  dialog->resize(547, 552);
  QFont font("Microsoft YaHei");
  dialog->setFont(font);
  dialog->setWindowTitle("Dialog");
  auto* outer = new QVBoxLayout(dialog);
  outer->setObjectName("verticalLayout_2");
  outer->setSpacing(0);
  outer->setContentsMargins(0, 0, 0, 0);
  central_widget = new QWidget(dialog);
  central_widget->setObjectName("central_widget");
  outer->addWidget(central_widget);
  auto* layout = new QVBoxLayout(central_widget);
  layout->setObjectName("verticalLayout");

  auto* row1 = new QHBoxLayout;
  comboBox_convert_type = new QComboBox(central_widget);
  comboBox_convert_type->setObjectName("comboBox_convert_type");
  row1->addWidget(comboBox_convert_type);
  row1->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  layout->addLayout(row1);

  // Builds one row of label, path field and browse button. The widget pointers are passed by
  // reference so that the new widgets land in the members that the slots use later.
  auto file_row = [&](QLabel*& label_out, const char* label_name, const char* text, QLineEdit*& edit,
                      const char* edit_name, QToolButton*& button, const char* button_name) {
    auto* row = new QHBoxLayout;
    label_out = new QLabel(text, central_widget);
    label_out->setObjectName(label_name);
    label_out->setMinimumWidth(100);
    edit = new QLineEdit(central_widget);
    edit->setObjectName(edit_name);
    button = new QToolButton(central_widget);
    button->setObjectName(button_name);
    button->setText("...");
    row->addWidget(label_out);
    row->addWidget(edit, 1);
    row->addWidget(button, 1);
    layout->addLayout(row);
  };
  file_row(label, "label", "Source File", lineEdit_source_file, "lineEdit_source_file", toolButton_source_file,
           "toolButton_source_file");
  file_row(label_2, "label_2", "Target File", lineEdit_dst_file, "lineEdit_dst_file", toolButton_dst_file,
           "toolButton_dst_file");

  auto* row4 = new QHBoxLayout;
  checkBox_help = new QCheckBox("Help", central_widget);
  checkBox_help->setObjectName("checkBox_help");
  pushButton_convert = new QPushButton("Start", central_widget);
  pushButton_convert->setObjectName("pushButton_convert");
  row4->addWidget(checkBox_help);
  row4->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  row4->addWidget(pushButton_convert);
  layout->addLayout(row4);

  label_convert_status = new QLabel("TextLabel", central_widget);
  label_convert_status->setObjectName("label_convert_status");
  label_convert_status->setWordWrap(true);
  layout->addWidget(label_convert_status);
  progressBar = new QProgressBar(central_widget);
  progressBar->setObjectName("progressBar");
  progressBar->setValue(24);
  layout->addWidget(progressBar);
  label_info = new QLabel(central_widget);
  label_info->setObjectName("label_info");
  label_info->setMinimumHeight(250);
  QFont info_font = label_info->font();
  info_font.setPointSize(10);
  label_info->setFont(info_font);
  label_info->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label_info->setWordWrap(true);
  layout->addWidget(label_info);
  layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

  // Matches slots named on_<object name>_<signal> to the children of the dialog. It has to come
  // after all widgets exist and have their names; renaming an object without its slot would
  // silently cut the connection.
  QMetaObject::connectSlotsByName(dialog);
}

FileConverterDialog::FileConverterDialog(FileConverterManager* manager, QWidget* parent) : QDialog(parent) {
  // Has to run before UiInit, which looks at manager_ to decide whether Start is usable.
  Constructor(manager);
  UiInit();
}

FileConverterDialog::~FileConverterDialog() = default;

void FileConverterDialog::Constructor(FileConverterManager* manager) {
  // The manager is borrowed: the dialog does not delete it, and null is accepted.
  manager_ = manager;
  if (manager_) {
    connect(manager_, &FileConverterManager::MsgConvertPercent, this, &FileConverterDialog::MsgConvertPercentHandle);
    connect(manager_, &FileConverterManager::MsgConvertError, this, &FileConverterDialog::MsgConvertErrorHandle);
  }
}

void FileConverterDialog::UiInit() {
  ui_.setupUi(this);
  setWindowTitle("File Converter");
  setWindowIcon(QIcon(":/ORQ View Resource/TAVIK_PC_logo@256px.png"));
  ui_.progressBar->setRange(0, 100);
  ui_.progressBar->setValue(0);

  const QString note2 =
      "2. Please make sure .tvk file contains only static points collected by a stationary Tavik Lidar to avoid "
      "motion blur. Currently the converter does not support pose estimation from IMUs.\r\n";
  const QString note3 =
      "3. To convert only a part of a .tvk file, play it in this viewer and record the part you need as a new .tvk "
      "file; the user manual describes how.\r\n";
  // The .las notes add two points to the shared ones, the limit on the number of points and the
  // file version; the .csv notes end after the third.
  las_notes_ = QString("Note:\r\n") + "1. This tool converts all the points in the .tvk file into a .las file.\r\n" +
               note2 + note3 +
               "4. The number of points should be less than 4294967295 which is the maximum value of U32 type.\r\n" +
               "5. The .las file is in version 1.2 which uses point cloud data in Format 2.";
  csv_notes_ = QString("Note:\r\n") + "1. This tool converts all the points in the .tvk file into a .csv file.\r\n" +
               note2 + note3;

  // Matches the entry selected below; the slot that normally swaps the notes does not run during
  // the fill.
  ui_.label_info->setText(las_notes_);
  {
    // The slots are already connected, and adding the first item moves the current index from -1
    // to 0. Blocking the signal keeps the format slot from running in the middle of the setup.
    const QSignalBlocker block(ui_.comboBox_convert_type);
    // The format travels as item data, so SelectedFormat does not depend on the order of the
    // entries. Index 0 does have to stay in step with the notes set above.
    ui_.comboBox_convert_type->addItem("Tvk to Las", int(ExportFormat::kLas));
    ui_.comboBox_convert_type->addItem("Tvk to Csv", int(ExportFormat::kCsv));
    ui_.comboBox_convert_type->setCurrentIndex(0);
  }
  plain_text::MakePlain(ui_.label_convert_status);  // the reasons quote file names
  ui_.label_convert_status->setText("Ready...");
  // With the box hidden, the notes stay visible as setupUi left them.
  ui_.checkBox_help->hide();
  if (!manager_) {
    // Without the conversion engine nothing can be started; say so instead of failing silently.
    ui_.label_convert_status->setText("File converter is not available!");
    ui_.pushButton_convert->setEnabled(false);
  }
}

// Maps the manager's final code to the status text. An unknown code gives an empty string, which
// MsgConvertErrorHandle takes as a sign to leave the status and the bar as they are.
QString FileConverterDialog::ResultText(int code) {
  switch (code) {
    case 0: return "Conversion succeed!";
    case 1: return "Failed to open source file!";
    case 2: return "Filed to open target file!";
    case 3: return "Invalid source file!";
    case 4: return "Source File may be destroyed!";
    case 5: return "Too many points to convert, conveting is finished!";
    case 6: return "Conversion is stopped!";
    default: return QString();
  }
}

void FileConverterDialog::ShowMessage(QMessageBox::Icon icon, const QString& title, const QString& text) {
  UserPrompts::Current()->Message(this, icon, title, text, QMessageBox::Ok);
}

void FileConverterDialog::SetControlsEnabled(bool enabled) {
  ui_.comboBox_convert_type->setEnabled(enabled);
  ui_.toolButton_source_file->setEnabled(enabled);
  ui_.toolButton_dst_file->setEnabled(enabled);
  // Start stays disabled while a conversion runs, so one request is under way at a time.
  ui_.pushButton_convert->setEnabled(enabled && manager_);
}

ExportFormat FileConverterDialog::SelectedFormat() const {
  return ExportFormat(ui_.comboBox_convert_type->currentData().toInt());
}

// Follows a change of format. The target is cleared because its suffix was chosen for the former
// format: after picking a .las target and switching to Csv, the user has to choose a target again
// before Start goes ahead.
void FileConverterDialog::on_comboBox_convert_type_currentIndexChanged(int) {
  ui_.label_info->setText(SelectedFormat() == ExportFormat::kLas ? las_notes_ : csv_notes_);
  ui_.lineEdit_dst_file->clear();
  ui_.label_convert_status->setText(manager_ ? "Ready..." : "File converter is not available!");
}

void FileConverterDialog::on_toolButton_source_file_clicked() {
  const QString path = UserPrompts::Current()->OpenFileName(this, "Open Tvk File", QString(), QString());
  // An empty path means the dialog was cancelled; the earlier choice stays.
  if (path.isEmpty()) return;
  if (!path.contains(".tvk")) {
    ShowMessage(QMessageBox::Critical, "Error!", "Invalid file!");
    return;
  }
  ui_.lineEdit_source_file->setText(path);
  if (manager_) manager_->SetSrcFileName(path);
}

void FileConverterDialog::on_toolButton_dst_file_clicked() {
  if (ui_.lineEdit_source_file->text().isEmpty()) {
    ShowMessage(QMessageBox::Warning, "Warning!", "Please select source file first!");
    return;
  }
  const ExportFormat format = SelectedFormat();
  QString path = UserPrompts::Current()->SaveFileName(this, "Choose Dst File", QString(),
                                                      QString::fromLatin1(ExportFormatInfoOf(format).filter));
  if (path.isEmpty()) return;
  // The suffix is settled before the path is shown and passed on, so the field and the manager
  // hold the same name.
  path = WithExportSuffix(path, format);
  ui_.lineEdit_dst_file->setText(path);
  if (manager_) manager_->SetDstFileName(path);
}

void FileConverterDialog::on_pushButton_convert_clicked() {
  if (ui_.lineEdit_dst_file->text().isEmpty() || ui_.lineEdit_source_file->text().isEmpty()) {
    ShowMessage(QMessageBox::Warning, "Warning!", "Please select source file and target file first!");
    return;
  }
  if (!manager_) {
    ui_.label_convert_status->setText("File converter is not available!");
    return;
  }
  ui_.progressBar->setValue(0);
  // The lock comes before StartConvert. Were it set afterwards, a result reported during that call
  // would unlock the controls first and the late lock would then stay.
  SetControlsEnabled(false);
  manager_->SetConvertType(SelectedFormat());
  // Both paths are sent again from the fields, since they can also be typed there without the
  // browse buttons.
  manager_->SetSrcFileName(ui_.lineEdit_source_file->text());
  manager_->SetDstFileName(ui_.lineEdit_dst_file->text());
  manager_->StartConvert();
}

void FileConverterDialog::on_checkBox_help_clicked() {
  ui_.label_info->setVisible(ui_.checkBox_help->isChecked());
  update();
}

// Shows progress for 1 to 99 only. Any other value, 0 and 100 included, empties the bar and the
// status, so the result has to arrive after the last percent: 100 resets the bar to 0, then code 0
// fills it and sets the success text.
void FileConverterDialog::MsgConvertPercentHandle(int percent) {
  if (percent >= 1 && percent <= 99) {
    ui_.progressBar->setValue(percent);
    ui_.label_convert_status->setText("Converting,please wait...");
  } else {
    ui_.progressBar->setValue(0);
    ui_.label_convert_status->setText(QString());
  }
}

// Ends a run, whatever the outcome; code 0 is success.
void FileConverterDialog::MsgConvertErrorHandle(int error_code) {
  QString text = ResultText(error_code);
  // A target that failed and a damaged source also say why (the system's reason, the damaged frame).
  if ((error_code == 2 || error_code == 4) && !text.isEmpty() && manager_ && manager_->Task()) {
    const QString why = plain_text::Shown(manager_->Task()->LastError());
    // Without a reason the general text stands alone, with no trailing line break.
    if (!why.isEmpty()) text += QStringLiteral("\n") + why;
  }
  if (!text.isEmpty()) {
    ui_.label_convert_status->setText(text);
    ui_.progressBar->setValue(error_code == 0 ? 100 : 0);
  }
  // Runs for unknown codes too. This is the one place that unlocks the controls, so a run that
  // never reported a code would leave them disabled.
  SetControlsEnabled(true);
}
