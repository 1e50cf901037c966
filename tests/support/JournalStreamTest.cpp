#include "tests/fixtures/EnvGuard.h"
#include "tests/fixtures/StderrCapture.h"
#include "tests/fixtures/StreamId.h"

#include "support/JournalStream.h"
#include "support/Unattended.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <optional>

#include <fcntl.h>
#include <unistd.h>

// The journal's priority prefix goes only onto the stream JOURNAL_STREAM
// names: the same device and inode as the descriptor, nothing else.

namespace {

// A real file of its own, opened for writing.
class OpenFile
{
public:
    explicit OpenFile(const QString &name)
    {
        const QByteArray path = QFile::encodeName(m_dir.filePath(name));
        m_fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    }
    ~OpenFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;

    int fd() const { return m_fd; }

private:
    QTemporaryDir m_dir;
    int m_fd = -1;
};

TEST(JournalStream, PrefixOnlyOnTheNamedStreamAndOnlyForFaults)
{
    OpenFile stream(QStringLiteral("stream"));
    OpenFile other(QStringLiteral("other"));
    ASSERT_GE(stream.fd(), 0);
    ASSERT_GE(other.fd(), 0);
    const QByteArray id = streamIdOf(stream.fd());
    const QByteArray device = id.split(':').value(0);
    const QByteArray inode = id.split(':').value(1);

    struct Case
    {
        const char *what;
        std::optional<QByteArray> variable;
        bool journal;
    };
    const Case cases[] = {
        {"the stream named", id, true},
        {"another file", streamIdOf(other.fd()), false},
        {"the inode on another device", QByteArray::number(device.toULongLong() + 1) + ':' + inode,
         false},
        {"no variable", std::nullopt, false},
        {"empty", QByteArray(), false},
        {"the device only", device, false},
        {"a third field", id + ":1", false},
        {"not numbers", QByteArray("abc:def"), false},
        {"a sign", device + ":-" + inode, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EnvGuard variable("JOURNAL_STREAM", c.variable);
        EXPECT_EQ(isJournalStream(stream.fd()), c.journal);
        EXPECT_EQ(journalPrefix(stream.fd(), Severity::Info), QByteArray());
        EXPECT_EQ(journalPrefix(stream.fd(), Severity::Warning),
                  c.journal ? QByteArray("<4>") : QByteArray());
        EXPECT_EQ(journalPrefix(stream.fd(), Severity::Error),
                  c.journal ? QByteArray("<3>") : QByteArray());
    }
    // A descriptor that is not open is no stream of the journal's.
    EnvGuard variable("JOURNAL_STREAM", id);
    EXPECT_FALSE(isJournalStream(-1));
}

// Standard error as the service manager connects it: the journal's stream
// gets the priority in front of "Hollvan: ", the same file once redirected
// elsewhere gets the bare line.
TEST(JournalStream, StderrLinesCarryTheirPriorityOnlyInTheJournal)
{
    for (const bool journal : {true, false}) {
        SCOPED_TRACE(journal ? "the journal" : "redirected");
        StderrCapture capture;
        OpenFile other(QStringLiteral("other"));
        EnvGuard variable("JOURNAL_STREAM", streamIdOf(journal ? STDERR_FILENO : other.fd()));
        reportToStderr(QStringLiteral("Utracono połączenie\nz portem"), Severity::Warning);
        reportToStderr(QStringLiteral("stopping on signal 15"));
        reportToStderr(QStringLiteral("the server will not start"), Severity::Error);
        const QString prefixWarning = journal ? QStringLiteral("<4>") : QString();
        const QString prefixError = journal ? QStringLiteral("<3>") : QString();
        EXPECT_EQ(capture.text(),
                  prefixWarning + QStringLiteral("Hollvan: Utracono połączenie / z portem\n")
                      + QStringLiteral("Hollvan: stopping on signal 15\n") + prefixError
                      + QStringLiteral("Hollvan: the server will not start\n"));
    }
}

} // namespace
