// Asynchronous requests go on by themselves while the caller does other work,
// and the port announces their end on the GUI thread, on kernel
// pseudo-terminals with the test as the device.

#include "SerialTestSupport.h"

#include "serial/posix/WinError.h"
#include "tests/fixtures/PtyDevice.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

// More than a terminal holds while nobody reads its other side.
constexpr int LargeSize = 1024 * 1024;

QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 23 + i / 4096 % 3);
    return bytes;
}

// A record that is released however the test ends.
struct Record
{
    PAsync ptr = nullptr;
    Record() { InitAsync(ptr); }
    ~Record() { DoneAsync(ptr); }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
};

// The application's port on a pty; OnAsyncComplete records which records it
// announced and whether it ran on the GUI thread. Received bytes stay in the
// port for the reads the test starts.
struct AnnouncingPort
{
    PtyDevice pty;
    QList<PAsync> notices;
    bool onGui = true;
    TComPort port; // last: closing it may still run the handlers

    explicit AnnouncingPort(TSyncMethod sync = smThreadSync)
    {
        setApplicationSettings(port);
        port.SetSyncMethod(sync);
        port.OnAsyncComplete = [this](TCustomComPort *, PAsync AsyncPtr) {
            notices << AsyncPtr;
            onGui = onGui && QThread::currentThread() == qApp->thread();
        };
        port.SetPort(pty.slavePath());
        port.Open();
    }
    // Runs the loop until `count` notices have come.
    bool waitForNotices(qsizetype count, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return notices.size() >= count; }, timeoutMs);
    }
    // A read that waits for all it asks for: no time limits.
    void readsWithoutLimits()
    {
        port.Timeouts()->SetReadInterval(0);
        port.Timeouts()->SetReadTotalMultiplier(0);
        port.Timeouts()->SetReadTotalConstant(0);
    }
};

// A megabyte written to a terminal whose other side the test reads from the
// event loop: the caller never asks about the request, yet all of it reaches
// the device and its end is announced once, on the GUI thread, whichever way
// the port hands its events over. The record carries a second request after.
TEST(SerialAsyncProgress, LargeWriteGoesOnWithoutPollingAndIsAnnouncedOnce)
{
    const std::pair<const char *, TSyncMethod> cases[] = {
        {"thread sync", smThreadSync},
        {"window sync", smWindowSync},
        {"no sync", smNone},
    };
    const QByteArray data = pattern(LargeSize);
    for (const auto &[name, sync] : cases) {
        SCOPED_TRACE(name);
        AnnouncingPort a(sync);
        Record write;
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            ASSERT_EQ(a.port.WriteStrAsync(data, write.ptr), 0) << "pending while nobody reads";
            QByteArray got;
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    got += a.pty.readAvailable();
                    return a.notices.size() == round;
                },
                30000))
                << "the device got " << got.size() << " bytes";
            got += a.pty.read(data.size() - int(got.size()));
            EXPECT_TRUE(got == data) << "the device got other bytes";
            EXPECT_TRUE(a.port.IsAsyncCompleted(write.ptr));
            EXPECT_EQ(a.port.WaitForAsync(write.ptr), data.size());
        }
        EXPECT_EQ(a.notices, QList<PAsync>({write.ptr, write.ptr}));
        EXPECT_TRUE(a.onGui);
    }
}

// Reads that wait for their bytes are filled in the order they were started
// from what the device sends later, without the caller asking; a write that
// ended when it was started is not announced.
TEST(SerialAsyncProgress, PendingReadsAreFilledByBytesThatArriveLater)
{
    AnnouncingPort a;
    a.readsWithoutLimits();
    Record ping;
    EXPECT_EQ(a.port.WriteStrAsync("ping", ping.ptr), 4);
    EXPECT_EQ(a.pty.read(4), "ping");

    Record first;
    Record second;
    char firstBuffer[8] = {};
    QByteArray secondText;
    EXPECT_EQ(a.port.ReadAsync(firstBuffer, 8, first.ptr), 0);
    EXPECT_EQ(a.port.ReadStrAsync(secondText, 3, second.ptr), 0);
    ASSERT_TRUE(a.pty.write("abcd"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.pty.pendingInput() == 0; }, 10000));
    ASSERT_TRUE(a.pty.write("efghXYZ"));
    ASSERT_TRUE(a.waitForNotices(2));

    EXPECT_EQ(a.notices, QList<PAsync>({first.ptr, second.ptr}));
    EXPECT_EQ(QByteArray(firstBuffer, 8), "abcdefgh");
    EXPECT_EQ(secondText, "XYZ");
    EXPECT_EQ(a.port.WaitForAsync(first.ptr), 8);
    EXPECT_EQ(a.port.WaitForAsync(second.ptr), 3);
    EXPECT_EQ(a.port.InputCount(), 0);
}

// TransmitChar goes ahead of a write that the device still takes: the
// character reaches the device before the bytes the terminal did not hold yet.
TEST(SerialAsyncProgress, TransmitCharGoesAheadOfAPendingWrite)
{
    AnnouncingPort a;
    Record write;
    const QByteArray data = pattern(LargeSize);
    ASSERT_EQ(a.port.WriteStrAsync(data, write.ptr), 0);
    QByteArray got;
    std::thread device([&] { got = a.pty.read(LargeSize + 1, 30000); });
    a.port.TransmitChar('Z');
    device.join();
    const qsizetype at = got.indexOf('Z');
    EXPECT_GE(at, 0);
    EXPECT_LT(at, LargeSize / 2) << "behind the pending write";
    got.remove(at, 1);
    EXPECT_TRUE(got == data) << "the device got other bytes";
    ASSERT_TRUE(a.waitForNotices(1));
}

// Requests ended by AbortAllAsync or Close, or given up with their record,
// are not announced, and neither is one that ended by itself but whose notice
// had not been delivered when AbortAllAsync came. A request started afterwards
// is announced alone: notices are delivered in order, so none is left behind.
TEST(SerialAsyncProgress, AbortCloseAndReleaseEndPendingRequestsWithoutNotice)
{
    enum Ending { Abort, Close, Release, AbortAfterTheEnd };
    const std::pair<const char *, Ending> cases[] = {
        {"AbortAllAsync", Abort},
        {"Close", Close},
        {"released records", Release},
        {"AbortAllAsync after the end, before the notice", AbortAfterTheEnd},
    };
    const QByteArray data = pattern(LargeSize);
    for (const auto &[name, ending] : cases) {
        SCOPED_TRACE(name);
        AnnouncingPort a;
        a.readsWithoutLimits();
        auto write = std::make_unique<Record>();
        auto read = std::make_unique<Record>();
        char buffer[4];
        ASSERT_EQ(a.port.WriteStrAsync(data, write->ptr), 0);
        ASSERT_EQ(a.port.ReadAsync(buffer, 4, read->ptr), 0);
        switch (ending) {
        case Abort:
            a.port.AbortAllAsync();
            break;
        case Close:
            a.port.Close();
            break;
        case Release:
            write.reset();
            read.reset();
            break;
        case AbortAfterTheEnd: {
            // The device takes everything while this thread waits without
            // running the loop, so the notices stay undelivered.
            std::thread device([&] { a.pty.read(data.size(), 30000); });
            EXPECT_EQ(a.port.WaitForAsync(write->ptr), data.size());
            device.join();
            ASSERT_TRUE(a.pty.write("1234"));
            EXPECT_EQ(a.port.WaitForAsync(read->ptr), 4);
            a.port.AbortAllAsync();
            break;
        }
        }
        if (ending == Abort || ending == Close) {
            expectComError([&] { a.port.WaitForAsync(write->ptr); }, ComErrWrite,
                           WinError::OperationAborted);
            expectComError([&] { a.port.WaitForAsync(read->ptr); }, ComErrRead,
                           WinError::OperationAborted);
        }
        if (ending == Close)
            a.port.Open();
        a.pty.readAvailable();

        Record fresh;
        char byte;
        ASSERT_EQ(a.port.ReadAsync(&byte, 1, fresh.ptr), 0);
        ASSERT_TRUE(a.pty.write("z"));
        ASSERT_TRUE(a.waitForNotices(1));
        QCoreApplication::processEvents();
        EXPECT_EQ(a.notices, QList<PAsync>({fresh.ptr}));
        EXPECT_EQ(byte, 'z');
    }
}

// While requests wait for the device, and once they have ended, the event
// thread sleeps: a write held by the device waits for room in the tty, a read
// without time limits for bytes, and nothing is looked at now and then.
TEST(SerialAsyncProgress, EventThreadSleepsWhileRequestsWaitAndAfter)
{
    AnnouncingPort a;
    a.readsWithoutLimits();
    int txEmpty = 0;
    a.port.OnTxEmpty = [&](TCustomComPort *) { ++txEmpty; };
    // Not woken for 300 ms; once more after a first look, to let a wake-up
    // that was due settle.
    const auto sleeps = [] {
        for (int look = 0; look < 2; ++look) {
            const std::optional<long> before = eventThreadSwitches();
            QTest::qWait(300);
            if (before && eventThreadSwitches() == before)
                return true;
        }
        return false;
    };

    Record write;
    Record read;
    char buffer[4];
    const QByteArray data = pattern(LargeSize);
    ASSERT_EQ(a.port.WriteStrAsync(data, write.ptr), 0);
    ASSERT_EQ(a.port.ReadAsync(buffer, 4, read.ptr), 0);
    EXPECT_TRUE(sleeps()) << "woken while the requests wait";

    QByteArray got;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            got += a.pty.readAvailable();
            return a.notices.size() == 1 && txEmpty > 0;
        },
        30000));
    EXPECT_EQ(got.size() + a.pty.readAvailable().size(), data.size());
    EXPECT_TRUE(sleeps()) << "woken after the write";

    ASSERT_TRUE(a.pty.write("1234"));
    ASSERT_TRUE(a.waitForNotices(2));
    EXPECT_EQ(a.notices, QList<PAsync>({write.ptr, read.ptr}));
    EXPECT_TRUE(sleeps()) << "woken after the read";
}

} // namespace
