/*
 * Tests the password dialog in its Login and Change modes against a password file in a working
 * folder of each test's own. Each test builds a ModalScript before calling exec(), because exec()
 * blocks; each step then takes the next modal window inside the dialog's loop, may record how it
 * looks, fills the entries and answers. The exec() results the cases expect are 1 when accepted, 2
 * when cancelled and 3 when refused. Stored hashes are compared byte for byte to show what the
 * file holds afterwards.
 */
#include "tests/fixtures/DataFolderTest.h"
#include "tests/fixtures/ModalScript.h"

#include "config/PasswordStore.h"
#include "config/TPswdDlg.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QStyle>
#include <QTest>

namespace {

// Runs each test in a working folder of its own with a data/ folder, as the
// program runs in its working directory.
class TPswdDlgTest : public DataFolderTest
{
protected:
    // The base class prepares the working folder first; owner is then shown so that Change-mode
    // dialogs get a visible parent.
    void SetUp() override
    {
        DataFolderTest::SetUp();
        owner.show();
    }

    void writeFile(const QByteArray &bytes)
    {
        // ASSERT_TRUE in this void helper returns only from the helper, so the calling test goes
        // on after a failed write.
        ASSERT_TRUE(work.writeFile(QLatin1String(passwordFilePath), bytes));
    }

    QByteArray fileBytes() const { return work.readFile(QLatin1String(passwordFilePath)); }

    // These are the exact bytes the file holds for a password, used both to seed the file and to
    // prove it unchanged.
    static QByteArray stored(const QString &password)
    {
        return formatPasswordHash(PasswordHash(password)).toLatin1();
    }

    QWidget owner;
};

enum Answer { PressOk, PressCancel, PressEnter, PressEscape, CloseWindow };

// Enter and Escape go to Edit1; the login cases show that Enter acts as OK and Escape as Cancel.
void answer(TPswdDlg *dialog, Answer how)
{
    switch (how) {
    case PressOk:
        dialog->BitBtnOk->click();
        break;
    case PressCancel:
        dialog->BitBtnCancel->click();
        break;
    case PressEnter:
        QTest::keyClick(dialog->Edit1, Qt::Key_Return);
        break;
    case PressEscape:
        QTest::keyClick(dialog->Edit1, Qt::Key_Escape);
        break;
    case CloseWindow:
        dialog->close();
        break;
    }
}

// Hands the next password dialog to look as it stands, then answers it.
ModalScript::Step lookAndAnswer(Answer how, std::function<void(TPswdDlg *)> look)
{
    // The first lambda lets a step take only a TPswdDlg, so a message box cannot consume it. The
    // second copies how and look by value, because the step outlives this call. It runs look
    // before answering.
    return {[](QWidget *w) { return qobject_cast<TPswdDlg *>(w) != nullptr; },
            [=](QWidget *w) {
                auto *dialog = qobject_cast<TPswdDlg *>(w);
                look(dialog);
                answer(dialog, how);
            }};
}

// Fills the entries of the next password dialog and answers it.
ModalScript::Step fillAndAnswer(const QString &first, const QString &second, Answer how,
                                std::function<void(TPswdDlg *)> look = {})
{
    // look runs before the entries are filled, so it sees them as the dialog opened.
    return lookAndAnswer(how, [=](TPswdDlg *dialog) {
        if (look)
            look(dialog);
        dialog->Edit1->setText(first);
        dialog->Edit2->setText(second);
    });
}

TEST_F(TPswdDlgTest, LoginWithoutFileCreatesItAndTakesTheEmptyPassword)
{
    QString caption;
    bool secondShown = true;
    QString firstTitle;
    QChar echo;
    QByteArray fileAtShow;
    ModalScript script({fillAndAnswer({}, {}, PressOk, [&](TPswdDlg *d) {
        caption = d->windowTitle();
        secondShown = d->GroupBox2->isVisible();
        firstTitle = d->GroupBox1->title();
        echo = QChar(
            d->Edit1->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, d->Edit1));
        // The file is read while the dialog is up, which shows that Login has already created it
        // before any button is pressed.
        fileAtShow = fileBytes();
    })});
    TPswdDlg dialog(TPswdDlg::Mode::Login);
    EXPECT_EQ(dialog.exec(), 1);
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(caption, QStringLiteral("Autoryzacja"));
    EXPECT_EQ(firstTitle, QStringLiteral("Wpisz hasło"));
    EXPECT_FALSE(secondShown);
    EXPECT_EQ(echo, QChar(u'*'));
    EXPECT_EQ(dialog.Edit1->echoMode(), QLineEdit::Password);
    EXPECT_EQ(fileAtShow, QByteArray("00000000"));
}

TEST_F(TPswdDlgTest, LoginResults)
{
    struct Case
    {
        const char *name;
        QString storedPassword;
        QString typed;
        Answer how;
        int result;
    };
    // Login compares hashes, so "bB" passes where "ab" is stored. Cancel, Escape and closing the
    // title bar all give 2, even with a wrong password typed.
    const Case cases[] = {
        {"right", "abc", "abc", PressOk, 1},
        {"wrong", "abc", "abd", PressOk, 3},
        {"wrong with Enter", "abc", "abd", PressEnter, 3},
        {"empty when a password is set", "abc", "", PressOk, 3},
        {"letter case counts", "abc", "ABC", PressOk, 3},
        {"another text with the same hash", "ab", "bB", PressOk, 1},
        {"right with Enter", QStringLiteral("zażółć"), QStringLiteral("zażółć"), PressEnter, 1},
        {"cancel", "abc", "abc", PressCancel, 2},
        {"escape", "abc", "abc", PressEscape, 2},
        {"title bar", "abc", "abd", CloseWindow, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The file is rewritten for each case, so no case sees what an earlier one left.
        writeFile(stored(c.storedPassword));
        ModalScript script({fillAndAnswer(c.typed, {}, c.how)});
        TPswdDlg dialog(TPswdDlg::Mode::Login);
        EXPECT_EQ(dialog.exec(), c.result);
        EXPECT_TRUE(script.finished());
        // Login never rewrites the file, whether the password is right or wrong.
        EXPECT_EQ(fileBytes(), stored(c.storedPassword));
    }
}

TEST_F(TPswdDlgTest, LoginRefusedWhenTheFileCannotBeRead)
{
    // A directory in the file's place cannot be read, by root neither.
    ASSERT_TRUE(QDir().mkdir(passwordFilePath));
    // The empty password is refused here too, unlike the missing-file case where it logs in.
    for (const QString &password : {QString(), QStringLiteral("abc")}) {
        TPswdDlg dialog(TPswdDlg::Mode::Login);
        ModalScript script({fillAndAnswer(password, QString(), PressOk)});
        EXPECT_EQ(dialog.exec(), 3) << qPrintable(password);
        EXPECT_TRUE(script.finished());
    }
    EXPECT_TRUE(QFileInfo(passwordFilePath).isDir());
}

TEST_F(TPswdDlgTest, ChangeWithDifferingEntriesStaysOpen)
{
    writeFile(stored("abc"));
    SeenMessage seen;
    bool stillOpen = false;
    QString firstAfter, secondAfter;
    // Three steps run in order: the entries differ only in letter case and OK is pressed, the
    // error box is closed with its left button, and then the still-open dialog is inspected and
    // cancelled.
    ModalScript script({
        fillAndAnswer(QStringLiteral("Nowe"), QStringLiteral("nowe"), PressOk),
        answerMessage("BitBtnLeft", &seen),
        lookAndAnswer(PressCancel,
                      [&](TPswdDlg *dialog) {
                          stillOpen = dialog->isVisible();
                          firstAfter = dialog->Edit1->text();
                          secondAfter = dialog->Edit2->text();
                      }),
    });
    TPswdDlg dialog(TPswdDlg::Mode::Change, &owner);
    // The result is 2, from the final Cancel; the refused OK did not end exec().
    EXPECT_EQ(dialog.exec(), 2);
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(seen.caption, QStringLiteral("Błąd"));
    EXPECT_EQ(seen.text, QStringLiteral("Błędne hasło"));
    EXPECT_EQ(seen.leftButton, QStringLiteral("Zamknij"));
    EXPECT_FALSE(seen.rightButtonShown);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(firstAfter, QStringLiteral("Nowe"));
    EXPECT_EQ(secondAfter, QStringLiteral("nowe"));
    EXPECT_EQ(fileBytes(), stored("abc"));
}

TEST_F(TPswdDlgTest, ChangeStoresTheNewHash)
{
    // The empty string also goes through as a new password, and its hash is what gets stored.
    for (const QString &password : {QStringLiteral("Nowe hasło"), QString()}) {
        SCOPED_TRACE(password.toStdString());
        writeFile(stored("abc"));
        QString caption, secondTitle;
        bool secondShown = false;
        int changeHeight = 0;
        ModalScript script({fillAndAnswer(password, password, PressOk, [&](TPswdDlg *d) {
            caption = d->windowTitle();
            secondShown = d->GroupBox2->isVisible();
            secondTitle = d->GroupBox2->title();
            // The height is taken while the Change dialog is on screen, for the comparison with
            // Login below.
            changeHeight = d->height();
        })});
        TPswdDlg dialog(TPswdDlg::Mode::Change, &owner);
        EXPECT_EQ(dialog.exec(), 1);
        EXPECT_TRUE(script.finished());
        EXPECT_EQ(caption, QStringLiteral("Zmiana hasła"));
        EXPECT_TRUE(secondShown);
        EXPECT_EQ(secondTitle, QStringLiteral("Wpisz ponownie"));
        EXPECT_EQ(fileBytes(), stored(password));

        // The login form leaves out the second entry and is shorter.
        TPswdDlg login(TPswdDlg::Mode::Login);
        // The dialog is shown so that it has its laid-out height before it is compared.
        login.show();
        EXPECT_LT(login.height(), changeHeight);
    }
}

// A password file that cannot be written must not end in a reported change:
// the operator is told and the dialog stays open until cancelled.
void expectUnwritableChangeRefused(QWidget *owner)
{
    SeenMessage seen;
    bool stillOpen = false;
    ModalScript script({
        fillAndAnswer(QStringLiteral("Nowe"), QStringLiteral("Nowe"), PressOk),
        answerMessage("BitBtnLeft", &seen),
        lookAndAnswer(PressCancel, [&](TPswdDlg *dialog) { stillOpen = dialog->isVisible(); }),
    });
    TPswdDlg dialog(TPswdDlg::Mode::Change, owner);
    EXPECT_EQ(dialog.exec(), 2);
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(seen.caption, QStringLiteral("Błąd"));
    EXPECT_EQ(seen.text, QStringLiteral("Brak dostępu"));
    EXPECT_EQ(seen.leftButton, QStringLiteral("Zamknij"));
    EXPECT_TRUE(stillOpen);
}

TEST_F(TPswdDlgTest, ChangeRefusedWhenTheFileIsADirectory)
{
    ASSERT_TRUE(QDir().mkdir(passwordFilePath));
    expectUnwritableChangeRefused(&owner);
    EXPECT_TRUE(QFileInfo(passwordFilePath).isDir());
}

TEST_F(TPswdDlgTest, ChangeRefusedWhenTheFileIsReadOnly)
{
    // Root can write a file regardless of its permissions, so this case would not fail the write.
    if (WorkDir::runningAsRoot())
        GTEST_SKIP() << "root writes files whatever their permissions";
    writeFile(stored("abc"));
    ASSERT_TRUE(work.makeReadOnly(QLatin1String(passwordFilePath)));
    expectUnwritableChangeRefused(&owner);
    // The read-only file still holds the old hash after the refused change.
    EXPECT_EQ(fileBytes(), stored("abc"));
}

} // namespace
