// The event log when its file system refuses to write, and under a flood of
// lines: the history on disk stays whole and bounded. The program's main
// window in-process, its log folder on a small tmpfs of the test's own.

#include "tests/fixtures/MessageWatch.h"
#include "tests/fixtures/ServerRig.h"
#include "tests/fixtures/SmallTmpfs.h"

#include "app/EventLog.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTest>

namespace {

const QString Refused = QStringLiteral("TMsgDlg: Plik log nie może byc otwarty");

// Lines of about 80 characters, numbered.
void addLines(ServerRig &rig, int from, int count)
{
    for (int i = from; i < from + count; ++i)
        rig.form->AddLogLine(
            true, QStringLiteral("linia %1 ").arg(i, 5, 10, QLatin1Char('0')) + QString(60, u'ż'));
}

QString lineText(int i)
{
    return QStringLiteral("> linia %1 ").arg(i, 5, 10, QLatin1Char('0')) + QString(60, u'ż');
}

QStringList emptyLogFiles(const WorkDir &work)
{
    QStringList empty;
    for (const QString &name : work.logFiles()) {
        if (QFileInfo(work.filePath(QStringLiteral("log/") + name)).size() == 0)
            empty.append(name);
    }
    return empty;
}

QString logText(const WorkDir &work, const QString &name)
{
    return WorkDir::fromDiskForm(work.readFile(QStringLiteral("log/") + name));
}

QString currentFile(const ServerRig &rig)
{
    return QFileInfo(rig.form->Log.fileName()).fileName();
}

} // namespace

// The log folder's file system fills up while the server runs. The program
// says so once, keeps every line in the memo, starts no new file and leaves
// no empty one; once there is room again the log goes on in the file it was
// writing. A rotation that meets a full file system is taken back.
TEST(Log, FullFileSystemIsReportedOnceAndTheLogGoesOnWhenThereIsRoomAgain)
{
    ServerRig rig;
    ASSERT_TRUE(rig.prepare() && rig.work.makeLog());
    SmallTmpfs disk(rig.work.filePath(QStringLiteral("log")), 256 * 1024);
    if (!disk.isMounted())
        GTEST_SKIP() << qPrintable(disk.failure());
    ASSERT_TRUE(rig.writeConfiguration({}, false));
    MessageWatch watch;
    ASSERT_TRUE(rig.show(QStringLiteral("Witamy w programie Hollvan")));
    const QString first = currentFile(rig);

    ASSERT_TRUE(disk.fill());
    // Three rotations' worth, were the refused lines counted.
    addLines(rig, 0, 400);
    // The box comes once the logging handler has ended.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !watch.seen().isEmpty(); }, 10000));
    EXPECT_EQ(watch.seen(), QStringList {Refused});
    EXPECT_TRUE(rig.memoLines().last().endsWith(lineText(399)));
    EXPECT_EQ(rig.work.logFiles(), QStringList {first});
    EXPECT_TRUE(emptyLogFiles(rig.work).isEmpty());
    EXPECT_EQ(logText(rig.work, first).size(), rig.form->Log.LogSize)
        << "the count is what reached the file";

    ASSERT_TRUE(disk.release());
    addLines(rig, 400, 1);
    EXPECT_EQ(currentFile(rig), first);
    const QString resumed = logText(rig.work, first);
    EXPECT_TRUE(resumed.endsWith(lineText(400) + u'\n')) << qPrintable(resumed.right(200));
    EXPECT_FALSE(resumed.contains(lineText(399)));

    // Close to the next rotation, the file system fills up again: the line
    // that crosses the size and the pointer to the next file still fit in the
    // file's last block, the next file's first line does not. The rotation is
    // taken back, and the lines go on into the file while it has room.
    int next = 401;
    while (rig.form->Log.LogSize < EventLog::RotateAfter - 100)
        addLines(rig, next++, 1);
    ASSERT_EQ(currentFile(rig), first);
    ASSERT_TRUE(disk.fill());
    addLines(rig, next, 60);
    next += 60;
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.seen().size() >= 2; }, 10000));
    EXPECT_EQ(watch.seen(), QStringList({Refused, Refused})) << "a second streak";
    EXPECT_EQ(rig.work.logFiles(), QStringList {first});
    EXPECT_TRUE(emptyLogFiles(rig.work).isEmpty());
    EXPECT_FALSE(logText(rig.work, first).contains(QStringLiteral("\n...\n")));

    // With room again the log goes on in that file and rotates as usual.
    ASSERT_TRUE(disk.release());
    addLines(rig, next, 200);
    const QStringList files = rig.work.logFiles();
    ASSERT_GE(files.size(), 2);
    EXPECT_EQ(files.first(), first);
    QString all;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString text = logText(rig.work, files.at(i));
        if (i + 1 < files.size()) {
            EXPECT_TRUE(text.endsWith(QStringLiteral("\n...\n") + files.at(i + 1))) << i;
        }
        all += text;
    }
    for (int i = next; i < next + 200; ++i)
        EXPECT_EQ(all.count(lineText(i) + u'\n'), 1) << i;
    EXPECT_EQ(watch.seen().size(), 2);
    rig.stop();
    EXPECT_TRUE(emptyLogFiles(rig.work).isEmpty());
}

// A flood of lines (refused connections log two each) rotates the log many
// times in one run; after each rotation the folder keeps the newest 100 files,
// this run's among them.
TEST(Log, ManyRotationsInOneRunKeepTheNewestHundredFiles)
{
    ServerRig rig;
    ASSERT_TRUE(rig.prepare() && rig.work.makeLog());
    QStringList earlier;
    for (int i = 0; i < 95; ++i) {
        earlier.append(QStringLiteral("09%1%2_000000.log")
                           .arg(i / 28 + 1, 2, 10, QLatin1Char('0'))
                           .arg(i % 28 + 1, 2, 10, QLatin1Char('0')));
        ASSERT_TRUE(rig.work.writeFile("log/" + earlier.last(), "> Serwer jest aktywny\r\n"));
    }
    ASSERT_TRUE(rig.writeConfiguration({}, false));
    ASSERT_TRUE(rig.show(QStringLiteral("Witamy w programie Hollvan")));

    QStringList run {currentFile(rig)};
    int line = 0;
    while (run.size() < 12) {
        addLines(rig, line++, 1);
        if (currentFile(rig) != run.last()) {
            run.append(currentFile(rig));
            EXPECT_LE(rig.work.logFiles().size(), EventLog::KeepFiles) << run.size();
        }
    }
    QStringList all = earlier + run;
    all.sort();
    EXPECT_EQ(rig.work.logFiles(), all.mid(all.size() - EventLog::KeepFiles));
}
