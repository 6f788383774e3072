#pragma once
// What the window's actions need of the window they belong to. The main window implements it; an action is
// handed it with the widgets it drives and the services it uses.
#include <QMessageBox>
#include <QString>

class QDialog;
class QWidget;

class ActionWindow {
 public:
  // The parent of the file choosers.
  virtual QWidget* DialogParent() = 0;
  // True once the window has closed: a command stops where it stands.
  virtual bool IsClosed() const = 0;
  // A message box over the window (one Yes button by default); the window's close ends it. Returns the button
  // pressed (NoButton once the window is closed).
  virtual QMessageBox::StandardButton Message(QMessageBox::Icon icon, const QString& title, const QString& text,
                                              QMessageBox::StandardButtons buttons = QMessageBox::Yes,
                                              QMessageBox::StandardButton escape = QMessageBox::NoButton) = 0;
  // Runs a modal dialog of the window; it ends when the window closes.
  virtual int RunModal(QDialog& dialog) = 0;
  // Gives the keyboard back to the 3D view (nothing while a modal window is open or another window has it).
  virtual void FocusView() = 0;

 protected:
  ~ActionWindow() = default;
};

// An image of the viewer's resources (":/ORQ View Resource/<name>").
inline QString ViewerResource(const char* name) {
  return QStringLiteral(":/ORQ View Resource/") + QString::fromLatin1(name);
}
