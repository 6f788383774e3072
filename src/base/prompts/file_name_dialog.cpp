#include "file_name_dialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// The folder part of `path` and its name, split by text alone.
QString FolderOf(const QString& path) {
  const int slash = path.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? QString() : (slash == 0 ? QStringLiteral("/") : path.left(slash));
}
QString NameOf(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }
}  // namespace

FileNameDialog::FileNameDialog(QWidget* parent, const QString& caption, const QString& proposal,
                               const QString& suffix, PathExistsCheck exists)
    : QDialog(parent), folder_(FolderOf(proposal)), suffix_(suffix), exists_(std::move(exists)) {
  const QString name = NameOf(proposal);
  setWindowTitle(caption);
  setObjectName(QStringLiteral("file_name_dialog"));

  auto* form = new QFormLayout;
  auto* folder_label = new QLabel(QDir::toNativeSeparators(folder_), this);
  folder_label->setObjectName(QStringLiteral("folderLabel"));
  folder_label->setTextFormat(Qt::PlainText);  // a folder name is shown as the characters it holds
  folder_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  form->addRow(QStringLiteral("Folder:"), folder_label);
  edit_ = new QLineEdit(name, this);
  edit_->setObjectName(QStringLiteral("fileNameEdit"));
  edit_->setMinimumWidth(420);
  form->addRow(QStringLiteral("File name:"), edit_);
  if (!suffix_.isEmpty()) {
    auto* type = new QLabel(QStringLiteral("*") + suffix_, this);
    type->setObjectName(QStringLiteral("fileTypeLabel"));
    type->setTextFormat(Qt::PlainText);
    form->addRow(QStringLiteral("Files of type:"), type);
  }
  note_ = new QLabel(this);
  note_->setObjectName(QStringLiteral("noteLabel"));
  note_->setTextFormat(Qt::PlainText);
  note_->hide();
  buttons_ = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(note_);
  layout->addWidget(buttons_);

  QPushButton* save = buttons_->button(QDialogButtonBox::Save);
  save->setDefault(true);
  save->setEnabled(!name.isEmpty());
  connect(edit_, &QLineEdit::textChanged, this, [this, save](const QString& text) {
    // A new name: a check still asked about the old one is forgotten.
    SetWaiting(false);
    save->setEnabled(!text.trimmed().isEmpty());
  });
  connect(save, &QPushButton::clicked, this, &FileNameDialog::SaveClicked);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

  answer_bound_ = new QTimer(this);
  answer_bound_->setSingleShot(true);
  // The disk does not answer in time: the name is taken as chosen (a file it would replace is never replaced:
  // the caller's write says so).
  connect(answer_bound_, &QTimer::timeout, this, [this] {
    const QString path = asked_path_;
    SetWaiting(false);
    Choose(path);
  });

  // The name without its ending is selected: typing replaces it and keeps the file type.
  edit_->setFocus();
  const int stem = !suffix_.isEmpty() && name.endsWith(suffix_) ? name.size() - suffix_.size() : name.size();
  edit_->setSelection(0, stem);
}

QString FileNameDialog::PathOfText(const QString& text, const QString& folder, const QString& suffix) {
  QString typed = text.trimmed();
  if (typed.isEmpty()) return QString();
  if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/")))
    typed = QDir::homePath() + typed.mid(1);
  QString path = typed.startsWith(QLatin1Char('/')) ? typed : folder + QLatin1Char('/') + typed;
  path = QDir::cleanPath(path);
  if (!suffix.isEmpty() && !path.endsWith(suffix)) path += suffix;
  return path;
}

void FileNameDialog::SaveClicked() {
  const QString path = PathOfText(edit_->text(), folder_, suffix_);
  if (path.isEmpty()) return;
  if (!exists_) {
    Choose(path);
    return;
  }
  // Whether the name is taken is asked where the disk may be waited for; the window goes on meanwhile.
  const int ask = ++ask_;
  asked_path_ = path;
  SetWaiting(true);
  QPointer<FileNameDialog> self(this);
  exists_(path, [self, ask](bool exists) {
    if (self) self->TakenAnswered(ask, exists);
  });
}

void FileNameDialog::TakenAnswered(int ask, bool exists) {
  if (!waiting_ || ask != ask_) return;  // a later name, or chosen already without the answer
  const QString path = asked_path_;
  SetWaiting(false);
  if (!exists) {
    Choose(path);
    return;
  }
  const QMessageBox::StandardButton answer = UserPrompts::Current()->Message(
      this, QMessageBox::Warning, windowTitle(),
      QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(QDir::toNativeSeparators(path)),
      QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (answer == QMessageBox::Yes) Choose(path);
}

void FileNameDialog::Choose(const QString& path) {
  if (path.isEmpty()) return;
  chosen_ = path;
  accept();
}

void FileNameDialog::SetWaiting(bool waiting) {
  if (waiting) {
    waiting_ = true;
    note_->setText(QStringLiteral("Looking whether \"%1\" exists...").arg(QDir::toNativeSeparators(asked_path_)));
    note_->show();
    buttons_->button(QDialogButtonBox::Save)->setEnabled(false);
    answer_bound_->start(kTakenAnswerMs);
    return;
  }
  if (!waiting_) return;
  waiting_ = false;
  answer_bound_->stop();
  ++ask_;
  note_->hide();
  buttons_->button(QDialogButtonBox::Save)->setEnabled(!edit_->text().trimmed().isEmpty());
}
