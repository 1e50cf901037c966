#include "tests/fixtures/NotifySocket.h"
#include "tests/fixtures/Printers.h"
#include "tests/fixtures/ProgramProcess.h"
#include "tests/fixtures/TcpClient.h"
#include "tests/fixtures/WorkDir.h"
#include "tests/fixtures/ZmtSim.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <csignal>

// The program as the service unit runs it (unattended, offscreen, without a
// runtime folder of Qt's liking), with a notification socket of the test's
// own standing in for systemd.

namespace {

// The service's environment, with the test's notification socket and,
// when asked, a watchdog.
void manage(ProgramProcess &program, const NotifySocket &socket, const QByteArray &watchdogUsec)
{
    QProcessEnvironment env = program.process().processEnvironment();
    env.insert(QStringLiteral("NOTIFY_SOCKET"), socket.path());
    if (!watchdogUsec.isEmpty())
        env.insert(QStringLiteral("WATCHDOG_USEC"), QString::fromLatin1(watchdogUsec));
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    program.process().setProcessEnvironment(env);
}

QStringList logLines(const WorkDir &work)
{
    QStringList lines;
    for (const QString &name : work.logFiles())
        lines += WorkDir::fromDiskForm(work.readFile(QStringLiteral("log/") + name))
                     .split(u'\n', Qt::SkipEmptyParts);
    return lines;
}

} // namespace

// A start at boot before the adapter is there: ready while waiting for it, the
// status following the state to the connected client and to the stop, the
// watchdog fed all along. The journal (standard output) tells what the log
// file holds, in UTF-8, and has none of Qt's start-up noise.
TEST(Service, TellsReadinessStatusAndWatchdogAndJournalsTheEventLog)
{
    WorkDir work;
    QTemporaryDir byId;
    ASSERT_TRUE(byId.isValid());
    const quint16 port = work.makeAutostart(QStringLiteral("żuraw"));
    ASSERT_NE(port, 0);
    const QString adapter = byId.filePath(QStringLiteral("usb-ZMT-if00"));
    ASSERT_TRUE(work.linkDevice(QStringLiteral("COM1"), adapter));
    NotifySocket socket;
    ASSERT_TRUE(socket.isValid());

    ProgramProcess program(QStringLiteral(HOLLVAN_BINARY), work.path(),
                           ProgramProcess::Mode::Unattended);
    manage(program, socket, "400000");
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(socket.waitFor([](const QStringList &got) { return got.contains("READY=1"); }))
        << qPrintable(program.stderrText());
    EXPECT_EQ(socket.values(QStringLiteral("STATUS")),
              QStringList {QStringLiteral("Oczekiwanie na port szeregowy COM1")});

    ZmtSim sim({}, adapter);
    ASSERT_TRUE(sim.start()) << qPrintable(sim.errorText());
    TcpClient client;
    ASSERT_TRUE(client.connectWhenListening(port)) << qPrintable(program.stderrText());
    ASSERT_TRUE(socket.waitFor([](const QStringList &got) {
        return got.contains(QStringLiteral("STATUS=TRANSMISJA:1"));
    })) << qPrintable(socket.received().join(u'|'));
    ASSERT_TRUE(client.send("ZMT?"));
    EXPECT_EQ(client.receiveUntil([](const QByteArray &got) { return got.endsWith('\n'); }),
              QByteArray("ANS:ZMT?\n"));
    ASSERT_TRUE(socket.waitFor([](const QStringList &got) {
        return got.count(QStringLiteral("WATCHDOG=1")) >= 3;
    })) << qPrintable(socket.received().join(u'|'));

    program.signal(SIGTERM);
    ASSERT_TRUE(program.exitedCleanly()) << qPrintable(program.stderrText());
    const QStringList statuses = socket.values(QStringLiteral("STATUS"));
    ASSERT_GE(statuses.size(), 4) << qPrintable(statuses.join(u'|'));
    // The port's return and the server's start are one change.
    EXPECT_EQ(statuses.mid(0, 3),
              QStringList({QStringLiteral("Oczekiwanie na port szeregowy COM1"),
                           QStringLiteral("TRANSMISJA:0"), QStringLiteral("TRANSMISJA:1")}));
    EXPECT_EQ(statuses.last(), QStringLiteral("Serwer jest wyłączony"));
    EXPECT_EQ(socket.count(QStringLiteral("READY=1")), 1);

    const QStringList journal = program.stdoutText().split(u'\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(journal.contains(QStringLiteral("> żuraw IP=[127.0.0.1]")));
    EXPECT_EQ(journal, logLines(work));
    const QString errors = program.stderrText();
    EXPECT_FALSE(errors.contains(QStringLiteral("propagateSizeHints"))) << qPrintable(errors);
    EXPECT_FALSE(errors.contains(QStringLiteral("XDG_RUNTIME_DIR"))) << qPrintable(errors);
}

// A start that waits for an operator is ready too, and says so in its status;
// no watchdog was asked for, so none is fed.
TEST(Service, ManualStartIsReadyAndWaitsForTheOperator)
{
    WorkDir work;
    ASSERT_TRUE(work.makeData());
    ASSERT_TRUE(work.writeDataFile(QStringLiteral("Hollvan.cf"), QStringLiteral("Manual\n")));
    NotifySocket socket;
    ASSERT_TRUE(socket.isValid());
    ProgramProcess program(QStringLiteral(HOLLVAN_BINARY), work.path(),
                           ProgramProcess::Mode::Unattended);
    manage(program, socket, {});
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(socket.waitFor([](const QStringList &got) { return got.contains("READY=1"); }))
        << qPrintable(program.stderrText());
    program.signal(SIGTERM);
    ASSERT_TRUE(program.exitedCleanly()) << qPrintable(program.stderrText());
    EXPECT_EQ(socket.received(),
              QStringList({QStringLiteral("STATUS=AUTORYZACJA"), QStringLiteral("READY=1")}));
}

// The service started while another copy runs (an operator's window) ends at
// once; its status says why, and it never reports ready.
TEST(Service, SecondCopyTellsWhyItEnded)
{
    WorkDir first, second;
    ASSERT_TRUE(first.isValid() && second.isValid());
    ProgramProcess running(QStringLiteral(HOLLVAN_BINARY), first.path());
    ASSERT_TRUE(running.start());
    ASSERT_TRUE(ProgramProcess::waitForInstance()) << qPrintable(running.stderrText());

    NotifySocket socket;
    ASSERT_TRUE(socket.isValid());
    ProgramProcess copy(QStringLiteral(HOLLVAN_BINARY), second.path(),
                        ProgramProcess::Mode::Unattended);
    manage(copy, socket, "400000");
    ASSERT_TRUE(copy.start(ProgramProcess::Copy::Second));
    ASSERT_TRUE(copy.exitedCleanly()) << qPrintable(copy.stderrText());
    ASSERT_TRUE(socket.waitFor([](const QStringList &got) { return !got.isEmpty(); }));
    EXPECT_EQ(socket.received(),
              QStringList {QStringLiteral("STATUS=Program Hollvan jest już uruchomiony!")});

    running.signal(SIGTERM);
    ASSERT_TRUE(running.stopped());
}
