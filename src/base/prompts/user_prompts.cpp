#include "user_prompts.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFileDialog>
#include <QPointer>
#include <QPushButton>
#include <QVector>
#include <memory>

namespace {
UserPrompts* g_installed = nullptr;
}  // namespace

UserPrompts::~UserPrompts() = default;

UserPrompts* UserPrompts::Current() {
  static DialogPrompts dialogs;
  return g_installed ? g_installed : &dialogs;
}

UserPrompts* UserPrompts::Install(UserPrompts* prompts) {
  UserPrompts* before = g_installed;
  g_installed = prompts;
  return before;
}

QMessageBox::StandardButton UserPrompts::Message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                 const QString& text, QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton escape) {
  PromptMessage message;
  message.parent = parent;
  message.icon = icon;
  message.title = title;
  message.text = text;
  message.buttons = buttons;
  message.escape = escape;
  return Ask(message).button;
}

QString DialogPrompts::OpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                    const QString& filter) {
  return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QStringList DialogPrompts::OpenFileNames(QWidget* parent, const QString& caption, const QString& dir,
                                         const QString& filter) {
  return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}

QString DialogPrompts::SaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                    const QString& filter) {
  return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString DialogPrompts::ExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) {
  return QFileDialog::getExistingDirectory(parent, caption, dir, QFileDialog::ShowDirsOnly);
}

DialogPrompts::Box DialogPrompts::Build(const PromptMessage& message) {
  Box built;
  // A box with buttons of its own is made as a plain QMessageBox (with its title bar's hints) and dressed.
  if (message.own_buttons.isEmpty()) {
    built.box.reset(new QMessageBox(message.icon, message.title, message.text, message.buttons, message.parent));
  } else {
    built.box.reset(new QMessageBox(message.parent));
    built.box->setWindowTitle(message.title);
    built.box->setText(message.text);
    built.box->setIcon(message.icon);
  }
  QMessageBox& box = *built.box;
  // The text often quotes outside text (codes, file names): shown as it is, never as markup.
  box.setTextFormat(Qt::PlainText);
  if (!message.window_icon.isNull()) box.setWindowIcon(message.window_icon);
  for (int i = 0; i < message.own_buttons.size(); ++i)
    built.own.append(
        box.addButton(message.own_buttons[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
  if (!message.check_text.isEmpty()) {
    built.check = new QCheckBox(message.check_text);
    box.setCheckBox(built.check);
  }
  if (message.escape != QMessageBox::NoButton) box.setEscapeButton(message.escape);
  if (message.own_fonts) {
    box.setFont(message.text_font);
    for (QPushButton* button : built.own) button->setFont(message.button_font);
    if (built.check) built.check->setFont(message.button_font);
  }
  return built;
}

PromptAnswer DialogPrompts::Ask(const PromptMessage& message) {
  Box built = Build(message);
  std::unique_ptr<QMessageBox>& made = built.box;
  QMessageBox& box = *made;
  const QVector<QPushButton*>& own = built.own;
  QCheckBox* check = built.check;
  QPointer<QMessageBox> alive(made.get());
  const int result = box.exec();
  PromptAnswer answer;
  if (!alive) {  // deleted with its parent while it ran
    (void)made.release();
    return answer;
  }
  answer.checked = check != nullptr && check->isChecked();
  if (!own.isEmpty()) {
    answer.own_button = own.indexOf(static_cast<QPushButton*>(box.clickedButton()));
    return answer;
  }
  answer.button = static_cast<QMessageBox::StandardButton>(result);
  return answer;
}
