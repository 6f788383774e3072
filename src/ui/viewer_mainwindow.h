#pragma once
#include <QMainWindow>
#include <QString>

class QCloseEvent;
class QLabel;
class QVBoxLayout;
class OrqScene;
namespace Ui {
class ORQ_view_mainwindow;
}

// The viewer's single top-level window. This first shape holds the form (menu bar, toolbar, status bar), the
// central scene host and the two status-bar labels; docks, toolbars and actions are added by later work.
class ViewerMainwindow : public QMainWindow {
  Q_OBJECT
 public:
  ViewerMainwindow();
  ~ViewerMainwindow() override;

  // Central container of the 3D view: the scene widget goes into its layout (margins 0), e.g.
  //   window.SceneHost()->layout()->addWidget(scene_widget);
  QWidget* SceneHost() const { return scene_host_; }
  OrqScene* Scene() const { return scene_; }
  QLabel* StatusLabel1() const { return status_label1_; }
  QLabel* StatusLabel2() const { return status_label2_; }

  // Shows the before-use notice unless the configuration's Property "before_use_notice_enable" is false.
  Q_INVOKABLE void InitBeforeUseMessage();
  // Opens a recording named on the command line or handed over by another instance.
  Q_INVOKABLE void OpenTvkFile(QString path);

 public slots:
  // Status-bar text, reached queued from the status-bar printer: index 1 or 2; other indices are ignored.
  void MsgStatusBarDisplayHandle(int index, QString str);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void InitUi();

  Ui::ORQ_view_mainwindow* ui_ = nullptr;
  QWidget* scene_host_ = nullptr;
  QVBoxLayout* scene_layout_ = nullptr;
  OrqScene* scene_ = nullptr;
  QLabel* status_label1_ = nullptr;
  QLabel* status_label2_ = nullptr;
  int color_bar_index_ = 0;
};
