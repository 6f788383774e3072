#pragma once
#include <QWidget>

class QFrame;
class QStackedWidget;
class QVBoxLayout;
class DeviceManagerWidget;

// Content of the main window's device dock: a framed stack whose only page is the device panel.
class ControlCenterWindow : public QWidget {
  Q_OBJECT
 public:
  ControlCenterWindow();
  ~ControlCenterWindow() override;

  DeviceManagerWidget* DevicePanel() const { return device_panel_; }

 private:
  void Constructor() {}
  void UiInit();

  QVBoxLayout* outer_layout_ = nullptr;
  QFrame* frame_ = nullptr;
  QVBoxLayout* frame_layout_ = nullptr;
  QStackedWidget* stacked_widget_ = nullptr;
  DeviceManagerWidget* device_panel_ = nullptr;
};
