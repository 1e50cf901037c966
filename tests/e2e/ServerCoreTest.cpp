#include "app/TMainForm.h"
#include "app/TPortEdit.h"
#include "net/TServerSocket.h"
#include "serial/TComPort.h"
#include "tests/fixtures/ModalScript.h"
#include "tests/fixtures/PtyDevice.h"
#include "tests/fixtures/ServerRig.h"
#include "tests/fixtures/TcpClient.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>

#include <memory>


namespace {

const QString A = QStringLiteral("127.0.0.2");
const QString B = QStringLiteral("127.0.0.3");

// The program in a working directory of its own: an autostart configuration,
// dev/COM1 linked to a pseudo-terminal played by the test as the ZMT, and the
// main window listening on a free port.
class ServerCore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(device.isValid());
        ASSERT_TRUE(rig.prepare());
        ASSERT_TRUE(rig.linkDevice(device.slavePath()));
    }

    // Starts the main window with the default configuration: autostart, and
    // the clients 127.0.0.1 to 127.0.0.3 authorized.
    void start(const QString &configuration = QStringLiteral("Auto\n"
                                                             "127.0.0.1\tlocalhost\t1\n"
                                                             "127.0.0.2\tstacja A\t1\n"
                                                             "127.0.0.3\tstacja B\t1\n"))
    {
        ASSERT_TRUE(rig.writeConfigurationText(configuration));
        ASSERT_TRUE(rig.start());
    }

    // What the program wrote to the device, waiting for count bytes while the
    // program's loop runs.
    QByteArray fromDevice(int count, int timeoutMs = 10000)
    {
        QByteArray got;
        const bool complete = QTest::qWaitFor(
            [&] {
                got += device.readAvailable();
                return got.size() >= count;
            },
            timeoutMs);
        EXPECT_TRUE(complete) << "the device got only " << got.constData();
        return got;
    }

    bool waitQueued(int n)
    {
        return QTest::qWaitFor([&] { return rig.form->RequestTexts.size() == n; }, 10000);
    }

    PtyDevice device; // outlives the program, which closes its port first
    ServerRig rig;
};

} // namespace

TEST_F(ServerCore, AutostartOpensPortAndServerAndLogsInOrder)
{
    start();
    EXPECT_TRUE(rig.form->LoggedIn);
    EXPECT_TRUE(rig.form->ComPort->Connected());
    EXPECT_EQ(rig.form->ConnectionCount(), 0);
    const QStringList expected = {
        QStringLiteral("Witamy w programie Hollvan"), QStringLiteral("Autostart włączony"),
        QStringLiteral("Port szeregowy jest otwarty"), QStringLiteral("Autoryzowani klienci:"),
        QStringLiteral("localhost IP=[127.0.0.1]"), QStringLiteral("stacja A IP=[127.0.0.2]"),
        QStringLiteral("stacja B IP=[127.0.0.3]"), QStringLiteral("Serwer jest aktywny")};
    EXPECT_EQ(rig.messages(), expected);

    // Client lines carry no time stamp; every other line does.
    const QRegularExpression stamped(QStringLiteral("^\\S+> \\S"));
    for (const QString &line : rig.memoLines()) {
        if (line.contains(QStringLiteral(" IP=[127.0.0.")))
            EXPECT_TRUE(line.startsWith(QStringLiteral("> "))) << qPrintable(line);
        else
            EXPECT_TRUE(stamped.match(line).hasMatch()) << qPrintable(line);
    }
}

TEST_F(ServerCore, RequestsWaitInOneQueueAndAnswersGoToTheirSenders)
{
    start();
    auto a = rig.connect(A);
    auto b = rig.connect(B);
    ASSERT_TRUE(a && b);

    ASSERT_TRUE(a->send("REQ-A"));
    ASSERT_TRUE(waitQueued(1));
    EXPECT_EQ(fromDevice(5), QByteArray("REQ-A"));
    ASSERT_TRUE(b->send("REQ-B"));
    ASSERT_TRUE(waitQueued(2));
    EXPECT_TRUE(device.readAvailable().isEmpty()) << "the second request waits for the first answer";

    // An answer arriving in pieces goes out whole, line end included.
    ASSERT_TRUE(device.write("ANS"));
    ASSERT_TRUE(device.write("-A\n"));
    EXPECT_EQ(a->receive(6), QByteArray("ANS-A\n"));
    EXPECT_EQ(fromDevice(5), QByteArray("REQ-B"));
    ASSERT_TRUE(device.write("ANS-B\n"));
    EXPECT_EQ(b->receive(6), QByteArray("ANS-B\n"));
    ASSERT_TRUE(waitQueued(0));
    EXPECT_FALSE(rig.form->DeviceBusy);
    EXPECT_TRUE(a->receiveAvailable().isEmpty());
}

TEST_F(ServerCore, AnswersForAnAddressGoToItsLastAcceptedConnection)
{
    start();
    auto first = rig.connect(A);
    auto second = rig.connect(A);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->send("Q1"));
    EXPECT_EQ(fromDevice(2), QByteArray("Q1"));
    ASSERT_TRUE(device.write("R1\n"));
    EXPECT_EQ(second->receive(3), QByteArray("R1\n"));
    EXPECT_TRUE(first->receiveAvailable().isEmpty());
}

TEST_F(ServerCore, UnansweredRequestIsDroppedAndLateAnswerEndsTheNext)
{
    start();
    auto a = rig.connect(A);
    auto b = rig.connect(B);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->send("REQ-A"));
    EXPECT_EQ(fromDevice(5), QByteArray("REQ-A"));
    ASSERT_TRUE(b->send("REQ-B"));
    ASSERT_TRUE(waitQueued(2));

    // Five seconds without an answer: A's request goes, B's is written.
    EXPECT_EQ(fromDevice(5, 15000), QByteArray("REQ-B"));
    ASSERT_TRUE(waitQueued(1));
    EXPECT_TRUE(a->receiveAvailable().isEmpty());

    // A's late answer ends B's request and reaches B.
    ASSERT_TRUE(device.write("LATE-A\n"));
    EXPECT_EQ(b->receive(7), QByteArray("LATE-A\n"));
    ASSERT_TRUE(waitQueued(0));

    // The answer to B's request now finds no request: it waits in the buffer
    // and goes out in front of the next answer.
    ASSERT_TRUE(device.write("ANS-B\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.form->ResponseBuffer == "ANS-B\n"; }, 10000));
    ASSERT_TRUE(a->send("REQ-C"));
    EXPECT_EQ(fromDevice(5), QByteArray("REQ-C"));
    ASSERT_TRUE(device.write("ANS-C\n"));
    EXPECT_EQ(a->receive(12), QByteArray("ANS-B\nANS-C\n"));
    EXPECT_TRUE(b->receiveAvailable().isEmpty());
}

// While a request waits, it goes to the device the moment the answer before
// it ends: the port's event thread writes it by itself (this thread does not
// turn its loop meanwhile). The answer that ended holds what came before that
// write; what the device sends after it is the next request's answer, even
// when it comes before the first answer has been dispatched.
TEST_F(ServerCore, NextRequestGoesOutTheMomentTheAnswerEnds)
{
    start();
    auto a = rig.connect(A);
    auto b = rig.connect(B);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->send("REQ-A"));
    EXPECT_EQ(fromDevice(5), QByteArray("REQ-A"));
    ASSERT_TRUE(b->send("REQ-B"));
    ASSERT_TRUE(waitQueued(2));
    ASSERT_TRUE(b->send("REQ-B2"));
    ASSERT_TRUE(waitQueued(3));
    EXPECT_TRUE(device.readAvailable().isEmpty()) << "the requests wait for the first answer";

    ASSERT_TRUE(device.write("ANS-A\n"));
    EXPECT_EQ(device.read(5), QByteArray("REQ-B"));
    ASSERT_TRUE(device.write("ANS-B\n"));
    EXPECT_EQ(a->receive(6), QByteArray("ANS-A\n"));
    EXPECT_EQ(b->receive(6), QByteArray("ANS-B\n"));
    EXPECT_EQ(fromDevice(6), QByteArray("REQ-B2"));
    ASSERT_TRUE(device.write("ANS-B2\n"));
    EXPECT_EQ(b->receive(7), QByteArray("ANS-B2\n"));
    ASSERT_TRUE(waitQueued(0));
    EXPECT_FALSE(rig.form->DeviceBusy);
    EXPECT_TRUE(a->receiveAvailable().isEmpty());
    EXPECT_TRUE(device.readAvailable().isEmpty()) << "each request is written once";
}

// The time-out comes just after the port has written the next request on the
// head's late answer, before that answer has been dispatched: the request
// counts as written then, as if the time-out had written it, and is never
// written again. The late answer ends it, and its own answer ends the next.
TEST_F(ServerCore, TimeOutAfterTheNextRequestWentOutCountsItWritten)
{
    start();
    auto a = rig.connect(A);
    auto b = rig.connect(B);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->send("REQ-A"));
    EXPECT_EQ(fromDevice(5), QByteArray("REQ-A"));
    ASSERT_TRUE(b->send("REQ-B"));
    ASSERT_TRUE(waitQueued(2));
    ASSERT_TRUE(a->send("REQ-C"));
    ASSERT_TRUE(waitQueued(3));

    ASSERT_TRUE(device.write("LATE-A\n"));
    EXPECT_EQ(device.read(5), QByteArray("REQ-B"));
    rig.form->TimerZMTTimer();
    EXPECT_EQ(rig.form->RequestTexts, QList<QByteArray>({"REQ-B", "REQ-C"}));
    EXPECT_TRUE(rig.form->DeviceBusy);
    EXPECT_TRUE(rig.form->TimerZMT->isActive());
    EXPECT_TRUE(device.readAvailable().isEmpty()) << "REQ-B is not written twice";

    EXPECT_EQ(b->receive(7), QByteArray("LATE-A\n"));
    EXPECT_EQ(fromDevice(5), QByteArray("REQ-C"));
    ASSERT_TRUE(device.write("ANS-B\n"));
    EXPECT_EQ(a->receive(6), QByteArray("ANS-B\n"));
    ASSERT_TRUE(waitQueued(0));
    EXPECT_TRUE(device.readAvailable().isEmpty());
    EXPECT_TRUE(b->receiveAvailable().isEmpty());
}

// An answer that comes while a long head request is still being written
// holds the next request back: it is written in turn once the head's write
// has ended, and the early answer is the head's.
TEST_F(ServerCore, AnswerDuringALongWriteHoldsTheNextRequestBack)
{
    start();
    auto a = rig.connect(A);
    auto b = rig.connect(B);
    ASSERT_TRUE(a && b);
    // Far more than the terminal holds while the device reads nothing.
    const QByteArray longRequest(100000, 'L');
    ASSERT_TRUE(a->send(longRequest));
    ASSERT_TRUE(waitQueued(1));
    ASSERT_TRUE(b->send("REQ-B"));
    ASSERT_TRUE(waitQueued(2));
    ASSERT_TRUE(device.write("EARLY\n"));
    // The port writes on by itself; nothing follows the long request yet.
    EXPECT_EQ(device.read(longRequest.size()), longRequest);
    EXPECT_TRUE(device.readAvailable().isEmpty());

    EXPECT_EQ(a->receive(6), QByteArray("EARLY\n"));
    EXPECT_EQ(fromDevice(5), QByteArray("REQ-B"));
    ASSERT_TRUE(device.write("ANS-B\n"));
    EXPECT_EQ(b->receive(6), QByteArray("ANS-B\n"));
    ASSERT_TRUE(waitQueued(0));
    EXPECT_TRUE(device.readAvailable().isEmpty());
}

// Closed from the toolbar with the next request staged and not yet written:
// nothing more reaches the device, and after the next Open the first request
// is written at once and alone.
TEST_F(ServerCore, CloseWithTheNextRequestStagedWritesNothing)
{
    start();
    {
        auto a = rig.connect(A);
        auto b = rig.connect(B);
        ASSERT_TRUE(a && b);
        ASSERT_TRUE(a->send("REQ-A"));
        EXPECT_EQ(fromDevice(5), QByteArray("REQ-A"));
        ASSERT_TRUE(b->send("REQ-B"));
        ASSERT_TRUE(waitQueued(2));
        ModalScript script({answerMessage("BitBtnLeft")});
        rig.form->SpeedButtonCloseClick();
        ASSERT_TRUE(script.finished());
    }
    ASSERT_FALSE(rig.form->ServerSocket->Active());
    rig.form->LoggedIn = true;
    rig.form->SpeedButtonOpenClick();
    ASSERT_TRUE(rig.form->ServerSocket->Active());
    EXPECT_TRUE(device.readAvailable().isEmpty());

    auto b = rig.connect(B);
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->send("REQ-NEW"));
    EXPECT_EQ(fromDevice(7), QByteArray("REQ-NEW"));
    ASSERT_TRUE(device.write("ANS-NEW\n"));
    EXPECT_EQ(b->receive(8), QByteArray("ANS-NEW\n"));
}

// Closed from the toolbar while a request is at the device (or still being
// written to a device that holds the line) and opened again at once: the next
// request is written and answered as usual.
TEST_F(ServerCore, ReopeningSoonAfterACloseServesTheNextRequestAtOnce)
{
    start();
    for (const bool stillWriting : {false, true}) {
        SCOPED_TRACE(stillWriting ? "closed while writing" : "closed while awaiting the answer");
        {
            auto a = rig.connect(A);
            ASSERT_TRUE(a);
            if (stillWriting) {
                // Far more than the terminal holds while the device reads nothing.
                ASSERT_TRUE(a->send(QByteArray(100000, 'L')));
                ASSERT_TRUE(waitQueued(1));
                ASSERT_FALSE(rig.form->TimerZMT->isActive());
            } else {
                ASSERT_TRUE(a->send("REQ-OLD"));
                EXPECT_EQ(fromDevice(7), QByteArray("REQ-OLD"));
                ASSERT_TRUE(device.write("PART"));
                ASSERT_TRUE(
                    QTest::qWaitFor([&] { return rig.form->ResponseBuffer == "PART"; }, 10000));
            }
            ModalScript script({answerMessage("BitBtnLeft")});
            rig.form->SpeedButtonCloseClick();
            ASSERT_TRUE(script.finished());
        }
        ASSERT_FALSE(rig.form->ServerSocket->Active());
        device.readAvailable();
        rig.form->LoggedIn = true;
        rig.form->SpeedButtonOpenClick();
        ASSERT_TRUE(rig.form->ServerSocket->Active());

        auto b = rig.connect(B);
        ASSERT_TRUE(b);
        ASSERT_TRUE(b->send("REQ-NEW"));
        EXPECT_EQ(fromDevice(7), QByteArray("REQ-NEW"));
        ASSERT_TRUE(device.write("ANS-NEW\n"));
        EXPECT_EQ(b->receive(8), QByteArray("ANS-NEW\n"));
    }
}

TEST_F(ServerCore, LockCommandsAreAnsweredByTheServer)
{
    start();
    auto a = rig.connect(A);
    auto b = rig.connect(B);
    ASSERT_TRUE(a && b);
    const QByteArray accepted("EXE 000\r\n");
    const QByteArray refused("LOCK\r\n");

    // Without a lock: an unlock is accepted and changes nothing, a text with
    // both commands only gets the reply.
    ASSERT_TRUE(b->send("lockd"));
    EXPECT_EQ(b->receive(9), accepted);
    ASSERT_TRUE(b->send("LOCKE LOCKD"));
    EXPECT_EQ(b->receive(9), accepted);
    EXPECT_FALSE(rig.form->LockActive);

    // A device command that merely contains the word takes the lock.
    ASSERT_TRUE(a->send("status locked?"));
    EXPECT_EQ(a->receive(9), accepted);
    EXPECT_TRUE(rig.form->LockActive);
    EXPECT_TRUE(rig.logged(QStringLiteral("Blokada włączona przez IP=[127.0.0.2]")));

    // Another address is refused whatever it sends, an unlock included.
    for (const QByteArray &text : {QByteArray("REQ-B"), QByteArray("LOCKD"), QByteArray("LOCKE")}) {
        ASSERT_TRUE(b->send(text));
        EXPECT_EQ(b->receive(6), refused) << text.constData();
    }
    EXPECT_TRUE(rig.form->LockActive);

    // The holder's requests are relayed; with the queue empty, device output
    // goes to the holder.
    ASSERT_TRUE(a->send("REQ-A"));
    EXPECT_EQ(fromDevice(5), QByteArray("REQ-A"));
    ASSERT_TRUE(device.write("ANS-A\n"));
    EXPECT_EQ(a->receive(6), QByteArray("ANS-A\n"));
    ASSERT_TRUE(device.write("EVENT\n"));
    EXPECT_EQ(a->receive(6), QByteArray("EVENT\n"));
    EXPECT_TRUE(device.readAvailable().isEmpty()) << "B's texts never reached the device";

    // The holder locking again, and with both commands, keeps the lock.
    ASSERT_TRUE(a->send("Locke\r\nLockd\r\n"));
    EXPECT_EQ(a->receive(9), accepted);
    EXPECT_TRUE(rig.form->LockActive);

    const int before = int(rig.messages().count(QStringLiteral("Blokada wyłączona")));
    ASSERT_TRUE(a->send("LOCKD"));
    EXPECT_EQ(a->receive(9), accepted);
    EXPECT_FALSE(rig.form->LockActive);
    EXPECT_EQ(rig.messages().count(QStringLiteral("Blokada wyłączona")), before + 1);
}

// A request queued before the lock was taken still goes out, the moment the
// holder's answer ends, and its answer reaches its sender; once the queue is
// empty the device's line goes to the holder.
TEST_F(ServerCore, LockLeavesTheStagedRequestOfAnotherAddress)
{
    start();
    auto a = rig.connect(A);
    auto b = rig.connect(B);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->send("Q1"));
    EXPECT_EQ(fromDevice(2), QByteArray("Q1"));
    ASSERT_TRUE(b->send("QB"));
    ASSERT_TRUE(waitQueued(2));
    ASSERT_TRUE(a->send("LOCKE"));
    EXPECT_EQ(a->receive(9), QByteArray("EXE 000\r\n"));

    ASSERT_TRUE(device.write("R1\n"));
    EXPECT_EQ(device.read(2), QByteArray("QB"));
    ASSERT_TRUE(device.write("RB\n"));
    EXPECT_EQ(a->receive(3), QByteArray("R1\n"));
    EXPECT_EQ(b->receive(3), QByteArray("RB\n"));
    ASSERT_TRUE(waitQueued(0));

    ASSERT_TRUE(b->send("X"));
    EXPECT_EQ(b->receive(6), QByteArray("LOCK\r\n"));
    ASSERT_TRUE(device.write("U\n"));
    EXPECT_EQ(a->receive(2), QByteArray("U\n"));
    EXPECT_TRUE(b->receiveAvailable().isEmpty());
    EXPECT_TRUE(device.readAvailable().isEmpty());
}

TEST_F(ServerCore, DisconnectionOfTheHolderReleasesTheLock)
{
    start();
    auto a1 = rig.connect(A);
    auto a2 = rig.connect(A);
    auto b = rig.connect(B);
    ASSERT_TRUE(a1 && a2 && b);
    ASSERT_TRUE(a1->send("LOCKE"));
    EXPECT_EQ(a1->receive(9), QByteArray("EXE 000\r\n"));
    a2->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.form->LockActive; }, 10000));
    const QStringList log = rig.messages();
    const qsizetype gone = log.lastIndexOf(QStringLiteral("Rozłączenie IP=[127.0.0.2]"));
    ASSERT_GE(gone, 0);
    EXPECT_EQ(log.value(gone + 1), QStringLiteral("Blokada wyłączona"));

    ASSERT_TRUE(b->send("REQ-B"));
    EXPECT_EQ(fromDevice(5), QByteArray("REQ-B"));
}

TEST_F(ServerCore, UnauthorizedAddressesAreRefused)
{
    start(QStringLiteral("Auto\n127.000.000.004\tzera\t1\n127.0.0.2\tA\t1\n127.0.0.5\tnie\t0\n"));
    for (const QString &address :
         {QStringLiteral("127.0.0.9"), QStringLiteral("127.0.0.4"), QStringLiteral("127.0.0.5")}) {
        TcpClient client;
        ASSERT_TRUE(client.connectTo(rig.port, address));
        EXPECT_TRUE(client.waitForClosed());
        EXPECT_TRUE(client.receiveAvailable().isEmpty());
        const QStringList log = rig.messages();
        const qsizetype refused
            = log.indexOf(QStringLiteral("Nowe połączenie IP=[%1] zostało odrzucone").arg(address));
        ASSERT_GE(refused, 1) << qPrintable(address);
        EXPECT_EQ(log.at(refused - 1), QStringLiteral("Rozłączenie IP=[%1]").arg(address));
    }
    // A refused connection is counted until it is released, then not.
    EXPECT_TRUE(QTest::qWaitFor([&] { return rig.form->ConnectionCount() == 0; }, 10000));
    EXPECT_TRUE(device.readAvailable().isEmpty());
}

TEST_F(ServerCore, ResetConnectionIsLoggedWithItsErrorAndClosed)
{
    start();
    auto a = rig.connect(A);
    ASSERT_TRUE(a);
    a->reset();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return rig.logged(QStringLiteral("Rozłączenie IP=[127.0.0.2]")); }, 10000));
    const QStringList log = rig.messages();
    const qsizetype gone = log.indexOf(QStringLiteral("Rozłączenie IP=[127.0.0.2]"));
    EXPECT_EQ(log.value(gone - 1), QStringLiteral("Error #10054 [127.0.0.2] Connection reset by peer"));
}

TEST_F(ServerCore, ClosingWithClientsAsksAndDisconnectsTheLaterFirst)
{
    start();
    auto a = rig.connect(A);
    auto b = rig.connect(B);
    ASSERT_TRUE(a && b);
    SeenMessage seen;
    ModalScript script({answerMessage("BitBtnLeft", &seen)});
    EXPECT_TRUE(rig.form->close());
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(seen.text, QStringLiteral("Niektóre połączenia są aktywne\nZamknąc serwer?"));
    EXPECT_EQ(seen.leftButton, QStringLiteral("OK"));
    const QStringList log = rig.messages();
    ASSERT_GE(log.size(), 3);
    EXPECT_EQ(log.mid(log.size() - 3),
              (QStringList{QStringLiteral("Rozłączenie IP=[127.0.0.3]"),
                           QStringLiteral("Rozłączenie IP=[127.0.0.2]"),
                           QStringLiteral("Serwer jest wyłączony")}));
    EXPECT_FALSE(rig.form->ServerSocket->Active());
    EXPECT_FALSE(rig.form->Log.isOpen());
}

TEST_F(ServerCore, RefusedCloseLeavesTheServerRunning)
{
    start();
    ModalScript script({answerMessage("BitBtnRight")});
    EXPECT_FALSE(rig.form->close());
    EXPECT_TRUE(script.finished());
    EXPECT_TRUE(rig.form->ServerSocket->Active());
    auto a = rig.connect(A);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->send("Q"));
    EXPECT_EQ(fromDevice(1), QByteArray("Q"));
}

TEST_F(ServerCore, AutostartWithAMissingPortOpensNothing)
{
    device.hangUp();
    ASSERT_TRUE(QFile::remove(QStringLiteral("dev/COM1")));
    ASSERT_TRUE(rig.writeConfigurationText(QStringLiteral("Auto\n127.0.0.1\tlocalhost\t1\n")));
    // The whole start-up sequence runs in one dispatch, so it has ended when
    // its line shows.
    ASSERT_TRUE(rig.show(QStringLiteral("Autostart włączony")));
    EXPECT_TRUE(rig.form->LoggedIn);
    EXPECT_FALSE(rig.form->ComPort->Connected());
    EXPECT_FALSE(rig.form->ServerSocket->Active());
    EXPECT_EQ(rig.messages(),
              (QStringList {QStringLiteral("Witamy w programie Hollvan"),
                            QStringLiteral("Autostart włączony")}));
}

TEST_F(ServerCore, ServerPortBelow1024ListensOn10001)
{
    ASSERT_TRUE(rig.writeConfigurationText(QStringLiteral("Manual\n")));
    rig.create();
    rig.form->LoggedIn = true;
    rig.form->EditPort->setText(QStringLiteral("Port:80"));
    ASSERT_EQ(rig.form->EditPort->PortValue(), 80);
    ASSERT_TRUE(rig.form->OpenSerialPort(QStringLiteral("COM1")));
    if (rig.form->ActivateServer()) {
        EXPECT_EQ(rig.form->ServerSocket->Port(), 10001);
        rig.form->DeactivateServer();
    }
    // Whether or not 10001 was free here, the entry now names it.
    EXPECT_EQ(rig.form->EditPort->text(), QStringLiteral("Port:10001"));
    EXPECT_EQ(rig.form->EditPort->PortValue(), 10001);
}

TEST_F(ServerCore, MemoKeepsTheLatest400Lines)
{
    ASSERT_TRUE(rig.writeConfigurationText(QStringLiteral("Manual\n")));
    rig.create();
    for (int i = 1; i <= 401; ++i)
        rig.form->AddLogLine(false, QStringLiteral("line %1").arg(i));
    const QStringList shown = rig.memoLines();
    ASSERT_EQ(shown.size(), 400);
    EXPECT_EQ(shown.first(), QStringLiteral("> line 2"));
    EXPECT_EQ(shown.last(), QStringLiteral("> line 401"));
}
