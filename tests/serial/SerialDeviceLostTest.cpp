// A device that goes away while the port is open: the port says so once,
// through the same hand-over as its events, and its event thread then waits
// for nothing but its stop.

#include "SerialTestSupport.h"

#include "tests/fixtures/PtyDevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

namespace {

// The application's port on a pty; OnDeviceLost records where it ran, and
// the other handlers what arrived before it. Without synchronisation the
// handlers run on the event thread, so what they record is guarded.
struct WatchedPort
{
    PtyDevice pty;
    std::mutex mutex;
    QStringList log;
    QByteArray received;
    int lost = 0;
    bool lostOnGuiThread = false;
    TComPort port;

    explicit WatchedPort(TSyncMethod sync)
    {
        setApplicationSettings(port);
        port.SetSyncMethod(sync);
        port.OnRxChar = [this](TCustomComPort *sender, int32_t count) {
            QByteArray bytes;
            sender->ReadStr(bytes, count);
            std::lock_guard lock(mutex);
            received += bytes;
            log << QStringLiteral("rx");
        };
        port.OnRxFlag = [this](TCustomComPort *) {
            std::lock_guard lock(mutex);
            log << QStringLiteral("flag");
        };
        port.OnDeviceLost = [this](TCustomComPort *) {
            std::lock_guard lock(mutex);
            ++lost;
            lostOnGuiThread = QThread::currentThread() == qApp->thread();
            log << QStringLiteral("lost");
        };
        port.SetPort(pty.slavePath());
    }
    template<typename T>
    T read(const T &field)
    {
        std::lock_guard lock(mutex);
        return field;
    }
};

TEST(SerialDeviceLost, ReportedOnceAfterWhatCameBeforeAndTheThreadGoesQuiet)
{
    struct Case
    {
        const char *name;
        TSyncMethod sync;
        bool onGuiThread;
    };
    const Case cases[] = {
        {"thread sync", smThreadSync, true},
        {"window sync", smWindowSync, true},
        {"no sync", smNone, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WatchedPort w(c.sync);
        w.port.Open();
        ASSERT_TRUE(w.pty.write("ANS\n"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return w.read(w.log).contains(QStringLiteral("flag")); }, 10000));
        w.pty.hangUp();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.read(w.lost) > 0; }, 10000));
        EXPECT_EQ(w.read(w.received), "ANS\n");
        EXPECT_EQ(w.read(w.log).last(), QStringLiteral("lost"));
        EXPECT_EQ(w.read(w.lostOnGuiThread), c.onGuiThread);
        // The port stays open on the dead device until it is closed.
        EXPECT_TRUE(w.port.Connected());

        // The thread has gone to wait for its stop alone: it is not woken
        // again, and says nothing more.
        const std::optional<long> before = eventThreadSwitches();
        ASSERT_TRUE(before.has_value());
        QTest::qWait(300);
        EXPECT_EQ(eventThreadSwitches(), before);
        EXPECT_EQ(w.read(w.lost), 1);

        w.port.Close();
        EXPECT_FALSE(w.port.Connected());
        EXPECT_FALSE(eventThreadSwitches().has_value());
    }
}

// What the program does: the handler closes the port at once; the port then
// opens on another device and reports that one's loss as well.
TEST(SerialDeviceLost, HandlerClosesThePortAndTheNextOpenReportsAgain)
{
    WatchedPort w(smThreadSync);
    auto note = w.port.OnDeviceLost;
    w.port.OnDeviceLost = [&](TCustomComPort *sender) {
        note(sender);
        sender->Close();
    };
    w.port.Open();
    w.pty.hangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.port.Connected(); }, 10000));
    EXPECT_EQ(w.lost, 1);

    PtyDevice next;
    w.port.SetPort(next.slavePath());
    w.port.Open();
    ASSERT_TRUE(next.write("again\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.received.endsWith("again\n"); }, 10000));
    ASSERT_EQ(w.port.WriteStr("Q"), 1);
    EXPECT_EQ(next.read(1), QByteArray("Q"));
    next.hangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.port.Connected(); }, 10000));
    EXPECT_EQ(w.lost, 2);
}

} // namespace
