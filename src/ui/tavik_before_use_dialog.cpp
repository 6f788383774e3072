/*
 * Builds a start-up notice in code, with a greeting, a table of recommended firmware versions per
 * device model and a check box to stop the reminder. UiInit creates and names all the widgets and
 * then links the slots by those names, so it has to run once, in the constructor. Pressing OK
 * stores the reminder choice in the configuration and closes the dialog.
 */
#include "tavik_before_use_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QVariant>

#include "base/config_manager.h"

namespace {
// Takes the widget's own font and replaces just the family, so size and weight stay. The family
// name is not ASCII and has to be read as UTF-8.
QFont tbu_font(const QWidget* w) {
  QFont f = w->font();
  f.setFamily(QString::fromUtf8("微软雅黑"));
  return f;
}
}  // namespace

TavikBeforeUseDialog::TavikBeforeUseDialog(ConfigManager* config, QWidget* parent)
    : QDialog(parent), config_(config) {
  UiInit();
}

void TavikBeforeUseDialog::UiInit() {
  // The object names set throughout this method are more than labels: slot linking and the style
  // sheet below look widgets up by them.
  setObjectName(QStringLiteral("Tavik_before_use_dialog"));
  resize(517, 270);
  setSizeGripEnabled(false);
  auto* main_layout = new QVBoxLayout(this);
  main_layout->setObjectName(QStringLiteral("verticalLayout_3"));
  main_layout->setSpacing(0);
  main_layout->setContentsMargins(0, 0, 0, 0);

  auto* info = new QWidget(this);
  info->setObjectName(QStringLiteral("widget_informations"));
  auto* info_layout = new QHBoxLayout(info);
  info_layout->setObjectName(QStringLiteral("horizontalLayout_2"));
  // Sets three margins and keeps the right one that the style gave the layout.
  info_layout->setContentsMargins(15, 0, info_layout->contentsMargins().right(), 9);
  // Created without a parent; addLayout further down hands it to info_layout. The text column and
  // the table rows are handed over in the same way.
  auto* icon_column = new QVBoxLayout();
  icon_column->setObjectName(QStringLiteral("verticalLayout"));
  icon_column->setContentsMargins(0, 9, 0, 9);
  label_icon_ = new QLabel(info);
  label_icon_->setObjectName(QStringLiteral("label_icon"));
  icon_column->addWidget(label_icon_);
  // Takes up the spare height so that the icon stays at the top beside a taller text column.
  icon_column->addStretch();
  auto* text_column = new QVBoxLayout();
  text_column->setObjectName(QStringLiteral("verticalLayout_2"));
  text_column->setSpacing(6);
  text_column->setContentsMargins(9, 9, 9, 3);
  label_information_ = new QLabel(info);
  label_information_->setObjectName(QStringLiteral("label_information"));
  QFont info_font = tbu_font(label_information_);
  info_font.setPointSize(9);
  label_information_->setFont(info_font);
  label_information_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label_information_->setWordWrap(true);
  text_column->addWidget(label_information_);

  auto* table = new QWidget(info);
  table->setObjectName(QStringLiteral("widget"));
  auto* table_layout = new QVBoxLayout(table);
  table_layout->setObjectName(QStringLiteral("verticalLayout_4"));
  table_layout->setSpacing(0);
  table_layout->setContentsMargins(0, 0, 0, 0);
  // One entry per table row: the object name of the row layout, then name and text of the model
  // label, then name and text of the version label. A further model needs only a new entry with
  // unused names.
  const struct {
    const char* row;
    const char* model_name;
    const char* model;
    const char* version_name;
    const char* version;
  } rows[] = {
      {"horizontalLayout_3", "label_4", "CORRA/TRIMMO:", "label", "03.08.0000+"},
      {"horizontalLayout_5", "label_7", "ESSAL:", "label_8", "06.06.0000+"},
      {"horizontalLayout_6", "label_2", "Dravo:", "label_3", "07.09.0000+"},
      {"horizontalLayout_7", "label_9", "BELTO\xEF\xBC\x9A", "label_10", "10.00.0000+"},
      {"horizontalLayout_8", "label_11", "MYRT\xEF\xBC\x9A", "label_12", "11.00.0000+"},
  };
  for (const auto& r : rows) {
    auto* row = new QHBoxLayout();
    row->setObjectName(QString::fromLatin1(r.row));
    // Some model texts contain escaped UTF-8 bytes, so they must not be read as Latin-1 like the
    // object names.
    auto* model = new QLabel(QString::fromUtf8(r.model), table);
    model->setObjectName(QString::fromLatin1(r.model_name));
    // Each row is a layout of its own, so this shared minimum width is what lines the versions up
    // in a column.
    model->setMinimumSize(150, 20);
    model->setFont(tbu_font(model));
    auto* version = new QLabel(QString::fromUtf8(r.version), table);
    version->setObjectName(QString::fromLatin1(r.version_name));
    version->setFont(tbu_font(version));
    row->addWidget(model);
    row->addWidget(version, 1);
    table_layout->addLayout(row);
  }
  text_column->addWidget(table);
  check_box_ = new QCheckBox(QStringLiteral("Don't remind me again."), info);
  check_box_->setObjectName(QStringLiteral("checkBox"));
  check_box_->setFont(tbu_font(check_box_));
  text_column->addWidget(check_box_);
  info_layout->addLayout(icon_column);
  info_layout->addLayout(text_column, 1);
  main_layout->addWidget(info);

  auto* buttons = new QWidget(this);
  buttons->setObjectName(QStringLiteral("widget_buttons"));
  auto* buttons_layout = new QHBoxLayout(buttons);
  buttons_layout->setObjectName(QStringLiteral("horizontalLayout"));
  buttons_layout->setContentsMargins(9, 15, 9, 15);
  // Pushes the buttons to the right edge.
  buttons_layout->addStretch();
  button_ok_ = new QPushButton(QStringLiteral("OK"), buttons);
  button_ok_->setObjectName(QStringLiteral("pushButton_ok"));
  button_ok_->setFont(tbu_font(button_ok_));
  button_goto_set_ = new QPushButton(QStringLiteral("Go to Setting"), buttons);
  button_goto_set_->setObjectName(QStringLiteral("pushButton_goto_set"));
  button_goto_set_->setFont(tbu_font(button_goto_set_));
  buttons_layout->addWidget(button_ok_);
  buttons_layout->addWidget(button_goto_set_);
  main_layout->addWidget(buttons);
  // Searches the existing children for the names used in the on_..._clicked slots, so it must come
  // after the buttons are created and named; called earlier, it would leave OK without effect.
  QMetaObject::connectSlotsByName(this);

  // Set before the dialog is first shown, because changing the flags of a visible window hides it.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  // The selector names this one panel, so the white background is not applied to the labels and
  // check box inside it as a rule of their own.
  info->setStyleSheet(QStringLiteral("QWidget#widget_informations{background-color:rgba(255,255,255,255)}"));
  label_icon_->clear();
  label_information_->setText(QStringLiteral(
      "Welcome to Tavik Viewer!\r\nTo ensure smooth operation, please consider turning off firewall first.\r\n\r\n"
      "In this Viewer, the recommended firmwares are:"));
  const QIcon icon = style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this);
  // Icon and size both come from the current style, so the notice matches the platform's message
  // boxes.
  const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
  // A style without this icon leaves the label empty. During construction there is normally no
  // window handle yet, and Qt then uses the application's pixel ratio.
  label_icon_->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(windowHandle(), QSize(size, size)));
  setWindowIcon(QIcon(QStringLiteral(":/ORQ View Resource/TAVIK_PC_logo@256px.png")));
  setWindowTitle(QStringLiteral("Attention"));
  // A hidden widget takes no room in its layout, so OK moves to the right edge.
  button_goto_set_->hide();
}

void TavikBeforeUseDialog::on_pushButton_ok_clicked() {
  // The setting says whether to show the notice, the box says not to, hence the negation: ticked
  // stores false, unticked stores true. It is written at each OK, but not when the window is
  // closed from its title bar. Without a configuration the dialog just closes.
  if (config_)
    config_->SetPropertySetting(QStringLiteral("before_use_notice_enable"), QVariant(!check_box_->isChecked()));
  close();
}
