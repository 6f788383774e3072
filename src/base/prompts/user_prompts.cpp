#include "user_prompts.h"

#include "file_name_dialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVector>
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace {
UserPrompts* g_installed = nullptr;

// The folder of the last file or folder chosen in a file dialog of this process (GUI thread).
QString g_last_folder;

void RememberChoice(const QString& chosen, bool is_folder) {
  if (chosen.isEmpty()) return;
  g_last_folder = is_folder ? chosen : chosen.left(std::max(0, int(chosen.lastIndexOf(QLatin1Char('/')))));
}

// Whether anything under `path` answers: a look at it on a thread of its own (a disk that does not answer holds
// that thread, never this one), waited for at most `bound_ms` while this thread goes on painting and running
// its timers (user input waits, so nothing is started twice meanwhile).
bool PathAnswers(const QString& path, int bound_ms) {
  struct Look {
    std::atomic<bool> done{false};
  };
  auto look = std::make_shared<Look>();
  std::thread([look, path] {
    QFileInfo(path).exists();
    look->done.store(true);
  }).detach();
  QElapsedTimer since;
  since.start();
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (look->done.load() || since.elapsed() >= bound_ms) loop.quit();
  });
  poll.start();
  if (!look->done.load()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  return look->done.load();
}
}  // namespace

QString DialogPrompts::StartFolder(const QString& dir) {
  // A dialog given no folder would start where the last one of the process was (also one only looked into):
  // it starts where the last choice was made, else in the working folder.
  QString start = dir;
  if (start.isEmpty()) start = g_last_folder.isEmpty() ? QDir::currentPath() : g_last_folder;
  if (PathAnswers(start, kStartFolderAnswerMs)) return start;
  // A proposed file keeps its name in the home folder.
  const QString name = dir.mid(dir.lastIndexOf(QLatin1Char('/')) + 1);
  const bool file = !dir.isEmpty() && dir.contains(QLatin1Char('/')) && name.contains(QLatin1Char('.'));
  return file ? QDir::homePath() + QLatin1Char('/') + name : QDir::homePath();
}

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

QString UserPrompts::FileNameOffDisk(QWidget* parent, const QString& caption, const QString& proposal,
                                     const QString& suffix, PathExistsCheck) {
  return SaveFileName(parent, caption, proposal, QStringLiteral("*") + suffix);
}

QString DialogPrompts::FileNameOffDisk(QWidget* parent, const QString& caption, const QString& proposal,
                                       const QString& suffix, PathExistsCheck exists) {
  FileNameDialog dialog(parent, caption, proposal, suffix, std::move(exists));
  QPointer<FileNameDialog> alive(&dialog);
  const int result = dialog.exec();
  if (!alive || result != QDialog::Accepted) return QString();
  return dialog.ChosenPath();
}

QString DialogPrompts::OpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                    const QString& filter) {
  const QString chosen = QFileDialog::getOpenFileName(parent, caption, StartFolder(dir), filter);
  RememberChoice(chosen, false);
  return chosen;
}

QStringList DialogPrompts::OpenFileNames(QWidget* parent, const QString& caption, const QString& dir,
                                         const QString& filter) {
  const QStringList chosen = QFileDialog::getOpenFileNames(parent, caption, StartFolder(dir), filter);
  if (!chosen.isEmpty()) RememberChoice(chosen.first(), false);
  return chosen;
}

QString DialogPrompts::SaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                    const QString& filter) {
  const QString chosen = QFileDialog::getSaveFileName(parent, caption, StartFolder(dir), filter);
  RememberChoice(chosen, false);
  return chosen;
}

QString DialogPrompts::ExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) {
  const QString chosen =
      QFileDialog::getExistingDirectory(parent, caption, StartFolder(dir), QFileDialog::ShowDirsOnly);
  RememberChoice(chosen, true);
  return chosen;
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
