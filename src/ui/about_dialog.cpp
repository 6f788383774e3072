/*
 * Builds the dialog's labels, link and OK button in code and passes a clicked link on to the
 * desktop's URL handler. The constructor runs UiInit first, because that creates the label it then
 * fills with the web address, and last connects the link to its handler. The two texts that hold
 * contact details come from macros that a build may define beforehand, and they must be string
 * literals since QStringLiteral takes nothing else. The dialog has no parent widget, so its
 * creator has to see to its lifetime.
 */
#include "about_dialog.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "viewer_title.h"

// The maker's details are build settings.
#ifndef TVK_COMPANY_NAME
#define TVK_COMPANY_NAME "Tavik Technology Co., Ltd."
#endif
#ifndef TVK_WEBSITE_URL
#define TVK_WEBSITE_URL "https://www.example.com/tavik"
#endif
#ifndef TVK_SUPPORT_EMAIL
#define TVK_SUPPORT_EMAIL "support@example.com"
#endif

namespace {
// The font comes in by value, so the caller's own font stays as it was and attributes not set here
// carry over. The family is read as UTF-8 because the OK button passes a Chinese family name;
// Latin-1 would garble it.
QFont ad_font(QFont f, const char* family, int points, bool bold) {
  f.setFamily(QString::fromUtf8(family));
  f.setPointSize(points);
  f.setBold(bold);
  return f;
}
}  // namespace

AboutDialog::AboutDialog() : QDialog(nullptr) {
  UiInit();
  const QUrl site(QStringLiteral(TVK_WEBSITE_URL), QUrl::TolerantMode);
  label_website_->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                              .arg(site.toString(), site.toString(QUrl::RemoveScheme).mid(2)));
  // QLabel opens links by itself only when openExternalLinks is set; it is off by default, so a
  // click does nothing without this connection.
  connect(label_website_, &QLabel::linkActivated, this, &AboutDialog::WebsiteLinkActivatedHandle);
}

// Nothing is deleted by hand: the labels and the button are child widgets, which Qt destroys with
// the dialog.
AboutDialog::~AboutDialog() = default;

// Must run once, before any label member is used. The outer layout stacks the content widget above
// the button row, and the content widget has its own layout for the names and the info rows.
void AboutDialog::UiInit() {
  setObjectName(QStringLiteral("about_dialog"));
  setWindowTitle(QStringLiteral("Dialog"));
  resize(500, 280);
  setMinimumSize(500, 280);
  auto* outer = new QVBoxLayout(this);
  outer->setObjectName(QStringLiteral("verticalLayout"));
  // No margin at the sides or top, so the content widget's own margins alone set the padding
  // there; the 10 at the bottom keeps the button row off the edge.
  outer->setContentsMargins(0, 0, 0, 10);
  auto* content = new QWidget(this);
  content->setObjectName(QStringLiteral("widget"));
  auto* layout = new QVBoxLayout(content);
  layout->setObjectName(QStringLiteral("verticalLayout_2"));
  layout->setContentsMargins(30, 10, 30, 10);
  label_company_ = new QLabel(QStringLiteral(TVK_COMPANY_NAME), content);
  label_company_->setObjectName(QStringLiteral("label_2"));
  label_company_->setFont(ad_font(font(), "Microsoft YaHei", 28, true));
  label_company_->setMinimumHeight(70);
  label_company_->setWordWrap(true);
  // The name is a build setting, so it is shown literally; the default automatic format could read
  // a name with tags in it as markup.
  label_company_->setTextFormat(Qt::PlainText);
  label_product_ = new QLabel(QString::fromLatin1(kViewerTitle), content);
  label_product_->setObjectName(QStringLiteral("label_3"));
  label_product_->setFont(ad_font(font(), "Microsoft YaHei", 20, true));
  layout->addWidget(label_company_);
  layout->addWidget(label_product_);
  // Takes up the spare height, which keeps the names at the top and pushes the info rows to the
  // bottom.
  layout->addStretch();
  // Adds one caption and value row and returns the value label, left empty for the caller to fill.
  // The row layout has no parent until addLayout hands it to the content layout.
  auto info_row = [&](const char* layout_name, const char* label_name, const char* label_text,
                      const char* value_name) {
    auto* row = new QHBoxLayout();
    row->setObjectName(QString::fromLatin1(layout_name));
    auto* label = new QLabel(QString::fromLatin1(label_text), content);
    label->setObjectName(QString::fromLatin1(label_name));
    label->setFont(ad_font(font(), "Microsoft YaHei", 11, false));
    auto* value = new QLabel(content);
    value->setObjectName(QString::fromLatin1(value_name));
    value->setFont(ad_font(font(), "Microsoft YaHei", 11, false));
    row->addWidget(label);
    row->addWidget(value);
    row->addStretch();
    layout->addLayout(row);
    return value;
  };
  label_website_ = info_row("horizontalLayout_2", "label_5", "Website:", "label_website_url");
  label_support_ = info_row("horizontalLayout_3", "label_6", "Support:", "label_support_url");
  // The anchor that the constructor puts in here has to be rendered as a link, while the support
  // address below is plain text and not clickable.
  label_website_->setTextFormat(Qt::RichText);
  label_support_->setTextFormat(Qt::PlainText);
  label_support_->setText(QStringLiteral(TVK_SUPPORT_EMAIL));
  outer->addWidget(content);
  auto* buttons = new QHBoxLayout();
  buttons->setObjectName(QStringLiteral("horizontalLayout"));
  // Only the side margins change; top and bottom are read back and set again because
  // setContentsMargins takes all four.
  QMargins m = buttons->contentsMargins();
  buttons->setContentsMargins(10, m.top(), 10, m.bottom());
  buttons->addStretch();
  button_ok_ = new QPushButton(QStringLiteral("OK"), this);
  button_ok_->setObjectName(QStringLiteral("pushButton_ok"));
  button_ok_->setFont(ad_font(font(), "微软雅黑", button_ok_->font().pointSize(), false));
  buttons->addWidget(button_ok_);
  outer->addLayout(buttons);
  // The slot's name fits Qt's automatic connection by name, but connectSlotsByName is not called
  // here, so this line is what makes OK work.
  connect(button_ok_, &QPushButton::clicked, this, &AboutDialog::on_pushButton_ok_clicked);
}

// Receives the link's href, not the shown text, so the scheme that the label hides is still there
// for the desktop to choose a program by.
void AboutDialog::WebsiteLinkActivatedHandle(QString str) {
  QDesktopServices::openUrl(QUrl(str, QUrl::TolerantMode));
}
