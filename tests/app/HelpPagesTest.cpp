/*
 * Tests the help functions: the page kind the help button picks from login and port state, the
 * path built under help/ with a language prefix, finding a page file from the working folder, the
 * shipped pages and their links, and what happens when a page cannot be shown. Tests that open
 * pages enter a WorkDir of their own and set their own PATH through SearchPath. With BROWSER and
 * DEFAULT_BROWSER unset as well, the result does not depend on the machine's browser set-up.
 */
#include "tests/fixtures/EnvGuard.h"
#include "tests/fixtures/MessageWatch.h"
#include "tests/fixtures/StderrCapture.h"
#include "tests/fixtures/WorkDir.h"

#include "app/HelpPages.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWidget>

namespace {

// Lets a test check that a failed open left no new visible window behind.
int visibleTopLevelWidgets()
{
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        n += w->isVisible() ? 1 : 0;
    return n;
}

// A search path of the test's own, holding an opener or not; no browser
// named in the environment either, so nothing else can stand in for it.
class SearchPath
{
public:
    // m_bin is declared before m_path, so the temporary folder exists when its path becomes the
    // whole PATH; EnvGuard restores the old value when the SearchPath ends.
    explicit SearchPath(bool withOpener)
        : m_path("PATH", QFile::encodeName(m_bin.path()))
    {
        if (withOpener) {
            QFile opener(m_bin.filePath(QString::fromLatin1(helpOpener)));
            opener.open(QIODevice::WriteOnly);
            // A script that only exits with 0, made executable for its owner, so that
            // helpOpenerInstalled finds an opener on this PATH.
            opener.write("#!/bin/sh\nexit 0\n");
            opener.close();
            opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
    }

private:
    QTemporaryDir m_bin;
    EnvGuard m_path;
    EnvGuard m_browser {"BROWSER", std::nullopt};
    EnvGuard m_defaultBrowser {"DEFAULT_BROWSER", std::nullopt};
};

// Every page the program opens; the shipped-pages test checks each of them.
const QStringList programPages
    = {QStringLiteral("main.html"), QStringLiteral("config.html"), QStringLiteral("open.html"),
       QStringLiteral("intro.html"), QStringLiteral("dbase.html")};

} // namespace

TEST(HelpPages, HelpButtonPageFollowsLoginAndSerialPort)
{
    const struct
    {
        bool loggedIn, connected;
        int kind;
    } cases[] = {
        {false, false, 1},
        {false, true, 1},
        {true, false, 2},
        {true, true, 3},
    };
    for (const auto &c : cases)
        EXPECT_EQ(helpPageKind(c.loggedIn, c.connected), c.kind) << c.loggedIn << c.connected;
}

TEST(HelpPages, PathIsHelpFolderLanguagePrefixAndPageName)
{
    const struct
    {
        int kind;
        const char *path;
    } cases[] = {
        {1, "help/pl_main.html"},  {2, "help/pl_config.html"}, {3, "help/pl_open.html"},
        {0, "help/pl_intro.html"}, {4, "help/pl_intro.html"},  {-1, "help/pl_intro.html"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(helpFilePath(helpPageName(c.kind)), QString::fromLatin1(c.path)) << c.kind;
    EXPECT_EQ(helpFilePath(QStringLiteral("dbase.html")), QStringLiteral("help/pl_dbase.html"));
    EXPECT_EQ(helpFilePath(QStringLiteral("main.html"), HelpLanguage::English),
              QStringLiteral("help/en_main.html"));
}

TEST(HelpPages, MissingHelpFolderGivesMinusOneAndNoMessage)
{
    WorkDir work;
    ASSERT_TRUE(work.enter());
    const SearchPath noOpener(false);

    const int windowsBefore = visibleTopLevelWidgets();
    // Without a help folder every kind gives -1; after processEvents neither a modal dialog nor a
    // new window may have appeared.
    for (int kind : {1, 2, 3, 0})
        EXPECT_EQ(OpenHelpPage(kind), -1) << kind;
    EXPECT_EQ(openHelpFile(QStringLiteral("dbase.html")), -1);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(visibleTopLevelWidgets(), windowsBefore);
}

TEST(HelpPages, OnlyAnExistingPageFileIsFound)
{
    WorkDir work;
    // pl_main.html is made as a folder and pl_config.html as an empty file: the empty file is
    // found, the folder is not.
    ASSERT_TRUE(work.makeFolder(QStringLiteral("help/pl_main.html")));
    ASSERT_TRUE(work.writeFile(QStringLiteral("help/pl_config.html"), QByteArray()));
    ASSERT_TRUE(work.enter());

    const QString found = locateHelpFile(helpPageName(2));
    EXPECT_TRUE(QFileInfo(found).isAbsolute());
    EXPECT_EQ(QFileInfo(found).canonicalFilePath(),
              QFileInfo(work.filePath(QStringLiteral("help/pl_config.html"))).canonicalFilePath());
    EXPECT_TRUE(locateHelpFile(helpPageName(1)).isEmpty()) << "a folder is not a page";
    EXPECT_TRUE(locateHelpFile(helpPageName(3)).isEmpty());
    // No English page exists here, and the lookup gives an empty result rather than the Polish
    // one.
    EXPECT_TRUE(locateHelpFile(helpPageName(2), HelpLanguage::English).isEmpty());
    EXPECT_EQ(OpenHelpPage(1), -1);
}

// The pages shipped in help/: every page the program opens is there, declares
// its encoding, and links only to pages that exist.
TEST(HelpPages, ShippedPagesAreCompleteAndLinkedToEachOther)
{
    WorkDir work;
    ASSERT_TRUE(work.makeHelp());
    ASSERT_TRUE(work.enter());
    // Group 1 is the link target without its #fragment; a link that is only a fragment captures an
    // empty target and is skipped below.
    const QRegularExpression link(QStringLiteral("href=\"([^\"#]*)(#[^\"]*)?\""));
    for (const QString &name : programPages) {
        const QString path = locateHelpFile(name);
        ASSERT_FALSE(path.isEmpty()) << name.toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(file.readAll());
        EXPECT_TRUE(html.contains(QStringLiteral("<meta charset=\"utf-8\">")))
            << name.toStdString();
        EXPECT_TRUE(html.contains(QStringLiteral("lang=\"pl\""))) << name.toStdString();
        int links = 0;
        for (const auto &m : link.globalMatch(html)) {
            const QString target = m.captured(1);
            if (target.isEmpty())
                continue;
            ++links;
            // Targets are resolved against the page's own folder and must be plain files.
            EXPECT_TRUE(QFileInfo(QFileInfo(path).dir(), target).isFile())
                << name.toStdString() << " -> " << target.toStdString();
        }
        EXPECT_GE(links, 4) << name.toStdString();
    }
}

// The package only suggests xdg-utils: without its opener a page that is
// there cannot be shown, and the operator learns why (the service's journal
// when unattended). With an opener that fails, the program does not guess.
TEST(HelpPages, PageThatNoOpenerCanShowIsExplained)
{
    WorkDir work;
    ASSERT_TRUE(work.makeHelp());
    ASSERT_TRUE(work.enter());
    const QString page = locateHelpFile(helpPageName(HelpPageMain));
    ASSERT_FALSE(page.isEmpty());

    {
        const SearchPath noOpener(false);
        ASSERT_FALSE(helpOpenerInstalled());
        MessageWatch watch;
        // Without an opener the call gives -1 and shows exactly one message, the noHelpOpenerText
        // for the page's absolute path.
        EXPECT_EQ(OpenHelpPage(HelpPageMain), -1);
        EXPECT_EQ(watch.seen(), QStringList {QStringLiteral("TMsgDlg: ") + noHelpOpenerText(page)});
        EXPECT_TRUE(noHelpOpenerText(page).contains(QStringLiteral("xdg-utils")));
    }
    {
        const SearchPath noOpener(false);
        const EnvGuard unattended("HOLLVAN_UNATTENDED", QByteArray("1"));
        StderrCapture err;
        EXPECT_EQ(openHelpFile(QStringLiteral("dbase.html")), -1);
        const QStringList ours
            = err.text().split(u'\n').filter(QRegularExpression(QStringLiteral("^Hollvan: ")));
        ASSERT_EQ(ours.size(), 1) << qPrintable(ours.join(u'\n'));
        EXPECT_TRUE(
            ours.first().contains(page.section(u'/', 0, -2) + QStringLiteral("/pl_dbase.html")))
            << qPrintable(ours.first());
        EXPECT_TRUE(ours.first().contains(QStringLiteral("xdg-open"))) << qPrintable(ours.first());
    }
    {
        // Offscreen nothing can be shown, opener or not.
        const SearchPath withOpener(true);
        ASSERT_TRUE(helpOpenerInstalled());
        MessageWatch watch;
        EXPECT_EQ(OpenHelpPage(HelpPageMain), -1);
        // processEvents lets any message queued by the failed open appear before the watch is
        // read; none may, since the program does not explain a failure of an opener that is
        // installed.
        QApplication::processEvents();
        EXPECT_TRUE(watch.seen().isEmpty()) << qPrintable(watch.seen().join(u'\n'));
    }
}
