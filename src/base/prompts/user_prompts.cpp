#include "user_prompts.h"

#include <sys/stat.h>

#include "file_name_dialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QVector>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/worker_thread.h"

namespace {
UserPrompts* g_installed = nullptr;

// A file chooser reads some folders on the GUI thread while it is made, before it shows: the folder it starts
// in, and what Qt remembers of the user's choosers (QtProject.conf, which every Qt program of the user shares,
// and the folder the last chooser of this process ended in): the folder last visited and the places of the
// side bar. One that lies on a disk that does not answer (a network or FUSE file system that stopped) would
// hold the GUI thread there for as long, and the click would show nothing. So they are asked first, on other
// threads, for at most this long.
// The folder the last chooser of this process ended in: Qt starts the next chooser's memory from it.
QString g_last_chooser_folder;

// Whether each of `paths` answered the system's question about it (whether it exists) within `bound_ms`. Each
// is asked on a thread of a pool of its own: one about a disk that does not answer keeps that thread until the
// disk answers, never the caller nor the questions about other paths. (The pool lives as long as the process:
// a thread held by such a disk ends with it.)
QVector<bool> FoldersAnswer(const QStringList& paths, int bound_ms) {
  struct Answers {
    std::mutex mutex;
    std::condition_variable answered;
    QVector<bool> done;
  };
  static WorkerPool* askers = new WorkerPool("chooser-folder", 8);
  auto answers = std::make_shared<Answers>();
  answers->done.fill(false, paths.size());
  for (int i = 0; i < paths.size(); ++i) {
    askers->Post([answers, i, path = QFile::encodeName(paths.at(i))] {
      struct stat st {};
      ::stat(path.constData(), &st);
      std::lock_guard<std::mutex> lock(answers->mutex);
      answers->done[i] = true;
      answers->answered.notify_all();
    });
  }
  std::unique_lock<std::mutex> lock(answers->mutex);
  answers->answered.wait_for(lock, std::chrono::milliseconds(bound_ms),
                             [&answers] { return !answers->done.contains(false); });
  return answers->done;
}

// Where a chooser asked to start at `dir` starts when that does not answer: the home folder, where a proposed
// file keeps its name.
QString HomeInstead(const QString& dir) {
  const QString name = dir.mid(dir.lastIndexOf(QLatin1Char('/')) + 1);
  const bool file = !dir.isEmpty() && dir.contains(QLatin1Char('/')) && name.contains(QLatin1Char('.'));
  return file ? QDir::homePath() + QLatin1Char('/') + name : QDir::homePath();
}

// A chooser as QFileDialog's static functions make it, made without waiting on a folder that does not answer:
// one whose start folder does not answer starts in the home folder; when a folder Qt remembers does not
// answer, it is made without that memory (as a new chooser is) and, when it closes, leaves the folder it ended
// in as what Qt remembers.
QFileDialog* MakeChooser(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
  // Without a start folder Qt starts in the remembered folder, else in the working folder.
  QStringList paths{dir.isEmpty() ? QDir::currentPath() : dir};
  {
    const QSettings memory(QSettings::UserScope, QStringLiteral("QtProject"));
    paths << g_last_chooser_folder << memory.value(QStringLiteral("FileDialog/lastVisited")).toUrl().toLocalFile();
    for (const QString& place : memory.value(QStringLiteral("FileDialog/shortcuts")).toStringList())
      paths << QUrl(place).toLocalFile();
  }
  for (int i = paths.size() - 1; i > 0; --i)
    if (paths.at(i).isEmpty()) paths.removeAt(i);
  const QVector<bool> answered = FoldersAnswer(paths, DialogPrompts::kFolderAnswerMs);
  const QString start = answered.at(0) ? dir : HomeInstead(dir);
  if (!answered.contains(false)) return new QFileDialog(parent, caption, start, filter);
  QTemporaryDir no_memory;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, no_memory.path());
  auto* dialog = new QFileDialog(parent, caption, start, filter);
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
  return dialog;
}

// Runs the chooser; its choice (empty when cancelled or when its parent went meanwhile).
QStringList RunChooser(QFileDialog* made) {
  QPointer<QFileDialog> dialog(made);
  const bool accepted = dialog->exec() == QDialog::Accepted;
  if (!dialog) return QStringList();
  g_last_chooser_folder = dialog->directory().absolutePath();
  const QStringList chosen = accepted ? dialog->selectedFiles() : QStringList();
  delete dialog;
  return chosen;
}
}  // namespace

QString DialogPrompts::StartFolder(const QString& dir) {
  const QString start = dir.isEmpty() ? QDir::currentPath() : dir;
  return FoldersAnswer({start}, kFolderAnswerMs).at(0) ? start : HomeInstead(dir);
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
  QFileDialog* dialog = MakeChooser(parent, caption, dir, filter);
  dialog->setFileMode(QFileDialog::ExistingFile);
  return RunChooser(dialog).value(0);
}

QStringList DialogPrompts::OpenFileNames(QWidget* parent, const QString& caption, const QString& dir,
                                         const QString& filter) {
  QFileDialog* dialog = MakeChooser(parent, caption, dir, filter);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  return RunChooser(dialog);
}

QString DialogPrompts::SaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                    const QString& filter) {
  QFileDialog* dialog = MakeChooser(parent, caption, dir, filter);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  return RunChooser(dialog).value(0);
}

QString DialogPrompts::ExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) {
  QFileDialog* dialog = MakeChooser(parent, caption, dir, QString());
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  return RunChooser(dialog).value(0);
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
