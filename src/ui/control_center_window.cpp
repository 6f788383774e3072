#include "control_center_window.h"

#include <QFrame>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "ui/device/device_manager_window.h"

ControlCenterWindow::ControlCenterWindow() : QWidget(nullptr) {
  Constructor();
  UiInit();
}

ControlCenterWindow::~ControlCenterWindow() = default;

void ControlCenterWindow::UiInit() {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("control_center_window"));
  resize(369, 718);
  setWindowTitle(QStringLiteral("Form"));
  outer_layout_ = new QVBoxLayout(this);
  outer_layout_->setObjectName(QStringLiteral("verticalLayout_3"));
  outer_layout_->setSpacing(0);
  outer_layout_->setContentsMargins(0, 0, 0, 0);
  frame_ = new QFrame(this);
  frame_->setObjectName(QStringLiteral("frame"));
  frame_->setFrameShape(QFrame::StyledPanel);
  frame_->setFrameShadow(QFrame::Raised);
  frame_->setStyleSheet(QStringLiteral(
      "QFrame#frame{border:1px solid rgb(142,155,188); border-top: 0px; border-bottom: 0px}"));
  frame_layout_ = new QVBoxLayout(frame_);
  frame_layout_->setObjectName(QStringLiteral("verticalLayout"));
  frame_layout_->setSpacing(0);
  frame_layout_->setContentsMargins(0, 0, 0, 0);
  stacked_widget_ = new QStackedWidget(frame_);
  stacked_widget_->setObjectName(QStringLiteral("stackedWidget"));
  frame_layout_->addWidget(stacked_widget_);
  outer_layout_->addWidget(frame_);
  device_panel_ = new DeviceManagerWidget();
  stacked_widget_->addWidget(device_panel_);
}
