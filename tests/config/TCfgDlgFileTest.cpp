// The configuration dialog and its file: loading, saving, closing with and
// without changes, files out of reach.

#include "tests/config/TCfgDlgFixture.h"

// Groups the file tests under their own name and adds nothing to TCfgDlgTest, so each test still
// gets a fresh working folder with data/ and a shown 800x600 owner at (100, 100).
class TCfgDlgFileTest : public TCfgDlgTest
{ };

// Checks how the dialog looks right after open(): its title, a fixed size, its position centred
// over the owner, and the same headers and column split in both lists.
TEST_F(TCfgDlgFileTest, ShowsTheDialogWithItsColumnsOverItsOwner)
{
    writeConfig(threeClients);
    auto dialog = open();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Konfiguracja"));
    EXPECT_EQ(dialog->size(), QSize(474, 410));
    // Centring may be off by a pixel of rounding on each axis, so a Manhattan distance of up to 2
    // between the two centres is accepted.
    const QPoint offCentre = dialog->geometry().center() - owner.geometry().center();
    EXPECT_LE(offCentre.manhattanLength(), 2);
    EXPECT_TRUE(dialog->CheckBoxAuto->font().bold());

    for (QTreeWidget *list : {dialog->ListViewDbase, dialog->ListViewAuthor}) {
        SCOPED_TRACE(list->objectName().toStdString());
        EXPECT_EQ(list->headerItem()->text(0), QStringLiteral(" IP"));
        EXPECT_EQ(list->headerItem()->text(1), QStringLiteral(" Nazwa"));
        const int width = list->viewport()->width();
        // The split is computed with the same integer division the test expects, so rounding
        // matches: a 400-pixel viewport gives 220 and 180.
        EXPECT_EQ(list->columnWidth(0), 55 * width / 100);
        EXPECT_EQ(list->columnWidth(1), 45 * width / 100);
        // A valid CheckStateRole value means the row was given a check box, checked or not; a row
        // without one returns an invalid QVariant.
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            EXPECT_TRUE(list->topLevelItem(i)->data(0, Qt::CheckStateRole).isValid());
    }

    // Only the authorized list's IP can be edited in place, and never a name.
    const auto editorOpens = [](QTreeWidget *list, int column) {
        // F2 opens an in-place editor only where the item and column allow it, so the widget found
        // at that index tells whether editing started. Escape then dismisses the editor, so the
        // next probe starts from a list with no open editor.
        QTreeWidgetItem *item = list->topLevelItem(0);
        list->setCurrentItem(item, column);
        QTest::keyClick(list, Qt::Key_F2);
        QWidget *editor = list->indexWidget(list->indexFromItem(item, column));
        if (editor)
            QTest::keyClick(editor, Qt::Key_Escape);
        return editor != nullptr;
    };
    EXPECT_FALSE(editorOpens(dialog->ListViewDbase, 0));
    EXPECT_FALSE(editorOpens(dialog->ListViewDbase, 1));
    EXPECT_TRUE(editorOpens(dialog->ListViewAuthor, 0));
    EXPECT_FALSE(editorOpens(dialog->ListViewAuthor, 1));
}

TEST_F(TCfgDlgFileTest, LoadsTheClientsOfTheFile)
{
    // answers are the operator's replies to messages shown while the file loads, and messages are
    // the texts expected. dbase and author are the resulting rows in the "IP|name" form, with "|x"
    // marking a checked row.
    struct Case
    {
        const char *name;
        QByteArray file;
        std::initializer_list<bool> answers;
        QStringList dbase;
        QStringList author;
        bool autostart;
        QStringList messages;
    };
    const Case cases[] = {
        {"tabs and flags",
         "Auto\r\n10.0.0.2\tB\t1\r\n10.0.0.1\tA\t0\r\n",
         {},
         {"10.0.0.1|A", "10.0.0.2|B"},
         {"10.0.0.2|B"},
         true,
         {}},
        {"tilde separators",
         "Manual\n10.0.0.7~Lab~1\n",
         {},
         {"10.0.0.7|Lab"},
         {"10.0.0.7|Lab"},
         false,
         {}},
        {"first line is only the mode",
         "10.0.0.1\tA\t1\r\n10.0.0.2\tB\t0\r\n",
         {},
         {"10.0.0.2|B"},
         {},
         false,
         {}},
        {"line without a second separator skipped",
         "Manual\r\n10.0.0.1\tA\r\n10.0.0.2\tB\t\r\n",
         {},
         {"10.0.0.2|B"},
         {},
         false,
         {}},
        {"repeated address with its name only checks the row",
         "Manual\r\n10.0.0.1\tA\t0\r\n10.0.0.1\tA\t0\r\n",
         {},
         {"10.0.0.1|A|x"},
         {},
         false,
         {}},
        {"repeated address renamed after OK",
         "Manual\r\n10.0.0.1\tA\t0\r\n10.0.0.1\tB\t0\r\n",
         {true},
         {"10.0.0.1|B"},
         {},
         false,
         {askOverwrite}},
        {"repeated address kept after Anuluj",
         "Manual\r\n10.0.0.1\tA\t0\r\n10.0.0.1\tB\t0\r\n",
         {false},
         {"10.0.0.1|A"},
         {},
         false,
         {askOverwrite}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Messages is created before open() because the overwrite question for a repeated address
        // is asked while the file loads.
        writeConfig(c.file);
        Messages messages(c.answers);
        auto dialog = open();
        EXPECT_EQ(messages.texts(), c.messages);
        EXPECT_EQ(rows(dialog->ListViewDbase), c.dbase);
        EXPECT_EQ(rows(dialog->ListViewAuthor), c.author);
        EXPECT_EQ(dialog->CheckBoxAuto->isChecked(), c.autostart);
        EXPECT_EQ(dialog->autostartAsRead(), c.autostart);
        // Loading, even one that renamed a row after a question, leaves the dialog counted as
        // saved and the IP field empty.
        EXPECT_TRUE(dialog->saved());
        EXPECT_TRUE(dialog->EditIP->text().isEmpty());
        // QDialog::done is named explicitly, so any done override in TCfgDlg is bypassed and the
        // next case starts without a close question. The code 2 differs from Accepted and
        // Rejected.
        dialog->QDialog::done(2);
    }
}

// No writeConfig here: data/ exists but holds no file. open() must create the file with the Manual
// mode and one unauthorized localhost client, and show no message.
TEST_F(TCfgDlgFileTest, MissingFileIsCreatedWithTheDefaultClient)
{
    Messages messages;
    auto dialog = open();
    EXPECT_TRUE(messages.seen.isEmpty());
    EXPECT_EQ(configBytes(), QByteArray("Manual\r\n127.0.0.1\tlocalhost\t0\r\n"));
    EXPECT_EQ(rows(dialog->ListViewDbase), QStringList {"127.0.0.1|localhost"});
    EXPECT_TRUE(rows(dialog->ListViewAuthor).isEmpty());
    EXPECT_FALSE(dialog->CheckBoxAuto->isChecked());
}

TEST_F(TCfgDlgFileTest, FileOutOfReachLeavesTheListsEmpty)
{
    struct Case
    {
        const char *name;
        // spoil returns false if it could not break the folder, and the ASSERT then stops that
        // case instead of testing an intact file.
        std::function<bool()> spoil;
    };
    // Both hold for root too: no permission bits are involved.
    const Case cases[] = {
        {"missing and the data folder is gone",
         [] { return QDir(QStringLiteral("data")).removeRecursively(); }},
        {"a folder in place of the file", [] { return QDir().mkpath(configPath); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds an empty data/, since the previous case may have removed it or left a
        // folder at configPath.
        QDir(QStringLiteral("data")).removeRecursively();
        ASSERT_TRUE(QDir().mkdir(QStringLiteral("data")));
        ASSERT_TRUE(c.spoil());
        Messages messages;
        auto dialog = open();
        // Exactly one error is shown, with "Zamknij" as its only button, and both lists stay
        // empty.
        ASSERT_EQ(messages.seen.size(), 1);
        EXPECT_EQ(messages.seen[0].caption, QStringLiteral("Błąd"));
        EXPECT_EQ(messages.seen[0].text, errorNoFile);
        EXPECT_EQ(messages.seen[0].leftButton, QStringLiteral("Zamknij"));
        EXPECT_FALSE(messages.seen[0].rightButtonShown);
        EXPECT_EQ(dialog->ListViewDbase->topLevelItemCount(), 0);
        EXPECT_EQ(dialog->ListViewAuthor->topLevelItemCount(), 0);
        EXPECT_FALSE(dialog->CheckBoxAuto->isChecked());
        dialog->QDialog::done(2);
    }
}

TEST_F(TCfgDlgFileTest, ClosingWithoutChangesNeitherAsksNorWrites)
{
    const Close ways[] = {Close::CancelButton, Close::ExitButton, Close::Escape, Close::TitleBar};
    for (Close how : ways) {
        SCOPED_TRACE(int(how));
        writeConfig(threeClients);
        // The file's time is moved three years back, so any rewrite shows as a new modification
        // time. Equal bytes alone would not prove that nothing was written.
        const QDateTime old = QDateTime::currentDateTime().addYears(-3);
        {
            QFile f(configPath);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
        }
        Messages messages;
        // This test runs the dialog under exec() instead of open(), so the close is handled inside
        // the dialog's own loop. The queued lambda runs only once that loop has started.
        TCfgDlg dialog(&owner);
        bool stillOpen = false;
        QTimer::singleShot(0, &dialog, [&] {
            // Selecting and checking rows is no change to the configuration.
            dialog.ListViewDbase->setCurrentItem(dialog.ListViewDbase->topLevelItem(1));
            check(dialog.ListViewDbase, QStringLiteral("10.0.0.1"));
            requestClose(dialog, how);
            stillOpen = dialog.isVisible();
            // If a way of closing left the dialog open, done(2) still ends the loop, so exec()
            // returns and the test fails instead of hanging.
            if (stillOpen)
                dialog.QDialog::done(2);
        });
        dialog.exec();
        EXPECT_FALSE(stillOpen);
        EXPECT_TRUE(messages.seen.isEmpty());
        EXPECT_EQ(configBytes(), threeClients);
        EXPECT_EQ(QFileInfo(configPath).lastModified(), old);
    }
}

TEST_F(TCfgDlgFileTest, ClosingWithChangesAsks)
{
    struct Case
    {
        const char *name;
        // change edits the dialog. answer replies to the single warning, and question is its
        // expected text. closes says whether the dialog hides, and file is the config's content
        // afterwards.
        std::function<void(TCfgDlg &)> change;
        Close how;
        bool answer;
        QString question;
        bool closes;
        QByteArray file;
    };
    const auto toggleAutostart = [](TCfgDlg &d) { d.CheckBoxAuto->click(); };
    const auto addClient = [](TCfgDlg &d) {
        d.EditIP->setText(QStringLiteral("10.0.0.4"));
        d.EditName->setText(QStringLiteral("D"));
        d.SpeedButtonNew->click();
    };
    const QByteArray withAuto = "Auto\r\n10.0.0.3\tC\t0\r\n10.0.0.2\tB\t1\r\n10.0.0.1\tA\t0\r\n";
    const QByteArray withD
        = "Manual\r\n10.0.0.4\tD\t0\r\n10.0.0.3\tC\t0\r\n10.0.0.2\tB\t1\r\n10.0.0.1\tA\t0\r\n";
    // Cancel, Escape and the title bar ask askIgnore and never write. Only Exit asks askSaveOnExit
    // and writes, and only after OK.
    const Case cases[] = {
        {"autostart only, cancel refused", toggleAutostart, Close::CancelButton, false, askIgnore,
         false, threeClients},
        {"autostart only, cancel agreed", toggleAutostart, Close::CancelButton, true, askIgnore,
         true, threeClients},
        {"new client, Escape agreed", addClient, Close::Escape, true, askIgnore, true,
         threeClients},
        {"new client, title bar refused", addClient, Close::TitleBar, false, askIgnore, false,
         threeClients},
        {"autostart only, exit agreed", toggleAutostart, Close::ExitButton, true, askSaveOnExit,
         true, withAuto},
        {"new client, exit agreed", addClient, Close::ExitButton, true, askSaveOnExit, true, withD},
        {"new client, exit refused", addClient, Close::ExitButton, false, askSaveOnExit, false,
         threeClients},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeConfig(threeClients);
        auto dialog = open();
        c.change(*dialog);
        // Messages is created after the change, so only the question raised by the close is
        // counted.
        Messages messages({c.answer});
        requestClose(*dialog, c.how);
        ASSERT_EQ(messages.seen.size(), 1);
        EXPECT_EQ(messages.seen[0].caption, QStringLiteral("Ostrzeżenie"));
        EXPECT_EQ(messages.seen[0].text, c.question);
        EXPECT_EQ(messages.seen[0].leftButton, QStringLiteral("OK"));
        EXPECT_TRUE(messages.seen[0].rightButtonShown);
        EXPECT_EQ(dialog->isVisible(), !c.closes);
        EXPECT_EQ(configBytes(), c.file);
        // An exit request must not stay pending while the dialog remains open.
        EXPECT_FALSE(dialog->exitRequested() && dialog->isVisible());
        if (dialog->isVisible()) {
            // A refused exit leaves no save behind it: Cancel asks to ignore.
            messages.seen.clear();
            messages.expect({true});
            dialog->SpeedButtonCancel->click();
            EXPECT_EQ(messages.texts(), QStringList {askIgnore});
            EXPECT_FALSE(dialog->isVisible());
            EXPECT_EQ(configBytes(), threeClients);
        }
    }
}

// The answer true accepts the save. Cancel afterwards still asks askIgnore about the saved
// autostart change, and the answer false keeps the dialog open.
TEST_F(TCfgDlgFileTest, SavedAutostartChangeStillAsksOnCancel)
{
    writeConfig(threeClients);
    auto dialog = open();
    dialog->CheckBoxAuto->click();
    Messages messages({true, false});
    dialog->SpeedButtonSave->click();
    EXPECT_TRUE(dialog->saved());
    EXPECT_TRUE(configBytes().startsWith("Auto\r\n"));
    dialog->SpeedButtonCancel->click();
    EXPECT_EQ(messages.texts(), (QStringList {askSave, askIgnore}));
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(TCfgDlgFileTest, SaveRefusedWritesNothing)
{
    writeConfig(threeClients);
    auto dialog = open();
    dialog->CheckBoxAuto->click();
    Messages messages({false});
    dialog->SpeedButtonSave->click();
    EXPECT_EQ(messages.texts(), QStringList {askSave});
    EXPECT_EQ(configBytes(), threeClients);
}

// The file lists the clients as 1, 3, 2 and uses a tilde line. After loading they sort to 1, 2, 3,
// and saving writes them bottom-up, always with tabs. The client with an empty IP sorts first, so
// it is written last.
TEST_F(TCfgDlgFileTest, SavingWritesTheRowsBottomUp)
{
    writeConfig("Manual\r\n10.0.0.1\tA\t0\r\n10.0.0.3\tC\t1\r\n10.0.0.2~B~0\r\n");
    auto dialog = open();
    ASSERT_EQ(rows(dialog->ListViewDbase),
              (QStringList {"10.0.0.1|A", "10.0.0.2|B", "10.0.0.3|C"}));
    // A client without an address is accepted and written as it stands.
    dialog->EditName->setText(QStringLiteral("bez adresu"));
    dialog->SpeedButtonNew->click();
    Messages messages({true});
    dialog->SpeedButtonSave->click();
    EXPECT_EQ(messages.texts(), QStringList {askSave});
    EXPECT_TRUE(dialog->saved());
    EXPECT_EQ(configBytes(),
              QByteArray("Manual\r\n10.0.0.3\tC\t1\r\n10.0.0.2\tB\t0\r\n"
                         "10.0.0.1\tA\t0\r\n\tbez adresu\t0\r\n"));
}

// The name's non-ASCII letters must reach the file as single bytes of that code page, not as
// UTF-8. The expected line spells out those bytes.
TEST_F(TCfgDlgFileTest, NamesAreWrittenInWindows1250)
{
    writeConfig("Manual\r\n");
    auto dialog = open();
    dialog->EditIP->setText(QStringLiteral("10.0.0.1"));
    dialog->EditName->setText(QStringLiteral("Pracownia żółta"));
    dialog->SpeedButtonNew->click();
    Messages messages({true});
    dialog->SpeedButtonSave->click();
    EXPECT_EQ(configBytes(), QByteArray("Manual\r\n10.0.0.1\tPracownia \xBF\xF3\xB3ta\t0\r\n"));
}

// A configuration that could not be written must not count as saved: the
// operator's changes stay in the dialog, which stays open on the exit path.
TEST_F(TCfgDlgFileTest, FailedWriteKeepsTheChangesAndTheDialog)
{
    struct Case
    {
        const char *name;
        std::function<bool()> spoil;
        std::function<bool()> mend;
    };
    // Each spoil breaks the write path after the file has loaded, and its mend restores the path
    // so the same dialog can save.
    const Case cases[] = {
        {"a folder in place of the file",
         [] { return QFile::remove(configPath) && QDir().mkdir(configPath); },
         [] { return QDir().rmdir(configPath); }},
        {"the data folder removed", [] { return QDir(QStringLiteral("data")).removeRecursively(); },
         [] { return QDir().mkdir(QStringLiteral("data")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeConfig(threeClients);
        auto dialog = open();
        dialog->EditIP->setText(QStringLiteral("10.0.0.4"));
        dialog->SpeedButtonNew->click();
        ASSERT_TRUE(c.spoil());

        // The first true accepts the save question; the second closes the error that follows it.
        Messages messages({true, true});
        dialog->SpeedButtonSave->click();
        EXPECT_EQ(messages.texts(), (QStringList {askSave, errorNoAccess}));
        EXPECT_EQ(messages.seen.value(1).caption, QStringLiteral("Błąd"));
        EXPECT_FALSE(dialog->saved());

        messages.seen.clear();
        messages.expect({true, true});
        // On the exit path a failed write keeps the dialog open, clears the exit request and keeps
        // all four rows, so nothing the operator entered is lost.
        dialog->SpeedButtonExit->click();
        EXPECT_EQ(messages.texts(), (QStringList {askSaveOnExit, errorNoAccess}));
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(dialog->saved());
        EXPECT_FALSE(dialog->exitRequested());
        EXPECT_EQ(dialog->ListViewDbase->topLevelItemCount(), 4);

        ASSERT_TRUE(c.mend());
        messages.seen.clear();
        messages.expect({true});
        dialog->SpeedButtonExit->click();
        EXPECT_EQ(messages.texts(), QStringList {askSaveOnExit});
        EXPECT_FALSE(dialog->isVisible());
        // Once mended, Exit writes and closes. The new client, added with an IP but no name, sorts
        // last by address, so it is written first with an empty name.
        EXPECT_EQ(configBytes(),
                  QByteArray("Manual\r\n10.0.0.4\t\t0\r\n10.0.0.3\tC\t0\r\n"
                             "10.0.0.2\tB\t1\r\n10.0.0.1\tA\t0\r\n"));
    }
}
