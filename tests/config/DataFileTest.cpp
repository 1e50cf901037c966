/*
 * Checks the data-file layer beneath the config readers. splitPieces turns CR LF into LF and then
 * cuts the bytes the way fgets with an 80-byte buffer would, so a piece holds at most 79
 * characters. Text is converted to and from Windows-1250 at one byte per character, so the limit
 * counts letters. readDataFile reports Missing, Unreadable or Ok along with the pieces.
 * writeDataFile writes CR LF endings and replaces the whole content. A file it creates gets 0660
 * less the umask, while a file that already exists keeps its mode.
 */
#include "tests/fixtures/DataFolderTest.h"

#include "config/DataFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

struct SplitCase
{
    const char *name;
    QByteArray bytes;
    QStringList pieces;
};

QString repeated(char c, int count)
{
    return QString(count, QLatin1Char(c));
}

QByteArray repeatedBytes(char c, int count)
{
    return QByteArray(count, c);
}

TEST(DataFilePieces, SplitLikeFgetsWithEightyByteBuffer)
{
    const SplitCase cases[] = {
        {"empty", "", {}},
        {"crlf lines", "Manual\r\nA\r\n", {"Manual\n", "A\n"}},
        {"lf lines", "Manual\nA\n", {"Manual\n", "A\n"}},
        {"no final line end", "Manual\nA", {"Manual\n", "A"}},
        {"blank lines", "\r\n\n\r\n", {"\n", "\n", "\n"}},
        {"lone cr kept", "a\rb\r\nc\r", {"a\rb\n", "c\r"}},
        {"78 chars and crlf fit", repeatedBytes('x', 78) + "\r\n", {repeated('x', 78) + "\n"}},
        {"79 chars push the line end into its own piece",
         repeatedBytes('x', 79) + "\r\nnext\n",
         {repeated('x', 79), "\n", "next\n"}},
        {"long line cut every 79",
         repeatedBytes('a', 79) + repeatedBytes('b', 79) + "cc\n",
         {repeated('a', 79), repeated('b', 79), "cc\n"}},
        {"long line without line end",
         repeatedBytes('z', 100),
         {repeated('z', 79), repeated('z', 21)}},
    };
    for (const SplitCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(splitPieces(c.bytes), c.pieces);
    }
}

TEST(DataFileText, PolishLettersRoundTripThroughWindows1250)
{
    const QString letters = QStringLiteral("ąćęłńóśźżĄĆĘŁŃÓŚŹŻ");
    const QByteArray bytes(
        "\xb9\xe6\xea\xb3\xf1\xf3\x9c\x9f\xbf\xa5\xc6\xca\xa3\xd1\xd3\x8c\x8f\xaf");
    EXPECT_EQ(toWindows1250(letters), bytes);
    EXPECT_EQ(fromWindows1250(bytes), letters);
    // One byte is one character, so the 79-character limit counts letters.
    const QStringList pieces = splitPieces(QByteArray(100, '\xb9'));
    ASSERT_EQ(pieces.size(), 2);
    EXPECT_EQ(pieces.first(), QString(79, QChar(u'ą')));
}

class DataFileIo : public DataFolderTest
{
};

TEST_F(DataFileIo, ReadReportsMissingAndOk)
{
    EXPECT_EQ(readDataFile(QStringLiteral("data/none")).status, FileStatus::Missing);
    // The file ends without a line end, so its last piece is b with no newline.
    ASSERT_TRUE(work.writeFile(QStringLiteral("data/f"), "Za\xbf\xf3\xb3\xe6\r\nb"));
    const DataFileContent content = readDataFile(QStringLiteral("data/f"));
    EXPECT_EQ(content.status, FileStatus::Ok);
    EXPECT_EQ(content.pieces, QStringList({QStringLiteral("Zażółć\n"), QStringLiteral("b")}));
}

TEST_F(DataFileIo, DirectoryUnderTheNameIsUnreadable)
{
    ASSERT_TRUE(work.makeUnreadable(QStringLiteral("data/f"), WorkDir::Unreadable::Directory));
    const DataFileContent content = readDataFile(QStringLiteral("data/f"));
    EXPECT_EQ(content.status, FileStatus::Unreadable);
    EXPECT_TRUE(content.pieces.isEmpty());
}

TEST_F(DataFileIo, FileWithoutReadPermissionIsUnreadable)
{
    if (WorkDir::runningAsRoot())
        GTEST_SKIP() << "root reads files whatever their permissions";
    ASSERT_TRUE(work.makeUnreadable(QStringLiteral("data/f"), WorkDir::Unreadable::NoPermission));
    EXPECT_EQ(readDataFile(QStringLiteral("data/f")).status, FileStatus::Unreadable);
}

TEST_F(DataFileIo, WriterUsesCrLfAndWindows1250)
{
    // Each newline becomes CR LF, the empty line is kept, and no line end is added after the final
    // text.
    ASSERT_TRUE(writeDataFile(QStringLiteral("data/f"), QStringLiteral("Łódź\nb\n\nend")));
    EXPECT_EQ(work.readFile(QStringLiteral("data/f")),
              QByteArray("\xa3\xf3"
                         "d\x9f\r\nb\r\n\r\nend"));
    // Rewriting replaces the whole content.
    ASSERT_TRUE(writeDataFile(QStringLiteral("data/f"), QStringLiteral("x")));
    EXPECT_EQ(work.readFile(QStringLiteral("data/f")), QByteArray("x"));
}

// The process's umask for one test.
class UmaskGuard
{
public:
    // umask returns the mask it replaces, which the destructor puts back so later tests see the
    // process's own setting.
    explicit UmaskGuard(mode_t mask)
        : m_saved(::umask(mask))
    { }
    ~UmaskGuard() { ::umask(m_saved); }
    UmaskGuard(const UmaskGuard &) = delete;
    UmaskGuard &operator=(const UmaskGuard &) = delete;

private:
    mode_t m_saved;
};

mode_t permissionBits(const QString &path)
{
    struct stat st
    {
    };
    // If stat fails this gives 07777, a value no case expects, so a missing file fails the
    // comparison rather than passing by chance.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// The password hash among them: a file the writer makes is never open to
// others, even under a umask that would allow it; a file that exists keeps
// what its owner gave it.
TEST_F(DataFileIo, NewFileIsClosedToOthersAndAnOldOneKeepsItsPermissions)
{
    const struct
    {
        mode_t umask;
        mode_t created;
    } cases[] = {{0000, 0660}, {0002, 0660}, {0022, 0640}, {0077, 0600}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.umask);
        const UmaskGuard mask(c.umask);
        const QString path = QStringLiteral("data/new");
        QFile::remove(path);
        ASSERT_TRUE(writeDataFile(path, QStringLiteral("a")));
        EXPECT_EQ(permissionBits(path), c.created);
        ASSERT_TRUE(writeDataFile(path, QStringLiteral("b")));
        // A second write to the file it made keeps the same mode.
        EXPECT_EQ(permissionBits(path), c.created);
    }

    const UmaskGuard mask(0);
    ASSERT_TRUE(work.writeFile(QStringLiteral("data/old"), "old"));
    ASSERT_EQ(::chmod("data/old", 0604), 0);
    ASSERT_TRUE(writeDataFile(QStringLiteral("data/old"), QStringLiteral("new")));
    // A file set to 0604, readable by others, keeps that mode after a rewrite, and only its
    // content changes.
    EXPECT_EQ(permissionBits(QStringLiteral("data/old")), 0604u);
    EXPECT_EQ(work.readFile(QStringLiteral("data/old")), QByteArray("new"));
}

TEST_F(DataFileIo, WriterReportsFailureAndCreatesNoFolder)
{
    EXPECT_FALSE(writeDataFile(QStringLiteral("nodata/f"), QStringLiteral("x")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("nodata")));

    ASSERT_TRUE(QDir().mkpath(QStringLiteral("data/dir")));
    // A directory at the target path makes the write fail, and the directory stays.
    EXPECT_FALSE(writeDataFile(QStringLiteral("data/dir"), QStringLiteral("x")));
    EXPECT_TRUE(QFileInfo(QStringLiteral("data/dir")).isDir());
}

TEST_F(DataFileIo, WriterLeavesReadOnlyFileUnchanged)
{
    if (WorkDir::runningAsRoot())
        GTEST_SKIP() << "root writes files whatever their permissions";
    ASSERT_TRUE(work.writeFile(QStringLiteral("data/f"), "old"));
    ASSERT_TRUE(work.makeReadOnly(QStringLiteral("data/f")));
    EXPECT_FALSE(writeDataFile(QStringLiteral("data/f"), QStringLiteral("new")));
    // The failed write leaves the old content in place.
    EXPECT_EQ(work.readFile(QStringLiteral("data/f")), QByteArray("old"));
}

} // namespace
