/*
 * Exercises EventLog against a folder below a fresh QTemporaryDir, so every file count starts from
 * zero. The tests cover the file name taken from the start time, the bytes written, rotation past
 * 10000 counted characters, files opened within one second, pruning to the newest hundred, a
 * folder that cannot be created, and dropping a file that got no line.
 */
#include "app/EventLog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Returns an empty array when the file cannot be opened, so a missing file simply fails the
// comparison with the expected contents.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The expected names built from this start are two-digit year, month and day, an underscore, then
// hour, minute and second.
const QDateTime start(QDate(2007, 11, 20), QTime(14, 30, 5));
constexpr auto Opened = EventLog::OpenResult::Opened;
constexpr auto Written = EventLog::WriteResult::Written;

struct EventLogTest : ::testing::Test
{
    QTemporaryDir root;
    // The log folder does not exist yet, so OpenLogFile has to create it.
    QString dir() const { return root.filePath(QStringLiteral("log")); }
};

} // namespace

TEST_F(EventLogTest, FileIsNamedByItsStartAndHoldsWindowsText)
{
    EventLog log(dir());
    ASSERT_EQ(log.OpenLogFile(start), Opened);
    EXPECT_EQ(QFileInfo(log.fileName()).fileName(), QStringLiteral("071120_143005.log"));
    EXPECT_EQ(log.write(QStringLiteral("14:30:05> Blokada włączona przez IP=[10.0.0.7]")), Written);
    log.close();
    // The written bytes hold the line in a single byte per character and end in CR LF, not in the
    // QString's own encoding.
    EXPECT_EQ(contents(dir() + QStringLiteral("/071120_143005.log")),
              QByteArray("14:30:05> Blokada w\xb3\xb9" "czona przez IP=[10.0.0.7]\r\n"));
}

TEST_F(EventLogTest, RotationKeepsTheCrossingLineAndPointsToTheNextFile)
{
    EventLog log(dir());
    ASSERT_EQ(log.OpenLogFile(start), Opened);
    const QString first = log.fileName();
    // 999 characters + line end: ten lines bring the count to exactly 10000.
    const QString line(999, QLatin1Char('x'));
    for (int i = 0; i < 9; ++i)
        ASSERT_EQ(log.write(line), Written);
    // Each line counts its characters plus one for the line end, although two bytes are written: 9
    // × (999 + 1) = 9000.
    ASSERT_EQ(log.LogSize, 9000);
    ASSERT_EQ(log.write(QString(989, QLatin1Char('y'))), Written); // 9990
    ASSERT_EQ(log.write(QString(29, QLatin1Char('z'))), Written); // 10020: the next file is due
    // The crossing line still goes into the first file and the count drops to 0, but the next file
    // is opened only at the next write, which then reports Rotated and counts 4 + 1 = 5.
    EXPECT_EQ(log.LogSize, 0);
    EXPECT_EQ(log.fileName(), first);
    EXPECT_EQ(log.CountLogFiles(), 1) << "the next file starts with the next line";
    EXPECT_EQ(log.write(QStringLiteral("next")), EventLog::WriteResult::Rotated);
    const QString second = log.fileName();
    ASSERT_NE(first, second);
    EXPECT_EQ(log.LogSize, 5);
    log.close();

    const QByteArray old = contents(first);
    // The old file ends with the crossing line, a "..." line and the next file's bare name, with
    // no line end after the name.
    EXPECT_TRUE(old.endsWith(QByteArray(29, 'z') + "\r\n...\r\n"
                             + QFileInfo(second).fileName().toLatin1()));
    EXPECT_EQ(contents(second), QByteArray("next\r\n"));
}

TEST_F(EventLogTest, FilesStartedInOneSecondDoNotOverwriteEachOther)
{
    EventLog log(dir());
    ASSERT_EQ(log.OpenLogFile(start), Opened);
    log.write(QStringLiteral("first"));
    const QString first = log.fileName();
    // A second open in the same second must pick a new name that sorts after the first; the first
    // file is closed with the same "..." pointer as in rotation.
    ASSERT_EQ(log.OpenLogFile(start), Opened);
    log.write(QStringLiteral("second"));
    const QString second = log.fileName();
    log.close();

    EXPECT_NE(first, second);
    EXPECT_LT(QFileInfo(first).fileName(), QFileInfo(second).fileName());
    EXPECT_TRUE(contents(first).startsWith("first\r\n...\r\n"));
    EXPECT_EQ(contents(second), QByteArray("second\r\n"));

    // A later run in that same second does not empty either.
    EventLog again(dir());
    ASSERT_EQ(again.OpenLogFile(start), Opened);
    again.write(QStringLiteral("third"));
    again.close();
    EXPECT_EQ(contents(second), QByteArray("second\r\n"));
    // The earlier two files stay untouched and the new run adds a third name.
    EXPECT_EQ(again.CountLogFiles(), 3);
}

TEST_F(EventLogTest, PruningKeepsTheNewestHundredAndPassesOverWhatCannotGo)
{
    // 105 empty files named 070000 to 070104, together with the folder below and the open file,
    // make 107 .log entries; notes.txt does not match and is not counted.
    ASSERT_TRUE(QDir().mkpath(dir()));
    for (int i = 0; i < 105; ++i) {
        QFile f(dir() + QStringLiteral("/%1_000000.log").arg(70000 + i, 6, 10, QLatin1Char('0')));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Oldest of all by name, and not deletable: counted, passed over.
    ASSERT_TRUE(QDir(dir()).mkdir(QStringLiteral("000000_000000.log")));
    QFile other(dir() + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));

    EventLog log(dir());
    ASSERT_EQ(log.OpenLogFile(start), Opened);
    ASSERT_EQ(log.CountLogFiles(), 107);
    // Seven must go to reach 100. The folder is the oldest but cannot be removed, so the files
    // 070000 to 070006 go, and the open file stays.
    log.PruneLogFiles();

    EXPECT_EQ(log.CountLogFiles(), 100);
    const QStringList left = QDir(dir()).entryList({QStringLiteral("*.log")}, QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    EXPECT_TRUE(left.contains(QStringLiteral("000000_000000.log")));
    EXPECT_TRUE(left.contains(QFileInfo(log.fileName()).fileName()));
    EXPECT_FALSE(left.contains(QStringLiteral("070006_000000.log"))); // the 7th oldest file went
    EXPECT_TRUE(left.contains(QStringLiteral("070007_000000.log")));  // the 8th stayed
    EXPECT_TRUE(QFile::exists(dir() + QStringLiteral("/notes.txt")));
}

TEST_F(EventLogTest, FolderThatCannotBeCreatedLeavesNoFile)
{
    // A plain file in the way of the folder: fails for root as well.
    QFile blocker(dir());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EventLog log(dir());
    EXPECT_EQ(log.OpenLogFile(start), EventLog::OpenResult::NotCreated);
    // With no folder no file is open: writes report NotOpen and nothing is counted.
    EXPECT_FALSE(log.isOpen());
    EXPECT_EQ(log.write(QStringLiteral("only the memo sees this")), EventLog::WriteResult::NotOpen);
    EXPECT_EQ(log.CountLogFiles(), 0);
}

// A file that never got a line is not kept: it would count among the files
// kept and push real history out.
TEST_F(EventLogTest, FileThatGotNoLineIsNotKept)
{
    EventLog log(dir());
    ASSERT_EQ(log.OpenLogFile(start), Opened);
    log.close();
    EXPECT_EQ(log.CountLogFiles(), 0);
}
