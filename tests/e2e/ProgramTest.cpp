#include "tests/fixtures/ProgramProcess.h"
#include "tests/fixtures/TcpClient.h"
#include "tests/fixtures/WorkDir.h"
#include "tests/fixtures/ZmtSim.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <csignal>

// The real program, started as an operator's service would start it: in its
// working directory, without a display, with the ZMT simulator behind
// dev/COM1, an autostart configuration and a free server port in its port
// settings.
TEST(Program, RelaysRequestsOfAnAuthorizedClientThroughTheSimulator)
{
    WorkDir work;
    const quint16 port = work.makeAutostart();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(work.makeHelp());
    ZmtSim sim({}, work.filePath(QStringLiteral("dev/COM1")));
    ASSERT_TRUE(sim.start()) << qPrintable(sim.errorText());

    ProgramProcess program(QStringLiteral(HOLLVAN_BINARY), work.path());
    ASSERT_TRUE(program.start());

    TcpClient client;
    ASSERT_TRUE(client.connectWhenListening(port)) << qPrintable(program.stderrText());
    client.setNoDelay();
    for (const QByteArray &request : {QByteArray("ZMT?"), QByteArray("odczyt 1")}) {
        ASSERT_TRUE(client.send(request));
        EXPECT_EQ(client.receiveUntil([](const QByteArray &got) { return got.endsWith('\n'); }),
                  "ANS:" + request + "\n");
    }
    ASSERT_TRUE(client.send("LOCKE"));
    EXPECT_EQ(client.receive(9), QByteArray("EXE 000\r\n"));
    EXPECT_EQ(sim.recorded(), QByteArray("ZMT?odczyt 1"));

    program.signal(SIGTERM);
    ASSERT_TRUE(program.stopped()) << qPrintable(program.stderrText());
    const QStringList logs = work.logFiles();
    ASSERT_EQ(logs.size(), 1);
    const QString log = WorkDir::fromDiskForm(work.readFile(QStringLiteral("log/") + logs.first()));
    EXPECT_TRUE(log.contains(QStringLiteral("> Serwer jest aktywny\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("> Blokada włączona przez IP=[127.0.0.1]\n")));
    EXPECT_EQ(work.readFile(QStringLiteral("data/Hollvan.pr")),
              QStringLiteral("RS232=COM1\r\nPort:%1").arg(port).toLatin1());
}

// The service's start at boot: unattended, autostart, and the adapter not
// there yet (dev/COM1 links to its by-id name, which is missing). The program
// says once on standard error that it waits for the port and why, and starts
// serving by itself once the device appears.
TEST(Program, UnattendedStartWaitsForTheDeviceAndThenServes)
{
    WorkDir work;
    QTemporaryDir byId;
    ASSERT_TRUE(byId.isValid());
    const quint16 port = work.makeAutostart();
    ASSERT_NE(port, 0);
    const QString adapter = byId.filePath(QStringLiteral("usb-ZMT-if00"));
    ASSERT_TRUE(work.linkDevice(QStringLiteral("COM1"), adapter));

    ProgramProcess program(QStringLiteral(HOLLVAN_BINARY), work.path(),
                           ProgramProcess::Mode::Unattended);
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.waitForStderr(
        QStringLiteral(
            "Hollvan: Oczekiwanie na port szeregowy COM1 (dev/COM1 -> %1): Unable to open com "
            "port (win error code: 2)\n")
            .arg(adapter)))
        << qPrintable(program.stderrText());

    ZmtSim sim({}, adapter);
    ASSERT_TRUE(sim.start()) << qPrintable(sim.errorText());
    TcpClient client;
    ASSERT_TRUE(client.connectWhenListening(port)) << qPrintable(program.stderrText());
    ASSERT_TRUE(client.send("ZMT?"));
    EXPECT_EQ(client.receiveUntil([](const QByteArray &got) { return got.endsWith('\n'); }),
              QByteArray("ANS:ZMT?\n"));

    program.signal(SIGTERM);
    ASSERT_TRUE(program.stopped()) << qPrintable(program.stderrText());
    EXPECT_EQ(program.stderrText().count(QStringLiteral("Oczekiwanie na port")), 1)
        << qPrintable(program.stderrText());
    const QString log
        = WorkDir::fromDiskForm(work.readFile(QStringLiteral("log/") + work.logFiles().value(0)));
    EXPECT_TRUE(log.contains(QStringLiteral("> Oczekiwanie na port szeregowy\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("> Serwer jest aktywny\n")));
}
