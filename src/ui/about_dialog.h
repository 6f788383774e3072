#pragma once
// Who makes the viewer: the company, the product with its version, the web site as a link and the support
// address. Created once at start-up; OK and the close button only hide it.

#include <QDialog>

class QLabel;
class QPushButton;

class AboutDialog : public QDialog {
  Q_OBJECT
 public:
  AboutDialog();
  ~AboutDialog() override;

  QLabel* CompanyLabel() const { return label_company_; }
  QLabel* ProductLabel() const { return label_product_; }
  QLabel* WebsiteLabel() const { return label_website_; }
  QLabel* SupportLabel() const { return label_support_; }
  QPushButton* OkButton() const { return button_ok_; }

 public slots:
  void WebsiteLinkActivatedHandle(QString str);

 private slots:
  void on_pushButton_ok_clicked() { hide(); }

 private:
  void UiInit();

  QLabel* label_company_ = nullptr;
  QLabel* label_product_ = nullptr;
  QLabel* label_website_ = nullptr;
  QLabel* label_support_ = nullptr;
  QPushButton* button_ok_ = nullptr;
};
