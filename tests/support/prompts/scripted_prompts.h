#pragma once
// A scripted stand-in for the user: installed for its lifetime in place of the real file dialogs and message
// boxes, it records every prompt and answers from its script without opening a window.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "base/prompts/user_prompts.h"

class ScriptedPrompts : public UserPrompts {
 public:
  enum class Kind { kOpenFile, kOpenFiles, kSaveFile, kDirectory, kMessage };
  struct Asked {
    Kind kind = Kind::kMessage;
    QWidget* parent = nullptr;
    QString title;   // box title or chooser caption
    QString text;    // boxes only
    QString dir;     // choosers only: the start folder or proposed name
    QString filter;  // file choosers only
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton escape = QMessageBox::NoButton;
    QStringList own_buttons;
    QString check_text;
  };

  ScriptedPrompts();
  ~ScriptedPrompts() override;

  // ---- the script ----
  // The choosers' answers ("" = cancelled) unless `choose` is set, which then answers every chooser.
  QString open_file;
  QStringList open_files;
  QString save_file;
  QString directory;
  std::function<QString(const Asked&)> choose;
  // A box is answered with `button` (its first standard button when it lacks that one) unless `answer` is set;
  // a box with buttons of its own with `own_button` (-1: closed) and the check box set to `check`.
  QMessageBox::StandardButton button = QMessageBox::Yes;
  std::function<QMessageBox::StandardButton(const Asked&)> answer;
  int own_button = 0;
  bool check = false;
  // Runs once on the next prompt, before it is answered.
  std::function<void(const Asked&)> while_open;

  // ---- what was asked ----
  QList<Asked> asked;
  QList<Asked> Boxes() const;     // message boxes, in order
  QStringList Texts() const;      // their texts
  QList<Asked> Choosers() const;  // file and folder choosers, in order
  void Clear() { asked.clear(); }

  QString OpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override;
  QStringList OpenFileNames(QWidget* parent, const QString& caption, const QString& dir,
                            const QString& filter) override;
  QString SaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override;
  QString ExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) override;
  PromptAnswer Ask(const PromptMessage& message) override;

 private:
  QString Choose(Kind kind, QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                 const QString& scripted);
  void Opened(const Asked& a);
  UserPrompts* before_ = nullptr;
};
