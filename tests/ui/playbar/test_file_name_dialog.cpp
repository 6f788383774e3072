// The recording's naming window, which reads nothing on the disk itself: the path a typed name stands for, and
// the question before a taken name is chosen, asked of a check that answers later, or never.
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "base/prompts/file_name_dialog.h"
#include "support/prompts/scripted_prompts.h"
#include "support/wait_until.h"

namespace {
const QString kFolder = QStringLiteral("/records/day one");
const QString kProposal = kFolder + QStringLiteral("/2026-01-02 03-04-05.tvk");
}  // namespace

class TestFileNameDialog : public QObject {
  Q_OBJECT

 private:
  // The dialog's Save button after `text` was typed over the proposal.
  static QPushButton* Type(FileNameDialog& dialog, const QString& text) {
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    edit->selectAll();
    QTest::keyClicks(edit, text);
    return dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save);
  }

 private slots:
  void pathOfTheTypedName_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("path");
    QTest::newRow("name") << "take" << kFolder + "/take.tvk";
    QTest::newRow("with ending") << "take.tvk" << kFolder + "/take.tvk";
    QTest::newRow("other ending") << "take.tmp" << kFolder + "/take.tmp.tvk";
    QTest::newRow("blanks around") << "  take  " << kFolder + "/take.tvk";
    QTest::newRow("sub-folder") << "old/take" << kFolder + "/old/take.tvk";
    QTest::newRow("up") << "../take" << "/records/take.tvk";
    QTest::newRow("absolute") << "/elsewhere/take" << "/elsewhere/take.tvk";
    QTest::newRow("home") << "~/take" << QDir::homePath() + "/take.tvk";
    QTest::newRow("empty") << "   " << QString();
  }
  void pathOfTheTypedName() {
    QFETCH(QString, text);
    QFETCH(QString, path);
    QCOMPARE(FileNameDialog::PathOfText(text, kFolder, ".tvk"), path);
  }

  // The proposal's name is offered, its stem selected, and chosen as it is.
  void theProposalIsOffered() {
    FileNameDialog dialog(nullptr, "File Name", kProposal, ".tvk", {});
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    QCOMPARE(edit->text(), QString("2026-01-02 03-04-05.tvk"));
    QCOMPARE(edit->selectedText(), QString("2026-01-02 03-04-05"));
    QCOMPARE(dialog.windowTitle(), QString("File Name"));
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.ChosenPath(), kProposal);
  }

  // A taken name is asked about once the check answers: No keeps the window open for another name, Yes
  // chooses it; a free name is chosen without a question.
  void aTakenNameIsAskedAbout() {
    ScriptedPrompts prompts;
    QStringList asked;
    std::function<void(bool)> answer;
    FileNameDialog dialog(nullptr, "File Name", kProposal, ".tvk",
                          [&](const QString& path, std::function<void(bool)> a) {
                            asked << path;
                            answer = std::move(a);
                          });
    dialog.show();
    QPushButton* save = Type(dialog, "take");
    save->click();
    QCOMPARE(asked, QStringList{kFolder + "/take.tvk"});
    QVERIFY(!save->isEnabled());  // while the check is out
    prompts.button = QMessageBox::No;
    answer(true);
    QCOMPARE(prompts.Boxes().size(), 1);
    QCOMPARE(prompts.Boxes().first().text, kFolder + "/take.tvk already exists.\nDo you want to replace it?");
    QVERIFY(dialog.isVisible());
    QVERIFY(save->isEnabled());
    QVERIFY(dialog.ChosenPath().isEmpty());

    save->click();
    prompts.button = QMessageBox::Yes;
    answer(true);
    QCOMPARE(prompts.Boxes().size(), 2);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.ChosenPath(), kFolder + "/take.tvk");

    FileNameDialog free_name(nullptr, "File Name", kProposal, ".tvk",
                             [&](const QString&, std::function<void(bool)> a) { answer = std::move(a); });
    free_name.show();
    Type(free_name, "other")->click();
    answer(false);
    QCOMPARE(free_name.result(), int(QDialog::Accepted));
    QCOMPARE(free_name.ChosenPath(), kFolder + "/other.tvk");
    QCOMPARE(prompts.Boxes().size(), 2);
  }

  // A check that does not answer (the disk stalls) holds the choice only a moment: the name is chosen without
  // the question, and a late answer changes nothing. A name typed meanwhile forgets the check.
  void aCheckThatDoesNotAnswerHoldsTheChoiceAMoment() {
    ScriptedPrompts prompts;
    std::function<void(bool)> late;
    FileNameDialog dialog(nullptr, "File Name", kProposal, ".tvk",
                          [&](const QString&, std::function<void(bool)> a) { late = std::move(a); });
    dialog.show();
    QPushButton* save = Type(dialog, "first");
    save->click();
    QVERIFY(!save->isEnabled());
    Type(dialog, "second");  // the check of "first" is forgotten
    QVERIFY(save->isEnabled());
    late(true);
    QVERIFY(prompts.Boxes().isEmpty());
    QVERIFY(dialog.isVisible());

    save->click();
    TVK_WAIT_VERIFY(dialog.result() == QDialog::Accepted);
    QCOMPARE(dialog.ChosenPath(), kFolder + "/second.tvk");
    late(true);
    QVERIFY(prompts.Boxes().isEmpty());
    QCOMPARE(dialog.ChosenPath(), kFolder + "/second.tvk");
  }
};

QTEST_MAIN(TestFileNameDialog)
#include "test_file_name_dialog.moc"
