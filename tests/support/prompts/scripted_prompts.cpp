/*
 * Answers file choosers and message boxes from preset fields or callbacks while the object is
 * installed as the prompt handler. The choosers share one helper, and both it and the box path
 * record the prompt first, then run the one-time action, then work out the answer. Boxes and
 * choosers land in one list, which the query methods filter by kind.
 */
#include "support/prompts/scripted_prompts.h"

ScriptedPrompts::ScriptedPrompts() : before_(UserPrompts::Install(this)) {}

// Puts back what Install returned at construction, so nested instances must end in reverse order.
ScriptedPrompts::~ScriptedPrompts() { UserPrompts::Install(before_); }

QList<ScriptedPrompts::Asked> ScriptedPrompts::Boxes() const {
  QList<Asked> boxes;
  for (const Asked& a : asked)
    if (a.kind == Kind::kMessage) boxes.append(a);
  return boxes;
}

QStringList ScriptedPrompts::Texts() const {
  QStringList texts;
  for (const Asked& a : Boxes()) texts << a.text;
  return texts;
}

QList<ScriptedPrompts::Asked> ScriptedPrompts::Choosers() const {
  QList<Asked> choosers;
  for (const Asked& a : asked)
    if (a.kind != Kind::kMessage) choosers.append(a);
  return choosers;
}

void ScriptedPrompts::Opened(const Asked& a) {
  asked.append(a);
  if (while_open) {
    // Moved out and cleared before the call, so a prompt opened by the action does not run it
    // again, and the action may set a new one for the next prompt.
    auto action = std::move(while_open);
    while_open = nullptr;
    action(a);
  }
}

QString ScriptedPrompts::Choose(Kind kind, QWidget* parent, const QString& caption, const QString& dir,
                                const QString& filter, const QString& scripted) {
  Asked a;
  a.kind = kind;
  a.parent = parent;
  a.title = caption;
  a.dir = dir;
  a.filter = filter;
  Opened(a);
  // `scripted` refers to the script's own field for single-name choosers, so a change made by the
  // while_open action still counts for this prompt.
  return choose ? choose(a) : scripted;
}

QString ScriptedPrompts::OpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                      const QString& filter) {
  return Choose(Kind::kOpenFile, parent, caption, dir, filter, open_file);
}

QStringList ScriptedPrompts::OpenFileNames(QWidget* parent, const QString& caption, const QString& dir,
                                           const QString& filter) {
  if (choose) {
    const QString one = Choose(Kind::kOpenFiles, parent, caption, dir, filter, QString());
    return one.isEmpty() ? QStringList() : QStringList{one};
  }
  // Called to record the prompt; the list below is the answer.
  Choose(Kind::kOpenFiles, parent, caption, dir, filter, QString());
  return open_files;
}

QString ScriptedPrompts::SaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                      const QString& filter) {
  return Choose(Kind::kSaveFile, parent, caption, dir, filter, save_file);
}

QString ScriptedPrompts::ExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) {
  return Choose(Kind::kDirectory, parent, caption, dir, QString(), directory);
}

PromptAnswer ScriptedPrompts::Ask(const PromptMessage& message) {
  Asked a;
  a.parent = message.parent;
  a.title = message.title;
  a.text = message.text;
  a.icon = message.icon;
  a.buttons = message.buttons;
  a.escape = message.escape;
  a.own_buttons = message.own_buttons;
  a.check_text = message.check_text;
  Opened(a);
  PromptAnswer result;
  // For such a box neither `answer` nor `button` is consulted. An index past the end counts as
  // closed: own_button 2 with two buttons gives -1.
  if (!message.own_buttons.isEmpty()) {
    result.own_button = own_button < message.own_buttons.size() ? own_button : -1;
    result.checked = !message.check_text.isEmpty() && check;
    return result;
  }
  QMessageBox::StandardButton pressed = answer ? answer(a) : button;
  if (pressed != QMessageBox::NoButton && !(message.buttons & pressed)) {
    // The box lacks that button: its first one.
    pressed = QMessageBox::NoButton;
    // "First" means the lowest flag value, not the place on screen: with the default Yes, a box
    // offering Ok and Cancel gets Ok. With no standard buttons the result stays NoButton.
    for (unsigned bit = QMessageBox::FirstButton; bit <= QMessageBox::LastButton; bit <<= 1) {
      if (message.buttons & bit) {
        pressed = QMessageBox::StandardButton(bit);
        break;
      }
    }
  }
  result.button = pressed;
  result.checked = !message.check_text.isEmpty() && check;
  return result;
}
