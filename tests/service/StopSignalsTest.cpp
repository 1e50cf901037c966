#include "tests/fixtures/ProgramProcess.h"
#include "tests/fixtures/TcpClient.h"
#include "tests/fixtures/WorkDir.h"
#include "tests/fixtures/ZmtSim.h"

#include <gtest/gtest.h>

#include <QTest>

#include <csignal>

namespace {

QString logText(const WorkDir &work)
{
    const QStringList logs = work.logFiles();
    return logs.isEmpty()
        ? QString()
        : WorkDir::fromDiskForm(work.readFile(QStringLiteral("log/") + logs.last()));
}

bool logContains(const WorkDir &work, const QString &text)
{
    return QTest::qWaitFor([&] { return logText(work).contains(text); }, 20000);
}

TEST(StopSignals, StopTheServerThroughItsCloseSequence)
{
    struct Case
    {
        int signal;
        ProgramProcess::Mode mode;
    };
    for (const Case c : {Case {SIGTERM, ProgramProcess::Mode::Unattended},
                         Case {SIGINT, ProgramProcess::Mode::Attended},
                         Case {SIGHUP, ProgramProcess::Mode::Attended}}) {
        SCOPED_TRACE(testing::Message() << "signal " << c.signal);
        WorkDir work;
        const quint16 port = work.makeAutostart();
        ASSERT_NE(port, 0);
        ZmtSim sim({}, work.filePath(QStringLiteral("dev/COM1")));
        ASSERT_TRUE(sim.start()) << qPrintable(sim.errorText());

        ProgramProcess program(QStringLiteral(HOLLVAN_BINARY), work.path(), c.mode);
        ASSERT_TRUE(program.start());
        TcpClient client;
        ASSERT_TRUE(client.connectWhenListening(port)) << qPrintable(program.stderrText());
        ASSERT_TRUE(client.send("ZMT?"));
        ASSERT_EQ(client.receiveUntil([](const QByteArray &got) { return got.endsWith('\n'); }),
                  QByteArray("ANS:ZMT?\n"));

        // With a client connected the close asks "OK"/"Anuluj"; a stop signal
        // consents, closes the connection and then the server.
        program.signal(c.signal);
        ASSERT_TRUE(program.exitedCleanly()) << qPrintable(program.stderrText());
        EXPECT_TRUE(client.waitForClosed());
        EXPECT_TRUE(program.stderrText().contains(QStringLiteral(
            "Hollvan: Ostrzeżenie: Niektóre połączenia są aktywne / Zamknąc serwer? [OK]\n")));
        const QStringList lines = logText(work).split(u'\n', Qt::SkipEmptyParts);
        ASSERT_GE(lines.size(), 2);
        EXPECT_TRUE(
            lines.at(lines.size() - 2).endsWith(QStringLiteral("> Rozłączenie IP=[127.0.0.1]")));
        EXPECT_TRUE(lines.last().endsWith(QStringLiteral("> Serwer jest wyłączony")));
        EXPECT_EQ(work.readFile(QStringLiteral("data/Hollvan.pr")),
                  QStringLiteral("RS232=COM1\r\nPort:%1").arg(port).toLatin1());
    }
}

// Attended start in a folder without data/: the start-up stops at the warning
// about the missing configuration file, in a nested loop. The signal closes
// that window and the program, and the close's own complaint (the port
// settings cannot be written) goes to stderr instead of a second window.
TEST(StopSignals, DismissAnOpenMessageAndStopWithoutAsking)
{
    WorkDir work;
    ProgramProcess program(QStringLiteral(HOLLVAN_BINARY), work.path());
    ASSERT_TRUE(program.start());
    // The welcome line comes just before the configuration file is looked for.
    ASSERT_TRUE(logContains(work, QStringLiteral("> Witamy w programie Hollvan\n")));
    program.signal(SIGTERM);
    ASSERT_TRUE(program.exitedCleanly()) << qPrintable(program.stderrText());
    EXPECT_TRUE(
        program.stderrText().contains(QStringLiteral("Hollvan: Błąd: Brak dostępu [Zamknij]\n")));
    EXPECT_FALSE(
        program.stderrText().contains(QStringLiteral("Nie znaleziono pliku konfiguracyjnego")));
}

// Unattended, the start-up's messages never wait: with log a plain file and
// no data/, both complaints reach stderr before anything is sent to the
// process, and it still stops on the signal.
TEST(StopSignals, UnattendedStartUpWritesItsMessagesAndGoesOn)
{
    WorkDir work;
    ASSERT_TRUE(work.writeFile(QStringLiteral("log"), QByteArray("not a folder")));
    ProgramProcess program(QStringLiteral(HOLLVAN_BINARY), work.path(),
                           ProgramProcess::Mode::Unattended);
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.waitForStderr(
        QStringLiteral("Hollvan: Błąd: Plik log nie może byc otwarty [Zamknij]\n")));
    ASSERT_TRUE(program.waitForStderr(
        QStringLiteral("Hollvan: Ostrzeżenie: Nie znaleziono pliku konfiguracyjnego [Zamknij]\n")));
    program.signal(SIGTERM);
    EXPECT_TRUE(program.exitedCleanly()) << qPrintable(program.stderrText());
}

} // namespace
