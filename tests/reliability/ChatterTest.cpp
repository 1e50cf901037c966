// A device that talks on without line feeds while nobody asks: the program
// keeps only the newest of it for the next answer, so its memory stays where
// it was, and the next request's answer still comes with those bytes in
// front. The real program, with a pseudo-terminal played by the test as the
// ZMT; its resident memory is read from /proc.

#include "tests/fixtures/ProgramProcess.h"
#include "tests/fixtures/PtyDevice.h"
#include "tests/fixtures/TcpClient.h"
#include "tests/fixtures/WorkDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTest>

#include <cstdio>

namespace {

constexpr qsizetype KiB = 1024;
constexpr qsizetype MiB = 1024 * KiB;

// Letters from a generator that does not repeat within the run, so that any
// stretch of the chatter is known by its place; never a line feed.
class Chatter
{
public:
    QByteArray next(qsizetype size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char &c : bytes) {
            m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
            c = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"[(m_state >> 33) % 52];
        }
        m_sent += bytes;
        return bytes;
    }
    const QByteArray &sent() const { return m_sent; }

private:
    quint64 m_state = 1;
    QByteArray m_sent;
};

// A figure of /proc/<pid>/status in KiB (VmRSS, VmHWM); -1 when unknown.
qint64 statusKiB(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).simplified().split(' ').first().toLongLong();
    }
    return -1;
}

} // namespace

TEST(Chatter, OutputWithoutLineFeedsKeepsMemoryBoundedAndItsNewestBytes)
{
    PtyDevice device;
    ASSERT_TRUE(device.isValid());
    WorkDir work;
    const quint16 port = work.makeAutostart();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(work.linkDevice(QStringLiteral("COM1"), device.slavePath()));

    ProgramProcess program(QStringLiteral(HOLLVAN_BINARY), work.path(),
                           ProgramProcess::Mode::Unattended);
    program.keepFreedMemoryOut();
    ASSERT_TRUE(program.start());
    TcpClient client;
    ASSERT_TRUE(client.connectWhenListening(port)) << qPrintable(program.stderrText());
    client.setNoDelay();

    // Sends chatter until the program has taken it all from the terminal.
    Chatter chatter;
    const auto talk = [&](qsizetype total) {
        for (qsizetype sent = 0; sent < total; sent += 64 * KiB)
            if (!device.write(chatter.next(qMin(64 * KiB, total - sent))))
                return false;
        return QTest::qWaitFor([&] { return device.pendingInput() == 0; }, 60000);
    };
    // A first stretch settles the program's allocations.
    ASSERT_TRUE(talk(1 * MiB));
    const qint64 before = statusKiB(program.pid(), "VmRSS:");
    ASSERT_GT(before, 0);
    ASSERT_TRUE(talk(10 * MiB));
    const qint64 after = statusKiB(program.pid(), "VmRSS:");
    const qint64 peak = statusKiB(program.pid(), "VmHWM:");
    std::printf("resident memory: %lld KiB before, %lld KiB after 10 MiB of chatter, peak %lld "
                "KiB\n",
                qlonglong(before), qlonglong(after), qlonglong(peak));
    EXPECT_LT(after - before, 4 * 1024) << "KiB";
    EXPECT_LT(peak - before, 4 * 1024) << "KiB";

    // The answer to the next request comes with the newest chatter in front.
    ASSERT_TRUE(client.send("REQ"));
    ASSERT_EQ(device.read(3), QByteArray("REQ"));
    ASSERT_TRUE(device.write("ANS\n"));
    const QByteArray answer
        = client.receiveUntil([](const QByteArray &got) { return got.endsWith("ANS\n"); });
    ASSERT_TRUE(answer.endsWith("ANS\n")) << answer.size();
    const qsizetype kept = answer.size() - 4;
    // Bytes the device layer had taken but not yet handed over when the
    // request came are part of the answer as well.
    EXPECT_GE(kept, 64 * KiB);
    EXPECT_LT(kept, 96 * KiB);
    EXPECT_TRUE(answer.first(kept) == chatter.sent().right(kept)) << "not the newest bytes";

    program.signal(SIGTERM);
    EXPECT_TRUE(program.exitedCleanly()) << qPrintable(program.stderrText());
}
