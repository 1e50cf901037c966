// The configuration dialog's two lists: adding, moving, deleting, checking
// and ordering clients.

#include "tests/config/TCfgDlgFixture.h"

// Groups the list tests under their own name and adds nothing to TCfgDlgTest.
class TCfgDlgListsTest : public TCfgDlgTest
{ };

TEST(TCfgDlgListsCompareClientTexts, OrdersBytesWithOnlyLatinLettersFolded)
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
        // Both directions are checked, so a result of 0 or the same sign either way fails.
        EXPECT_LT(compareClientTexts(c.first, c.second), 0);
        EXPECT_GT(compareClientTexts(c.second, c.first), 0);
    }
    // Texts equal after folding compare as 0, and so do two null strings.
    EXPECT_EQ(compareClientTexts(QStringLiteral("lab"), QStringLiteral("LAB")), 0);
    EXPECT_EQ(compareClientTexts(QString(), QString()), 0);
}

TEST_F(TCfgDlgListsTest, AddingAnAddressThatIsListed)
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
    // The same name only checks the existing row, with no question, and the dialog stays saved.
    // Any other name, including one differing only in case, asks askOverwrite. OK renames the row
    // in both lists, and Anuluj leaves everything as it was.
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
        // The client is authorized here, so a rename must reach the authorized list as well.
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
        EXPECT_EQ(dialog->EditIP->text(), QStringLiteral("10.0.0.1"));
        EXPECT_EQ(dialog->EditName->text(), c.newName);
        dialog->QDialog::done(2);
    }
}

TEST_F(TCfgDlgListsTest, MovingAuthorizedClientsKeepsTheirRows)
{
    // The authorized row is named A while the database row keeps B: the
    // overwrite while loading is refused.
    writeConfig(
        "Manual\r\n10.0.0.1\tB\t0\r\n10.0.0.1\tA\t1\r\n10.0.0.2\tC\t0\r\n10.0.0.3\tD\t0\r\n");
    // The single false refuses the overwrite asked during loading, so the database keeps B while
    // the authorized list holds A. The same Messages then answers the move's question.
    Messages messages({false});
    auto dialog = open();
    ASSERT_EQ(rows(dialog->ListViewDbase),
              (QStringList {"10.0.0.1|B", "10.0.0.2|C", "10.0.0.3|D"}));
    ASSERT_EQ(rows(dialog->ListViewAuthor), QStringList {"10.0.0.1|A"});
    check(dialog->ListViewDbase, QStringLiteral("10.0.0.1"));
    check(dialog->ListViewDbase, QStringLiteral("10.0.0.2"));
    dialog->SpeedButtonTo->click();
    EXPECT_EQ(messages.texts(), QStringList {askOverwrite});
    EXPECT_EQ(rows(dialog->ListViewDbase),
              (QStringList {"10.0.0.1|B", "10.0.0.2|C", "10.0.0.3|D"}));
    EXPECT_EQ(rows(dialog->ListViewAuthor), (QStringList {"10.0.0.1|A", "10.0.0.2|C"}));
    EXPECT_FALSE(dialog->saved());
}

// With no row checked the move asks nothing and changes nothing.
TEST_F(TCfgDlgListsTest, MovingNothingCheckedIsNoChange)
{
    writeConfig(threeClients);
    Messages messages;
    auto dialog = open();
    dialog->SpeedButtonTo->click();
    EXPECT_TRUE(messages.seen.isEmpty());
    EXPECT_EQ(rows(dialog->ListViewAuthor), QStringList {"10.0.0.2|B"});
    EXPECT_TRUE(dialog->saved());
}

TEST_F(TCfgDlgListsTest, DeletingFromTheDatabaseRemovesTheAuthorization)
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

TEST_F(TCfgDlgListsTest, OutAndFromAskEvenWithNothingChecked)
{
    struct Case
    {
        const char *name;
        // A pointer to member selects which of the two buttons each case clicks on the same
        // dialog.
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
        EXPECT_EQ(rows(dialog->ListViewDbase),
                  (QStringList {"10.0.0.1|A", "10.0.0.2|B", "10.0.0.3|C"}));
        EXPECT_EQ(rows(dialog->ListViewAuthor), QStringList {"10.0.0.2|B"});
        EXPECT_TRUE(dialog->saved());
        dialog->QDialog::done(2);
    }
}

TEST_F(TCfgDlgListsTest, RemovingAuthorizationOfAnAddressMissingFromTheDatabase)
{
    writeConfig("Manual\r\n10.0.0.1\tA\t1\r\n10.0.0.2\tB\t1\r\n10.0.0.3\tC\t0\r\n");
    auto dialog = open();

    // The operator edits an authorized IP in place; the list puts the row back
    // in order, and the edit is no change to save.
    QTreeWidget *author = dialog->ListViewAuthor;
    author->setCurrentItem(author->topLevelItem(0));
    QTest::keyClick(author, Qt::Key_F2);
    QLineEdit *editor = author->viewport()->findChild<QLineEdit *>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("10.0.0.99"));
    QTest::keyClick(editor, Qt::Key_Return);
    const QStringList edited {"10.0.0.2|B", "10.0.0.99|A"};
    EXPECT_TRUE(QTest::qWaitFor([&] { return rows(author) == edited; }, 10000))
        << rows(author).join(u' ').toStdString();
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

TEST_F(TCfgDlgListsTest, EditingAnAuthorizedAddressAwayFromTheDatabaseUnauthorizesOnSave)
{
    writeConfig("Manual\r\n10.0.0.1\tA\t1\r\n");
    auto dialog = open();
    dialog->ListViewAuthor->topLevelItem(0)->setText(0, QStringLiteral("10.0.0.9"));
    dialog->CheckBoxAuto->click();
    Messages messages({true});
    dialog->SpeedButtonSave->click();
    EXPECT_EQ(configBytes(), QByteArray("Auto\r\n10.0.0.1\tA\t0\r\n"));
}

// Addresses added in any order land sorted as text, not by number.
TEST_F(TCfgDlgListsTest, AddressesSortAsText)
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

// Ordering by name applies to the authorized list at once and sets the shared sort key to 1. The
// database list keeps its order until its next addition. It is then sorted by name with a-z
// folded, so marek falls between Bolek and Zenon.
TEST_F(TCfgDlgListsTest, OrderByNameReachesTheOtherListAtItsNextAddition)
{
    writeConfig("Manual\r\n10.0.0.1\tZenon\t1\r\n10.0.0.2\tAdam\t1\r\n10.0.0.3\tmarek\t0\r\n");
    auto dialog = open();
    // The captions are given as the menu opens.
    contextMenu(*dialog, dialog->ListViewAuthor, dialog->PopupMenuOrderByName);
    EXPECT_EQ(dialog->PopupMenuSelectAll->text(), QStringLiteral("&Zaznacz wszystkie"));
    EXPECT_EQ(dialog->PopupMenuUnselectAll->text(), QStringLiteral("&Usuń zaznaczenia"));
    EXPECT_EQ(dialog->PopupMenuOrderByIP->text(), QStringLiteral("Uporządkuj wg &IP"));
    EXPECT_EQ(dialog->PopupMenuOrderByName->text(), QStringLiteral("Uporządkuj wg &Nazwy"));
    EXPECT_EQ(dialog->contextList(), dialog->ListViewAuthor);
    EXPECT_EQ(dialog->sortKey(), 1);
    EXPECT_EQ(rows(dialog->ListViewAuthor), (QStringList {"10.0.0.2|Adam", "10.0.0.1|Zenon"}));
    EXPECT_EQ(rows(dialog->ListViewDbase),
              (QStringList {"10.0.0.1|Zenon", "10.0.0.2|Adam", "10.0.0.3|marek"}));
    EXPECT_TRUE(dialog->saved());

    dialog->EditIP->setText(QStringLiteral("10.0.0.0"));
    dialog->EditName->setText(QStringLiteral("Bolek"));
    dialog->SpeedButtonNew->click();
    EXPECT_EQ(
        rows(dialog->ListViewDbase),
        (QStringList {"10.0.0.2|Adam", "10.0.0.0|Bolek", "10.0.0.3|marek", "10.0.0.1|Zenon"}));

    // Ordering by IP on the database list sets the key back to 0 and re-sorts that list straight
    // away.
    contextMenu(*dialog, dialog->ListViewDbase, dialog->PopupMenuOrderByIP);
    EXPECT_EQ(dialog->contextList(), dialog->ListViewDbase);
    EXPECT_EQ(dialog->sortKey(), 0);
    EXPECT_EQ(
        rows(dialog->ListViewDbase),
        (QStringList {"10.0.0.0|Bolek", "10.0.0.1|Zenon", "10.0.0.2|Adam", "10.0.0.3|marek"}));
}

TEST_F(TCfgDlgListsTest, CheckAllAndNoneActOnTheListClicked)
{
    writeConfig(threeClients);
    auto dialog = open();
    // Check-all and uncheck-all act only on the list whose menu was opened. Checking rows is not a
    // change, so the dialog stays saved.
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

TEST_F(TCfgDlgListsTest, HighlightedDatabaseRowFillsTheEditFields)
{
    writeConfig(threeClients);
    auto dialog = open();
    QTreeWidget *dbase = dialog->ListViewDbase;
    const auto clickRow = [&](int row) {
        const QRect rect = dbase->visualItemRect(dbase->topLevelItem(row));
        QTest::mouseClick(dbase->viewport(), Qt::LeftButton, {}, rect.center() + QPoint(20, 0));
    };
    // A click on a database row copies its IP and name into the edit fields, and leaves every
    // row's check box as it was.
    clickRow(2);
    EXPECT_EQ(dialog->EditIP->text(), QStringLiteral("10.0.0.3"));
    EXPECT_EQ(dialog->EditName->text(), QStringLiteral("C"));
    clickRow(0);
    EXPECT_EQ(dialog->EditIP->text(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(dialog->EditName->text(), QStringLiteral("A"));
    EXPECT_EQ(rows(dbase), (QStringList {"10.0.0.1|A", "10.0.0.2|B", "10.0.0.3|C"}));

    // The authorized list leaves the fields alone.
    QTreeWidget *author = dialog->ListViewAuthor;
    // A click on an authorized row leaves the edit fields holding the last database row.
    QTest::mouseClick(author->viewport(), Qt::LeftButton, {},
                      author->visualItemRect(author->topLevelItem(0)).center() + QPoint(20, 0));
    EXPECT_EQ(dialog->EditIP->text(), QStringLiteral("10.0.0.1"));
    EXPECT_TRUE(dialog->saved());
}
