/*
 * Drives ServiceNotifier against the test's own notification socket, with EnvGuard setting or
 * unsetting NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID for each check. The tests check that
 * readiness is sent once and a status only when it changes, and that the watchdog interval depends
 * on all three variables. They also check that nothing is sent without a socket, and that an
 * unreachable socket is reported only once.
 */
#include "tests/fixtures/EnvGuard.h"
#include "tests/fixtures/NotifySocket.h"
#include "tests/fixtures/Printers.h"
#include "tests/fixtures/StderrCapture.h"

#include "support/ServiceNotifier.h"

#include <gtest/gtest.h>

#include <QFile>

#include <optional>

#include <unistd.h>

namespace {

// Watchdog pings come on a timer and can land anywhere among the other messages, so they are
// removed before the ordered comparison.
QStringList withoutWatchdog(QStringList assignments)
{
    assignments.removeAll(QStringLiteral("WATCHDOG=1"));
    return assignments;
}

TEST(ServiceNotifier, TellsReadinessOnceAndEachNewStatusAndFeedsTheWatchdog)
{
    NotifySocket socket;
    ASSERT_TRUE(socket.isValid());
    EnvGuard notify("NOTIFY_SOCKET", QFile::encodeName(socket.path()));
    EnvGuard watchdog("WATCHDOG_USEC", QByteArray("100000"));
    EnvGuard watchdogPid("WATCHDOG_PID", QByteArray::number(::getpid()));
    ServiceNotifier notifier;
    // WATCHDOG_USEC of 100000 µs is 100 ms, and the notifier pings at half of it, 50 ms; in the
    // next test, 2000000 gives 1000 the same way.
    EXPECT_EQ(notifier.watchdogIntervalMs(), 50);

    notifier.setStatus(QStringLiteral("Oczekiwanie na port szeregowy"));
    notifier.ready();
    // Repeating the current status sends nothing, and the second ready() below adds no second
    // READY=1, as the expected list shows.
    notifier.setStatus(QStringLiteral("Oczekiwanie na port szeregowy"));
    notifier.setStatus(QStringLiteral("TRANSMISJA:3"));
    notifier.ready();
    ASSERT_TRUE(socket.waitFor([](const QStringList &got) {
        return got.count(QStringLiteral("WATCHDOG=1")) >= 3;
    })) << qPrintable(socket.received().join(u'|'));
    EXPECT_EQ(withoutWatchdog(socket.received()),
              QStringList({QStringLiteral("STATUS=Oczekiwanie na port szeregowy"),
                           QStringLiteral("READY=1"), QStringLiteral("STATUS=TRANSMISJA:3")}));
}

// The watchdog is fed only when the service manager asks it of this process.
TEST(ServiceNotifier, WatchdogRunsOnlyWhenAskedOfThisProcess)
{
    NotifySocket socket;
    ASSERT_TRUE(socket.isValid());
    struct Case
    {
        const char *name;
        bool notifySocket;
        std::optional<QByteArray> usec;
        std::optional<QByteArray> pid;
        int intervalMs;
    };
    const QByteArray own = QByteArray::number(::getpid());
    // The interval is nonzero only with a socket, a WATCHDOG_USEC, and a WATCHDOG_PID that is
    // either absent or equal to this process's id; pid 1 stands for a different process.
    const Case cases[] = {
        {"asked", true, QByteArray("2000000"), own, 1000},
        {"asked, no pid given", true, QByteArray("2000000"), std::nullopt, 1000},
        {"no watchdog", true, std::nullopt, std::nullopt, 0},
        {"meant for another process", true, QByteArray("2000000"), QByteArray("1"), 0},
        {"no notification socket", false, QByteArray("2000000"), own, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EnvGuard notify("NOTIFY_SOCKET",
                        c.notifySocket ? std::optional(QFile::encodeName(socket.path()))
                                       : std::nullopt);
        EnvGuard watchdog("WATCHDOG_USEC", c.usec);
        EnvGuard watchdogPid("WATCHDOG_PID", c.pid);
        EXPECT_EQ(ServiceNotifier().watchdogIntervalMs(), c.intervalMs);
    }
}

// Without a notification socket nothing is sent, even where one was set
// earlier in the process; the next message that is sent arrives first.
TEST(ServiceNotifier, SaysNothingWithoutANotificationSocket)
{
    NotifySocket socket;
    ASSERT_TRUE(socket.isValid());
    // std::optional::emplace destroys the current guard before building the next one, so the
    // variable can change several times within one scope.
    std::optional<EnvGuard> notify;
    notify.emplace("NOTIFY_SOCKET", QFile::encodeName(socket.path()));
    ServiceNotifier earlier;
    // earlier was built while the socket was set; after unsetting it, neither notifier may send
    // anything, as the single marker below proves.
    notify.emplace("NOTIFY_SOCKET", std::nullopt);
    EnvGuard watchdog("WATCHDOG_USEC", QByteArray("1000"));
    ServiceNotifier silent;
    EXPECT_EQ(silent.watchdogIntervalMs(), 0);
    for (ServiceNotifier *notifier : {&earlier, &silent}) {
        notifier->setStatus(QStringLiteral("AUTORYZACJA"));
        notifier->ready();
    }

    notify.emplace("NOTIFY_SOCKET", QFile::encodeName(socket.path()));
    // With the socket restored, a fresh notifier sends one marker; it must be the first and only
    // message received.
    ServiceNotifier(nullptr).setStatus(QStringLiteral("marker"));
    ASSERT_TRUE(socket.waitFor([](const QStringList &got) { return !got.isEmpty(); }));
    EXPECT_EQ(socket.received(), QStringList {QStringLiteral("STATUS=marker")});
}

// A socket that cannot be reached is told to the journal once, not at every
// message.
TEST(ServiceNotifier, UnreachableSocketIsReportedOnce)
{
    // The folder does not exist, so every send fails.
    EnvGuard notify("NOTIFY_SOCKET", QByteArray("/nonexistent/notify"));
    EnvGuard watchdog("WATCHDOG_USEC", std::nullopt);
    StderrCapture capture;
    ServiceNotifier notifier;
    notifier.setStatus(QStringLiteral("AUTORYZACJA"));
    notifier.ready();
    notifier.setStatus(QStringLiteral("TRANSMISJA:0"));
    const QString text = capture.text();
    // Three sends fail, but the complaint appears only once.
    EXPECT_EQ(text.count(QStringLiteral("Hollvan: the service manager cannot be notified: ")), 1)
        << qPrintable(text);
}

} // namespace
