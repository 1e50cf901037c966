/*
 * These tests drive the client configuration dialog TCfgDlg through loading its file, adding,
 * moving, deleting and sorting clients, saving, and closing, as well as its status texts, hints
 * and button glyphs. Each TEST_F runs in a fresh working folder set up by TCfgDlgTest. It writes
 * data/Hollvan.cf with writeConfig, opens the dialog with open() and clicks its controls directly.
 * A Messages object answers each TMsgDlg from a queued list and records what it showed, so a test
 * checks both the questions asked and the rows that result, read through rows(). configBytes()
 * reads the file back to check what was written, or that nothing was.
 */
#include "tests/fixtures/ImageProbe.h"
#include "tests/fixtures/ModalScript.h"
#include "tests/fixtures/Printers.h"
#include "tests/fixtures/WorkDir.h"

#include "config/TCfgDlg.h"
#include "ui/Glyphs.h"
#include "ui/TMsgDlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <ostream>

namespace {

// The path is relative, so it resolves inside the working folder that SetUp enters for each test.
const QString configPath = QStringLiteral("data/Hollvan.cf");

// Each text is compared character for character with the text of the message shown, its line break
// included.
const QString askOverwrite
    = QStringLiteral("Ten adres IP już istnieje, dane zostaną nadpisane\nJesteś pewien?");
const QString askIgnore = QStringLiteral("Zmiany zostaną zignorowane\nJestes pewien?");
const QString askSaveOnExit = QStringLiteral("Zmiany zostaną zapisane\nJestes pewien?");
const QString askSave = QStringLiteral("Konfiguracja zostanie zapisana\nJestes pewien?");
const QString askOut = QStringLiteral("Wybrane adresy IP zostaną usunięte z bazy\nJestes pewien?");
const QString askFrom = QStringLiteral("Wybrane adresy IP utracą autoryzację\nJestes pewien?");
const QString errorNoFile = QStringLiteral("Brak dostępu do pliku konfiguracyjnego");
const QString errorNoAccess = QStringLiteral("Brak dostępu");
const QString errorNotFound = QStringLiteral("Adres IP nie znaleziony");

// Answers every message dialog that appears while it lives, as an operator
// would: on the dialog's show it queues a call that finds the active modal
// window inside the dialog's loop and presses a button. The answers are taken
// in order (true: the left button, "OK" or "Zamknij"; false: "Anuluj"); once
// they run out an unexpected question is refused, so a test never hangs on it
// and sees it in the list of messages (a ModalScript would wait on it instead).
class Messages : public QObject
{
public:
    // The filter is installed on the whole application, so it sees the Show of a TMsgDlg wherever
    // that dialog is parented.
    explicit Messages(std::initializer_list<bool> answers = {})
        : m_answers(answers)
    {
        qApp->installEventFilter(this);
    }
    // Removing the filter here ties the answering to this object's scope: a message shown after it
    // is destroyed gets no answer from it.
    ~Messages() override { qApp->removeEventFilter(this); }

    // Appends, so answers still left over from earlier keep their place at the front.
    void expect(std::initializer_list<bool> answers) { m_answers.append(answers); }

    QStringList texts() const
    {
        QStringList result;
        for (const SeenMessage &m : seen)
            result.append(m.text);
        return result;
    }

    QList<SeenMessage> seen;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only a non-spontaneous Show is taken, that is the one sent by show() or exec(), not one
        // sent by the window system.
        if (event->type() == QEvent::Show && !event->spontaneous()) {
            if (auto *dialog = qobject_cast<TMsgDlg *>(watched)) {
                QPointer<TMsgDlg> shown(dialog);
                // A zero timer defers the answer until the message's own event loop is running;
                // the QPointer turns into null if the message is deleted before the call.
                QTimer::singleShot(0, this, [this, shown] { answer(shown); });
            }
        }
        return false;
    }

private:
    void answer(const QPointer<TMsgDlg> &dialog)
    {
        if (!dialog)
            return;
        // Checks that the message is really the modal window that blocks input.
        EXPECT_EQ(QApplication::activeModalWidget(), dialog.data());
        seen.append(seenMessage(dialog));
        // With answers {true}, a second question takes false: it presses the right button
        // ("Anuluj") if that button shows, and the left one if only the left exists, so a
        // one-button error is still closed.
        const bool left = m_answers.isEmpty() ? false : m_answers.takeFirst();
        if (left || !dialog->BitBtnRight->isVisible())
            dialog->BitBtnLeft->click();
        else
            dialog->BitBtnRight->click();
    }

    QList<bool> m_answers;
};

// Rows as "IP|name", with "|x" for a checked box, top to bottom.
QStringList rows(const QTreeWidget *list)
{
    QStringList result;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = list->topLevelItem(i);
        QString row = item->text(0) + u'|' + item->text(1);
        if (item->checkState(0) == Qt::Checked)
            row += QStringLiteral("|x");
        result.append(row);
    }
    return result;
}

QTreeWidgetItem *rowOf(const QTreeWidget *list, const QString &ip)
{
    // FindClient gives a negative row for an address that is not listed, and rowOf turns that into
    // nullptr.
    const int row = TCfgDlg::FindClient(list, ip);
    return row < 0 ? nullptr : list->topLevelItem(row);
}

void check(const QTreeWidget *list, const QString &ip)
{
    QTreeWidgetItem *item = rowOf(list, ip);
    // A gtest ASSERT inside a void helper ends only the helper, not the calling test, so check()
    // on a missing address just records a failure.
    ASSERT_NE(item, nullptr) << ip.toStdString();
    item->setCheckState(0, Qt::Checked);
}

// Opens the list's context menu the way a right click does and picks an item.
void contextMenu(TCfgDlg &dialog, QTreeWidget *list, QAction *item)
{
    // The event is sent to the viewport, where the list takes its context menu; the local point
    // and the global point are the same place.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                            list->viewport()->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(list->viewport(), &event);
    // Waits up to 10 s for the popup to show before its action is triggered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.PopupMenuList->isVisible(); }, 10000));
    item->trigger();
    // Closing the popup lets the next call wait for it to become visible again.
    dialog.PopupMenuList->close();
}

// Each test runs in a working folder of its own with a data/ folder, as the
// program runs in its working directory.
class TCfgDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp stops the test before its body runs, so no test works outside
        // its own folder.
        ASSERT_TRUE(m_work.enter());
        ASSERT_TRUE(m_work.makeData());
        // A known, shown owner gives the centring check a fixed centre to compare against.
        owner.setGeometry(100, 100, 800, 600);
        owner.show();
    }

    void writeConfig(const QByteArray &bytes) { ASSERT_TRUE(m_work.writeFile(configPath, bytes)); }

    QByteArray configBytes() const { return m_work.readFile(configPath); }

    // Shows the dialog without a loop of its own, so the test drives it step
    // by step; closing it goes the same way as under exec().
    std::unique_ptr<TCfgDlg> open()
    {
        // The dialog is parented to owner; unique_ptr deletes it at the end of the test even if it
        // is still shown.
        auto dialog = std::make_unique<TCfgDlg>(&owner);
        dialog->show();
        return dialog;
    }

    QWidget owner;

private:
    WorkDir m_work;
};

const QByteArray threeClients = "Manual\r\n10.0.0.3\tC\t0\r\n10.0.0.2\tB\t1\r\n10.0.0.1\tA\t0\r\n";

TEST(CompareClientTexts, OrdersBytesWithOnlyLatinLettersFolded)
{
    struct Case
    {
        const char *name;
        QString first;
        QString second;
    };
    // first comes strictly before second
    const Case cases[] = {
        {"addresses as text", "10.0.0.10", "10.0.0.9"},
        {"longer addresses as text", "192.168.1.100", "192.168.1.20"},
        {"prefix first", "10.0.0.1", "10.0.0.10"},
        {"empty first", "", "0"},
        {"a-z folded to upper case", "abc", "ABD"},
        {"folded letter before an underscore", "a", "_"},
        {"bytes unsigned: Polish letters after ASCII", "z", QStringLiteral("ą")},
        {"Polish letters not folded", QStringLiteral("Ą"), QStringLiteral("ą")},
        {"compared on Windows-1250 bytes", QStringLiteral("ł"), QStringLiteral("ą")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(compareClientTexts(c.first, c.second), 0);
        EXPECT_GT(compareClientTexts(c.second, c.first), 0);
    }
    // Equal after folding gives 0, and two empty strings compare equal.
    EXPECT_EQ(compareClientTexts(QStringLiteral("lab"), QStringLiteral("LAB")), 0);
    EXPECT_EQ(compareClientTexts(QString(), QString()), 0);
}

TEST_F(TCfgDlgTest, ShowsTheDialogWithItsColumnsOverItsOwner)
{
    writeConfig(threeClients);
    auto dialog = open();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Konfiguracja"));
    // A fixed size of 474×410, centred over the owner to within 2 pixels of x and y added
    // together.
    EXPECT_EQ(dialog->size(), QSize(474, 410));
    const QPoint offCentre = dialog->geometry().center() - owner.geometry().center();
    EXPECT_LE(offCentre.manhattanLength(), 2);
    EXPECT_TRUE(dialog->CheckBoxAuto->font().bold());

    for (QTreeWidget *list : {dialog->ListViewDbase, dialog->ListViewAuthor}) {
        SCOPED_TRACE(list->objectName().toStdString());
        EXPECT_EQ(list->headerItem()->text(0), QStringLiteral(" IP"));
        EXPECT_EQ(list->headerItem()->text(1), QStringLiteral(" Nazwa"));
        const int width = list->viewport()->width();
        // Worked: a viewport 401 wide gives 220 and 180; integer division rounds down, so the two
        // columns can leave a pixel unused.
        EXPECT_EQ(list->columnWidth(0), 55 * width / 100);
        EXPECT_EQ(list->columnWidth(1), 45 * width / 100);
        // Every row carries a check state, even unchecked, so its box is drawn.
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            EXPECT_TRUE(list->topLevelItem(i)->data(0, Qt::CheckStateRole).isValid());
    }

    // Only the authorized list's IP can be edited in place, and never a name.
    const auto editorOpens = [](QTreeWidget *list, int column) {
        // F2 opens an editor only for an editable cell; indexWidget then returns it, and Escape
        // closes it without committing.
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

TEST_F(TCfgDlgTest, LoadsTheClientsOfTheFile)
{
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
        writeConfig(c.file);
        // Created before open(), because the overwrite questions come up while the file is
        // loading.
        Messages messages(c.answers);
        auto dialog = open();
        EXPECT_EQ(messages.texts(), c.messages);
        EXPECT_EQ(rows(dialog->ListViewDbase), c.dbase);
        EXPECT_EQ(rows(dialog->ListViewAuthor), c.author);
        EXPECT_EQ(dialog->CheckBoxAuto->isChecked(), c.autostart);
        EXPECT_EQ(dialog->autostartAsRead(), c.autostart);
        EXPECT_TRUE(dialog->saved());
        EXPECT_TRUE(dialog->EditIP->text().isEmpty());
        // The qualified call runs QDialog::done directly, so no override in TCfgDlg gets to ask a
        // question; it closes with result 2.
        dialog->QDialog::done(2);
    }
}

TEST_F(TCfgDlgTest, MissingFileIsCreatedWithTheDefaultClient)
{
    Messages messages;
    auto dialog = open();
    EXPECT_TRUE(messages.seen.isEmpty());
    // A missing file is written with the one default client and no question.
    EXPECT_EQ(configBytes(), QByteArray("Manual\r\n127.0.0.1\tlocalhost\t0\r\n"));
    EXPECT_EQ(rows(dialog->ListViewDbase), QStringList {"127.0.0.1|localhost"});
    EXPECT_TRUE(rows(dialog->ListViewAuthor).isEmpty());
    EXPECT_FALSE(dialog->CheckBoxAuto->isChecked());
}

TEST_F(TCfgDlgTest, FileOutOfReachLeavesTheListsEmpty)
{
    struct Case
    {
        const char *name;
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
        // Each pass rebuilds the data folder, because the first case deletes it.
        QDir(QStringLiteral("data")).removeRecursively();
        ASSERT_TRUE(QDir().mkdir(QStringLiteral("data")));
        ASSERT_TRUE(c.spoil());
        Messages messages;
        auto dialog = open();
        // A single error with a single button: the dialog opens with empty lists instead of
        // failing.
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

enum class Close { CancelButton, ExitButton, Escape, TitleBar };

void requestClose(TCfgDlg &dialog, Close how)
{
    switch (how) {
    case Close::CancelButton:
        dialog.SpeedButtonCancel->click();
        break;
    case Close::ExitButton:
        dialog.SpeedButtonExit->click();
        break;
    case Close::Escape:
        QTest::keyClick(&dialog, Qt::Key_Escape);
        break;
    // close() sends the dialog the same close event that the title bar button does.
    case Close::TitleBar:
        dialog.close();
        break;
    }
}

TEST_F(TCfgDlgTest, ClosingWithoutChangesNeitherAsksNorWrites)
{
    const Close ways[] = {Close::CancelButton, Close::ExitButton, Close::Escape, Close::TitleBar};
    for (Close how : ways) {
        SCOPED_TRACE(int(how));
        writeConfig(threeClients);
        // The time is set three years back, so any rewrite, even of the same bytes, changes it;
        // the block closes the file before the dialog reads it.
        const QDateTime old = QDateTime::currentDateTime().addYears(-3);
        {
            QFile f(configPath);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
        }
        Messages messages;
        // Built on the stack and run with exec(), unlike open(), so the close paths are tested
        // inside the modal loop.
        TCfgDlg dialog(&owner);
        bool stillOpen = false;
        // Queued, so it runs once exec() has started its loop.
        QTimer::singleShot(0, &dialog, [&] {
            // Selecting and checking rows is no change to the configuration.
            dialog.ListViewDbase->setCurrentItem(dialog.ListViewDbase->topLevelItem(1));
            check(dialog.ListViewDbase, QStringLiteral("10.0.0.1"));
            requestClose(dialog, how);
            stillOpen = dialog.isVisible();
            // Forcing done(2) makes exec() return, so a dialog that fails to close shows up as
            // stillOpen instead of hanging the test.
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

TEST_F(TCfgDlgTest, ClosingWithChangesAsks)
{
    struct Case
    {
        const char *name;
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
        // Created after the change, so the single message recorded is the question asked on
        // closing.
        Messages messages({c.answer});
        requestClose(*dialog, c.how);
        ASSERT_EQ(messages.seen.size(), 1);
        EXPECT_EQ(messages.seen[0].caption, QStringLiteral("Ostrzeżenie"));
        EXPECT_EQ(messages.seen[0].text, c.question);
        EXPECT_EQ(messages.seen[0].leftButton, QStringLiteral("OK"));
        EXPECT_TRUE(messages.seen[0].rightButtonShown);
        EXPECT_EQ(dialog->isVisible(), !c.closes);
        EXPECT_EQ(configBytes(), c.file);
        // exitRequested must never be left set while the dialog stays open.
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

TEST_F(TCfgDlgTest, SavedAutostartChangeStillAsksOnCancel)
{
    writeConfig(threeClients);
    auto dialog = open();
    dialog->CheckBoxAuto->click();
    // Save is agreed and writes "Auto"; Cancel's question is refused, so the dialog stays. saved()
    // is true by then, yet Cancel still asks, so its question does not rest on saved() alone.
    Messages messages({true, false});
    dialog->SpeedButtonSave->click();
    EXPECT_TRUE(dialog->saved());
    EXPECT_TRUE(configBytes().startsWith("Auto\r\n"));
    dialog->SpeedButtonCancel->click();
    EXPECT_EQ(messages.texts(), (QStringList {askSave, askIgnore}));
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(TCfgDlgTest, SaveRefusedWritesNothing)
{
    writeConfig(threeClients);
    auto dialog = open();
    dialog->CheckBoxAuto->click();
    Messages messages({false});
    dialog->SpeedButtonSave->click();
    EXPECT_EQ(messages.texts(), QStringList {askSave});
    // A refused save leaves the file's bytes as they were.
    EXPECT_EQ(configBytes(), threeClients);
}

TEST_F(TCfgDlgTest, AddingAnAddressThatIsListed)
{
    struct Case
    {
        const char *name;
        QString newName;
        std::initializer_list<bool> answers;
        QStringList messages;
        QStringList dbase;
        QStringList author;
        bool saved;
    };
    // Names compare case-sensitively, so "stary" counts as a rename; a refused or needless rename
    // keeps saved() true.
    const Case cases[] = {
        {"same name checks the row",
         "Stary",
         {},
         {},
         {"10.0.0.1|Stary|x"},
         {"10.0.0.1|Stary"},
         true},
        {"another name, OK renames in both lists",
         "Nowy",
         {true},
         {askOverwrite},
         {"10.0.0.1|Nowy"},
         {"10.0.0.1|Nowy"},
         false},
        {"another name, Anuluj changes nothing",
         "Nowy",
         {false},
         {askOverwrite},
         {"10.0.0.1|Stary"},
         {"10.0.0.1|Stary"},
         true},
        {"name differing in case only is another name",
         "stary",
         {true},
         {askOverwrite},
         {"10.0.0.1|stary"},
         {"10.0.0.1|stary"},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeConfig("Manual\r\n10.0.0.1\tStary\t1\r\n");
        auto dialog = open();
        dialog->EditIP->setText(QStringLiteral("10.0.0.1"));
        dialog->EditName->setText(c.newName);
        Messages messages(c.answers);
        dialog->SpeedButtonNew->click();
        EXPECT_EQ(messages.texts(), c.messages);
        EXPECT_EQ(rows(dialog->ListViewDbase), c.dbase);
        EXPECT_EQ(rows(dialog->ListViewAuthor), c.author);
        EXPECT_EQ(dialog->saved(), c.saved);
        // The edit fields keep their text after New.
        EXPECT_EQ(dialog->EditIP->text(), QStringLiteral("10.0.0.1"));
        EXPECT_EQ(dialog->EditName->text(), c.newName);
        dialog->QDialog::done(2);
    }
}

TEST_F(TCfgDlgTest, MovingAuthorizedClientsKeepsTheirRows)
{
    // The authorized row is named A while the database row keeps B: the
    // overwrite while loading is refused.
    writeConfig(
        "Manual\r\n10.0.0.1\tB\t0\r\n10.0.0.1\tA\t1\r\n10.0.0.2\tC\t0\r\n10.0.0.3\tD\t0\r\n");
    // The {false} answer is used up by the load question, so the database row keeps B while the
    // authorized row is A.
    Messages messages({false});
    auto dialog = open();
    ASSERT_EQ(rows(dialog->ListViewDbase),
              (QStringList {"10.0.0.1|B", "10.0.0.2|C", "10.0.0.3|D"}));
    ASSERT_EQ(rows(dialog->ListViewAuthor), QStringList {"10.0.0.1|A"});
    check(dialog->ListViewDbase, QStringLiteral("10.0.0.1"));
    check(dialog->ListViewDbase, QStringLiteral("10.0.0.2"));
    dialog->SpeedButtonTo->click();
    EXPECT_EQ(messages.texts(), QStringList {askOverwrite});
    // The move clears the check marks in the database list.
    EXPECT_EQ(rows(dialog->ListViewDbase),
              (QStringList {"10.0.0.1|B", "10.0.0.2|C", "10.0.0.3|D"}));
    EXPECT_EQ(rows(dialog->ListViewAuthor), (QStringList {"10.0.0.1|A", "10.0.0.2|C"}));
    EXPECT_FALSE(dialog->saved());
}

TEST_F(TCfgDlgTest, MovingNothingCheckedIsNoChange)
{
    writeConfig(threeClients);
    Messages messages;
    auto dialog = open();
    dialog->SpeedButtonTo->click();
    EXPECT_TRUE(messages.seen.isEmpty());
    EXPECT_EQ(rows(dialog->ListViewAuthor), QStringList {"10.0.0.2|B"});
    EXPECT_TRUE(dialog->saved());
}

TEST_F(TCfgDlgTest, DeletingFromTheDatabaseRemovesTheAuthorization)
{
    for (bool agreed : {true, false}) {
        SCOPED_TRACE(agreed);
        writeConfig("Manual\r\n10.0.0.1\tA\t1\r\n10.0.0.2\tB\t1\r\n10.0.0.3\tC\t0\r\n");
        auto dialog = open();
        check(dialog->ListViewDbase, QStringLiteral("10.0.0.1"));
        check(dialog->ListViewDbase, QStringLiteral("10.0.0.3"));
        Messages messages({agreed});
        dialog->SpeedButtonOut->click();
        EXPECT_EQ(messages.texts(), QStringList {askOut});
        if (agreed) {
            EXPECT_EQ(rows(dialog->ListViewDbase), QStringList {"10.0.0.2|B"});
            EXPECT_EQ(rows(dialog->ListViewAuthor), QStringList {"10.0.0.2|B"});
        } else {
            EXPECT_EQ(rows(dialog->ListViewDbase),
                      (QStringList {"10.0.0.1|A|x", "10.0.0.2|B", "10.0.0.3|C|x"}));
            EXPECT_EQ(rows(dialog->ListViewAuthor), (QStringList {"10.0.0.1|A", "10.0.0.2|B"}));
        }
        EXPECT_EQ(dialog->saved(), !agreed);
        dialog->QDialog::done(2);
    }
}

TEST_F(TCfgDlgTest, OutAndFromAskEvenWithNothingChecked)
{
    struct Case
    {
        const char *name;
        // A pointer to member lets one loop click either button.
        QToolButton *TCfgDlg::*button;
        QString question;
    };
    const Case cases[] = {
        {"out", &TCfgDlg::SpeedButtonOut, askOut},
        {"from", &TCfgDlg::SpeedButtonFrom, askFrom},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeConfig(threeClients);
        auto dialog = open();
        Messages messages({true});
        ((*dialog).*c.button)->click();
        ASSERT_EQ(messages.seen.size(), 1);
        EXPECT_EQ(messages.seen[0].caption, QStringLiteral("Ostrzeżenie"));
        EXPECT_EQ(messages.seen[0].text, c.question);
        // Agreed with nothing checked, nothing is removed and saved() stays true.
        EXPECT_EQ(rows(dialog->ListViewDbase),
                  (QStringList {"10.0.0.1|A", "10.0.0.2|B", "10.0.0.3|C"}));
        EXPECT_EQ(rows(dialog->ListViewAuthor), QStringList {"10.0.0.2|B"});
        EXPECT_TRUE(dialog->saved());
        dialog->QDialog::done(2);
    }
}

TEST_F(TCfgDlgTest, RemovingAuthorizationOfAnAddressMissingFromTheDatabase)
{
    writeConfig("Manual\r\n10.0.0.1\tA\t1\r\n10.0.0.2\tB\t1\r\n10.0.0.3\tC\t0\r\n");
    auto dialog = open();

    // The operator edits an authorized IP in place; the list puts the row back
    // in order, and the edit is no change to save.
    QTreeWidget *author = dialog->ListViewAuthor;
    author->setCurrentItem(author->topLevelItem(0));
    QTest::keyClick(author, Qt::Key_F2);
    // The in-place editor is a QLineEdit child of the viewport, found after F2 opens it.
    QLineEdit *editor = author->viewport()->findChild<QLineEdit *>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("10.0.0.99"));
    QTest::keyClick(editor, Qt::Key_Return);
    const QStringList edited {"10.0.0.2|B", "10.0.0.99|A"};
    EXPECT_TRUE(QTest::qWaitFor([&] { return rows(author) == edited; }, 10000))
        << rows(author).join(u' ').toStdString();
    // An in-place edit of an address does not count as an unsaved change.
    EXPECT_TRUE(dialog->saved());

    contextMenu(*dialog, author, dialog->PopupMenuSelectAll);
    EXPECT_EQ(rows(author), (QStringList {"10.0.0.2|B|x", "10.0.0.99|A|x"}));
    Messages messages({true, true});
    dialog->SpeedButtonFrom->click();
    EXPECT_EQ(messages.texts(), (QStringList {askFrom, errorNotFound}));
    ASSERT_EQ(messages.seen.size(), 2);
    EXPECT_EQ(messages.seen[1].caption, QStringLiteral("Błąd"));
    EXPECT_FALSE(messages.seen[1].rightButtonShown);
    EXPECT_TRUE(rows(author).isEmpty());
    EXPECT_EQ(rows(dialog->ListViewDbase),
              (QStringList {"10.0.0.1|A", "10.0.0.2|B|x", "10.0.0.3|C"}));
    EXPECT_FALSE(dialog->saved());
}

TEST_F(TCfgDlgTest, EditingAnAuthorizedAddressAwayFromTheDatabaseUnauthorizesOnSave)
{
    writeConfig("Manual\r\n10.0.0.1\tA\t1\r\n");
    auto dialog = open();
    // setText changes the item directly, with no editor.
    dialog->ListViewAuthor->topLevelItem(0)->setText(0, QStringLiteral("10.0.0.9"));
    dialog->CheckBoxAuto->click();
    Messages messages({true});
    dialog->SpeedButtonSave->click();
    EXPECT_EQ(configBytes(), QByteArray("Auto\r\n10.0.0.1\tA\t0\r\n"));
}

TEST_F(TCfgDlgTest, AddressesSortAsText)
{
    writeConfig("Manual\r\n");
    auto dialog = open();
    for (const char *ip : {"192.168.1.20", "10.0.0.9", "192.168.1.100", "10.0.0.10"}) {
        dialog->EditIP->setText(QLatin1String(ip));
        dialog->EditName->setText(QStringLiteral("x"));
        dialog->SpeedButtonNew->click();
    }
    EXPECT_EQ(rows(dialog->ListViewDbase),
              (QStringList {"10.0.0.10|x", "10.0.0.9|x", "192.168.1.100|x", "192.168.1.20|x"}));
    EXPECT_FALSE(dialog->saved());
}

TEST_F(TCfgDlgTest, OrderByNameReachesTheOtherListAtItsNextAddition)
{
    // Ordering by name folds a-z, so "marek" sorts between "Bolek" and "Zenon".
    writeConfig("Manual\r\n10.0.0.1\tZenon\t1\r\n10.0.0.2\tAdam\t1\r\n10.0.0.3\tmarek\t0\r\n");
    auto dialog = open();
    // The captions are given as the menu opens.
    contextMenu(*dialog, dialog->ListViewAuthor, dialog->PopupMenuOrderByName);
    EXPECT_EQ(dialog->PopupMenuSelectAll->text(), QStringLiteral("&Zaznacz wszystkie"));
    EXPECT_EQ(dialog->PopupMenuUnselectAll->text(), QStringLiteral("&Usuń zaznaczenia"));
    EXPECT_EQ(dialog->PopupMenuOrderByIP->text(), QStringLiteral("Uporządkuj wg &IP"));
    EXPECT_EQ(dialog->PopupMenuOrderByName->text(), QStringLiteral("Uporządkuj wg &Nazwy"));
    // contextList records the list that was right-clicked, and sortKey records its key: 1 for
    // name, 0 for IP.
    EXPECT_EQ(dialog->contextList(), dialog->ListViewAuthor);
    EXPECT_EQ(dialog->sortKey(), 1);
    EXPECT_EQ(rows(dialog->ListViewAuthor), (QStringList {"10.0.0.2|Adam", "10.0.0.1|Zenon"}));
    // The database list keeps its order until its next addition, which then sorts it by name.
    EXPECT_EQ(rows(dialog->ListViewDbase),
              (QStringList {"10.0.0.1|Zenon", "10.0.0.2|Adam", "10.0.0.3|marek"}));
    EXPECT_TRUE(dialog->saved());

    dialog->EditIP->setText(QStringLiteral("10.0.0.0"));
    dialog->EditName->setText(QStringLiteral("Bolek"));
    dialog->SpeedButtonNew->click();
    EXPECT_EQ(
        rows(dialog->ListViewDbase),
        (QStringList {"10.0.0.2|Adam", "10.0.0.0|Bolek", "10.0.0.3|marek", "10.0.0.1|Zenon"}));

    contextMenu(*dialog, dialog->ListViewDbase, dialog->PopupMenuOrderByIP);
    EXPECT_EQ(dialog->contextList(), dialog->ListViewDbase);
    EXPECT_EQ(dialog->sortKey(), 0);
    EXPECT_EQ(
        rows(dialog->ListViewDbase),
        (QStringList {"10.0.0.0|Bolek", "10.0.0.1|Zenon", "10.0.0.2|Adam", "10.0.0.3|marek"}));
}

TEST_F(TCfgDlgTest, CheckAllAndNoneActOnTheListClicked)
{
    writeConfig(threeClients);
    auto dialog = open();
    contextMenu(*dialog, dialog->ListViewDbase, dialog->PopupMenuSelectAll);
    EXPECT_EQ(rows(dialog->ListViewDbase),
              (QStringList {"10.0.0.1|A|x", "10.0.0.2|B|x", "10.0.0.3|C|x"}));
    EXPECT_EQ(rows(dialog->ListViewAuthor), QStringList {"10.0.0.2|B"});
    contextMenu(*dialog, dialog->ListViewAuthor, dialog->PopupMenuSelectAll);
    contextMenu(*dialog, dialog->ListViewDbase, dialog->PopupMenuUnselectAll);
    EXPECT_EQ(rows(dialog->ListViewDbase),
              (QStringList {"10.0.0.1|A", "10.0.0.2|B", "10.0.0.3|C"}));
    EXPECT_EQ(rows(dialog->ListViewAuthor), QStringList {"10.0.0.2|B|x"});
    EXPECT_TRUE(dialog->saved());
}

TEST_F(TCfgDlgTest, SavingWritesTheRowsBottomUp)
{
    // A tilde line and tab lines are read together, and the rows are sorted by address.
    writeConfig("Manual\r\n10.0.0.1\tA\t0\r\n10.0.0.3\tC\t1\r\n10.0.0.2~B~0\r\n");
    auto dialog = open();
    ASSERT_EQ(rows(dialog->ListViewDbase),
              (QStringList {"10.0.0.1|A", "10.0.0.2|B", "10.0.0.3|C"}));
    // A client without an address is accepted and written as it stands.
    dialog->EditName->setText(QStringLiteral("bez adresu"));
    // An empty address sorts before every other, so this becomes the top row and, written bottom
    // up, the last line.
    dialog->SpeedButtonNew->click();
    Messages messages({true});
    dialog->SpeedButtonSave->click();
    EXPECT_EQ(messages.texts(), QStringList {askSave});
    EXPECT_TRUE(dialog->saved());
    EXPECT_EQ(configBytes(),
              QByteArray("Manual\r\n10.0.0.3\tC\t1\r\n10.0.0.2\tB\t0\r\n"
                         "10.0.0.1\tA\t0\r\n\tbez adresu\t0\r\n"));
}

TEST_F(TCfgDlgTest, NamesAreWrittenInWindows1250)
{
    writeConfig("Manual\r\n");
    auto dialog = open();
    dialog->EditIP->setText(QStringLiteral("10.0.0.1"));
    dialog->EditName->setText(QStringLiteral("Pracownia żółta"));
    dialog->SpeedButtonNew->click();
    Messages messages({true});
    dialog->SpeedButtonSave->click();
    // The three Polish letters come out as one byte each, so the name is not written as UTF-8.
    EXPECT_EQ(configBytes(), QByteArray("Manual\r\n10.0.0.1\tPracownia \xBF\xF3\xB3ta\t0\r\n"));
}

// A configuration that could not be written must not count as saved: the
// operator's changes stay in the dialog, which stays open on the exit path.
TEST_F(TCfgDlgTest, FailedWriteKeepsTheChangesAndTheDialog)
{
    struct Case
    {
        const char *name;
        std::function<bool()> spoil;
        std::function<bool()> mend;
    };
    // spoil makes the file impossible to write, and mend undoes that before the last exit.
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

        Messages messages({true, true});
        dialog->SpeedButtonSave->click();
        EXPECT_EQ(messages.texts(), (QStringList {askSave, errorNoAccess}));
        EXPECT_EQ(messages.seen.value(1).caption, QStringLiteral("Błąd"));
        EXPECT_FALSE(dialog->saved());

        messages.seen.clear();
        messages.expect({true, true});
        dialog->SpeedButtonExit->click();
        EXPECT_EQ(messages.texts(), (QStringList {askSaveOnExit, errorNoAccess}));
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(dialog->saved());
        EXPECT_FALSE(dialog->exitRequested());
        // The failed exit keeps all four rows, the new client among them.
        EXPECT_EQ(dialog->ListViewDbase->topLevelItemCount(), 4);

        ASSERT_TRUE(c.mend());
        messages.seen.clear();
        messages.expect({true});
        dialog->SpeedButtonExit->click();
        EXPECT_EQ(messages.texts(), QStringList {askSaveOnExit});
        EXPECT_FALSE(dialog->isVisible());
        // The new client has only an IP, so its name field is empty between the two tabs.
        EXPECT_EQ(configBytes(),
                  QByteArray("Manual\r\n10.0.0.4\t\t0\r\n10.0.0.3\tC\t0\r\n"
                             "10.0.0.2\tB\t1\r\n10.0.0.1\tA\t0\r\n"));
    }
}

TEST_F(TCfgDlgTest, HighlightedDatabaseRowFillsTheEditFields)
{
    writeConfig(threeClients);
    auto dialog = open();
    QTreeWidget *dbase = dialog->ListViewDbase;
    // Clicks 20 px right of the row's centre, in the viewport's coordinates.
    const auto clickRow = [&](int row) {
        const QRect rect = dbase->visualItemRect(dbase->topLevelItem(row));
        QTest::mouseClick(dbase->viewport(), Qt::LeftButton, {}, rect.center() + QPoint(20, 0));
    };
    clickRow(2);
    EXPECT_EQ(dialog->EditIP->text(), QStringLiteral("10.0.0.3"));
    EXPECT_EQ(dialog->EditName->text(), QStringLiteral("C"));
    clickRow(0);
    EXPECT_EQ(dialog->EditIP->text(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(dialog->EditName->text(), QStringLiteral("A"));
    // Clicking a row neither reorders nor checks any row.
    EXPECT_EQ(rows(dbase), (QStringList {"10.0.0.1|A", "10.0.0.2|B", "10.0.0.3|C"}));

    // The authorized list leaves the fields alone.
    QTreeWidget *author = dialog->ListViewAuthor;
    QTest::mouseClick(author->viewport(), Qt::LeftButton, {},
                      author->visualItemRect(author->topLevelItem(0)).center() + QPoint(20, 0));
    EXPECT_EQ(dialog->EditIP->text(), QStringLiteral("10.0.0.1"));
    // Clicking an authorized row leaves the fields with the last database row's text.
    EXPECT_TRUE(dialog->saved());
}

TEST_F(TCfgDlgTest, StatusBarDescribesTheControlUnderTheMouse)
{
    writeConfig(threeClients);
    // The pointer goes to the top-level window under it, so the dialog's owner
    // is kept out of the way.
    owner.hide();
    // The owner is hidden before opening, since mouse moves reach whichever top-level window lies
    // under the pointer.
    auto dialog = open();
    const QString listText
        = QStringLiteral("Do zaznaczenia i porządkowania użyj prawego przycisku myszki");
    const QString autoText
        = QStringLiteral("Ustaw, jeśli chcesz uruchamiać program bez autoryzacji");
    struct Case
    {
        QWidget *widget;
        QPoint at;
        QString text;
    };
    // The (-1, -1) sentinel stands for the widget's centre, worked out in the loop.
    const QPoint middle(-1, -1);
    // The order matters: the EditIP case relies on the text left by GroupBoxNew, and the repeated
    // Cancel cases set a known text before an area that clears it (PanelBtn) or keeps it
    // (StatusBarCfg).
    const Case cases[] = {
        {dialog->SpeedButtonNew, middle, QStringLiteral("Wprowadź nowego klienta do bazy danych")},
        {dialog->SpeedButtonOut, middle,
         QStringLiteral("Usuń zaznaczonych klientów z bazy danych")},
        {dialog->SpeedButtonTo, middle,
         QStringLiteral("Wprowadź zaznaczonych klientów na listę autoryzacji")},
        {dialog->SpeedButtonFrom, middle,
         QStringLiteral("Usuń zaznaczonych klientów z listy autoryzacji")},
        {dialog->SpeedButtonSave, middle,
         QStringLiteral("Zapisz zmiany i pozostań w oknie konfiguracji")},
        {dialog->SpeedButtonExit, middle,
         QStringLiteral("Zapisz zmiany i zamknij okno konfiguracji")},
        {dialog->SpeedButtonCancel, middle, QStringLiteral("Zignoruj wszystkie zmiany")},
        {dialog->ListViewDbase->viewport(), middle, listText},
        {dialog->ListViewAuthor->viewport(), middle, listText},
        {dialog->GroupBoxNew, QPoint(4, 95),
         QStringLiteral("Wpisz adres IP i nazwę nowego klienta")},
        // Over a control with no text of its own the last text stays.
        {dialog->EditIP, middle, QStringLiteral("Wpisz adres IP i nazwę nowego klienta")},
        {dialog->PanelAuto, QPoint(172, 15), autoText},
        {dialog->CheckBoxAuto, QPoint(5, 10), autoText},
        {dialog->SpeedButtonHelp, middle, QStringLiteral("Wywołaj okienko pomocy")},
        {dialog.get(), QPoint(235, 200), QString()},
        {dialog->SpeedButtonCancel, middle, QStringLiteral("Zignoruj wszystkie zmiany")},
        {dialog->PanelBtn, QPoint(5, 70), QString()},
        {dialog->SpeedButtonCancel, middle, QStringLiteral("Zignoruj wszystkie zmiany")},
        {dialog->StatusBarCfg, QPoint(5, 5), QStringLiteral("Zignoruj wszystkie zmiany")},
        {dialog->GroupBoxBtn, QPoint(3, 99), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.widget->objectName().toStdString());
        const QPoint at = c.at == middle ? c.widget->rect().center() : c.at;
        // A fixed point outside a resized widget fails here rather than hovering over a neighbour.
        ASSERT_TRUE(c.widget->rect().contains(at));
        QTest::mouseMove(c.widget, at);
        EXPECT_EQ(dialog->StatusBarCfg->currentMessage(), c.text);
    }
}

TEST_F(TCfgDlgTest, OnlyTheListedControlsShowTheirHints)
{
    writeConfig(threeClients);
    auto dialog = open();
    QStringList withHint, withToolTip;
    for (QWidget *w : dialog->findChildren<QWidget *>()) {
        // An unset dynamic property reads as an empty string, so only widgets with a hint given
        // are listed.
        if (!w->property("hint").toString().isEmpty())
            withHint.append(w->objectName());
        if (!w->toolTip().isEmpty())
            withToolTip.append(w->objectName());
    }
    // Sorted so that the order of children does not matter.
    withHint.sort();
    withToolTip.sort();
    EXPECT_EQ(withToolTip,
              (QStringList {"EditIP", "EditName", "PanelAuto", "SpeedButtonFrom", "SpeedButtonHelp",
                            "SpeedButtonNew", "SpeedButtonOut", "SpeedButtonTo"}));
    EXPECT_EQ(withHint,
              (QStringList {"CheckBoxAuto", "EditIP", "EditName", "GroupBoxAuthor", "GroupBoxDbase",
                            "PanelAuto", "SpeedButtonFrom", "SpeedButtonHelp", "SpeedButtonNew",
                            "SpeedButtonOut", "SpeedButtonTo", "StaticTextCancel", "StaticTextExit",
                            "StaticTextSave"}));

    // The check box lies on PanelAuto, whose tool tip must not show over it.
    const auto askToolTip = [](QWidget *w, QPoint at) {
        // Hidden first, so a stale tip cannot be taken as the answer.
        QToolTip::hideText();
        QHelpEvent help(QEvent::ToolTip, at, w->mapToGlobal(at));
        QApplication::sendEvent(w, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(askToolTip(dialog->CheckBoxAuto, QPoint(5, 10)), QString());
    EXPECT_EQ(askToolTip(dialog->PanelAuto, QPoint(172, 15)), dialog->PanelAuto->toolTip());
    QToolTip::hideText();
    // Waits for the tip to vanish, so it does not spill into later tests.
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 10000));
}

TEST_F(TCfgDlgTest, ButtonsGreyOutTheWayTheMainWindowsToolbarDoes)
{
    writeConfig(threeClients);
    auto dialog = open();
    const struct
    {
        QToolButton *button;
        Glyph glyph;
    } cases[] = {
        {dialog->SpeedButtonNew, Glyph::New},       {dialog->SpeedButtonOut, Glyph::Out},
        {dialog->SpeedButtonTo, Glyph::To},         {dialog->SpeedButtonFrom, Glyph::From},
        {dialog->SpeedButtonHelp, Glyph::Help},     {dialog->SpeedButtonSave, Glyph::Save},
        {dialog->SpeedButtonExit, Glyph::SaveExit}, {dialog->SpeedButtonCancel, Glyph::Cancel},
    };
    const QSize size(GlyphSize, GlyphSize);
    // ARGB32 on both sides, since QImage equality compares the format too.
    const auto image = [](const QPixmap &pixmap) {
        return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button->objectName().toStdString());
        // The glyph module's own pixmaps, the ones the toolbar's buttons carry:
        // no greying of the dialog's own.
        EXPECT_EQ(c.button->iconSize(), size);
        EXPECT_EQ(image(c.button->icon().pixmap(size, 1.0, QIcon::Normal)),
                  image(glyphPixmap(c.glyph, true)));
        EXPECT_EQ(image(c.button->icon().pixmap(size, 1.0, QIcon::Disabled)),
                  image(glyphPixmap(c.glyph, false)));

        // Grabbed while disabled, then enabled again for the cases that follow.
        c.button->setEnabled(false);
        const QImage shown = c.button->grab().toImage();
        c.button->setEnabled(true);
        // A saturation above 40 anywhere would be colour left in the disabled look; more than 10
        // pixels darker than lightness 200 means the grey glyph is still visible.
        EXPECT_EQ(countPixels(shown, [](const QColor &px) { return px.hsvSaturation() > 40; }), 0);
        EXPECT_GT(countPixels(shown, [](const QColor &px) { return px.lightness() < 200; }), 10);
    }
}

TEST_F(TCfgDlgTest, HelpButtonAsksForThePage)
{
    writeConfig(threeClients);
    auto dialog = open();
    QSignalSpy help(dialog.get(), &TCfgDlg::helpRequested);
    dialog->SpeedButtonHelp->click();
    // Exactly one emission for one click, and the dialog stays open.
    EXPECT_EQ(help.count(), 1);
    EXPECT_TRUE(dialog->isVisible());
}

} // namespace
