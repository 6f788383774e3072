#pragma once
// The window that names a file to be written into a folder whose disk may not answer (the record folder): a
// plain line edit with the proposed name and the folder it goes into. It reads nothing on the disk on its own
// thread, so typing never waits for the disk; whether a chosen name is taken is asked elsewhere (see
// UserPrompts::FileNameOffDisk).
#include <QDialog>
#include <QString>

#include "user_prompts.h"

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QTimer;

class FileNameDialog : public QDialog {
  Q_OBJECT
 public:
  // How long the choice waits for the answer whether the name is taken before it goes on without asking.
  static constexpr int kTakenAnswerMs = 500;

  FileNameDialog(QWidget* parent, const QString& caption, const QString& proposal, const QString& suffix,
                 PathExistsCheck exists);

  // The path the dialog was accepted with (empty until then).
  QString ChosenPath() const { return chosen_; }
  // The path the text typed names: a name without a folder lies in the proposal's folder, "~" is the home
  // folder, and a name without `suffix` gets it. Empty for an empty text. Reads nothing on the disk.
  static QString PathOfText(const QString& text, const QString& folder, const QString& suffix);

 private:
  void SaveClicked();
  void TakenAnswered(int ask, bool exists);
  void Choose(const QString& path);
  void SetWaiting(bool waiting);

  const QString folder_;
  const QString suffix_;
  const PathExistsCheck exists_;
  QLineEdit* edit_ = nullptr;
  QLabel* note_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
  QTimer* answer_bound_ = nullptr;
  bool waiting_ = false;   // a check of the name is asked and not answered
  int ask_ = 0;            // the check asked last; answers of earlier ones are dropped
  QString asked_path_;     // the path it is about
  QString chosen_;
};
