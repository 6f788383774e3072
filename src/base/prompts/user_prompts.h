#pragma once
// The one road by which windows ask the user something: file and folder choices and modal message boxes.
// Every window that prompts asks UserPrompts::Current(); the viewer's core installs the real dialogs at
// creation, tests install a scripted stand-in. Without an installed one, the real dialogs answer.
#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>

class QCheckBox;
class QPushButton;

class QWidget;

// Asks, away from the asking thread, whether a file exists at `path`: `answer` runs later on the asking
// thread, through its event loop (or never, while the disk does not answer).
using PathExistsCheck = std::function<void(const QString& path, std::function<void(bool exists)> answer)>;

// One modal message box.
struct PromptMessage {
  QWidget* parent = nullptr;  // the window it stays above; none: a window of its own
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString title;
  QString text;
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  QMessageBox::StandardButton escape = QMessageBox::NoButton;  // none: the box's own choice
  // Buttons with texts of their own, added after the standard ones: the first accepts, the others reject.
  QStringList own_buttons;
  QString check_text;  // a check box under the text (unticked at first) when not empty
  QIcon window_icon;
  // Fonts of the text and of the buttons and check box; unset: the application's.
  bool own_fonts = false;
  QFont text_font;
  QFont button_font;
};

// What the user answered.
struct PromptAnswer {
  QMessageBox::StandardButton button = QMessageBox::NoButton;  // standard button pressed
  int own_button = -1;   // index into PromptMessage::own_buttons of the button pressed, -1 for none
  bool checked = false;  // the check box, when the box had one
};

class UserPrompts {
 public:
  virtual ~UserPrompts();

  // The installed prompts, or the real dialogs when none is installed.
  static UserPrompts* Current();
  // Installs `prompts` (nullptr: back to the real dialogs); returns the one installed before.
  static UserPrompts* Install(UserPrompts* prompts);

  // An existing file to open; empty when cancelled.
  virtual QString OpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) = 0;
  // Existing files to open; empty when cancelled.
  virtual QStringList OpenFileNames(QWidget* parent, const QString& caption, const QString& dir,
                                    const QString& filter) = 0;
  // A file name to save to; empty when cancelled.
  virtual QString SaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) = 0;
  // An existing folder (folders only shown); empty when cancelled.
  virtual QString ExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) = 0;
  // A name to save to in a folder whose disk may not answer (the record folder): `proposal` (a path) is offered
  // for editing and nothing on the disk is read on the calling thread. A name without a folder lies in the
  // proposal's folder; one without `suffix` gets it. When `exists` is given and answers within a moment, an
  // existing file is asked about before it is chosen. Empty when cancelled. Stand-ins without a window of their
  // own answer it as SaveFileName with the filter "*<suffix>".
  virtual QString FileNameOffDisk(QWidget* parent, const QString& caption, const QString& proposal,
                                  const QString& suffix, PathExistsCheck exists);
  // Runs a modal message box until it is answered or closed.
  virtual PromptAnswer Ask(const PromptMessage& message) = 0;

  // A box with standard buttons (one Yes button by default); returns the button pressed, NoButton when the
  // box was closed otherwise.
  QMessageBox::StandardButton Message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                      const QString& text, QMessageBox::StandardButtons buttons = QMessageBox::Yes,
                                      QMessageBox::StandardButton escape = QMessageBox::NoButton);
  // A question with standard buttons.
  QMessageBox::StandardButton Question(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                       const QString& text, QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton escape = QMessageBox::NoButton) {
    return Message(parent, icon, title, text, buttons, escape);
  }
  void Information(QWidget* parent, const QString& title, const QString& text,
                   QMessageBox::StandardButton button = QMessageBox::Yes) {
    Message(parent, QMessageBox::Information, title, text, button);
  }
  void Warning(QWidget* parent, const QString& title, const QString& text,
               QMessageBox::StandardButton button = QMessageBox::Yes) {
    Message(parent, QMessageBox::Warning, title, text, button);
  }
  void Critical(QWidget* parent, const QString& title, const QString& text,
                QMessageBox::StandardButton button = QMessageBox::Yes) {
    Message(parent, QMessageBox::Critical, title, text, button);
  }
};

// The real dialogs: QFileDialog's choosers, made as its static functions make them but without waiting on a
// folder that does not answer (see user_prompts.cpp), and a QMessageBox run with exec().
class DialogPrompts : public UserPrompts {
 public:
  // A chooser reads, on the GUI thread while it is made, its start folder and the folders Qt remembers; each
  // is asked first on a thread of its own, waited for at most this long.
  static constexpr int kFolderAnswerMs = 1000;
  // Where a chooser asked to start at `dir` (a folder or a proposed file; none: the working folder) starts:
  // there when it answers within kFolderAnswerMs, else the home folder (a proposed file keeps its name there).
  static QString StartFolder(const QString& dir);
  QString OpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override;
  QStringList OpenFileNames(QWidget* parent, const QString& caption, const QString& dir,
                            const QString& filter) override;
  QString SaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override;
  QString ExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) override;
  // FileNameDialog.
  QString FileNameOffDisk(QWidget* parent, const QString& caption, const QString& proposal, const QString& suffix,
                          PathExistsCheck exists) override;
  PromptAnswer Ask(const PromptMessage& message) override;

  // The box Ask runs, built but not shown: its text is plain text (never markup), with its own buttons and
  // check box.
  struct Box {
    std::unique_ptr<QMessageBox> box;
    QVector<QPushButton*> own;
    QCheckBox* check = nullptr;
  };
  static Box Build(const PromptMessage& message);
};

// Installs `prompts` for its own lifetime and puts the one before back afterwards.
class ScopedPrompts {
 public:
  explicit ScopedPrompts(UserPrompts* prompts) : before_(UserPrompts::Install(prompts)) {}
  ~ScopedPrompts() { UserPrompts::Install(before_); }
  ScopedPrompts(const ScopedPrompts&) = delete;
  ScopedPrompts& operator=(const ScopedPrompts&) = delete;

 private:
  UserPrompts* before_;
};
