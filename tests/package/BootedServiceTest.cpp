#include "tests/fixtures/Printers.h"
#include "tests/fixtures/TcpClient.h"
#include "tests/package/BootedSystem.h"
#include "tests/package/PackageCommon.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

// The installed package's service under a real systemd, in a booted copy of
// this machine: started, served through its sandbox by the simulator, killed
// by the watchdog, crashed, left by its device, doubled by an operator and
// stopped, each time seen through systemctl and journalctl as an
// administrator sees it. The cases share one copy and run in their order;
// each starts from a running service. The times they print are the figures
// of the service's recovery.

namespace {

const QString Unit = QStringLiteral("hollvan.service");
const QString SimUnit = QStringLiteral("hollvan-zmt-sim.service");
const quint16 ServerPort = 10001; // the copy's own network: the default port is free
const QString Serving = QStringLiteral("TRANSMISJA");
const QString AwaitingPort = QStringLiteral("Oczekiwanie na port szeregowy");
const QString WatchdogDropIn
    = QStringLiteral("/run/systemd/system/hollvan.service.d/watchdog.conf");

qint64 monotonicUs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

class BootedService : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_system = std::make_unique<BootedSystem>();
        if (!s_system->ok())
            return;
        std::printf("figure: boot of the copy %lld ms\n", s_system->bootMs());
        s_setupFailure = installPackage(*s_system);
        if (!s_setupFailure.isEmpty())
            return;
        const CommandResult configured = s_system->shell(
            QStringLiteral("cd /opt/hollvan/data && umask 007"
                           " && printf 'Auto\\r\\n127.0.0.1\\tlocalhost\\t1\\r\\n' > Hollvan.cf"
                           " && printf 'RS232=COM1\\r\\nPort:%1' > Hollvan.pr"
                           " && chown hollvan:hollvan Hollvan.cf Hollvan.pr")
                .arg(ServerPort));
        if (!configured.ok()) {
            s_setupFailure = configured.describe({"the configuration"});
            return;
        }
        s_setupFailure = startSimulator();
    }

    static void TearDownTestSuite() { s_system.reset(); }

    void SetUp() override
    {
        if (!s_system->ok())
            GTEST_SKIP() << qPrintable(s_system->failure());
        ASSERT_TRUE(s_setupFailure.isEmpty()) << qPrintable(s_setupFailure);
    }

    static CommandResult systemctl(const QStringList &arguments)
    {
        return s_system->run(QStringList {"systemctl"} + arguments);
    }
    static QString property(const QString &name, const QString &unit = Unit)
    {
        return QString::fromUtf8(systemctl({"show", "--property=" + name, "--value", unit}).out)
            .trimmed();
    }
    static qint64 numberProperty(const QString &name) { return property(name).toLongLong(); }

    // The simulator as a transient unit of the copy, as root: it makes
    // dev/COM1 a terminal of the dialout group and says READY when it is.
    static QString startSimulator()
    {
        const QStringList command {"systemd-run",
                                   "--unit=" + SimUnit,
                                   "/opt/hollvan/bin/zmt-sim",
                                   "--group",
                                   "dialout",
                                   "--mode",
                                   "0660",
                                   "/opt/hollvan/dev/COM1"};
        const CommandResult started = s_system->run(command);
        if (!started.ok())
            return started.describe(command);
        const bool ready = QTest::qWaitFor(
            [] {
                return s_system
                    ->run({"journalctl", "--unit=" + SimUnit, "--output=cat",
                           "_PID=" + property(QStringLiteral("MainPID"), SimUnit)})
                    .out.contains("READY ");
            },
            20000);
        return ready ? QString() : QStringLiteral("the simulator did not say READY");
    }

    // One request through a new connection: the simulator's echo comes back.
    static bool servedOnce()
    {
        TcpClient client;
        bool served = false;
        s_system->inNetwork([&] {
            if (!client.connectTo(ServerPort, QStringLiteral("127.0.0.1"),
                                  QStringLiteral("127.0.0.1"), 2000))
                return;
            client.setNoDelay();
            served = client.send("ZMT?")
                && client.receiveUntil([](const QByteArray &got) { return got.endsWith('\n'); },
                                       6000)
                    == "ANS:ZMT?\n";
        });
        return served;
    }
    // Waits until a client is served; the moment it was, on the monotonic
    // clock, or 0.
    static qint64 servedWithin(int timeoutMs)
    {
        return QTest::qWaitFor([] { return servedOnce(); }, timeoutMs) ? monotonicUs() : 0;
    }

    static bool statusIs(const QString &start, int timeoutMs = 20000)
    {
        return QTest::qWaitFor(
            [&] { return property(QStringLiteral("StatusText")).startsWith(start); }, timeoutMs);
    }

    // The service restarted fresh and serving, before a case that needs it.
    static void restartServing()
    {
        const CommandResult restarted = systemctl({"restart", Unit});
        ASSERT_TRUE(restarted.ok()) << qPrintable(restarted.describe({"systemctl restart"}));
        ASSERT_TRUE(statusIs(Serving));
    }

    // What systemd saw of the main process's end, read while the restart
    // waits its RestartSec (the next start resets it).
    struct Exit
    {
        QString result;
        qint64 atUs = 0;
    };
    static Exit awaitAutoRestart()
    {
        Exit exit;
        // Unseen within the bound, the exit stays empty and the case says so.
        (void)QTest::qWaitFor(
            [&] {
                if (property(QStringLiteral("SubState")) != QLatin1String("auto-restart"))
                    return false;
                exit.result = property(QStringLiteral("Result"));
                exit.atUs = numberProperty(QStringLiteral("ExecMainExitTimestampMonotonic"));
                return true;
            },
            60000);
        return exit;
    }

    // The lines the program itself wrote to the journal, in order.
    static QString programJournal(const QString &priority = QStringLiteral("debug"))
    {
        return QString::fromUtf8(s_system
                                     ->run({"journalctl", "--output=cat", "--priority=" + priority,
                                            "_SYSTEMD_UNIT=" + Unit})
                                     .out);
    }

    static std::unique_ptr<BootedSystem> s_system;
    static QString s_setupFailure;
};

std::unique_ptr<BootedSystem> BootedService::s_system;
QString BootedService::s_setupFailure;

// systemctl start returns when the program has sent READY=1, after its
// start-up: by then the status says it serves, and the first connection,
// with no retry, is served by the simulator through the sandbox (the device
// policy, the read-only system, the system call filter).
TEST_F(BootedService, IsActiveOnlyWhenReadyAndServesThroughTheSandbox)
{
    const QStringList start {"systemctl", "start", Unit};
    const CommandResult started = s_system->run(start);
    ASSERT_TRUE(started.ok()) << qPrintable(started.describe(start));
    EXPECT_EQ(property(QStringLiteral("Type")), QStringLiteral("notify"));
    EXPECT_EQ(property(QStringLiteral("ActiveState")), QStringLiteral("active"));
    EXPECT_EQ(property(QStringLiteral("SubState")), QStringLiteral("running"));
    EXPECT_TRUE(property(QStringLiteral("StatusText")).startsWith(Serving))
        << qPrintable(property(QStringLiteral("StatusText")));
    EXPECT_TRUE(servedOnce()) << qPrintable(programJournal());

    const qint64 forked = numberProperty(QStringLiteral("ExecMainStartTimestampMonotonic"));
    const qint64 active = numberProperty(QStringLiteral("ActiveEnterTimestampMonotonic"));
    EXPECT_GT(active, forked) << "active at the fork, not at READY=1";
    std::printf("figure: start to READY=1 %lld ms\n", (active - forked) / 1000);
    const QString status = QString::fromUtf8(systemctl({"status", "--no-pager", Unit}).out);
    EXPECT_TRUE(status.contains(QStringLiteral("active (running)"))) << qPrintable(status);
    EXPECT_TRUE(status.contains(QStringLiteral("Status: \"TRANSMISJA"))) << qPrintable(status);

    // The sandbox as the running manager judges it: the exposure stays at
    // 1.5 or better (the threshold counts in tenths).
    const QStringList security {"systemd-analyze", "security", "--threshold=15", Unit};
    const CommandResult judged = s_system->run(security);
    EXPECT_TRUE(judged.ok()) << qPrintable(judged.describe(security));
    const QStringList verify {"systemd-analyze", "verify", "/usr/lib/systemd/system/" + Unit};
    const CommandResult verified = s_system->run(verify);
    EXPECT_TRUE(verified.ok() && verified.out.isEmpty() && verified.err.isEmpty())
        << qPrintable(verified.describe(verify));
}

// A loop that stops turning stops the keep-alive: with WatchdogSec shortened,
// a server stopped with SIGSTOP is killed by systemd and started again.
TEST_F(BootedService, WatchdogKillsAStoppedServerAndItServesAgain)
{
    const CommandResult dropIn = s_system->shell(
        QStringLiteral("mkdir -p \"$(dirname %1)\" && printf '[Service]\\nWatchdogSec=2\\n' > %1"
                       " && systemctl daemon-reload")
            .arg(WatchdogDropIn));
    ASSERT_TRUE(dropIn.ok()) << qPrintable(dropIn.describe({"the drop-in"}));
    restartServing();
    EXPECT_EQ(property(QStringLiteral("WatchdogUSec")), QStringLiteral("2s"));
    const qint64 restarts = numberProperty(QStringLiteral("NRestarts"));
    const QString pid = property(QStringLiteral("MainPID"));

    ASSERT_TRUE(s_system->run({"kill", "-STOP", pid}).ok());
    const Exit exit = awaitAutoRestart();
    EXPECT_EQ(exit.result, QStringLiteral("watchdog"));
    ASSERT_GT(exit.atUs, 0) << "no restart after the watchdog";
    const qint64 served = servedWithin(30000);
    ASSERT_GT(served, 0) << qPrintable(programJournal());
    EXPECT_EQ(numberProperty(QStringLiteral("NRestarts")), restarts + 1);
    EXPECT_NE(property(QStringLiteral("MainPID")), pid);
    std::printf("figure: watchdog kill to serving %lld ms (RestartSec=%s)\n",
                (served - exit.atUs) / 1000, qPrintable(property(QStringLiteral("RestartUSec"))));

    const CommandResult removed
        = s_system->shell(QStringLiteral("rm %1 && systemctl daemon-reload").arg(WatchdogDropIn));
    EXPECT_TRUE(removed.ok()) << qPrintable(removed.describe({"rm the drop-in"}));
}

// A crash is a failure: the unit starts the program again and it serves.
TEST_F(BootedService, CrashedServerIsRestartedAndServesAgain)
{
    restartServing();
    const qint64 restarts = numberProperty(QStringLiteral("NRestarts"));
    const QString pid = property(QStringLiteral("MainPID"));

    ASSERT_TRUE(s_system->run({"kill", "-SEGV", pid}).ok());
    const Exit exit = awaitAutoRestart();
    EXPECT_TRUE(exit.result == QLatin1String("signal") || exit.result == QLatin1String("core-dump"))
        << qPrintable(exit.result);
    ASSERT_GT(exit.atUs, 0) << "no restart after the crash";
    const qint64 served = servedWithin(30000);
    ASSERT_GT(served, 0) << qPrintable(programJournal());
    EXPECT_EQ(numberProperty(QStringLiteral("NRestarts")), restarts + 1);
    const qint64 restarted = numberProperty(QStringLiteral("ExecMainStartTimestampMonotonic"));
    std::printf("figure: crash to serving %lld ms, of which restart to serving %lld ms\n",
                (served - exit.atUs) / 1000, (served - restarted) / 1000);
}

// The device goes away inside the sandbox and comes back: the status shows
// the wait, then serving again; the journal's warnings have the loss and
// none of the ordinary lines.
TEST_F(BootedService, DeviceLossIsAWarningAndTheDeviceIsServedWhenBack)
{
    restartServing();
    const QStringList stopSim {"systemctl", "stop", SimUnit};
    const CommandResult stopped = s_system->run(stopSim);
    ASSERT_TRUE(stopped.ok()) << qPrintable(stopped.describe(stopSim));
    EXPECT_TRUE(statusIs(AwaitingPort)) << qPrintable(property(QStringLiteral("StatusText")));

    const qint64 back = monotonicUs();
    const QString failure = startSimulator();
    ASSERT_TRUE(failure.isEmpty()) << qPrintable(failure);
    const qint64 simulatorReady = monotonicUs();
    const qint64 served = servedWithin(20000);
    ASSERT_GT(served, 0) << qPrintable(programJournal());
    EXPECT_TRUE(property(QStringLiteral("StatusText")).startsWith(Serving));
    std::printf("figure: device back to serving %lld ms (simulator start to its READY %lld ms)\n",
                (served - back) / 1000, (simulatorReady - back) / 1000);

    // The journal reads a stream line a little after it was written: first
    // every ordinary line is in, the client's disconnection the last of them.
    const QStringList ordinary {"Witamy w programie Hollvan",
                                "Port szeregowy jest otwarty",
                                "Serwer jest aktywny",
                                "Autoryzowani klienci",
                                "Nowe połączenie",
                                "Rozłączenie"};
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QString all = programJournal();
            return std::all_of(ordinary.begin(), ordinary.end(),
                               [&](const QString &line) { return all.contains(line); });
        },
        10000))
        << qPrintable(programJournal());
    const QString warnings = QString::fromUtf8(
        s_system->run({"journalctl", "--unit=" + Unit, "--priority=warning", "--output=cat"}).out);
    EXPECT_TRUE(warnings.contains(QStringLiteral("> Utracono połączenie z portem szeregowym\n")))
        << qPrintable(warnings);
    EXPECT_TRUE(warnings.contains(QStringLiteral("Hollvan: Utracono połączenie z portem "
                                                 "szeregowym COM1")))
        << qPrintable(warnings);
    for (const QString &line : ordinary)
        EXPECT_FALSE(warnings.contains(line)) << qPrintable(line);
    // A loss the server rides out is a warning, not an error.
    EXPECT_FALSE(programJournal(QStringLiteral("err")).contains(QStringLiteral("Utracono")));
}

// An operator of the group starts the program beside the service: the
// second copy is refused and ends, and the service goes on serving.
TEST_F(BootedService, SecondCopyBesideTheServiceIsRefused)
{
    restartServing();
    const QString pid = property(QStringLiteral("MainPID"));
    const qint64 restarts = numberProperty(QStringLiteral("NRestarts"));

    const QStringList second {"setpriv",
                              "--reuid=nobody",
                              "--regid=nogroup",
                              "--groups=nogroup,hollvan",
                              "env",
                              "QT_QPA_PLATFORM=offscreen",
                              "/opt/hollvan/bin/hollvan-launch"};
    const CommandResult refused = s_system->run(second, {}, 30000);
    EXPECT_TRUE(refused.ok()) << qPrintable(refused.describe(second));
    // Its standard error is no journal: the line has no priority prefix.
    EXPECT_EQ(refused.err, QByteArray("Program Hollvan jest już uruchomiony!\n"))
        << qPrintable(refused.describe(second));

    EXPECT_EQ(property(QStringLiteral("MainPID")), pid);
    EXPECT_EQ(numberProperty(QStringLiteral("NRestarts")), restarts);
    EXPECT_TRUE(servedOnce());
}

// systemctl stop: SIGTERM, the program closes as its Exit button does, the
// unit ends with success and the journal has the closing line last.
TEST_F(BootedService, StopEndsWithSuccessAndTheClosingLine)
{
    restartServing();
    const QString pid = property(QStringLiteral("MainPID"));
    const QStringList stop {"systemctl", "stop", Unit};
    const CommandResult stopped = s_system->run(stop);
    ASSERT_TRUE(stopped.ok()) << qPrintable(stopped.describe(stop));
    EXPECT_EQ(property(QStringLiteral("ActiveState")), QStringLiteral("inactive"));
    EXPECT_EQ(property(QStringLiteral("Result")), QStringLiteral("success"));
    // The journal reads a stream line a little after it was written.
    QString lines;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            lines = QString::fromUtf8(s_system
                                          ->run({"journalctl", "--output=cat",
                                                 "_SYSTEMD_UNIT=" + Unit, "_PID=" + pid})
                                          .out)
                        .trimmed();
            return lines.endsWith(QStringLiteral("> Serwer jest wyłączony"));
        },
        10000))
        << qPrintable(lines);
}

} // namespace
